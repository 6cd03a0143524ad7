#include "sip/header/SIPMethods.h"

#include <string_view>

#include "sip/header/SipText.h"

namespace {

struct MethodEntry {
    const char* name;
    int bit;
};

constexpr MethodEntry kMethods[] = {
    {"ACK", sip_method::ACK},
    {"BYE", sip_method::BYE},
    {"CANCEL", sip_method::CANCEL},
    {"INFO", sip_method::INFO},
    {"INVITE", sip_method::INVITE},
    {"MESSAGE", sip_method::MESSAGE},
    {"NOTIFY", sip_method::NOTIFY},
    {"OPTIONS", sip_method::OPTIONS},
    {"PRACK", sip_method::PRACK},
    {"REFER", sip_method::REFER},
    {"REGISTER", sip_method::REGISTER},
    {"SERVICE", sip_method::SERVICE},
    {"SUBSCRIBE", sip_method::SUBSCRIBE},
    {"UPDATE", sip_method::UPDATE},
    {"PUBLISH", sip_method::PUBLISH},
};

}  // namespace

const char* sip_method::name(int bit) {
    for (const MethodEntry& entry : kMethods) {
        if (entry.bit == bit) return entry.name;
    }
    return "?";
}

int sip_method::fromName(const char* text, int length) {
    if (!text || length <= 0) return 0;
    const std::string_view wanted(text, static_cast<size_t>(length));
    for (const MethodEntry& entry : kMethods) {
        if (sip_text::equalsIgnoreCase(wanted, entry.name)) return entry.bit;
    }
    return 0;
}
