#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "devices/video/CapturerVideoAVF.h"
#include "devices/video/LVUVC.h"
#include "devices/video/PTZInterfaceUVC.h"
#include "devices/video/UVCInterfaceOSX.h"
#include "platform/avfoundation/FakeBackend.h"
#include "platform/iokit/FakeUsbBackend.h"
#include "testsupport/LogCapture.h"

namespace uvc_control_test {

using iokit::FakeUsbDevice;
using iokit::UvcDescriptorBuilder;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLocation = 0x01100000;
constexpr const char* kCameraId = "0x01100000:usb-0000:00:14.0-1";
// Camera-terminal control bits.
constexpr uint32_t kZoomAbs = 1u << 9, kZoomRel = 1u << 10, kPanTiltAbs = 1u << 11,
                   kPanTiltRel = 1u << 12;
constexpr uint8_t kTerminal = 1;
constexpr uint8_t kFirstXu = 3;

// A scripted repeat timer the test ticks by hand.
class ManualPtzTimer : public PtzRepeatTimer {
public:
    void start() override { running = true, ++starts; }
    void stop() override { running = false; }
    void setPeriod(int ms) override { period = ms; }
    int getPeriod() const override { return period; }
    bool isRunning() const override { return running; }
    bool running = false;
    int period = PTZInterfaceUVC::kTimerPeriodMs;
    int starts = 0;
};

class UvcControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        iokit::setUsbBackend(&usb);
        avfoundation::setBackend(&cameras);
        avfoundation::FakeBackend::Device d;
        d.info.uniqueId = kCameraId;
        d.info.localizedName = "Cam";
        d.info.transportType = avfoundation::kTransportUSB;
        d.pixelTypes = {avfoundation::kPixelTypeYUY2};
        d.formats = {{64, 48, {{30, 30, 33333333}}}};
        cameras.devices = {d};
    }
    void TearDown() override {
        iokit::setUsbBackend(nullptr);
        avfoundation::setBackend(nullptr);
    }

    // A camera at kLocation with these terminal controls and extension units.
    std::shared_ptr<FakeUsbDevice> plug(uint32_t controls, std::vector<Bytes> guids = {}) {
        auto device = std::make_shared<FakeUsbDevice>();
        device->location = kLocation;
        device->deviceDescriptor = UvcDescriptorBuilder::deviceDescriptor(1);
        device->configurations = {UvcDescriptorBuilder::configuration(controls, guids)};
        auto other = std::make_shared<FakeUsbDevice>();
        other->location = 0x02100000;
        usb.list = {other, device};
        return device;
    }

    static Bytes xuGuid() { return UvcDescriptorBuilder::guidBytes(LVUVC::kPanTiltGuid); }

    iokit::FakeUsbBackend usb;
    avfoundation::FakeBackend cameras;
};

TEST_F(UvcControlTest, TheDescriptorWalkFindsTheUnitsAndATerminalBitSetsTheMode) {
    auto device = plug(kPanTiltRel | kZoomAbs, {xuGuid()});
    LogCapture log(LVUVC::kLoggerName, UniLogger::LEVEL_DEBUG);
    auto uvc = UniRef<UVCInterfaceOSX>::adopt(new UVCInterfaceOSX(nullptr, kLocation));
    EXPECT_TRUE(uvc->device().isValid());
    EXPECT_EQ(uvc->device().cameraTerminalId(), kTerminal);
    EXPECT_EQ(uvc->device().processingUnitId(), 2);
    EXPECT_EQ(uvc->device().processingUnitControls(), 0x3FFu);
    ASSERT_EQ(uvc->device().extensionUnitCount(), 1);
    EXPECT_STREQ(uvc->device().extensionUnitGuid(0), "ffe52d21-8030-4e2c-82d9-f587d00540bd");
    EXPECT_EQ(uvc->device().extensionUnitId(0), kFirstXu);
    // No GET_MAX answers: the terminal's bits decide.
    EXPECT_EQ(uvc->getMode(UVCInterface::CONTROL_PAN), UVCInterface::MODE_RELATIVE);
    EXPECT_EQ(uvc->getMode(UVCInterface::CONTROL_TILT), UVCInterface::MODE_RELATIVE);
    EXPECT_EQ(uvc->getMode(UVCInterface::CONTROL_ZOOM), UVCInterface::MODE_ABSOLUTE);
    EXPECT_EQ(uvc->getMode(UVCInterface::CONTROL_FOCUS), UVCInterface::MODE_UNKNOWN);
    EXPECT_EQ(log.count("LVUVC::LVUVC() Skipping device at index #00 (LocationID: 02100000)."), 1);
    EXPECT_EQ(log.count("LVUVC::LVUVC() Found device at index #01."), 1);
    EXPECT_EQ(log.count("LVUVCInterface::DVI() XU GUID ffe52d21-8030-4e2c-82d9-f587d00540bd"), 1);
    EXPECT_EQ(log.count("UVCInterface_: PAN   [0..0] step=0 def=0 RELATIVE"), 1);
    EXPECT_EQ(log.count("UVCInterface_: ZOOM  [0..0] step=0 def=0 ABSOLUTE"), 1);
    EXPECT_EQ(log.count("UVCInterface_: FOCUS [0..0] step=0 def=0 UNKNOWN"), 1);
    EXPECT_EQ(device->opens, device->closes);
    uvc.reset();
}

