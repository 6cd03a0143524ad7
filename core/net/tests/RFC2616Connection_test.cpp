#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "net/detail/RFC2616Framer.h"
#include "net/http/RFC2616Connection.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

using loopback_test::AcceptingServer;
using loopback_test::connectRaw;
using loopback_test::sendAll;
using loopback_test::waitFor;
using Framer = uni_detail::RFC2616Framer;
using Status = Framer::Status;

const std::string kInvite =
    "INVITE sip:a@b SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 5\r\n\r\nhello";
const std::string kAck = "ACK sip:a@b SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 0\r\n\r\n";
const std::string kCompact = "MESSAGE sip:a@b SIP/2.0\r\nl: 5\r\n\r\nworld";
const std::string kNoLength = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: 2\r\n\r\n";
const std::string kLowerCase = "INFO sip:a@b SIP/2.0\r\ncontent-LENGTH:   3  \r\n\r\nabc";
const std::string kBlankBeforeColon = "INFO sip:a@b SIP/2.0\r\nContent-Length : 2\r\n\r\nxy";

// Feeds the chunks in turn; the messages delivered and the final status.
struct FeedResult {
    std::vector<std::string> messages;
    Status status = Status::Ok;
};

FeedResult feed(const std::vector<std::string>& chunks, int maxHeader = 65536,
                int maxBody = 512000) {
    Framer framer(maxHeader, maxBody);
    FeedResult result;
    for (const std::string& chunk : chunks) {
        result.status = framer.feed(chunk.data(), static_cast<int>(chunk.size()),
                                    [&](const char* data, int length) {
                                        EXPECT_EQ(data[length], '\0');
                                        result.messages.emplace_back(data, length);
                                        return true;
                                    });
        if (result.status != Status::Ok) break;
    }
    return result;
}

std::vector<std::string> bytes(const std::string& text) {
    std::vector<std::string> out;
    for (char c : text) out.emplace_back(1, c);
    return out;
}

struct CutCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> expected;
};

TEST(RFC2616Framer, CutsSplitAndCoalescedMessages) {
    const std::vector<CutCase> cases = {
        {"one message in one read", {kInvite}, {kInvite}},
        {"byte at a time", bytes(kInvite + kAck), {kInvite, kAck}},
        {"two messages in one write", {kInvite + kAck}, {kInvite, kAck}},
        {"header then body in the next read",
         {kInvite.substr(0, kInvite.size() - 5), "hello"},
         {kInvite}},
        {"terminator split across reads",
         {kAck.substr(0, kAck.size() - 3), kAck.substr(kAck.size() - 3)},
         {kAck}},
        {"compact l field", {kCompact}, {kCompact}},
        {"Content-Length 0", {kAck}, {kAck}},
        {"no length field", {kNoLength + kAck}, {kNoLength, kAck}},
        {"name in any case, value with blanks", {kLowerCase}, {kLowerCase}},
        {"blanks before the colon", {kBlankBeforeColon}, {kBlankBeforeColon}},
        {"double CRLF alone", {"\r\n\r\n"}, {"\r\n\r\n"}},
        {"length in the start line is no field",
         {"Content-Length: 3\r\nX: y\r\n\r\nabc"},
         {"Content-Length: 3\r\nX: y\r\n\r\n"}},
        {"three coalesced, the last one partial",
         {kAck + kCompact + kInvite.substr(0, 20)},
         {kAck, kCompact}},
        {"body holding a blank line",
         {"M x\r\nl: 4\r\n\r\n\r\n\r\n" + kAck},
         {"M x\r\nl: 4\r\n\r\n\r\n\r\n", kAck}},
    };
    for (const CutCase& c : cases) {
        const FeedResult result = feed(c.chunks);
        EXPECT_EQ(result.status, Status::Ok) << c.name;
        EXPECT_EQ(result.messages, c.expected) << c.name;
    }
}

TEST(RFC2616Framer, KeepsTheRestForTheNextRead) {
    Framer framer(65536, 512000);
    std::vector<std::string> got;
    const auto collect = [&](const char* data, int length) {
        got.emplace_back(data, length);
        return true;
    };
    const std::string head = kInvite.substr(0, kInvite.size() - 2);
    EXPECT_EQ(framer.feed(head.data(), static_cast<int>(head.size()), collect), Status::Ok);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(framer.getBufferedBytes(), static_cast<int>(head.size()));
    const std::string tail = "lo" + kAck;
    EXPECT_EQ(framer.feed(tail.data(), static_cast<int>(tail.size()), collect), Status::Ok);
    EXPECT_EQ(got, (std::vector<std::string>{kInvite, kAck}));
    EXPECT_EQ(framer.getBufferedBytes(), 0);
}

