#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "base/object/UniRef.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPMessageOwner.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"

namespace sip_test {

inline std::string str(const UniStrAbstract& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

inline std::string readData(const std::string& name) {
    std::ifstream in(std::string(UNI_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// prefix + exactly digits lower-case hex digits + suffix.
inline bool isHexId(const std::string& text, const std::string& prefix, size_t digits,
                    const std::string& suffix) {
    if (text.size() != prefix.size() + digits + suffix.size()) return false;
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    if (text.compare(prefix.size() + digits, suffix.size(), suffix) != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + digits; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Lines joined with CRLF, the way messages travel.
inline std::string crlf(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// A request (of the method of its first token) or a response, as the
// receive path builds it, then parsed.
inline UniRef<SIPMessage> parseMessage(const std::string& text, SIPMessageOwner* owner = nullptr,
                                       bool* result = nullptr) {
    SIPMessage* message = nullptr;
    if (text.rfind("SIP/", 0) == 0) {
        message = new SIPResponse(owner, 0);
    } else {
        const size_t blank = text.find(' ');
        const std::string method = text.substr(0, blank == std::string::npos ? 0 : blank);
        message = new SIPRequest(
            owner, sip_method::fromName(method.c_str(), static_cast<int>(method.size())), URI());
    }
    // Every byte of the text, NUL bytes included, as the reader hands it over.
    UniStr whole;
    whole.assign(text.data(), static_cast<int>(text.size()));
    const bool ok = message->parse(whole);
    if (result) *result = ok;
    return UniRef<SIPMessage>::adopt(message);
}

class FakeOwner : public SIPMessageOwner {
public:
    UniStr getAliasUser() override { return "alice"; }
    URI buildLocalURI(int securityKind) override {
        lastSecurityKind = securityKind;
        return URI(securityKind == 1 ? "sips:alice@10.0.0.1" : "sip:alice@10.0.0.1", "sip");
    }
    UniStr getLocalAddressText() override { return localAddress; }
    int getSignalingPort() override { return 5060; }
    int getTlsSignalingPort() override { return 5061; }

    UniStr localAddress = "10.0.0.1";
    int lastSecurityKind = -1;
};

}  // namespace sip_test
