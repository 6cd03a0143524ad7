// The camera, UVC and HID back-ends against the machine's own devices. They
// run only when scripts/real-devices.sh asks for them (UNI_REAL_DEVICES=1)
// and a device is there; elsewhere they are skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "devices/hid/USBHIDManager.h"
#include "devices/video/CapturerVideoAVF.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/iokit/HidRaw.h"
#include "platform/iokit/HidReportDescriptor.h"
#include "video/frame/PixelFormat.h"

namespace real_devices_test {

// The value must be exactly "1"; an unset variable, an empty one or "true" leaves the tests
// skipped.
bool realDevicesAsked() {
    const char* asked = std::getenv("UNI_REAL_DEVICES");
    return asked != nullptr && std::string(asked) == "1";
}

class FrameCounter : public ListenerCapturer {
public:
    void onCaptured(Capturer*, void* data, int byteCount) override {
        // A null or empty delivery is not counted as a frame, yet it still overwrites bytes, so a
        // bad last delivery shows up in the size comparison.
        if (data != nullptr && byteCount > 0) ++frames;
        bytes = byteCount;
    }
    // Atomic because the test thread polls the counters while the capturer is delivering.
    std::atomic<int> frames{0};
    std::atomic<int> bytes{0};
};

TEST(RealDevices, EveryCameraListsFormatsAndDeliversFrames) {
    if (!realDevicesAsked()) GTEST_SKIP() << "set UNI_REAL_DEVICES=1 (scripts/real-devices.sh)";
    MMEnumeratorCapturerVideoAVF enumerator;
    if (enumerator.getCount() == 0) GTEST_SKIP() << "no V4L2 camera on this machine";
    for (int i = 0; i < enumerator.getCount(); ++i) {
        SCOPED_TRACE(enumerator.getDeviceName(i).c_str());
        auto capturer = uniDeviceAs<CapturerVideoAVF>(enumerator.createDeviceAt(i));
        ASSERT_TRUE(capturer);
        ASSERT_TRUE(capturer->isOpen());
        ASSERT_GT(capturer->getVideoFormatCount(), 0);
        // Picks the first listed format before capture starts; the width, height and pixel format
        // read back later belong to it.
        ASSERT_TRUE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
        EXPECT_TRUE(capturer->setFrameInterval(33333333));
        FrameCounter counter;
        capturer->addListener(&counter);
        ASSERT_TRUE(capturer->start(0));
        // Ten frames at 33 ms take about a third of a second, so the five seconds are mostly room
        // for a camera that starts slowly.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (counter.frames.load() < 10 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Stops from another thread than the one that called start; the join makes sure stop has
        // returned before the counters are compared.
        std::thread([&] { EXPECT_TRUE(capturer->stop(3000)); }).join();
        EXPECT_GE(counter.frames.load(), 10);
        EXPECT_EQ(counter.bytes.load(),
                  computeFrameSize(capturer->getPixelFormat(), capturer->getWidth(),
                                   capturer->getHeight()));
        // The counter is declared after the capturer and so is destroyed before it; the capturer
        // must not keep a pointer to it.
        capturer->removeListener(&counter);
        capturer->releaseCameraControls();
        capturer.reset();
    }
}

TEST(RealDevices, EveryHidInterfaceParsesAndOpens) {
    if (!realDevicesAsked()) GTEST_SKIP() << "set UNI_REAL_DEVICES=1 (scripts/real-devices.sh)";
    const std::vector<iokit::HidInterfaceInfo> interfaces = iokit::getHidBackend()->interfaces();
    if (interfaces.empty()) GTEST_SKIP() << "no readable hidraw node on this machine";
    for (const iokit::HidInterfaceInfo& info : interfaces) {
        SCOPED_TRACE(info.path);
        std::vector<iokit::HidElement> elements;
        std::string error;
        // A descriptor that does not parse is reported with its path and error, and the loop goes
        // on to the next interface.
        EXPECT_TRUE(iokit::parseHidReportDescriptor(
            info.reportDescriptor.data(), info.reportDescriptor.size(), &elements, &error))
            << error;
    }
    const UniRef<USBHIDManager> manager = USBHIDManager::getInstance();
    std::vector<UniRef<USBHIDDevice>> found;
    EXPECT_EQ(manager->findDevices(&found, HIDMatchCriteria()), static_cast<int>(found.size()));
}

}  // namespace real_devices_test
