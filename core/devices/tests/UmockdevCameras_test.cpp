#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "DevicesTestSupport.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "platform/avfoundation/UdevMonitor.h"
#include "platform/avfoundation/V4l2Backend.h"
#include "platform/iokit/HidRaw.h"
#include "platform/systemevents/SystemEvents.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/UmockdevRerun.h"
#include "testsupport/WaitFor.h"

#ifdef UNI_HAVE_UMOCKDEV
#include <umockdev.h>
#endif

// Cameras from a real udev source: umockdev's testbed makes a sysfs tree of
// its own and sends its uevents to the udev monitors of a process that runs
// under its preload library (umockdev-wrapper). The test therefore runs
// itself again under the wrapper; there our udev source sees a
// video4linux device come and go, and a sound card that it must ignore.
namespace umockdev_cameras {

using test_wait::waitFor;

using umockdev_rerun::underUmockdevPreload;

class UmockdevCameras : public FakeAudioTest {};

TEST_F(UmockdevCameras, AVideo4LinuxDeviceAddedAndRemovedRaisesMask4AndASoundCardNothing) {
#ifndef UNI_HAVE_UMOCKDEV
    GTEST_SKIP() << "libumockdev-dev is not installed";
#else
    if (!underUmockdevPreload()) {
        if (!umockdev_rerun::wrapperInstalled())
            GTEST_SKIP() << "umockdev-wrapper (umockdev) is not installed";
        const umockdev_rerun::WrappedRun run = umockdev_rerun::runSelfWrapped("UmockdevCameras.*");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 3 tests"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
        return;
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();
    ASSERT_NE(testbed, nullptr);
    ASSERT_TRUE(umockdev_in_mock_environment());
    MaskRecorder recorder;
    {
        DeviceHandlerOSX handler(systemevents::createSystemEvents());
        handler.addListener(&recorder);
        // Adding a device sends its "add" uevent; removing it does not, so the test sends "remove".
        gchar* camera = umockdev_testbed_add_device(testbed, "video4linux", "video0", nullptr,
                                                    "name", "Umockdev Camera", nullptr,
                                                    "ID_V4L_PRODUCT", "Umockdev Camera", nullptr);
        ASSERT_NE(camera, nullptr);
        gchar* card = umockdev_testbed_add_device(testbed, "sound", "card7", nullptr, "id",
                                                  "Headset", nullptr, nullptr);
        ASSERT_NE(card, nullptr);
        umockdev_testbed_uevent(testbed, camera, "remove");
        umockdev_testbed_remove_device(testbed, camera);
        // The uevents arrive in order: the sound card's would come before the removal.
        EXPECT_TRUE(waitFor([&] { return recorder.get().size() >= 2; }));
        handler.removeListener(&recorder);
        g_free(camera);
        g_free(card);
    }
    EXPECT_EQ(recorder.get(),
              (std::vector<int>{DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER,
                                DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER}));
    g_object_unref(testbed);
#endif
}

// A hidraw interface added and removed in the testbed reaches the hidraw
// back-end's udev monitor with the identity of its HID parent; a sound card
// does not.
TEST_F(UmockdevCameras, AHidrawInterfaceAddedAndRemovedReachesTheHidMonitor) {
#ifndef UNI_HAVE_UMOCKDEV
    GTEST_SKIP() << "libumockdev-dev is not installed";
#else
    if (!underUmockdevPreload()) GTEST_SKIP() << "runs in the wrapped child of the test above";
    UMockdevTestbed* testbed = umockdev_testbed_new();
    ASSERT_NE(testbed, nullptr);
    std::mutex mutex;
    std::vector<std::string> heard;
    {
        std::unique_ptr<iokit::HidBackend> backend = iokit::createHidRawBackend();
        const int watch = backend->watchPresence([&](bool added,
                                                     const iokit::HidInterfaceInfo& info) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %s %04x:%04x %s", added ? "added" : "removed",
                          info.path.c_str(), info.vendorId, info.productId, info.product.c_str());
            std::lock_guard<std::mutex> guard(mutex);
            heard.push_back(line);
        });
        gchar* hid = umockdev_testbed_add_device(testbed, "hid", "0003:046D:0846.0001", nullptr,
                                                 nullptr, "HID_ID", "0003:0000046D:00000846",
                                                 "HID_NAME", "Umockdev HID", nullptr);
        ASSERT_NE(hid, nullptr);
        gchar* card = umockdev_testbed_add_device(testbed, "sound", "card8", nullptr, "id",
                                                  "Headset", nullptr, nullptr);
        gchar* raw =
            umockdev_testbed_add_device(testbed, "hidraw", "hidraw5", hid, nullptr, nullptr);
        ASSERT_NE(raw, nullptr);
        umockdev_testbed_uevent(testbed, raw, "remove");
        umockdev_testbed_remove_device(testbed, raw);
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return heard.size() >= 2;
        }));
        backend->unwatchPresence(watch);
        g_free(raw);
        g_free(card);
        g_free(hid);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"added /dev/hidraw5 046d:0846 Umockdev HID",
                                               "removed /dev/hidraw5 0000:0000 "}));
    g_object_unref(testbed);
