#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "devices/hid/PTZControllerColossus.h"
#include "devices/hid/USBHIDManager.h"
#include "platform/iokit/FakeHidBackend.h"

namespace hid_devices_test {

using Bytes = std::vector<uint8_t>;

// The camera's vendor interface: status input report 0A, feature reports.
const Bytes kVendorDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x0A,
                                 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x85, 0x0B, 0x95,
                                 0x04, 0xB1, 0x02, 0x85, 0x0C, 0xB1, 0x02, 0xC0};
// Keys (one relative, one absolute) and two lamps.
const Bytes kKeysDescriptor = {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x20, 0x75,
                               0x01, 0x95, 0x01, 0x81, 0x06, 0x09, 0x2F, 0x81, 0x02, 0x95, 0x06,
                               0x81, 0x03, 0x85, 0x03, 0x05, 0x08, 0x09, 0x17, 0x09, 0x18, 0x95,
                               0x02, 0x91, 0x02, 0x95, 0x06, 0x91, 0x03, 0xC0};

iokit::HidInterfaceInfo node(const char* path, uint16_t vendor, uint16_t product, uint32_t location,
                             const Bytes& descriptor) {
    iokit::HidInterfaceInfo info;
    info.path = path;
    info.vendorId = vendor;
    info.productId = product;
    info.locationId = location;
    info.product = "";
    info.reportDescriptor = descriptor;
    return info;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

class HidEvents : public USBHIDListener {
public:
    void onInputReport(USBHIDDevice*, int, const uint8_t*, int) override { ++reports; }
    void onInputValue(USBHIDDevice*, int kind, int index, uint32_t, uint32_t, bool absolute,
                      bool on) override {
        std::lock_guard<std::mutex> guard(mutex);
        values.push_back(std::to_string(kind) + ":" + std::to_string(index) +
                         (absolute ? " abs " : " rel ") + (on ? "on" : "off"));
    }
    void onDeviceRemoved(USBHIDDevice*) override { ++removed; }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<std::string> values;
    std::atomic<int> reports{0}, removed{0};
};

class HidDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        iokit::setHidBackend(&hid);
        manager = USBHIDManager::getInstance();
    }
    void TearDown() override {
        manager.reset();
        iokit::setHidBackend(nullptr);
    }
    std::vector<UniRef<USBHIDDevice>> find(const HIDMatchCriteria& criteria) {
        std::vector<UniRef<USBHIDDevice>> found;
        manager->findDevices(&found, criteria);
        return found;
    }
    iokit::FakeHidBackend hid;
    UniRef<USBHIDManager> manager;
};

TEST_F(HidDevicesTest, FindsShareOneObjectThatGoesWithItsLastUser) {
    hid.add(node("/dev/hidraw0", 0x046D, 0x0846, 0x01140000, kVendorDescriptor));
    HIDMatchCriteria criteria;
    criteria.add(HIDMatchCriterion::VENDOR_ID, 0x046D);
    criteria.add(HIDMatchCriterion::USAGE_PAGE, 0xFF00);
    std::vector<UniRef<USBHIDDevice>> first = find(criteria);
    std::vector<UniRef<USBHIDDevice>> second = find(criteria);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[0]->getDescription(), "Logitech CC3000e Camera HID Usage: ff00:0001");
    EXPECT_EQ(hid.node("/dev/hidraw0")->opened.load(), 1);
    first[0].reset();
    EXPECT_EQ(manager->deviceCount(), 1);
    second[0].reset();
    EXPECT_EQ(manager->deviceCount(), 0);
    EXPECT_EQ(hid.node("/dev/hidraw0")->opened.load(), 0);
    criteria.add(HIDMatchCriterion::PRODUCT_ID, 0x0845);
    EXPECT_TRUE(find(criteria).empty());
}

