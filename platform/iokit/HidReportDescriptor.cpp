#include "platform/iokit/HidReportDescriptor.h"

#include <algorithm>
#include <map>

namespace iokit {

namespace {

constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr int kTypeMain = 0, kTypeGlobal = 1, kTypeLocal = 2;
// Main item tags.
constexpr int kMainInput = 0x8, kMainOutput = 0x9, kMainFeature = 0xB;
// Global item tags.
constexpr int kGlobalUsagePage = 0x0, kGlobalReportSize = 0x7, kGlobalReportId = 0x8,
              kGlobalReportCount = 0x9, kGlobalPush = 0xA, kGlobalPop = 0xB;
// Local item tags.
constexpr int kLocalUsage = 0x0, kLocalUsageMinimum = 0x1, kLocalUsageMaximum = 0x2;
// Main item data bits.
constexpr uint32_t kMainConstant = 1u << 0, kMainVariable = 1u << 1, kMainRelative = 1u << 2;

struct HidGlobals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

struct HidLocals {
    std::vector<uint32_t> usages;  // with the page in the upper half when given
    bool hasMinimum = false, hasMaximum = false;
    uint32_t minimum = 0, maximum = 0;
    uint8_t minimumSize = 0;
    void clear() { *this = HidLocals(); }
};

uint32_t itemValue(const uint8_t* p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// The full usage (page << 16 | id) of field i of a main item.
uint32_t usageAt(const HidLocals& locals, const HidGlobals& globals, uint32_t i, bool* has) {
    auto full = [&](uint32_t usage, bool extended) {
        return extended ? usage : (globals.usagePage << 16) | (usage & 0xFFFF);
    };
    *has = true;
    if (!locals.usages.empty()) {
        const uint32_t u = locals.usages[std::min<size_t>(i, locals.usages.size() - 1)];
        return u;
    }
    if (locals.hasMinimum && locals.hasMaximum && locals.maximum >= locals.minimum) {
        const uint32_t span = locals.maximum - locals.minimum;
        return full(locals.minimum + std::min(i, span), locals.minimumSize == 4);
    }
    *has = false;
    return 0;
}

}  // namespace

bool parseHidReportDescriptor(const uint8_t* data, size_t length, std::vector<HidElement>* elements,
                              std::string* error) {
    elements->clear();
    HidGlobals globals;
    std::vector<HidGlobals> stack;
    HidLocals locals;
    // The next free bit of each report, by kind and id.
    std::map<std::pair<int, uint8_t>, uint32_t> nextBit;
    size_t at = 0;
    while (at < length) {
        const uint8_t prefix = data[at];
        if (prefix == kLongItemPrefix) {
            if (length - at < 3 || static_cast<size_t>(data[at + 1]) > length - at - 3) {
                *error = "long item at " + std::to_string(at) + " runs past the descriptor";
                return false;
            }
            at += 3 + data[at + 1];
            continue;
        }
        static constexpr int kSizes[4] = {0, 1, 2, 4};
        const int size = kSizes[prefix & 3];
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (static_cast<size_t>(size) > length - at - 1) {
            *error = "item at " + std::to_string(at) + " runs past the descriptor";
            return false;
        }
        const uint32_t value = itemValue(data + at + 1, size);
        at += 1 + static_cast<size_t>(size);

        if (type == kTypeGlobal) {
            switch (tag) {
                case kGlobalUsagePage:
                    globals.usagePage = value & 0xFFFF;
                    break;
                case kGlobalReportSize:
                    globals.reportSize = value;
                    break;
                case kGlobalReportCount:
                    globals.reportCount = value;
                    break;
                case kGlobalReportId:
                    if (value == 0 || value > 0xFF) {
                        *error = "report id " + std::to_string(value) + " is not allowed";
                        return false;
                    }
                    globals.reportId = static_cast<uint8_t>(value);
                    break;
                case kGlobalPush:
                    if (stack.size() >= static_cast<size_t>(HidDescriptorLimits::kMaxGlobalStack)) {
                        *error = "global item stack is too deep";
                        return false;
                    }
                    stack.push_back(globals);
                    break;
                case kGlobalPop:
                    if (stack.empty()) {
                        *error = "pop without push";
                        return false;
                    }
                    globals = stack.back();
                    stack.pop_back();
                    break;
                default:
                    break;
            }
        } else if (type == kTypeLocal) {
            if (tag == kLocalUsage) {
                if (locals.usages.size() >= HidDescriptorLimits::kMaxUsages) {
                    *error = "too many usages for one main item";
                    return false;
                }
                locals.usages.push_back(size == 4 ? value
                                                  : (globals.usagePage << 16) | (value & 0xFFFF));
            } else if (tag == kLocalUsageMinimum) {
                locals.hasMinimum = true;
                locals.minimum = value;
                locals.minimumSize = static_cast<uint8_t>(size);
            } else if (tag == kLocalUsageMaximum) {
                locals.hasMaximum = true;
                locals.maximum = value;
            }
        } else if (type == kTypeMain) {
            if (tag == kMainInput || tag == kMainOutput || tag == kMainFeature) {
                const HidReportKind kind = tag == kMainInput    ? HidReportKind::Input
                                           : tag == kMainOutput ? HidReportKind::Output
                                                                : HidReportKind::Feature;
                uint32_t& bit = nextBit[{static_cast<int>(kind), globals.reportId}];
                const uint64_t bits =
                    static_cast<uint64_t>(globals.reportSize) * globals.reportCount;
                if (bit + bits > HidDescriptorLimits::kMaxReportBits) {
                    *error = "report " + std::to_string(globals.reportId) + " grows past " +
                             std::to_string(HidDescriptorLimits::kMaxReportBits) + " bits";
                    return false;
                }
                const bool oneBitFields = globals.reportSize == 1 && (value & kMainVariable) != 0 &&
                                          (value & kMainConstant) == 0;
                for (uint32_t i = 0; oneBitFields && i < globals.reportCount; ++i) {
                    bool has = false;
                    const uint32_t usage = usageAt(locals, globals, i, &has);
                    if (!has) continue;
                    if (elements->size() >= HidDescriptorLimits::kMaxElements) {
                        *error = "too many elements";
                        return false;
                    }
                    elements->push_back({kind, globals.reportId, bit + i, usage >> 16,
                                         usage & 0xFFFF, (value & kMainRelative) != 0});
                }
                bit += static_cast<uint32_t>(bits);
            }
            // Every main item ends the local items that described it.
            locals.clear();
        }
    }
    return true;
}

}  // namespace iokit
