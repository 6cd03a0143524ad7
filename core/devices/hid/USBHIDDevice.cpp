/*
 * Holds what HID devices share whatever drives the interface: the criteria list, the release that
 * also takes a device off the manager's list, and the passing of events to listeners. A subclass
 * calls the notify methods, which walk listeners_ under listenersMutex_. That mutex is recursive,
 * so a callback may add or remove listeners on its own thread, while a removal from another thread
 * waits for the running callbacks to end.
 */
#include "devices/hid/USBHIDDevice.h"

#include <algorithm>
#include <cstdio>

#include "devices/hid/USBHIDManager.h"

int HIDMatchCriteria::removeKind(int kind) {
    const auto before = list_.size();
    list_.erase(std::remove_if(list_.begin(), list_.end(),
                               [kind](const HIDMatchCriterion& c) { return c.kind == kind; }),
                list_.end());
    return static_cast<int>(before - list_.size());
}

const HIDMatchCriterion& HIDMatchCriteria::at(int index) const {
    // An index out of range gives a shared empty criterion of kind 0, which equals none of the
    // kind constants. A reference to a real entry lasts only until the list is changed.
    static const HIDMatchCriterion kEmpty;
    return index >= 0 && index < count() ? list_[static_cast<size_t>(index)] : kEmpty;
}

uint64_t parseHexText(const std::string& text) {
    return UniStr(text.c_str()).parseHex();
}

USBHIDDevice::USBHIDDevice(USBHIDManager* manager) : manager_(manager) {}

USBHIDDevice::~USBHIDDevice() = default;

int USBHIDDevice::release() {
    // Held by the manager's list and one user: that user's release makes the
    // list let go too.
    if (getRefCount() == 2 && manager_ != nullptr) {
        manager_->removeDevice(this);
    }
    return ReferencedObject::release();
}

bool USBHIDDevice::addListener(USBHIDListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(listenersMutex_);
    if (listener == nullptr) return false;
    // Adding a listener twice keeps one entry and still answers true, so one removal is enough.
    // The pointer is not owned; the listener must remove itself before it is destroyed.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
    return true;
}

bool USBHIDDevice::removeListener(USBHIDListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(listenersMutex_);
    const auto before = listeners_.size();
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    // False means the listener was not registered.
    return listeners_.size() != before;
}

std::string USBHIDDevice::getDescription() const {
    char text[96];
    std::string out;
    if (vendorId == 0x046D) {
        out = "Logitech ";
        switch (productId) {
            case 0x0837:
                out += "BCC950 Camera";
                break;
            case 0x0838:
                out += "BCC950";
                break;
            case 0x0845:
                out += "CC3000e";
                break;
            case 0x0846:
                out += "CC3000e Camera";
                break;
            default:
                // A product outside the list is shown by its number in four hex digits, so 0x0999
                // reads "0999".
                std::snprintf(text, sizeof text, "%04x", productId);
                out += text;
        }
    } else {
        std::snprintf(text, sizeof text, "Vendor %04x Product %04x", vendorId, productId);
        out = text;
    }
    std::snprintf(text, sizeof text, " HID Usage: %04x:%04x", usagePage, usage);
    return out + text;
}

const char* USBHIDDevice::reportKindName(int kind) {
    switch (kind) {
        case HID_REPORT_INPUT:
            return "INPUT";
        case HID_REPORT_OUTPUT:
            return "OUTPUT";
        case HID_REPORT_FEATURE:
            return "FEATURE";
        default:
            return "?";
    }
}

void USBHIDDevice::notifyReport(int kind, const uint8_t* bytes, int length) {
    std::lock_guard<std::recursive_mutex> guard(listenersMutex_);
    // Walks by index and reads the size again on each pass, because a callback may change the
    // vector and that would invalidate an iterator.
    for (size_t i = 0; i < listeners_.size(); ++i)
        listeners_[i]->onInputReport(this, kind, bytes, length);
}

void USBHIDDevice::notifyValue(int kind, int index, uint32_t page, uint32_t usageId, bool absolute,
                               bool on) {
    std::lock_guard<std::recursive_mutex> guard(listenersMutex_);
    for (size_t i = 0; i < listeners_.size(); ++i) {
        listeners_[i]->onInputValue(this, kind, index, page, usageId, absolute, on);
    }
}

void USBHIDDevice::notifyRemoved() {
    // The first caller wins and tells the listeners; a later one returns at once, perhaps while
    // the first is still telling them. A listener added after the removal was told does not hear
    // of it.
    if (removalTold_.exchange(true)) return;
    std::lock_guard<std::recursive_mutex> guard(listenersMutex_);
    for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i]->onDeviceRemoved(this);
}
