/*
 * Listens to one camera's HID interface and turns its status bytes into local-control changes and
 * key commands for a single listener. The constructor finds the interface, registers for its
 * reports and asks for the first status; from then on onInputReport keeps localControl_ and
 * activeMask_ current, and both are atomics so other threads can read them. Commands go the other
 * way as feature reports, and their effect is learned only from the next status report, never
 * assumed. Local control can only be toggled, so setLocalControl and the destructor look at the
 * known state before sending.
 */
#include "devices/hid/PTZControllerColossus.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "devices/hid/USBHIDManager.h"

namespace {

constexpr int kLogitechVendor = 0x046D;
constexpr int kCc3000eProduct = 0x0846;
constexpr int kVendorUsagePage = 0xFF00;
constexpr int kInputReportCriterion = 25;
constexpr int kOutputReportCriterion = 27;
constexpr int kCommandGetStatus = 0;
constexpr int kCommandToggle = 1;
constexpr uint8_t kLocalOn = 0xAA, kLocalOff = 0xCC, kAllReleased = 0xFF;
constexpr int kKeyBits = 7;
// Indexed by the bit of a key status: bit 0 gives command 1 (TILT_UP) and bit 6 gives command 9
// (SWITCH). Commands 7 and 8 belong to no bit.
constexpr int kCommandOfBit[kKeyBits] = {1, 2, 3, 4, 5, 6, 9};

std::atomic<bool> cc3000ePtzDisabled{false};

}  // namespace

// The controller's constructor does not look at this switch; it takes effect only where a caller
// asks isCC3000ePtzDisabled().
void setCC3000ePtzDisabled(bool disabled) {
    cc3000ePtzDisabled = disabled;
}
bool isCC3000ePtzDisabled() {
    return cc3000ePtzDisabled.load();
}

PTZControllerColossus::PTZControllerColossus(const std::string& location, UniLogger* logger)
    : logger_(logger) {
    const std::string self = getDescription();
    logger_->debug("%s: Creating CC3000e PTZ controller, device=%s.", self.c_str(),
                   location.c_str());
    const UniRef<USBHIDManager> manager = USBHIDManager::getInstance();
    HIDMatchCriteria criteria;
    criteria.add(HIDMatchCriterion::VENDOR_ID, kLogitechVendor);
    criteria.add(HIDMatchCriterion::PRODUCT_ID, kCc3000eProduct);
    criteria.add(HIDMatchCriterion::INPUT_REPORT, kInputReportCriterion);
    criteria.add(HIDMatchCriterion::OUTPUT_REPORT, kOutputReportCriterion);
    criteria.add(HIDMatchCriterion::USAGE_PAGE, kVendorUsagePage);
    // Without a location the first matching interface is taken, whichever camera it belongs to.
    if (!location.empty()) criteria.addText(HIDMatchCriterion::LOCATION_GROUP, location.c_str());
    std::vector<UniRef<USBHIDDevice>> found;
    const bool vendorPageFound = manager->findDevices(&found, criteria) > 0;
    if (!vendorPageFound) {
        // No interface carries both the vendor page and the two report criteria, so the output is
        // searched by the reports alone and the input, further down, by the page alone.
        criteria.removeKind(HIDMatchCriterion::USAGE_PAGE);
        manager->findDevices(&found, criteria);
    }
    if (!found.empty()) {
        output_ = found[0];
        found.clear();
        logger_->info("%s: Output device: %s", self.c_str(), output_->getDescription().c_str());
    }
    if (output_ == nullptr) {
        logger_->error("%s: Output device not found, aborting.", self.c_str());
    } else {
        if (vendorPageFound) {
            input_ = output_;
        } else {
            criteria.removeKind(HIDMatchCriterion::INPUT_REPORT);
            criteria.removeKind(HIDMatchCriterion::OUTPUT_REPORT);
            criteria.add(HIDMatchCriterion::USAGE_PAGE, kVendorUsagePage);
            found.clear();
            if (manager->findDevices(&found, criteria) > 0) {
                input_ = found[0];
                found.clear();
            }
        }
        if (input_ != nullptr) {
            // Registering comes before the status request, so the answer that moves localControl_
            // off LOCAL_CONTROL_UNKNOWN cannot arrive unheard.
            input_->addListener(this);
            sendCommand("Get initial status", kCommandGetStatus);
            logger_->debug("%s: Created.", self.c_str());
        } else {
            logger_->error("%s: Input device not found, aborting.", self.c_str());
            // After construction either both references are set or neither is, which lets isValid
            // look at input_ alone.
            output_.reset();
        }
    }
}

PTZControllerColossus::~PTZControllerColossus() {
    const std::string self = getDescription();
    logger_->debug("%s: Destroying.", self.c_str());
    if (input_ != nullptr) {
        // The device calls its listeners under the lock that removeListener takes, so once this
        // returns no other thread is still inside onInputReport.
        input_->removeListener(this);
        input_.reset();
    }
    if (output_ != nullptr) {
        // The camera is left with local control on.
        if (localControl_.load() == LOCAL_CONTROL_OFF)
            sendCommand("Resetting local control", kCommandToggle);
        output_.reset();
    }
    logger_->debug("%s: Destroyed.", self.c_str());
}

std::string PTZControllerColossus::getDescription() const {
    char text[32];
    std::snprintf(text, sizeof text, "PTZK%p", static_cast<const void*>(this));
    return text;
}

const char* PTZControllerColossus::localControlName(int state) {
    switch (state) {
        case LOCAL_CONTROL_UNKNOWN:
            return "LOCAL_CONTROL_UNKNOWN";
        case LOCAL_CONTROL_OFF:
            return "LOCAL_CONTROL_OFF";
        case LOCAL_CONTROL_ON:
            return "LOCAL_CONTROL_ON";
        default:
            return "???";
    }
}