TEST_F(HidDevicesTest, ALocationGroupComparesTheUpperSixteenBits) {
    hid.add(node("/dev/hidraw0", 0x046D, 0x0846, 0x01140000, kVendorDescriptor));
    struct Case {
        const char* group;
        bool found;
    } cases[] = {{"0x0114ABCD", true},
                 {"01140000", true},
                 {"0x01240000", false},
                 {"0x0115", false},
                 {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        HIDMatchCriteria criteria;
        criteria.add(HIDMatchCriterion::VENDOR_ID, 0x046D);
        criteria.addText(HIDMatchCriterion::LOCATION_GROUP, c.group);
        std::vector<UniRef<USBHIDDevice>> found = find(criteria);
        EXPECT_EQ(found.size(), c.found ? 1u : 0u);
        found.clear();
        EXPECT_EQ(manager->deviceCount(), 0);
    }
}

TEST_F(HidDevicesTest, DescriptionsNameKnownModels) {
    struct Case {
        uint16_t vendor, product;
        const char* text;
    } cases[] = {{0x046D, 0x0837, "Logitech BCC950 Camera HID Usage: 000b:0005"},
                 {0x046D, 0x0838, "Logitech BCC950 HID Usage: 000b:0005"},
                 {0x046D, 0x0845, "Logitech CC3000e HID Usage: 000b:0005"},
                 {0x046D, 0x0999, "Logitech 0999 HID Usage: 000b:0005"},
                 {0x1234, 0x5678, "Vendor 1234 Product 5678 HID Usage: 000b:0005"}};
    for (const Case& c : cases) {
        iokit::FakeHidBackend own;
        iokit::setHidBackend(&own);
        own.add(node("/dev/hidraw9", c.vendor, c.product, 0, kKeysDescriptor));
        std::vector<UniRef<USBHIDDevice>> found = find(HIDMatchCriteria());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->getDescription(), c.text);
        found.clear();
        iokit::setHidBackend(&hid);
    }
    EXPECT_STREQ(USBHIDDevice::reportKindName(2), "FEATURE");
    EXPECT_STREQ(USBHIDDevice::reportKindName(3), "?");
    EXPECT_STREQ(USBHIDDevice::usagePageName(9), "Button");
}

TEST_F(HidDevicesTest, ElementsReportPressesAndReleasesByTheirFlag) {
    hid.add(node("/dev/hidraw1", 0x046D, 0x0846, 0x01140000, kKeysDescriptor));
    std::vector<UniRef<USBHIDDevice>> found = find(HIDMatchCriteria());
    ASSERT_EQ(found.size(), 1u);
    USBHIDDevice* device = found[0].get();
    ASSERT_EQ(device->getElementCount(HID_REPORT_INPUT), 2);
    ASSERT_EQ(device->getElementCount(HID_REPORT_OUTPUT), 2);
    EXPECT_FALSE(device->isElementAbsolute(HID_REPORT_INPUT, 0));
    EXPECT_TRUE(device->isElementAbsolute(HID_REPORT_INPUT, 1));
    EXPECT_EQ(device->getElementUsage(HID_REPORT_OUTPUT, 1), 0x18u);
    EXPECT_EQ(device->getElementUsagePage(HID_REPORT_INPUT, 2), 0xFFFFFFFFu);
    HidEvents events;
    device->addListener(&events);
    // relative on, off, on, off; absolute on, on (repeat), off.
    for (uint8_t bits : {0x01, 0x00, 0x01, 0x00, 0x02, 0x02, 0x00})
        hid.push("/dev/hidraw1", {0x02, bits});
    hid.push("/dev/hidraw1", {0x07, 0xFF});  // another report id: no element
    ASSERT_TRUE(waitUntil([&] { return events.reports.load() == 8; }));
    EXPECT_EQ(events.snapshot(),
              (std::vector<std::string>{"0:0 rel on", "0:0 rel on", "0:1 abs on", "0:1 abs off"}));
    EXPECT_FALSE(device->getElementState(HID_REPORT_INPUT, 1));
    EXPECT_FALSE(device->getElementState(HID_REPORT_INPUT, 2));
    hid.unplug("/dev/hidraw1");
    ASSERT_TRUE(waitUntil([&] { return events.removed.load() == 1; }));
    device->removeListener(&events);
    found.clear();
}

