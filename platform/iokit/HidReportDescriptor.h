#pragma once

// The one-bit elements of a HID report descriptor (HID 1.11, 6.2.2): every
// variable, non-constant field of one bit of an Input, Output or Feature
// main item becomes an element with its usage page and usage, its relative
// flag, its report id and its bit position in the report. Multi-bit fields,
// array fields and constant padding only move the bit position.
//
// Item prefix byte:   bits 7..4 tag, bits 3..2 type (0 main, 1 global,
//                     2 local), bits 1..0 data size (0, 1, 2 or 4 bytes);
//                     0xFE starts a long item (size byte, tag byte, data).
//
// The descriptor comes from the device: every item is checked against the
// bytes left, and the element count, usage lists and the global stack are
// bounded; a bad descriptor is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace iokit {

enum class HidReportKind : int { Input = 0, Output = 1, Feature = 2 };

struct HidElement {
    HidReportKind kind = HidReportKind::Input;
    uint8_t reportId = 0;    // 0 when the descriptor uses no report ids
    uint32_t bitOffset = 0;  // in the report's data, after the id byte
    uint32_t usagePage = 0;
    uint32_t usage = 0;
    bool relative = false;
    bool operator==(const HidElement&) const = default;
};

struct HidDescriptorLimits {
    static constexpr size_t kMaxElements = 4096;
    static constexpr size_t kMaxUsages = 1024;
    static constexpr int kMaxGlobalStack = 16;
    static constexpr uint32_t kMaxReportBits = 8 * 4096;  // a report's data, in bits
};

// The one-bit elements, in descriptor order; false (with the reason) for a
// descriptor that breaks an item or a bound. Elements found before the fault
// stay in `elements`.
bool parseHidReportDescriptor(const uint8_t* data, size_t length, std::vector<HidElement>* elements,
                              std::string* error);

}  // namespace iokit