const char* PTZControllerColossus::commandName(int command) {
    static const char* const kNames[] = {"NONE",      "TILT_UP", "TILT_DOWN", "PAN_RIGHT",
                                         "PAN_LEFT",  "ZOOM_IN", "ZOOM_OUT",  "FOCUS_IN",
                                         "FOCUS_OUT", "SWITCH"};
    // The command number is the index, so the table must keep the order of the constants in the
    // header.
    return command >= 0 && command <= 9 ? kNames[command] : "???";
}

void PTZControllerColossus::setListener(PTZControllerListener* listener) {
    logger_->debug("%s: Setting listener %p.", getDescription().c_str(),
                   static_cast<void*>(listener));
    // Callbacks run under this same mutex: when this returns, the previous listener is no longer
    // being called. The mutex is not recursive, so a listener must not call setListener from a
    // callback.
    std::lock_guard<std::mutex> guard(listenerMutex_);
    listener_ = listener;
}

// True means only that the report was sent. Any other command number, or a controller without an
// output, gives false and logs nothing.
bool PTZControllerColossus::sendCommand(const char* name, int command) {
    static const uint8_t kGetStatus[5] = {0x0C, 0, 0, 0, 0};
    static const uint8_t kToggle[5] = {0x0B, 0x07, 0, 0, 0};
    if ((command != kCommandGetStatus && command != kCommandToggle) || output_ == nullptr)
        return false;
    const bool sent =
        output_->sendFeatureReport(command == kCommandGetStatus ? kGetStatus : kToggle, 5);
    if (sent) {
        logger_->debug("%s: %s: Command sent.", getDescription().c_str(), name);
    } else {
        logger_->error("%s: %s: Failed to send command.", getDescription().c_str(), name);
    }
    return sent;
}

void PTZControllerColossus::setLocalControl(bool on) {
    // Waits up to 12 times 50 ms, about 600 ms, for a first status and gives up without a change
    // if none comes. The status is stored by the thread that delivers reports, so a call from that
    // thread would wait in vain.
    for (int attempt = 0; localControl_.load() == LOCAL_CONTROL_UNKNOWN; ++attempt) {
        if (attempt == kStatusAttempts) return;
        sendCommand("Recover current status", kCommandGetStatus);
        std::this_thread::sleep_for(std::chrono::milliseconds(kStatusWaitMs));
    }
    const int current = localControl_.load();
    // Toggles only on a difference: on=true with LOCAL_CONTROL_OFF sends it, while on=true with
    // LOCAL_CONTROL_ON must not, because it would switch local control off.
    if (on != (current == LOCAL_CONTROL_ON)) {
        logger_->debug("%s: Changing local control %s -> %s.", getDescription().c_str(),
                       localControlName(current),
                       localControlName(on ? LOCAL_CONTROL_ON : LOCAL_CONTROL_OFF));
        sendCommand("Toggle status", kCommandToggle);
    }
    sendCommand("Get status", kCommandGetStatus);
}

void PTZControllerColossus::notifyLocalControl(int state) {
    logger_->info("%s: %s", getDescription().c_str(), localControlName(state));
    std::lock_guard<std::mutex> guard(listenerMutex_);
    if (listener_ != nullptr) listener_->onLocalControlChanged(state);
}

void PTZControllerColossus::notifyCommand(int command, bool active) {
    const int local = localControl_.load();
    logger_->info("%s: %s %s %s", getDescription().c_str(), localControlName(local),
                  commandName(command), active ? "ACTIVE" : "INACTIVE");
    std::lock_guard<std::mutex> guard(listenerMutex_);
    if (listener_ != nullptr) listener_->onCommand(local, command, active);
}

void PTZControllerColossus::onInputReport(USBHIDDevice*, int kind, const uint8_t* bytes,
                                          int length) {
    if (kind != HID_REPORT_INPUT || bytes == nullptr) return;
    // Padded with zeros so that logging a report shorter than four bytes does not read past its
    // end.
    uint8_t head[4] = {};
    for (int i = 0; i < 4 && i < length; ++i) head[i] = bytes[i];
    logger_->debug("%s: received %d bytes: %02x %02x %02x %02x ...", getDescription().c_str(),
                   length, head[0], head[1], head[2], head[3]);
    if (length < 2 || bytes[0] != kStatusReportId) return;
    const uint8_t status = bytes[1];
    if (status == 0x00) return;
    // These codes are compared as whole bytes before the key bits are looked at; 0xAA read as bits
    // would report keys 1, 3 and 5 as pressed.
    if (status == kLocalOn || status == kLocalOff) {
        const int state = status == kLocalOn ? LOCAL_CONTROL_ON : LOCAL_CONTROL_OFF;
        // Stored before the listener is told, so getLocalControl() already agrees inside the
        // callback.
        localControl_ = state;
        notifyLocalControl(state);
        return;
    }
    if (status == kAllReleased) {
        // Releases carry no key, so the presses gathered since the last release are ended
        // together. Reports 0x01 and then 0x10 leave the mask at 0x11, and 0xFF then ends TILT_UP
        // and ZOOM_IN.
        const int mask = activeMask_.exchange(0);
        for (int bit = 0; bit < kKeyBits; ++bit) {
            if ((mask >> bit & 1) != 0) notifyCommand(kCommandOfBit[bit], false);
        }
        return;
    }
    // Several bits may be set at once, and a key still set in the next report is told as active
    // again.
    for (int bit = 0; bit < kKeyBits; ++bit) {
        if ((status >> bit & 1) != 0) notifyCommand(kCommandOfBit[bit], true);
    }
    activeMask_.fetch_or(status);
}