struct SetCase {
    const char* name;
    uint32_t controls;
    bool scanningAnswers;  // GET_MAX of terminal selector 1 succeeds
    int type, value;
    uint8_t unit, selector;
    Bytes data;  // empty: nothing sent
};

TEST_F(UvcControlTest, MovesSendTheControlBytesOfEachMode) {
    const SetCase cases[] = {
        {"relative pan stop",
         kPanTiltRel,
         false,
         UVCInterface::CONTROL_PAN,
         0,
         kTerminal,
         0x0E,
         {0, 0, 0, 0}},
        {"relative pan right",
         kPanTiltRel,
         false,
         UVCInterface::CONTROL_PAN,
         1,
         kTerminal,
         0x0E,
         {1, 1, 0, 0}},
        {"relative tilt down",
         kPanTiltRel,
         false,
         UVCInterface::CONTROL_TILT,
         -1,
         kTerminal,
         0x0E,
         {0, 0, 0xFF, 1}},
        {"xu pan stop", 0, true, UVCInterface::CONTROL_PAN, 0, kFirstXu, 1, {0, 1, 0, 0}},
        {"xu pan right", 0, true, UVCInterface::CONTROL_PAN, 1, kFirstXu, 1, {1, 0xFF, 0, 0}},
        {"xu tilt down", 0, true, UVCInterface::CONTROL_TILT, -1, kFirstXu, 1, {0, 0, 0xFF, 1}},
        {"relative zoom in",
         kZoomRel,
         false,
         UVCInterface::CONTROL_ZOOM,
         1,
         kTerminal,
         0x0C,
         {1, 0, 1}},
        {"relative zoom out",
         kZoomRel,
         false,
         UVCInterface::CONTROL_ZOOM,
         -1,
         kTerminal,
         0x0C,
         {0xFF, 0, 1}},
        {"relative zoom stop",
         kZoomRel,
         false,
         UVCInterface::CONTROL_ZOOM,
         0,
         kTerminal,
         0x0C,
         {0, 0, 0}},
        {"absolute pan",
         kPanTiltAbs,
         false,
         UVCInterface::CONTROL_PAN,
         1,
         kTerminal,
         0x0D,
         {11, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF}},
        {"absolute tilt",
         kPanTiltAbs,
         false,
         UVCInterface::CONTROL_TILT,
         -1,
         kTerminal,
         0x0D,
         {10, 0, 0, 0, 0xFA, 0xFF, 0xFF, 0xFF}},
        {"absolute pan stop", kPanTiltAbs, false, UVCInterface::CONTROL_PAN, 0, 0, 0, {}},
        {"absolute zoom",
         kZoomAbs,
         false,
         UVCInterface::CONTROL_ZOOM,
         1,
         kTerminal,
         0x0B,
         {101, 0}},
        {"absolute zoom stop", kZoomAbs, false, UVCInterface::CONTROL_ZOOM, 0, 0, 0, {}},
        {"focus", kPanTiltRel | kZoomRel, false, UVCInterface::CONTROL_FOCUS, 1, 0, 0, {}},
        {"no pan at all", 0, false, UVCInterface::CONTROL_PAN, 1, 0, 0, {}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = plug(c.controls, {xuGuid()});
        if (c.scanningAnswers) device->setControl(0x83, kTerminal, 1, {1, 1, 1, 1});
        device->setControl(0x81, kTerminal, 0x0D, {10, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF});
        device->setControl(0x81, kTerminal, 0x0B, {100, 0});
        auto uvc = UniRef<UVCInterfaceOSX>::adopt(new UVCInterfaceOSX(nullptr, kLocation));
        device->clearRequests();
        EXPECT_EQ(uvc->setControl(c.type, c.value), 0);
        std::vector<FakeUsbDevice::Request> sets;
        for (const auto& r : device->requests()) {
            if (r.setup.bmRequestType == 0x21) sets.push_back(r);
        }
        if (c.data.empty()) {
            EXPECT_TRUE(sets.empty());
        } else {
            ASSERT_EQ(sets.size(), 1u);
            EXPECT_EQ(sets[0].setup.bRequest, 0x01);
            EXPECT_EQ(sets[0].setup.wIndex, c.unit << 8);
            EXPECT_EQ(sets[0].setup.wValue, c.selector << 8);
            EXPECT_EQ(sets[0].data, c.data);
        }
        uvc.reset();
    }
}

TEST_F(UvcControlTest, AConfigurationRefusedAtFourBytesIsReadAtTen) {
    auto device = plug(kPanTiltRel);
    device->refusedConfigurationLength = 4;
    auto uvc = UniRef<UVCInterfaceOSX>::adopt(new UVCInterfaceOSX(nullptr, kLocation));
    EXPECT_EQ(uvc->device().cameraTerminalId(), kTerminal);
    EXPECT_EQ(uvc->getMode(UVCInterface::CONTROL_PAN), UVCInterface::MODE_RELATIVE);
    uvc.reset();
    device->refusedConfigurationLength = 10;  // four bytes are enough then
    uvc = UniRef<UVCInterfaceOSX>::adopt(new UVCInterfaceOSX(nullptr, kLocation));
    EXPECT_EQ(uvc->device().cameraTerminalId(), kTerminal);
    uvc.reset();
}

TEST_F(UvcControlTest, TheThirtyFirstExtensionUnitIsDroppedAndGuidsMatchInEitherCase) {
    std::vector<Bytes> guids;
    for (int i = 0; i < 31; ++i) {
        char text[40];
        std::snprintf(text, sizeof text, "%08X-0000-0000-0000-00000000AB%02X", i + 1, i);
        guids.push_back(UvcDescriptorBuilder::guidBytes(text));
    }
    auto device = plug(kPanTiltRel, guids);
    LogCapture log(LVUVC::kLoggerName, UniLogger::LEVEL_DEBUG);
    auto uvc = UniRef<UVCInterfaceOSX>::adopt(new UVCInterfaceOSX(nullptr, kLocation));
    EXPECT_EQ(uvc->device().extensionUnitCount(), LVUVC::kMaxExtensionUnits);
    EXPECT_EQ(log.count("LVUVCInterface::DVI() Too many elements, data lost"), 1);
    uint8_t byte = 3;
    EXPECT_EQ(
        uvc->device().setExtensionUnit(0x01, &byte, 1, 2, "0000001F-0000-0000-0000-00000000AB1E"),
        iokit::kIOReturnInternalError);
    device->clearRequests();
    EXPECT_EQ(
        uvc->device().setExtensionUnit(0x01, &byte, 1, 2, "0000001E-0000-0000-0000-00000000AB1D"),
        iokit::kIOReturnSuccess);
    ASSERT_EQ(device->requests().size(), 1u);
    EXPECT_EQ(device->requests()[0].setup.wIndex, (kFirstXu + 29) << 8);
    uvc.reset();
}

TEST_F(UvcControlTest, BadDescriptorLengthsEndTheWalkWithAnErrorLine) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"zero length", {9, 4, 0, 0, 0, 14, 1, 0, 0, 0, 36, 2, 1}, "has length 0"},
        {"past the end",
         {9, 4, 0, 0, 0, 14, 1, 0, 0, 40, 36, 2, 1},
         "has length 40 with 4 bytes left"},
        {"one byte left", {9, 4, 0, 0, 0, 14, 1, 0, 0, 3}, "with 1 bytes left"},
        {"short interface", {5, 4, 0, 0, 0}, "interface descriptor at offset 0 is 5 bytes"},
        {"short extension unit",
         {9, 4, 0, 0, 0, 14, 1, 0, 0, 10, 36, 6, 3, 1, 2, 3, 4, 5, 6, 7},
         "extension unit descriptor of 10 bytes is too short"},
        {"short terminal",
         {9, 4, 0, 0, 0, 14, 1, 0, 0, 8, 36, 2, 1, 1, 2, 0, 0, 0},
         "unit descriptor (subtype 2) of 8 bytes is too short"},
    };
    plug(0);
    LVUVC uvc(kLocation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(LVUVC::kLoggerName, UniLogger::LEVEL_DEBUG);
        uvc.parseConfiguration(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(log.count(c.line, UniLogger::LEVEL_ERROR), 1);
    }
}

