// Stream framing of SIP over TCP and TLS: messages cut from a byte stream fed
// through a real socket pair, with the faults a peer can send.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "net/socket/DSocketTCPClient.h"
#include "sip/transport/SIPRFC2616Connection.h"
#include "sip/transport/SIPStreamListener.h"
#include "testsupport/LogCapture.h"

namespace {

using sip_test::crlf;

// Checks how SIPRFC2616Connection cuts SIP messages out of a byte stream and when it gives the
// stream up. Bytes reach the connection either through the socket, written at one end and read at
// the other when the test asks, or directly through its receive call. The connection passes what
// it cuts, and its disconnect, to a recording listener, whose records are compared with the text
// that was sent. The tests look at those records right after each call, so they rely on the
// callbacks having run before it returns.
class RecordingStreamListener : public SIPStreamListener {
public:
    void onIncomingData(SIPRFC2616Connection* connection, const char* data, int length,
                        const DSocketAddr&) override {
        // The connection must end the data with a NUL that length does not count, so the byte just
        // past the message has to be readable.
        EXPECT_EQ(data[length], '\0');
        messages.emplace_back(data, static_cast<size_t>(length));
        lastConnection = connection;
    }
    void onStreamDisconnected(SIPRFC2616Connection*) override { ++disconnects; }