TEST_F(HidDevicesTest, SetElementValueAnswersWhetherAnElementWasWritten) {
    hid.add(node("/dev/hidraw1", 0x046D, 0x0846, 0x01140000, kKeysDescriptor));
    std::vector<UniRef<USBHIDDevice>> found = find(HIDMatchCriteria());
    ASSERT_EQ(found.size(), 1u);
    USBHIDDevice* device = found[0].get();
    EXPECT_TRUE(device->setElementValue(HID_REPORT_OUTPUT, 1, 1));
    EXPECT_TRUE(device->setElementValue(HID_REPORT_OUTPUT, 0, 0x101));  // low 8 bits: 1
    EXPECT_TRUE(device->getElementState(HID_REPORT_OUTPUT, 0));
    EXPECT_EQ(hid.outputs("/dev/hidraw1"), (std::vector<Bytes>{{0x03, 0x02}, {0x03, 0x03}}));
    EXPECT_FALSE(device->setElementValue(HID_REPORT_OUTPUT, 2, 1));
    EXPECT_FALSE(device->setElementValue(HID_REPORT_INPUT, 0, 1));
    EXPECT_FALSE(device->setElementValue(HID_REPORT_FEATURE, 0, 1));
    EXPECT_FALSE(device->setElementValue(7, 0, 1));
    hid.node("/dev/hidraw1")->refuseWrites = true;
    EXPECT_FALSE(device->setElementValue(HID_REPORT_OUTPUT, 1, 0));
    EXPECT_EQ(hid.outputs("/dev/hidraw1").size(), 2u);
    found.clear();
}

// Presence heard after the manager started: udev events of the "hidraw"
// subsystem reach the presence listeners (arrivals by their criteria) and the
// listed objects (removal); any other subsystem changes nothing.
class PresenceLog : public USBHIDPresenceListener {
public:
    void onDeviceMatched(const std::string& path) override { add("matched " + path); }
    void onDeviceRemoved(const std::string& path) override { add("removed " + path); }
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(HidDevicesTest, UdevArrivalsAreMatchedAndRemovalsReleaseTheirObjects) {
    PresenceLog log;
    HIDMatchCriteria camera;
    camera.add(HIDMatchCriterion::VENDOR_ID, 0x046D);
    camera.add(HIDMatchCriterion::USAGE_PAGE, 0xFF00);
    manager->addPresenceListener(&log, camera);
    struct Step {
        const char* action;
        const char* subsystem;
        const char* path;
        uint16_t vendor;
        bool told;           // the watchers were called
        const char* logged;  // the presence listener's line, "" for none
        size_t found;        // camera interfaces found afterwards
    };
    const Step steps[] = {
        {"add", "hidraw", "/dev/hidraw7", 0x046D, true, "matched /dev/hidraw7", 1},
        {"add", "hidraw", "/dev/hidraw8", 0x1234, true, "", 1},           // not a camera
        {"add", "input", "/dev/hidraw9", 0x046D, false, "", 1},           // another subsystem
        {"remove", "video4linux", "/dev/hidraw7", 0x046D, false, "", 1},  // another subsystem
        {"change", "hidraw", "/dev/hidraw7", 0x046D, false, "", 1},       // not presence
        {"remove", "hidraw", "/dev/hidraw7", 0x046D, true, "removed /dev/hidraw7", 0},
        {"add", "hidraw", "/dev/hidraw7", 0x046D, true, "matched /dev/hidraw7", 1},  // plugged back
    };
    HidEvents events;
    UniRef<USBHIDDevice> held;
    size_t lines = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " " + step.subsystem + " " + step.path);
        EXPECT_EQ(
            hid.udevEvent(step.action, step.subsystem,
                          node(step.path, step.vendor, 0x0846, 0x01140000, kVendorDescriptor)),
            step.told);
        const std::vector<std::string> now = log.snapshot();
        ASSERT_EQ(now.size(), lines + (*step.logged != 0 ? 1 : 0));
        if (*step.logged != 0) {
            EXPECT_EQ(now.back(), step.logged);
        }
        lines = now.size();
        std::vector<UniRef<USBHIDDevice>> found = find(camera);
        EXPECT_EQ(found.size(), step.found);
        if (!held && !found.empty()) {
            // Hold the first object with a listener, to see its removal.
            held = found[0];
            held->addListener(&events);
        }
    }
    ASSERT_NE(held, nullptr);
    // The held object heard its removal once (from the monitor and its reader
    // alike) and left the list: the interface plugged back is a new object.
    EXPECT_TRUE(waitUntil([&] { return events.removed.load() == 1; }));
    std::vector<UniRef<USBHIDDevice>> again = find(camera);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], held);
    EXPECT_EQ(manager->deviceCount(), 1);
    held->removeListener(&events);
    held.reset();
    again.clear();
    EXPECT_EQ(manager->deviceCount(), 0);
    EXPECT_EQ(hid.node("/dev/hidraw7")->opened.load(), 0);
    EXPECT_EQ(events.removed.load(), 1);
    manager->removePresenceListener(&log);
}