TEST(RFC2616Framer, RefusesMalformedAndOversizeFraming) {
    struct BadCase {
        const char* name;
        std::string text;
        Status expected;
    };
    const std::vector<BadCase> cases = {
        {"letters", "M x\r\nContent-Length: abc\r\n\r\n", Status::BadLength},
        {"negative", "M x\r\nContent-Length: -5\r\n\r\nhello", Status::BadLength},
        {"empty value", "M x\r\nl:\r\n\r\n", Status::BadLength},
        {"sign", "M x\r\nContent-Length: +5\r\n\r\nhello", Status::BadLength},
        {"trailing junk", "M x\r\nContent-Length: 5x\r\n\r\nhello", Status::BadLength},
        {"overflowing", "M x\r\nContent-Length: 99999999999999999999\r\n\r\n", Status::BadLength},
        {"two lengths disagree", "M x\r\nContent-Length: 5\r\nl: 3\r\n\r\nhello",
         Status::BadLength},
        {"body above the limit", "M x\r\nContent-Length: 1001\r\n\r\n", Status::BodyTooLong},
        {"header never ends", "M x\r\n" + std::string(300, 'a'), Status::HeaderTooLong},
        {"header ends too late", "M x\r\nX: " + std::string(300, 'a') + "\r\n\r\n",
         Status::HeaderTooLong},
    };
    for (const BadCase& c : cases) {
        const FeedResult result = feed({c.text}, 256, 1000);
        EXPECT_EQ(result.status, c.expected) << c.name;
        EXPECT_TRUE(result.messages.empty()) << c.name;
    }
    // Equal duplicates are no conflict; a message before the error still goes.
    const std::string same = "M x\r\nContent-Length: 2\r\nl: 2\r\n\r\nok";
    EXPECT_EQ(feed({same}).messages, std::vector<std::string>{same});
    const FeedResult mixed = feed({kAck + "M x\r\nl: z\r\n\r\n"});
    EXPECT_EQ(mixed.messages, std::vector<std::string>{kAck});
    EXPECT_EQ(mixed.status, Status::BadLength);
}

// Collects the messages of a connection.
class Collector : public RFC2616Listener {
public:
    void onMessage(RFC2616Connection* /*connection*/, const char* data, int length,
                   const DSocketAddr& from, const DSocketAddr& to) override {
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.emplace_back(data, length);
        from_ = from;
        to_ = to;
    }
    void onConnected(RFC2616Connection* /*connection*/) override {}
    void onDisconnected(RFC2616Connection* /*connection*/) override {}

    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_.size();
    }
    DSocketAddr from() {
        std::lock_guard<std::mutex> guard(mutex_);
        return from_;
    }
    DSocketAddr to() {
        std::lock_guard<std::mutex> guard(mutex_);
        return to_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    DSocketAddr from_;
    DSocketAddr to_;
};

// An accepted connection wrapped in an RFC2616Connection, with the raw peer.
struct AcceptedPair {
    AcceptingServer server;
    Collector collector;
    int peer = -1;
    RFC2616Connection* connection = nullptr;

    explicit AcceptedPair(int maxHeaderBytes = 0, int maxBodyBytes = 0) {
        peer = connectRaw(server.port());
        DSocketTCPClient* accepted = server.acceptOne();
        EXPECT_NE(accepted, nullptr);
        if (accepted == nullptr) return;
        connection = new RFC2616Connection(&collector, accepted, DSocketAddr());
        connection->setLimits(maxHeaderBytes, maxBodyBytes);
        EXPECT_TRUE(connection->start());
    }
    ~AcceptedPair() {
        if (connection != nullptr) connection->release();
        if (peer >= 0) close(peer);
    }
};

TEST(RFC2616ConnectionThreads, DeliversMessagesCutFromTheStream) {
    AcceptedPair pair;
    ASSERT_NE(pair.connection, nullptr);
    EXPECT_EQ(pair.connection->getState(), RFC2616Connection::STATE_USABLE);
    EXPECT_FALSE(pair.connection->isTLS());

    // Byte at a time, then two messages in one write, then a compact length
    // whose body comes later.
    const std::string first = kInvite;
    for (char c : first) ASSERT_TRUE(sendAll(pair.peer, std::string(1, c)));
    ASSERT_TRUE(sendAll(pair.peer, kAck + kNoLength));
    ASSERT_TRUE(sendAll(pair.peer, kCompact.substr(0, kCompact.size() - 3)));
    ASSERT_TRUE(waitFor([&] { return pair.collector.count() == 3; }));
    ASSERT_TRUE(sendAll(pair.peer, kCompact.substr(kCompact.size() - 3)));
    ASSERT_TRUE(waitFor([&] { return pair.collector.count() == 4; }));
    EXPECT_EQ(pair.collector.messages(),
              (std::vector<std::string>{first, kAck, kNoLength, kCompact}));

    // The sender is the peer's address, the local one the accepted socket's.
    const DSocketAddr remote = pair.connection->getRemoteAddress();
    EXPECT_TRUE(pair.collector.from().equals(remote));
    EXPECT_EQ(pair.collector.to().getPort(), pair.server.port());
}

