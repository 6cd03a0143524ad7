// Fuzz target of the HID report-descriptor parser: the input is a report
// descriptor as a device answers HIDIOCGRDESC with it.
// Invariants: the parse ends; at most kMaxElements elements, each of a known
// kind and with its bit inside the report bound; a refusal gives a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/iokit/HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<uint8_t> exact(data, data + size);
    std::vector<iokit::HidElement> elements;
    std::string error;
    const bool ok = iokit::parseHidReportDescriptor(exact.data(), exact.size(), &elements, &error);
    FUZZ_CHECK(ok || !error.empty());
    FUZZ_CHECK(elements.size() <= iokit::HidDescriptorLimits::kMaxElements);
    for (const iokit::HidElement& e : elements) {
        FUZZ_CHECK(e.bitOffset < iokit::HidDescriptorLimits::kMaxReportBits);
        FUZZ_CHECK(static_cast<int>(e.kind) >= 0 && static_cast<int>(e.kind) <= 2);
        FUZZ_CHECK(e.usagePage <= 0xFFFF && e.usage <= 0xFFFF);
    }
    return 0;
}