// Reader threads deliver while listeners come and go and devices are
// released with reports in flight (run under ThreadSanitizer by scripts/tsan.sh).
class HidThreads : public HidDevicesTest {};

TEST_F(HidThreads, ReadersDeliverWhileListenersComeAndGoAndDevicesGo) {
    for (int round = 0; round < 4; ++round) {
        hid.add(node(("/dev/hidraw" + std::to_string(10 + round)).c_str(), 0x046D, 0x0846,
                     0x01140000, kKeysDescriptor));
    }
    std::vector<UniRef<USBHIDDevice>> found = find(HIDMatchCriteria());
    ASSERT_EQ(found.size(), 4u);
    HidEvents events;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            for (int d = 0; d < 4; ++d)
                hid.push("/dev/hidraw" + std::to_string(10 + d),
                         {0x02, static_cast<uint8_t>(i & 3)});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 100; ++i) {
        USBHIDDevice* device = found[static_cast<size_t>(i % 4)].get();
        device->addListener(&events);
        EXPECT_LE(device->getElementCount(HID_REPORT_INPUT), 2);
        device->getElementState(HID_REPORT_INPUT, i % 2);
        device->removeListener(&events);
    }
    found.clear();
    done = true;
    feeder.join();
    EXPECT_EQ(manager->deviceCount(), 0);
}

