// Fuzz target of the XMPP manager's answer to an HTTP proxy during a BOSH
// CONNECT: any proxy response through the filter.
// What must hold: the filter either gives no request, or the CONNECT for the
// configured server with one authorisation line and the empty line, so that
// nothing a proxy sends can add a line or split the request; a dropped
// request leaves no cached one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "chat/manager/XmppProxyChallenge.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
constexpr const char* kRequestStart =
    "CONNECT xmpp.example.com:443 HTTP/1.1\r\nHOST: xmpp.example.com:443\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    XmppProxyChallenge challenge;
    challenge.setTarget("xmpp.example.com", 443);
    // The first byte picks the credentials' user form (NTLM splits domain\user).
    challenge.setCredentials(data[0] & 1 ? "DOMAIN\\user1" : "user1", "Secret1", "ws1");
    const std::string response(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string request;
    bool close = (data[0] & 2) != 0;
    challenge.filter(response, request, close, nullptr);
    if (request.empty()) {
        FUZZ_CHECK(challenge.cachedRequest().isEmpty());
        return 0;
    }
    FUZZ_CHECK(request.compare(0, std::string(kRequestStart).size(), kRequestStart) == 0);
    FUZZ_CHECK(request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0);
    size_t lines = 0;
    for (size_t i = 0; i < request.size(); ++i) {
        if (request[i] == '\n') {
            FUZZ_CHECK(i > 0 && request[i - 1] == '\r');
            ++lines;
        } else if (request[i] == '\r') {
            FUZZ_CHECK(i + 1 < request.size() && request[i + 1] == '\n');
        }
    }
    FUZZ_CHECK(lines == 4);
    FUZZ_CHECK(request.find("Proxy-Authorization: ") != std::string::npos);
    FUZZ_CHECK(std::string(challenge.cachedRequest().c_str()) == request);
    return 0;
}