TEST_F(UvcControlTest, AMissingDeviceAnswersUnsupportedAndHasNoModes) {
    usb.list.clear();
    LogCapture log(LVUVC::kLoggerName, UniLogger::LEVEL_DEBUG);
    auto uvc = UniRef<UVCInterfaceOSX>::adopt(new UVCInterfaceOSX(nullptr, kLocation));
    EXPECT_FALSE(uvc->device().isValid());
    EXPECT_EQ(log.count("LVUVC::LVUVC() Cannot find device having LocationID: 01100000."), 1);
    uint8_t data[4] = {};
    EXPECT_EQ(uvc->device().getCameraTerminal(0x83, data, 4, 0x0E), iokit::kIOReturnUnsupported);
    EXPECT_EQ(uvc->getMode(UVCInterface::CONTROL_PAN), UVCInterface::MODE_UNKNOWN);
    EXPECT_EQ(uvc->getMode(UVCInterface::CONTROL_ZOOM), UVCInterface::MODE_UNKNOWN);
    uvc.reset();
}

class PtzOverUvcTest : public UvcControlTest {
protected:
    UniRef<PTZInterfaceUVC> makePtz(CapturerVideoAVF* capturer) {
        auto timer = std::make_unique<ManualPtzTimer>();
        clock = timer.get();
        return UniRef<PTZInterfaceUVC>::adopt(new PTZInterfaceUVC(capturer, std::move(timer)));
    }
    static std::vector<FakeUsbDevice::Request> setsOf(
        const std::shared_ptr<FakeUsbDevice>& device) {
        std::vector<FakeUsbDevice::Request> sets;
        for (const auto& r : device->requests()) {
            if (r.setup.bmRequestType == 0x21) sets.push_back(r);
        }
        return sets;
    }
    ManualPtzTimer* clock = nullptr;
};

