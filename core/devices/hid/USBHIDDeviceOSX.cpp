/*
 * Runs one HID interface: the constructor sorts the report descriptor's elements by kind, a reader
 * thread turns input reports into listener calls, and setElementValue builds whole reports from
 * remembered bits. elements_ is complete before the thread starts and does not change afterwards,
 * so it is read without a lock. states_ is written by the reader and by callers, hence the
 * atomics. The reader ends on destruction or on removal, and only removal is told to the
 * listeners.
 */
#include "devices/hid/USBHIDDeviceOSX.h"

#include <algorithm>
#include <cstring>

#include "base/logging/UniLogger.h"

namespace {

constexpr const char* kHidLoggerName = "libquenbitmm.USBHID";

}  // namespace

USBHIDDeviceOSX::USBHIDDeviceOSX(USBHIDManager* manager, const iokit::HidInterfaceInfo& info,
                                 std::unique_ptr<iokit::HidInterface> io)
    : USBHIDDevice(manager), info_(info), io_(std::move(io)) {
    vendorId = info.vendorId;
    productId = info.productId;
    std::vector<iokit::HidElement> all;
    std::string error;
    // A refused descriptor does not stop the device: raw reports still reach the listeners, with
    // whatever elements were found.
    if (!iokit::parseHidReportDescriptor(info.reportDescriptor.data(), info.reportDescriptor.size(),
                                         &all, &error)) {
        UniLogger::getLogger(kHidLoggerName)
            ->error("%s: report descriptor refused (%s); elements found before kept.",
                    info.path.c_str(), error.c_str());
    }
    for (const iokit::HidElement& e : all) {
        // The element's kind is used directly as the index, so its values must agree with
        // HIDReportKind.
        elements_[static_cast<int>(e.kind)].push_back(e);
        // One nonzero id is enough: in HID, an interface that uses report ids starts each of its
        // reports with the id byte.
        usesReportIds_ = usesReportIds_ || e.reportId != 0;
    }
    for (int kind = 0; kind < 3; ++kind) {
        states_[kind] = std::make_unique<std::atomic<uint8_t>[]>(elements_[kind].size() + 1);
        for (size_t i = 0; i <= elements_[kind].size(); ++i) states_[kind][i] = 0;
    }
    // Started last, because the loop uses the elements and states set up above.
    reader_ = std::thread([this] { readLoop(); });
}

USBHIDDeviceOSX::~USBHIDDeviceOSX() {
    // The flag is set before the wake, so the woken reader finds it. The last reference must not
    // be dropped inside a listener callback, which runs on the reader thread, as a thread cannot
    // join itself.
    stopping_ = true;
    io_->wake();
    if (reader_.joinable()) reader_.join();
}

const iokit::HidElement* USBHIDDeviceOSX::element(int kind, int index) const {
    if (kind < 0 || kind > 2 || index < 0 || index >= static_cast<int>(elements_[kind].size()))
        return nullptr;
    return &elements_[kind][static_cast<size_t>(index)];
}

int USBHIDDeviceOSX::getElementCount(int kind) {
    return kind >= 0 && kind <= 2 ? static_cast<int>(elements_[kind].size()) : 0;
}

bool USBHIDDeviceOSX::isElementAbsolute(int kind, int index) {
    const iokit::HidElement* e = element(kind, index);
    return e != nullptr && !e->relative;
}

uint32_t USBHIDDeviceOSX::getElementUsagePage(int kind, int index) {
    const iokit::HidElement* e = element(kind, index);
    return e != nullptr ? e->usagePage : 0xFFFFFFFFu;
}

uint32_t USBHIDDeviceOSX::getElementUsage(int kind, int index) {
    const iokit::HidElement* e = element(kind, index);
    return e != nullptr ? e->usage : 0xFFFFFFFFu;
}

bool USBHIDDeviceOSX::getElementState(int kind, int index) {
    // The element check has to come first, since it is what keeps the index within states_.
    return element(kind, index) != nullptr && states_[kind][static_cast<size_t>(index)].load() != 0;
}