#endif
}

// Counts a capture session's disconnection notices.
class UnplugCounter : public avfoundation::SessionDelegate {
public:
    void onFrame(const avfoundation::CapturedFrame&) override {}
    void onSessionError(const std::string&, const std::string&) override {}
    void onSessionStart() override {}
    void onSessionStop() override {}
    void onDisconnected() override { ++disconnected; }
    std::atomic<int> disconnected{0};
};

// An open camera whose node is removed hears it once from the V4L2 back-end's
// udev monitor while it does not capture; another camera's removal and a
// repeated removal do not count.
TEST_F(UmockdevCameras, RemovingAnOpenCamerasNodeReportsItUnpluggedOnce) {
#ifndef UNI_HAVE_UMOCKDEV
    GTEST_SKIP() << "libumockdev-dev is not installed";
#else
    if (!underUmockdevPreload()) GTEST_SKIP() << "runs in the wrapped child of the first test";
    UMockdevTestbed* testbed = umockdev_testbed_new();
    ASSERT_NE(testbed, nullptr);
    auto presence = std::make_shared<avfoundation::UdevMonitor>("video4linux");
    // Every event the monitor passes on, so that the test knows when the
    // device has seen them all.
    std::atomic<int> events{0};
    const int counting = presence->watch([&](udev_device*) { ++events; });
    // Umockdev's nodes answer no V4L2 request; the device is made over a
    // node that needs none until capture starts.
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    avfoundation::DeviceInfo identity;
    identity.uniqueId = "platform:umockdev-6";
    UnplugCounter counter;
    {
        std::unique_ptr<avfoundation::CaptureDevice> camera =
            avfoundation::adoptV4l2Node(fd, "/dev/video6", identity, presence);
        camera->setDelegate(&counter);
        gchar* other = umockdev_testbed_add_device(testbed, "video4linux", "video5", nullptr,
                                                   "name", "Other", nullptr, nullptr);
        gchar* ours = umockdev_testbed_add_device(testbed, "video4linux", "video6", nullptr, "name",
                                                  "Ours", nullptr, nullptr);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(ours, nullptr);
        umockdev_testbed_uevent(testbed, other, "remove");
        EXPECT_TRUE(waitFor([&] { return events.load() >= 3; }));
        EXPECT_EQ(counter.disconnected.load(), 0);
        EXPECT_TRUE(camera->info().connected);

        umockdev_testbed_uevent(testbed, ours, "remove");
        umockdev_testbed_uevent(testbed, ours, "remove");
        EXPECT_TRUE(waitFor([&] { return events.load() >= 5; }));
        EXPECT_EQ(counter.disconnected.load(), 1);
        EXPECT_FALSE(camera->info().connected);
        camera->setDelegate(nullptr);
        umockdev_testbed_remove_device(testbed, ours);
        umockdev_testbed_remove_device(testbed, other);
        g_free(ours);
        g_free(other);
    }
    presence->unwatch(counting);
    g_object_unref(testbed);
#endif
}

}  // namespace umockdev_cameras