TEST_F(PtzOverUvcTest, AnAbsoluteZoomIsRepeatedOnTheTimer) {
    auto device = plug(kZoomAbs);
    device->setControl(0x81, kTerminal, 0x0B, {100, 0});
    auto capturer = UniRef<CapturerVideoAVF>::adopt(new CapturerVideoAVF(UniStr("Cam"), kCameraId));
    UniRef<PTZInterfaceUVC> ptz = makePtz(capturer.get());
    ASSERT_TRUE(ptz->isAvailable());
    device->clearRequests();
    EXPECT_TRUE(ptz->moveZoom(1));
    EXPECT_TRUE(clock->running);
    EXPECT_EQ(clock->period, 110);
    ptz->onTimerTick();
    ptz->onTimerTick();
    std::vector<FakeUsbDevice::Request> sets = setsOf(device);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].data, (Bytes{101, 0}));
    EXPECT_EQ(sets[2].data, (Bytes{103, 0}));
    EXPECT_TRUE(ptz->moveZoom(0));
    ptz->onTimerTick();
    EXPECT_TRUE(clock->running);
    EXPECT_EQ(setsOf(device).size(), 3u);
    ptz->stopAll();
    EXPECT_FALSE(clock->running);
    EXPECT_EQ(ptz->getCurrentControl(), 0);
    ptz.reset();
    capturer->releaseCameraControls();
    capturer.reset();
}