// Udev arrivals and removals from another thread while objects are found,
// listened to and released.
TEST_F(HidThreads, PresenceEventsRaceFindsAndReleases) {
    PresenceLog log;
    manager->addPresenceListener(&log, HIDMatchCriteria());
    const iokit::HidInterfaceInfo info =
        node("/dev/hidraw20", 0x046D, 0x0846, 0x01140000, kKeysDescriptor);
    hid.udevEvent("add", "hidraw", info);
    std::atomic<bool> plugged{false};
    std::thread plugger([&] {
        for (int i = 0; i < 100; ++i) {
            hid.udevEvent(i % 2 == 0 ? "remove" : "add", "hidraw", info);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        hid.udevEvent("remove", "hidraw", info);
        plugged = true;
    });
    HidEvents events;
    int rounds = 0;
    while (!plugged) {
        for (const UniRef<USBHIDDevice>& device : find(HIDMatchCriteria())) {
            device->addListener(&events);
            device->removeListener(&events);
        }
        ++rounds;
    }
    plugger.join();
    EXPECT_GT(rounds, 10);
    EXPECT_EQ(manager->deviceCount(), 0);
    EXPECT_EQ(log.snapshot().back(), "removed /dev/hidraw20");
    manager->removePresenceListener(&log);
}

class CommandLog : public PTZControllerListener {
public:
    void onLocalControlChanged(int state) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back("local " + std::to_string(state));
    }
    void onCommand(int, int command, bool active) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(std::string(PTZControllerColossus::commandName(command)) +
                        (active ? " on" : " off"));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class Cc3000eTest : public HidDevicesTest {
protected:
    static constexpr const char* kPath = "/dev/hidraw4";
    iokit::FakeHidBackend::Node& plugCamera() {
        iokit::FakeHidBackend::Node& n =
            hid.add(node(kPath, 0x046D, 0x0846, 0x01140000, kVendorDescriptor));
        hid.add(node("/dev/hidraw5", 0x046D, 0x0846, 0x01140000, kKeysDescriptor));
        return n;
    }
    static UniLogger* logger() { return UniLogger::getLogger("libquenbitmm.CapturerVideo.AVF"); }
    static const Bytes& getStatus() {
        static const Bytes bytes = {0x0C, 0, 0, 0, 0};
        return bytes;
    }
    static const Bytes& toggle() {
        static const Bytes bytes = {0x0B, 0x07, 0, 0, 0};
        return bytes;
    }
};

TEST_F(Cc3000eTest, StatusReportsBecomeCommandsAndLocalControl) {
    plugCamera();
    auto controller =
        UniRef<PTZControllerColossus>::adopt(new PTZControllerColossus("0x01140000", logger()));
    ASSERT_TRUE(controller->isValid());
    EXPECT_EQ(hid.features(kPath), (std::vector<Bytes>{getStatus()}));
    CommandLog log;
    controller->setListener(&log);
    const std::vector<Bytes> reports = {{0x0A, 0x05}, {0x0A, 0xFF}, {0x0A, 0x40},
                                        {0x0A, 0x80}, {0x0A, 0xFF}, {0x0A, 0x00},
                                        {0x0B, 0xAA}, {0x0A},       {0x0A, 0xAA}};
    for (const Bytes& r : reports) hid.push(kPath, r);
    ASSERT_TRUE(waitUntil([&] { return controller->getLocalControl() == 1; }));
    EXPECT_EQ(log.snapshot(),
              (std::vector<std::string>{"TILT_UP on", "PAN_RIGHT on", "TILT_UP off",
                                        "PAN_RIGHT off", "SWITCH on", "SWITCH off", "local 1"}));
    EXPECT_EQ(controller->getActiveMask(), 0);
    hid.push(kPath, {0x0A, 0x80});
    ASSERT_TRUE(waitUntil([&] { return controller->getActiveMask() == 0x80; }));
    controller->setListener(nullptr);
    controller.reset();
}

TEST_F(Cc3000eTest, SetLocalControlTogglesOnlyWhenNeeded) {
    iokit::FakeHidBackend::Node& camera = plugCamera();
    camera.featureAnswers[0x0C] = {0x0A, 0xAA};
    auto controller =
        UniRef<PTZControllerColossus>::adopt(new PTZControllerColossus("0x01140000", logger()));
    ASSERT_TRUE(waitUntil([&] { return controller->getLocalControl() == 1; }));
    controller->setLocalControl(true);
    EXPECT_EQ(hid.features(kPath), (std::vector<Bytes>{getStatus(), getStatus()}));
    camera.featureAnswers[0x0C] = {0x0A, 0xCC};
    hid.push(kPath, {0x0A, 0xCC});
    ASSERT_TRUE(waitUntil([&] { return controller->getLocalControl() == 0; }));
    controller->setLocalControl(true);
    EXPECT_EQ(hid.features(kPath),
              (std::vector<Bytes>{getStatus(), getStatus(), toggle(), getStatus()}));
    // Destroyed with local control off: one toggle leaves it on.
    controller.reset();
    EXPECT_EQ(hid.features(kPath).back(), toggle());
    EXPECT_EQ(hid.features(kPath).size(), 5u);
}

TEST_F(Cc3000eTest, ASilentDeviceIsAskedTwelveTimesAndNeverToggled) {
    plugCamera();
    auto controller = UniRef<PTZControllerColossus>::adopt(new PTZControllerColossus("", logger()));
    const auto begin = std::chrono::steady_clock::now();
    controller->setLocalControl(false);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(12 * PTZControllerColossus::kStatusWaitMs));
    EXPECT_EQ(hid.features(kPath), std::vector<Bytes>(13, getStatus()));
    controller.reset();
    EXPECT_EQ(hid.features(kPath).size(), 13u);
}

TEST_F(Cc3000eTest, ACameraWithoutTheVendorInterfaceGivesAnInvalidController) {
    hid.add(node("/dev/hidraw5", 0x046D, 0x0846, 0x01140000, kKeysDescriptor));
    hid.add(node("/dev/hidraw6", 0x046D, 0x0846, 0x02140000, kVendorDescriptor));
    auto controller =
        UniRef<PTZControllerColossus>::adopt(new PTZControllerColossus("0x01140000", logger()));
    EXPECT_FALSE(controller->isValid());
    EXPECT_EQ(manager->deviceCount(), 0);
    EXPECT_TRUE(hid.features("/dev/hidraw6").empty());
    controller.reset();
}

}  // namespace hid_devices_test
