#include <gtest/gtest.h>

#include <string>

#include "HttpTestServer.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpGet.h"
#include "net/tunnel/HttpTunnel.h"

namespace {

// A target server, and a proxy (the same script answering CONNECT) that
// reaches a port closed to direct connections: the refused port is mapped
// onto the target's.
class HttpClientTunnel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        target_ = new HttpTestServer();
        proxy_ = new HttpTestServer();
        refusedPort_ = refusedLoopbackPort();
        ready_ = target_->start() &&
                 proxy_->start("", "",
                               {"--connect-map", std::to_string(refusedPort_) + "=" +
                                                     std::to_string(target_->port())});
    }
    static void TearDownTestSuite() {
        delete proxy_;
        delete target_;
        proxy_ = nullptr;
        target_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "python3 test servers did not start";
        proxy_->forgetLast();
    }

    static UrlList urls(const std::string& text) {
        UrlList list;
        list.addText(text.c_str());
        return list;
    }
    static std::string refusedUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(refusedPort_) + path;
    }
    static void useProxy(HttpTunnel& proxy, bool enabled) {
        proxy.setProxy(enabled, "127.0.0.1", proxy_->port(), "", "");
    }

    static HttpTestServer* target_;
    static HttpTestServer* proxy_;
    static int refusedPort_;
    static bool ready_;
};

HttpTestServer* HttpClientTunnel::target_ = nullptr;
HttpTestServer* HttpClientTunnel::proxy_ = nullptr;
int HttpClientTunnel::refusedPort_ = 0;
bool HttpClientTunnel::ready_ = false;

TEST_F(HttpClientTunnel, EnabledProxyCarriesTheRequest) {
    HttpTunnel proxy;
    useProxy(proxy, true);
    HttpAction action(urls(target_->url("/ok")));
    bool usedTunnel = false;
    HttpResponse* response = action.execute(3000, &proxy, -1, &usedTunnel, nullptr);
    ASSERT_FALSE(response->isError()) << response->toString(true).c_str();
    EXPECT_TRUE(usedTunnel);
    EXPECT_EQ(
        proxy_->saved("last.connect").find("CONNECT 127.0.0.1:" + std::to_string(target_->port())),
        0u);

    HttpGet get(Url(target_->url("/file?size=4000").c_str()), nullptr);
    proxy_->forgetLast();
    EXPECT_EQ(get.download(3000, &proxy), 4000);
    EXPECT_FALSE(proxy_->saved("last.connect").empty());
}

TEST_F(HttpClientTunnel, SwitchedOffProxyIsTheFallbackOfARefusedConnection) {
    HttpTunnel proxy;
    useProxy(proxy, false);
    HttpAction action(urls(refusedUrl("/ok")));
    bool usedTunnel = false;
    HttpResponse* response = action.execute(3000, &proxy, -1, &usedTunnel, nullptr);
    ASSERT_FALSE(response->isError()) << response->toString(true).c_str();
    EXPECT_TRUE(usedTunnel);
    EXPECT_EQ(
        proxy_->saved("last.connect").find("CONNECT 127.0.0.1:" + std::to_string(refusedPort_)),
        0u);

    // Without a proxy there is no fallback; a switched-off proxy is never
    // used by HttpGet.
    EXPECT_TRUE(action.execute(3000)->isError());
    HttpGet get(Url(refusedUrl("/file?size=10").c_str()), nullptr);
    EXPECT_EQ(get.download(3000, &proxy), HttpGet::RESULT_CONNECT_FAILED);
}

TEST_F(HttpClientTunnel, ProxyFailureIsReported) {
    HttpTunnel proxy;
    proxy.setProxy(true, "127.0.0.1", refusedLoopbackPort(), "", "");
    HttpAction action(urls(target_->url("/ok")));
    bool usedTunnel = false;
    unsigned tunnelError = 0;
    HttpResponse* response = action.execute(3000, &proxy, -1, &usedTunnel, &tunnelError);
    EXPECT_TRUE(response->isError());
    EXPECT_FALSE(usedTunnel);
    EXPECT_EQ(tunnelError, static_cast<unsigned>(HttpTunnel::TUNNEL_ERROR_CONNECT));
    const std::string description = response->getValue("errorDescription").c_str();
    EXPECT_EQ(description.find("Cannot connect to server ErrNo="), 0u) << description;
    EXPECT_NE(description.find(" httpTunnelError = -2"), std::string::npos) << description;

    // A switched-off proxy that needs credentials cannot be the fallback: its
    // settings do not give the password away, so it stays off.
    HttpTunnel withUser;
    withUser.setProxy(false, "127.0.0.1", proxy_->port(), "bob", "pw");
    action.setUrls(urls(refusedUrl("/ok")));
    response = action.execute(3000, &withUser, -1, &usedTunnel, &tunnelError);
    EXPECT_TRUE(response->isError());
    EXPECT_EQ(tunnelError, static_cast<unsigned>(HttpTunnel::TUNNEL_ERROR_PROXY));
    EXPECT_TRUE(proxy_->saved("last.connect").empty());
}

}  // namespace