bool USBHIDDeviceOSX::setElementValue(int kind, int index, int value) {
    // Only an output or feature element can be written; anything else writes
    // nothing and says so.
    const iokit::HidElement* target = element(kind, index);
    if (target == nullptr || kind == HID_REPORT_INPUT) return false;
    // Held through the write, so two callers cannot send their reports in the opposite order to
    // their state changes.
    std::lock_guard<std::mutex> guard(outputMutex_);
    // Only the low byte counts: 1 is on, while 0x100 is off.
    states_[kind][static_cast<size_t>(index)] = (value & 0xFF) != 0 ? 1 : 0;
    // The report holds the last written state of every element it carries.
    uint32_t lastBit = 0;
    for (const iokit::HidElement& e : elements_[kind]) {
        if (e.reportId == target->reportId) lastBit = std::max(lastBit, e.bitOffset);
    }
    const size_t head = usesReportIds_ ? 1 : 0;
    // Sized up to the last element of this report. With ids and a highest bit offset of 9 that is
    // 1 + 1 + 1 = 3 bytes, and bit 9 is mask 0x02 in report[2].
    std::vector<uint8_t> report(head + lastBit / 8 + 1, 0);
    if (usesReportIds_) report[0] = target->reportId;
    for (size_t i = 0; i < elements_[kind].size(); ++i) {
        const iokit::HidElement& e = elements_[kind][i];
        if (e.reportId != target->reportId || states_[kind][i].load() == 0) continue;
        report[head + e.bitOffset / 8] =
            static_cast<uint8_t>(report[head + e.bitOffset / 8] | (1u << (e.bitOffset % 8)));
    }
    return kind == HID_REPORT_OUTPUT ? io_->writeOutputReport(report.data(), report.size())
                                     : io_->sendFeatureReport(report.data(), report.size());
}

// Raw bytes do not touch states_, so a later setElementValue still builds its report from the
// states set through it.
bool USBHIDDeviceOSX::sendFeatureReport(const uint8_t* bytes, int length) {
    return bytes != nullptr && length > 0 &&
           io_->sendFeatureReport(bytes, static_cast<size_t>(length));
}

bool USBHIDDeviceOSX::sendOutputReport(const uint8_t* bytes, int length) {
    return bytes != nullptr && length > 0 &&
           io_->writeOutputReport(bytes, static_cast<size_t>(length));
}

void USBHIDDeviceOSX::interfaceRemoved() {
    // The reader tells the listeners, as for a failed read.
    removed_ = true;
    io_->wake();
}

void USBHIDDeviceOSX::readLoop() {
    uint8_t buffer[kInputReportBytes];
    while (!stopping_) {
        // The read is cut into slices so that the flags are looked at again even when the device
        // stays silent; 0 means nothing arrived.
        const int n = removed_ ? -1 : io_->readReport(buffer, sizeof buffer, kReadSliceMs);
        // removed_ is tested again because it may have been set during the read; a report that
        // came in with it is dropped.
        if (n < 0 || removed_) {
            notifyRemoved();
            return;
        }
        if (n > 0) onReport(buffer, n);
    }
}

// Listeners get the raw report before its element changes. Needs at least one byte, which readLoop
// ensures by passing on only n > 0.
void USBHIDDeviceOSX::onReport(const uint8_t* bytes, int length) {
    notifyReport(HID_REPORT_INPUT, bytes, length);
    const uint8_t id = usesReportIds_ ? bytes[0] : 0;
    const size_t head = usesReportIds_ ? 1 : 0;
    const std::vector<iokit::HidElement>& inputs = elements_[HID_REPORT_INPUT];
    for (size_t i = 0; i < inputs.size(); ++i) {
        const iokit::HidElement& e = inputs[i];
        const size_t byte = head + e.bitOffset / 8;
        // A short report leaves the elements beyond its end in their previous state.
        if (e.reportId != id || byte >= static_cast<size_t>(length)) continue;
        const bool on = ((bytes[byte] >> (e.bitOffset % 8)) & 1) != 0;
        // Repeated values are filtered; a relative element reports presses only.
        if (states_[HID_REPORT_INPUT][i].exchange(on ? 1 : 0) == (on ? 1 : 0)) continue;
        // The release has already been stored as 0 by the exchange; without that the next press
        // would be filtered out as a repeat.
        if (!on && e.relative) continue;
        notifyValue(HID_REPORT_INPUT, static_cast<int>(i), e.usagePage, e.usage, !e.relative, on);
    }
}
