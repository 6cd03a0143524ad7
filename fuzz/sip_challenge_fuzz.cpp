// The SIP authentication parameter reader against arbitrary challenge and
// credentials values: it must never read past the input, must keep its
// bounds, and whatever it accepts must print and read back to the same
// scheme and parameters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "sip/auth/SIPAuthParams.h"

namespace {

bool sameIgnoringCase(const UniStr& a, const UniStr& b) {
    return a.length() == b.length() && a.equalsIgnoreCase(b.c_str());
}

std::string quoted(const UniStr& value) {
    std::string out = "\"";
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.charAt(i);
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz_support::asText(data, size);
    SIPAuthParams params;
    const bool ok = params.parse(UniStr(text.data(), static_cast<int>(text.size())));
    FUZZ_CHECK(params.count() <= SIPAuthParams::kMaxParameters);
    if (!ok) return 0;
    FUZZ_CHECK(static_cast<int>(size) <= SIPAuthParams::kMaxTextLength);
    FUZZ_CHECK(!params.getScheme().isEmpty() || params.count() > 0);

    std::string printed = params.getScheme().c_str();
    for (int i = 0; i < params.count(); ++i) {
        const UniStr& name = params.nameAt(i);
        FUZZ_CHECK(!name.isEmpty() && name.length() <= SIPAuthParams::kMaxNameLength);
        FUZZ_CHECK(params.valueAt(i).length() <= static_cast<int>(size));
        for (int j = 0; j < i; ++j) FUZZ_CHECK(!sameIgnoringCase(name, params.nameAt(j)));
        // Lookup by name finds this very value.
        FUZZ_CHECK(params.get(name.c_str()) == params.valueAt(i));
        if (!printed.empty()) printed += i == 0 ? " " : ", ";
        printed += std::string(name.c_str()) + "=" + quoted(params.valueAt(i));
    }
    if (printed.size() > static_cast<size_t>(SIPAuthParams::kMaxTextLength)) return 0;
    SIPAuthParams again;
    FUZZ_CHECK(again.parse(UniStr(printed.data(), static_cast<int>(printed.size()))));
    FUZZ_CHECK(again.getScheme() == params.getScheme());
    FUZZ_CHECK(again.count() == params.count());
    for (int i = 0; i < params.count(); ++i) {
        FUZZ_CHECK(again.nameAt(i) == params.nameAt(i));
        FUZZ_CHECK(again.valueAt(i) == params.valueAt(i));
    }
    return 0;
}
