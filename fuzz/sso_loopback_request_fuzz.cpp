// Fuzz target of the single-sign-on loopback server: the input is the target
// of a request line (path and query), read into a URL as the server's worker
// reads it and answered by the server's handler.
// What must hold: the reply is a redirect or a page or the default reply;
// a redirect's one header line is "Location: " + an address that is a path
// here (not "//") or an https URL on the login service's host, with no
// control character before its CR LF; the flow hears only /success and
// /failure requests, a token only from /success; a redirect has no body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "net/http/HttpResponse.h"
#include "net/socket/DSocketAddr.h"
#include "net/uri/Url.h"
#include "services/sso/SSOHttpServer.h"

namespace {

constexpr size_t kMaxInput = 8192;

class CountingReceiver : public SSOTokenReceiver {
public:
    bool receivedToken(bool success, const UniStr& token, const UniStr& txnId) override {
        ++calls;
        lastSuccess = success;
        lastToken = token.c_str();
        return success && txnId.equals("7");
    }
    UniStr loginServiceHost() override { return "login.example"; }
    int calls = 0;
    bool lastSuccess = false;
    std::string lastToken;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    std::string target = fuzz_support::asText(data, size);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    CountingReceiver receiver;
    SSOHttpServer server(&receiver);
    DSocketAddr peer;
    peer.setFromIPString("127.0.0.1");
    const Url url(("http://127.0.0.1:49152" + target).c_str());
    const HttpResponse reply = server.handleRequest(url, peer, 0);

    const std::string path = url.getPath();
    const bool success = path.rfind("/success", 0) == 0;
    const bool failure = path.rfind("/failure", 0) == 0;
    FUZZ_CHECK(receiver.calls == ((success || failure) ? 1 : 0));
    if (receiver.calls == 1) FUZZ_CHECK(receiver.lastSuccess == success);
    if (failure) FUZZ_CHECK(receiver.lastToken.empty());

    const std::string status = reply.getStatusLine().c_str();
    FUZZ_CHECK(status.empty() || status == SSOHttpServer::REDIRECT_STATUS);
    const std::string header = reply.getHeaderText().c_str();
    if (!status.empty()) {
        FUZZ_CHECK(header.rfind("Location: ", 0) == 0);
        FUZZ_CHECK(header.size() >= 12 && header.compare(header.size() - 2, 2, "\r\n") == 0);
        const std::string next = header.substr(10, header.size() - 12);
        for (const char c : next) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        FUZZ_CHECK(SSOHttpServer::isAcceptableNext(UniStr(next.c_str()), UniStr("login.example")));
        FUZZ_CHECK(next.rfind("//", 0) != 0);
        FUZZ_CHECK(reply.getBody().isEmpty());
    } else if (reply.hasHeaderText()) {
        FUZZ_CHECK(header == SSOHttpServer::HTML_HEADER);
    }
    return 0;
}
