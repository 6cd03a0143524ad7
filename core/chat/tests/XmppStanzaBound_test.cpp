// A server that never ends an element cannot fill the client's memory: past
// the bound of one unfinished element the connection is dropped and the
// client disconnected with the error that says so.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "chat/xmpp/Client.h"
#include "chat/xmpp/detail/XmlElementText.h"
#include "support/XmppLiveSupport.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

constexpr size_t kServerLimit = 32 * xmpp::codec::kMaxElementBytes;

TEST(XmppStanzaBound, EndlessElementDropsTheConnection) {
    int port = 0;
    const int listener = loopback_test::listenLoopback(&port);
    ASSERT_GE(listener, 0);
    std::atomic<size_t> sent{0};
    std::thread server([&] {
        const int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        // Little kept in the kernel, so that what was sent is close to what
        // the client read.
        const int small = 64 * 1024;
        setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        char buffer[4096];
        std::string received;
        while (received.find("<stream:stream") == std::string::npos) {
            const ssize_t got = recv(peer, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<size_t>(got));
        }
        const std::string header =
            "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' "
            "version='1.0'><message from='localhost'><body>";
        loopback_test::sendAll(peer, header);
        const std::string chunk(64 * 1024, 'a');
        // 32 times the bound at most: a client without one reads on.
        while (sent < kServerLimit) {
            if (send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
            sent += chunk.size();
        }
        close(peer);
    });

    // The client lives on the loop's thread: declared first, it is reset by
    // the loop's clean-up before it would be destroyed here.
    std::unique_ptr<xmpp::Client> client;
    xmpp_live::LoopThread loop;
    std::atomic<bool> ended{false};
    std::optional<xmpp::ClientError> error;
    loop.onCleanup([&] { client.reset(); });
    loop.run([&] {
        std::string password = "secret";
        client = std::make_unique<xmpp::Client>(xmpp::JID("1001@localhost"), password, loop.loop());
        client->onDisconnected = [&](std::optional<xmpp::ClientError> reason) {
            error = reason;
            ended = true;
        };
        xmpp::ClientOptions options;
        options.useTLS = xmpp::ClientOptions::NeverUseTLS;
        options.manualHostname = "127.0.0.1";
        options.manualPort = port;
        client->connect(options);
    });
    EXPECT_TRUE(test_wait::waitFor([&] { return ended.load(); }, 30000));
    server.join();
    close(listener);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type, xmpp::ClientError::StanzaTooLargeError)
        << xmpp::ClientError::name(error->type);
    EXPECT_LT(sent.load(), kServerLimit) << "the client read everything";
}

}  // namespace