TEST_F(PtzOverUvcTest, RelativeMovesSendOnceAndStopAllSendsEachStop) {
    auto device = plug(kPanTiltRel | kZoomRel);
    auto capturer = UniRef<CapturerVideoAVF>::adopt(new CapturerVideoAVF(UniStr("Cam"), kCameraId));
    UniRef<PTZInterfaceUVC> ptz = makePtz(capturer.get());
    device->clearRequests();
    EXPECT_TRUE(ptz->movePan(-1));
    EXPECT_FALSE(clock->running);
    ASSERT_EQ(setsOf(device).size(), 1u);
    EXPECT_EQ(setsOf(device)[0].data, (Bytes{0xFF, 1, 0, 0}));
    device->clearRequests();
    ptz->stopAll();
    const std::vector<FakeUsbDevice::Request> sets = setsOf(device);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].data, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(sets[1].data, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(sets[2].setup.wValue, 0x0C << 8);
    EXPECT_EQ(sets[2].data, (Bytes{0, 0, 0}));
    // A failed request answers false and keeps the current control.
    device->setAnswer = iokit::kIOReturnNotResponding;
    EXPECT_FALSE(ptz->moveTilt(1));
    EXPECT_EQ(ptz->getCurrentControl(), UVCInterface::CONTROL_TILT);
    ptz.reset();
    capturer->releaseCameraControls();
    capturer.reset();
}

TEST_F(PtzOverUvcTest, AnotherAbsoluteControlTakesOverTheTimerAndUnpluggingSilencesStopAll) {
    auto device = plug(kPanTiltAbs);
    device->setControl(0x81, kTerminal, 0x0D, {0, 0, 0, 0, 0, 0, 0, 0});
    auto capturer = UniRef<CapturerVideoAVF>::adopt(new CapturerVideoAVF(UniStr("Cam"), kCameraId));
    UniRef<PTZInterfaceUVC> ptz = makePtz(capturer.get());
    EXPECT_TRUE(ptz->movePan(1));
    EXPECT_EQ(clock->starts, 1);
    EXPECT_TRUE(ptz->moveTilt(1));
    EXPECT_EQ(clock->starts, 2);
    EXPECT_TRUE(clock->running);
    ptz->onTimerTick();
    const std::vector<FakeUsbDevice::Request> sets = setsOf(device);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[2].data, (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
    cameras.opened(kCameraId)->unplug();
    device->clearRequests();
    ptz->stopAll();
    EXPECT_TRUE(setsOf(device).empty());
    EXPECT_FALSE(clock->running);
    ptz.reset();
    capturer->releaseCameraControls();
    capturer.reset();
}

TEST_F(PtzOverUvcTest, TheCapturerHandsOutAnInterfaceOnlyForAMovableCamera) {
    plug(0);
    auto capturer = UniRef<CapturerVideoAVF>::adopt(new CapturerVideoAVF(UniStr("Cam"), kCameraId));
    EXPECT_FALSE(capturer->getPTZInterface());
    capturer->releaseCameraControls();
    capturer.reset();

    plug(kPanTiltRel);
    capturer = UniRef<CapturerVideoAVF>::adopt(new CapturerVideoAVF(UniStr("Cam"), kCameraId));
    UniRef<PTZInterface> ptz = capturer->getPTZInterface();
    ASSERT_TRUE(ptz);
    EXPECT_TRUE(ptz->isAvailable());
    EXPECT_TRUE(ptz->movePan(1));
    ptz.reset();
    capturer->releaseCameraControls();
    capturer.reset();
}

// The interface's own UniTimer on the runtime's timer thread, beside moves
// and stops from this thread (run under ThreadSanitizer by scripts/tsan.sh).
class PtzThreads : public PtzOverUvcTest {};

TEST_F(PtzThreads, TheTimerThreadRepeatsAbsoluteStepsBesideControlCalls) {
    auto device = plug(kZoomAbs | kPanTiltAbs);
    device->setControl(0x81, kTerminal, 0x0B, {100, 0});
    device->setControl(0x81, kTerminal, 0x0D, {0, 0, 0, 0, 0, 0, 0, 0});
    auto capturer = UniRef<CapturerVideoAVF>::adopt(new CapturerVideoAVF(UniStr("Cam"), kCameraId));
    auto ptz = UniRef<PTZInterfaceUVC>::adopt(new PTZInterfaceUVC(capturer.get()));
    for (int round = 0; round < 2; ++round) {
        device->clearRequests();
        EXPECT_TRUE(ptz->moveZoom(1));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (setsOf(device).size() < 3 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(setsOf(device).size(), 3u);
        EXPECT_TRUE(ptz->movePan(round % 2 == 0 ? 1 : -1));
        ptz->stopAll();
    }
    const size_t settled = setsOf(device).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(setsOf(device).size(), settled);
    ptz.reset();
    capturer->releaseCameraControls();
    capturer.reset();
}

}  // namespace uvc_control_test