    std::vector<std::string> messages;
    SIPRFC2616Connection* lastConnection = nullptr;
    int disconnects = 0;
};

// Builds one OPTIONS request. Content-Length is computed from body unless lengthLine replaces the
// whole field, which lets a test announce a length the body does not have. lengthLine goes in
// without its final CRLF and may itself hold two fields separated by CRLF.
std::string options(int cseq, const std::string& body = "", const char* lengthLine = nullptr) {
    std::string text = crlf({"OPTIONS sip:bob@example.com SIP/2.0",
                             "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bK-0000000001-QB",
                             "From: <sip:alice@example.com>;tag=QB0000000001",
                             "To: <sip:bob@example.com>", "Call-ID: QB00000000aa"});
    text += "CSeq: " + std::to_string(cseq) + " OPTIONS\r\n";
    text += lengthLine != nullptr ? std::string(lengthLine)
                                  : "Content-Length: " + std::to_string(body.size());
    text += "\r\n\r\n" + body;
    return text;
}

// A connection on one end of a socket pair; the test writes on the other.
class SIPStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two tests call TearDown and SetUp again themselves, so the records of the previous
        // connection must be emptied here. The listener is assigned, not recreated, and keeps its
        // address.
        listener_ = RecordingStreamListener();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        socket_ = new DSocketTCPClient(pair_[0], DSocketAddr(), DSocketAddr());
        connection_ = new SIPRFC2616Connection(&listener_, socket_);
    }
    void TearDown() override {
        // The connection works on the socket, so its reference goes first.
        connection_->release();
        socket_->release();
        if (pair_[1] >= 0) close(pair_[1]);
    }
    // The bytes wait in the socket until readAvailable is called, so a test decides what one read
    // finds. MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a
    // SIGPIPE that ends the process.
    void write(const std::string& bytes) {
        ASSERT_EQ(::send(pair_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Skips the socket and hands the bytes over in one call. The result is false once a framing
    // error has closed the connection.
    bool feed(const std::string& bytes) {
        return connection_->receiveBytes(bytes.data(), static_cast<int>(bytes.size()),
                                         DSocketAddr());
    }

    int pair_[2] = {-1, -1};
    DSocketTCPClient* socket_ = nullptr;
    SIPRFC2616Connection* connection_ = nullptr;
    RecordingStreamListener listener_;
};

TEST_F(SIPStreamTest, CutsMessagesAsTheyArriveOverTheSocket) {
    // Two messages in one read, then one in three reads (header in two parts,
    // body in the third).
    write(options(1, "abc") + options(2));
    EXPECT_TRUE(connection_->readAvailable());
    const std::string third = options(3, "0123456789");
    // The 4 covers the blank line's CRLFCRLF, so the second part ends exactly where the ten body
    // bytes begin.
    const size_t headerEnd = third.find("\r\n\r\n") + 4;
    write(third.substr(0, 20));
    EXPECT_TRUE(connection_->readAvailable());
    write(third.substr(20, headerEnd - 20));
    EXPECT_TRUE(connection_->readAvailable());
    // The third header block is complete by now, but its ten announced body bytes are not there,
    // so the count stays at two.
    EXPECT_EQ(listener_.messages.size(), 2u);
    write(third.substr(headerEnd));
    EXPECT_TRUE(connection_->readAvailable());
    ASSERT_EQ(listener_.messages.size(), 3u);
    EXPECT_EQ(listener_.messages[0], options(1, "abc"));
    EXPECT_EQ(listener_.messages[1], options(2));
    EXPECT_EQ(listener_.messages[2], third);
    EXPECT_EQ(listener_.lastConnection, connection_);
    EXPECT_FALSE(connection_->isDisconnected());

    // The peer closing: one report, and a later disconnect tells nobody.
    ::shutdown(pair_[1], SHUT_RDWR);
    EXPECT_FALSE(connection_->readAvailable());
    EXPECT_TRUE(connection_->isDisconnected());
    EXPECT_EQ(listener_.disconnects, 1);
    EXPECT_TRUE(connection_->disconnect());
    EXPECT_EQ(listener_.disconnects, 1);
}

TEST_F(SIPStreamTest, LengthFieldForms) {
    struct Case {
        const char* label;
        const char* lengthLine;
        std::string body;  // what follows the header block
        std::string expectedBody;
    } cases[] = {
        {"lower case", "content-length: 4", "abcdXYZ", "abcd"},
        {"compact", "l: 3", "abcXYZ", "abc"},
        {"compact zero", "l: 0", "", ""},
        {"blanks around", "Content-Length:   12  ", "0123456789ABxyz", "0123456789AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one connection, so only the records are cleared and each case must leave
        // no unread bytes behind.
        listener_.messages.clear();
        const std::string message = options(7, "", c.lengthLine);
        ASSERT_TRUE(feed(message + c.body));
        ASSERT_GE(listener_.messages.size(), 1u);
        EXPECT_EQ(listener_.messages[0], message + c.expectedBody);
        // What followed the body begins the next message.
        if (c.body.size() > c.expectedBody.size()) {
            // With "l: 3" and "abcXYZ" the message ends after "abc" and "XYZ" stays buffered. The
            // blank line completes it as a header block without a length, delivered as "XYZ" plus
            // CRLFCRLF. Without this step "XYZ" would stick to the front of the next case's
            // request.
            ASSERT_TRUE(feed("\r\n\r\n"));
            ASSERT_EQ(listener_.messages.size(), 2u);
            EXPECT_EQ(listener_.messages[1], c.body.substr(c.expectedBody.size()) + "\r\n\r\n");
        }
    }
}

// A length counts only where its name begins a header line. Taking 99 or 50 from the other values
// would swallow part of the OPTIONS that follows directly after "hi".
TEST_F(SIPStreamTest, FieldNameInsideAnotherValueIsNotALength) {
    const std::string message =
        crlf({"MESSAGE sip:bob@example.com SIP/2.0", "Subject: see Content-Length: 99",
              "X-Note: l: 50", "Content-Length: 2", ""}) +
        "hi";
    ASSERT_TRUE(feed(message + options(8)));
    ASSERT_EQ(listener_.messages.size(), 2u);
    EXPECT_EQ(listener_.messages[0], message);
    EXPECT_EQ(listener_.messages[1], options(8));
}

TEST_F(SIPStreamTest, KeepAliveAndGarbageBetweenMessagesKeepTheStreamInStep) {
    // Blank lines and garbage are passed up as messages of their own, not dropped. A header block
    // without a length field has no body, so the next request starts right after its blank line.
    ASSERT_TRUE(feed("\r\n\r\n" + options(1) + "garbage line\r\n\r\n" + options(2, "xy")));
    ASSERT_EQ(listener_.messages.size(), 4u);
    EXPECT_EQ(listener_.messages[0], "\r\n\r\n");
    EXPECT_EQ(listener_.messages[1], options(1));
    EXPECT_EQ(listener_.messages[2], "garbage line\r\n\r\n");
    EXPECT_EQ(listener_.messages[3], options(2, "xy"));
    EXPECT_FALSE(connection_->isDisconnected());
}

TEST_F(SIPStreamTest, TruncatedMessageWaitsAndEndsWithTheStream) {
    const std::string message = options(4, "0123456789");
    // Seven of the ten body bytes arrive. The incomplete message is held back, and dropped when
    // the stream ends.
    ASSERT_TRUE(feed(message.substr(0, message.size() - 3)));
    EXPECT_TRUE(listener_.messages.empty());
    close(pair_[1]);  // nothing more arrives; the peer goes
    // Keeps TearDown from closing the same descriptor a second time.
    pair_[1] = -1;
    EXPECT_FALSE(connection_->readAvailable());
    EXPECT_TRUE(listener_.messages.empty());
    EXPECT_EQ(listener_.disconnects, 1);
}

// A peer that announces or sends more than the limit is disconnected with a
// log line; the messages before the fault are delivered whole, nothing after
// but the header block of a message whose length cannot be read at all, so
// that its sender can be answered 400 before the stream closes.
TEST_F(SIPStreamTest, OversizedAnnouncementsCloseTheConnection) {
    struct Case {
        const char* label;
        std::string bytes;
        // True where no single length can be read: twenty digits overflow even 64 bits, -5 is no
        // length, and 1 and 2 contradict each other. 2147483648 exceeds a 32-bit int but still
        // counts as readable and merely too large, so its header block is not delivered.
        bool headGoesUp;
    } cases[] = {
        {"Content-Length 2^31", options(5, "", "Content-Length: 2147483648"), false},
        {"Content-Length 2^31 - 1", options(5, "", "Content-Length: 2147483647"), false},
        {"twenty digits", options(5, "", "Content-Length: 99999999999999999999"), true},
        {"negative", options(5, "", "Content-Length: -5"), true},
        {"two lengths disagree", options(5, "", "Content-Length: 1\r\nl: 2"), true},
        {"endless header block",
         std::string("INVITE sip:x SIP/2.0\r\nX: ") +
             std::string(SIPRFC2616Connection::getMaxMessageBytes(), 'a'),
         false},
        {"body above the limit",
         options(
             5, "",
             ("Content-Length: " + std::to_string(SIPRFC2616Connection::getMaxMessageBytes() + 1))
                 .c_str()),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A closed connection accepts nothing more, so each case needs a new one. The calls stay
        // paired with the fixture's own SetUp and TearDown.
        TearDown();
        SetUp();
        LogCapture log("dedizezuvozav.RFC2616Connection", UniLogger::LEVEL_ERROR);
        // The good request in front is delivered although the same call fails, and the good one
        // behind the fault is not.
        EXPECT_FALSE(feed(options(1) + c.bytes + options(6)));
        ASSERT_EQ(listener_.messages.size(), c.headGoesUp ? 2u : 1u);
        EXPECT_EQ(listener_.messages[0], options(1));
        if (c.headGoesUp) {
            EXPECT_EQ(listener_.messages[1], c.bytes.substr(0, c.bytes.find("\r\n\r\n") + 4));
        }
        EXPECT_TRUE(connection_->isDisconnected());
        EXPECT_EQ(listener_.disconnects, 1);
        EXPECT_EQ(log.count("Framing error"), 1);
        EXPECT_EQ(log.count("Closing SIP stream connection"), 1);
        EXPECT_FALSE(feed(options(9)));  // nothing more once closed
        EXPECT_EQ(listener_.messages.size(), c.headGoesUp ? 2u : 1u);
    }
}

TEST_F(SIPStreamTest, MessageLimitIsASetting) {
    // The limit is static and outlives this test, so it is put back at the end. The checks between
    // are EXPECTs, because a failing ASSERT would return before that.
    const int saved = SIPRFC2616Connection::getMaxMessageBytes();
    SIPRFC2616Connection::setMaxMessageBytes(1000);
    TearDown();
    SetUp();
    // A body of exactly 1000 bytes passes although the header block makes the whole message
    // longer: the announced body length is compared with the limit, and the limit itself is
    // allowed.
    EXPECT_TRUE(feed(options(1, std::string(1000, 'b'))));
    EXPECT_FALSE(feed(options(2, std::string(1001, 'b'))));
    EXPECT_EQ(listener_.messages.size(), 1u);
    SIPRFC2616Connection::setMaxMessageBytes(0);  // ignored
    EXPECT_EQ(SIPRFC2616Connection::getMaxMessageBytes(), 1000);
    SIPRFC2616Connection::setMaxMessageBytes(saved);
}

TEST_F(SIPStreamTest, PeerKnowledgeOnTheConnection) {
    int first = 0;
    int second = 0;
    EXPECT_FALSE(connection_->isAliasOwned());
    // The two ints only provide distinct owner addresses. Naming the same owner again changes
    // nothing.
    connection_->setAliasOwner(&first, true);
    EXPECT_TRUE(connection_->isAliasOwned());
    connection_->setAliasOwner(&first, true);
    EXPECT_TRUE(connection_->isAliasOwned());
    connection_->setAliasOwner(&second, true);  // a second endpoint: nobody owns it, for good
    EXPECT_FALSE(connection_->isAliasOwned());
    connection_->setAliasOwner(&first, true);
    EXPECT_FALSE(connection_->isAliasOwned());

    EXPECT_FALSE(connection_->hasSipDomains());
    EXPECT_EQ(connection_->getSipDomainCount(), 0);
    EXPECT_FALSE(connection_->hasSipDomain(UniStr("example.com")));
    connection_->setSipDomains(UniStrList(UniStr("example.com,Other.org"), ",", true));
    // Domains match as whole names without regard to case, so "Other.org" is found as "other.org",
    // while "example.org" matches neither entry.
    EXPECT_TRUE(connection_->hasSipDomain(UniStr("EXAMPLE.com")));
    EXPECT_TRUE(connection_->hasSipDomain(UniStr("other.org")));
    EXPECT_FALSE(connection_->hasSipDomain(UniStr("example.org")));
    EXPECT_EQ(connection_->getSipDomainCount(), 2);
    connection_->setAliasPort(5070);
    EXPECT_EQ(connection_->getAliasPort(), 5070);

    // Ids count up across the process.
    auto* socket = new DSocketTCPClient(dup(pair_[1]), DSocketAddr(), DSocketAddr());
    // This connection's socket holds a duplicate descriptor, so releasing it leaves pair_[1] open
    // for TearDown to close.
    auto* next = new SIPRFC2616Connection(&listener_, socket);
    EXPECT_GT(next->getConnectionId(), connection_->getConnectionId());
    EXPECT_GE(connection_->getConnectionId(), 1);
    next->release();
    socket->release();
}

}  // namespace
