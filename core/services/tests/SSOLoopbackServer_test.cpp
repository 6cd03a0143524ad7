// The loopback server's requests: the login service's redirect to /success
// with the token, /failure, other paths, the "next" address (decoded twice,
// followed only to a path here or the login service's own https host), and
// a refused token answered with the failure page; then one real request
// through curl for the bytes the browser gets.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/http/HttpResponse.h"
#include "net/socket/DSocketAddr.h"
#include "net/uri/Url.h"
#include "services/sso/SSOHttpServer.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

// The flow's side: what it was handed, and whether it accepts.
class RecordingReceiver : public SSOTokenReceiver {
public:
    struct Call {
        bool success;
        std::string token;
        std::string txnId;
    };
    bool receivedToken(bool success, const UniStr& token, const UniStr& txnId) override {
        std::lock_guard<std::mutex> guard(mutex_);
        calls.push_back({success, token.c_str(), txnId.c_str()});
        return accept && success;
    }
    UniStr loginServiceHost() override { return "login.example"; }
    std::vector<Call> taken() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls;
    }

    std::mutex mutex_;
    std::vector<Call> calls;
    bool accept = true;
};

struct Served {
    HttpResponse response;
    std::vector<RecordingReceiver::Call> calls;
};

Served serve(const std::string& target, bool accept = true) {
    RecordingReceiver receiver;
    receiver.accept = accept;
    // Not started: the handler alone, as a worker calls it.
    SSOHttpServer server(&receiver);
    DSocketAddr peer;
    peer.setFromIPString("127.0.0.1");
    Served served;
    served.response =
        server.handleRequest(Url(("http://127.0.0.1:49152" + target).c_str()), peer, 0);
    served.calls = receiver.taken();
    return served;
}

std::string location(const HttpResponse& response) {
    const std::string header = response.getHeaderText().c_str();
    return header.rfind("Location: ", 0) == 0 ? header.substr(10, header.size() - 12) : "";
}

TEST(SSOLoopbackServer, Requests) {
    struct Case {
        const char* label;
        const char* target;
        const char* status;    // "" for the default
        const char* location;  // "" for none
        const char* page;      // null for no page
        bool delivered;
        bool success;
        const char* txnId;
    };
    const char* success = SSOHttpServer::SUCCESS_PAGE;
    const char* failure = SSOHttpServer::FAILURE_PAGE;
    const Case cases[] = {
        {"redirect to next", "/success/txnId=7?token=T0k&next=%2Fdone", "HTTP/1.0 302 Found\r\n",
         "/done", nullptr, true, true, "7"},
        {"no next: the success page", "/success/txnId=7?token=T0k", "", "", success, true, true,
         "7"},
        {"next decoded twice", "/success/txnId=7?token=T0k&next=%252Fdone",
         "HTTP/1.0 302 Found\r\n", "/done", nullptr, true, true, "7"},
        {"the login service's https host",
         "/success/txnId=9/x?token=T&next=https%3A%2F%2FLOGIN."
         "example%3A8443%2Fback%3Fa%3D1",
         "HTTP/1.0 302 Found\r\n", "https://LOGIN.example:8443/back?a=1", nullptr, true, true, "9"},
        {"failure page", "/failure/txnId=7", "", "", failure, true, false, "7"},
        {"a prefix counts", "/successful?token=T", "", "", success, true, true, ""},
        {"other paths never reach the flow", "/favicon.ico", "", "", nullptr, false, false, ""},
        // Open redirects and split responses: the success page instead.
        {"another site", "/success/txnId=7?token=T&next=https%3A%2F%2Fevil.example%2F", "", "",
         success, true, true, "7"},
        {"protocol-relative", "/success/txnId=7?token=T&next=%2F%2Fevil.example", "", "", success,
         true, true, "7"},
        {"backslash", "/success/txnId=7?token=T&next=%2F%5Cevil.example", "", "", success, true,
         true, "7"},
        {"user info names another host",
         "/success/txnId=7?token=T&next=https%3A%2F%2Flogin.example%40evil.example%2F", "", "",
         success, true, true, "7"},
        {"http on the login host", "/success/txnId=7?token=T&next=http%3A%2F%2Flogin.example%2F",
         "", "", success, true, true, "7"},
        {"CR LF in next", "/success/txnId=7?token=T&next=%2Fx%250d%250aSet-Cookie%3A%20a%3Db", "",
         "", success, true, true, "7"},
    };
    for (const Case& c : cases) {
        const Served s = serve(c.target);
        EXPECT_STREQ(s.response.getStatusLine().c_str(), c.status) << c.label;
        EXPECT_EQ(location(s.response), c.location) << c.label;
        if (c.page != nullptr) {
            EXPECT_STREQ(s.response.getBody().c_str(), c.page) << c.label;
            EXPECT_STREQ(s.response.getHeaderText().c_str(), SSOHttpServer::HTML_HEADER) << c.label;
        }
        ASSERT_EQ(s.calls.size(), c.delivered ? 1u : 0u) << c.label;
        if (c.delivered) {
            EXPECT_EQ(s.calls[0].success, c.success) << c.label;
            EXPECT_EQ(s.calls[0].txnId, c.txnId) << c.label;
        }
    }
    EXPECT_EQ(serve("/success/txnId=7?token=T0k").calls[0].token, "T0k");
}

TEST(SSOLoopbackServer, RefusedTokenGetsTheFailurePageAndAnErrorLine) {
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    const Served s = serve("/success/txnId=8?token=Secr3t&next=%2Fdone", false);
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_TRUE(s.response.getStatusLine().isEmpty());
    EXPECT_STREQ(s.response.getBody().c_str(), SSOHttpServer::FAILURE_PAGE);
    EXPECT_TRUE(s.response.isError());
    EXPECT_EQ(log.count("SSOHttpServer: Incoming request from 127.0.0.1: /success/txnId=8",
                        UniLogger::LEVEL_ERROR),
              1);
    EXPECT_EQ(log.text().find("Secr3t"), std::string::npos) << log.text();
    // An accepted one is a debug line.
    serve("/success/txnId=8?token=Secr3t");
    EXPECT_EQ(log.count("RESULT={ TOKEN=***  TXNID=8  res=OK  }", UniLogger::LEVEL_DEBUG), 1)
        << log.text();
}

TEST(SSOLoopbackServer, BrowserSeesTheRedirectWithoutTheToken) {
    RecordingReceiver receiver;
    SSOHttpServer server;
    const int port = loopback_test::freeLoopbackPort();
    ASSERT_GT(port, 0);
    server.startWebServer(&receiver, port);
    ASSERT_EQ(server.getPort(), port);
    int rc = -1;
    const std::string reply = loopback_test::runCommand(
        "curl -si --max-time 10 'http://127.0.0.1:" + std::to_string(port) +
            "/success/txnId=5?token=OneTime&next=%2Fthanks'",
        &rc);
    EXPECT_EQ(
        reply.rfind("HTTP/1.0 302 Found\r\nLocation: /thanks\r\nContent-Length: 0\r\n\r\n", 0), 0u)
        << reply;
    EXPECT_EQ(reply.find("OneTime"), std::string::npos);
    ASSERT_EQ(receiver.taken().size(), 1u);
    EXPECT_EQ(receiver.taken()[0].token, "OneTime");
}

}  // namespace