TEST(RFC2616ConnectionThreads, WritesQueuedMessagesInOrder) {
    AcceptedPair pair;
    ASSERT_NE(pair.connection, nullptr);
    ASSERT_TRUE(pair.connection->send(kInvite.data(), static_cast<int>(kInvite.size())));
    ASSERT_TRUE(pair.connection->send(kAck.data(), static_cast<int>(kAck.size())));
    EXPECT_FALSE(pair.connection->send(nullptr, 3));
    EXPECT_FALSE(pair.connection->send(kAck.data(), 0));
    EXPECT_EQ(loopback_test::receiveExactly(pair.peer, kInvite.size() + kAck.size()),
              kInvite + kAck);

    // A queue of 100 messages refuses the next one instead of evicting.
    std::atomic<int> accepted{0};
    auto* unconnected = new DSocketTCPClient();
    RFC2616Connection* idle =
        new RFC2616Connection(&pair.collector, unconnected, loopback_test::address(1));
    unconnected->release();
    for (int i = 0; i < RFC2616Connection::QUEUE_MAX_MESSAGES + 5; ++i) {
        if (idle->send("x", 1)) accepted.fetch_add(1);
    }
    EXPECT_EQ(accepted.load(), RFC2616Connection::QUEUE_MAX_MESSAGES);
    idle->release();
}

TEST(RFC2616ConnectionThreads, FramingErrorsDisconnect) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"malformed length", "INVITE x SIP/2.0\r\nContent-Length: 12ab\r\n\r\n"},
        {"negative length", "INVITE x SIP/2.0\r\nl: -1\r\n\r\n"},
        {"body beyond the limit", "INVITE x SIP/2.0\r\nContent-Length: 4096\r\n\r\n"},
        {"endless header", "INVITE x SIP/2.0\r\nX: " + std::string(3000, 'a')},
    };
    for (const auto& [name, text] : cases) {
        AcceptedPair pair(2048, 1024);
        ASSERT_NE(pair.connection, nullptr);
        ASSERT_TRUE(sendAll(pair.peer, kAck + text)) << name;
        EXPECT_TRUE(waitFor([&] { return pair.connection->isDisconnected(); })) << name;
        EXPECT_TRUE(loopback_test::peerClosed(pair.peer, 5000)) << name;
        EXPECT_EQ(pair.connection->getFramingErrorCount(), 1) << name;
        EXPECT_EQ(pair.collector.messages(), std::vector<std::string>{kAck}) << name;
    }
}

TEST(RFC2616ConnectionThreads, ConnectsOutgoingAndStopsCleanly) {
    AcceptingServer server;
    Collector collector;
    auto* socket = new DSocketTCPClient();
    auto* connection =
        new RFC2616Connection(&collector, socket, loopback_test::address(server.port()));
    socket->release();
    ASSERT_TRUE(connection->start());
    DSocketTCPClient* accepted = server.acceptOne();
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(waitFor([&] { return socket->isConnected(); }));
    EXPECT_EQ(connection->getRemoteAddress().getPort(), server.port());

    // Both directions over the connection the thread made.
    ASSERT_TRUE(connection->send(kAck.data(), static_cast<int>(kAck.size())));
    char buffer[256];
    ReaderDSocket* reader = accepted->getReader();
    reader->setTimeout(5000);
    std::string received;
    while (received.size() < kAck.size()) {
        const int got = reader->readBytes(buffer, sizeof(buffer));
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
    }
    reader->release();
    EXPECT_EQ(received, kAck);
    WriterDSocket* writer = accepted->getWriter();
    EXPECT_EQ(writer->writeBytes(kInvite.data(), static_cast<int>(kInvite.size())),
              static_cast<int>(kInvite.size()));
    writer->release();
    ASSERT_TRUE(waitFor([&] { return collector.count() == 1; }));
    EXPECT_EQ(collector.messages(), std::vector<std::string>{kInvite});

    // A disconnect from another thread waits for the connection's thread.
    EXPECT_EQ(connection->updateUseCount(false), 1);
    EXPECT_EQ(connection->updateUseCount(true), 0);
    EXPECT_TRUE(connection->disconnect());
    EXPECT_TRUE(connection->isDisconnected());
    EXPECT_FALSE(connection->send("x", 1));
    connection->release();
}

TEST(RFC2616ConnectionThreads, FailedConnectDisconnects) {
    int unusedPort;
    {
        AcceptingServer closedSoon;
        unusedPort = closedSoon.port();
    }
    Collector collector;
    auto* socket = new DSocketTCPClient();
    auto* connection =
        new RFC2616Connection(&collector, socket, loopback_test::address(unusedPort));
    socket->release();
    ASSERT_TRUE(connection->start());
    EXPECT_TRUE(waitFor([&] { return connection->isDisconnected(); }));
    EXPECT_EQ(collector.count(), 0u);
    connection->release();
}

TEST(RFC2616ConnectionThreads, PeerCloseEndsTheThread) {
    AcceptedPair pair;
    ASSERT_NE(pair.connection, nullptr);
    ASSERT_TRUE(sendAll(pair.peer, kAck));
    ASSERT_TRUE(waitFor([&] { return pair.collector.count() == 1; }));
    close(pair.peer);
    pair.peer = -1;
    EXPECT_TRUE(waitFor([&] { return pair.connection->isDisconnected(); }));
}

}  // namespace
