/*
 * Checks the web socket layer byte by byte: which upgrade requests are admitted, what answer goes
 * out, how frames are written and read, and how closing ends it all. The tests that need a
 * connection wrap one end of a loopback TCP link and compare raw bytes at the other end, while two
 * handshake tests use an in-memory inner socket to control the moment of a write. Frame tests skip
 * the handshake and call markOpen(), which has to come before a reader or writer is asked for.
 * Expected frames are spelled out as bytes, so the code under test is never compared with itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http/DSocketWebSocket.h"
#include "net/http/ReaderWebSocket.h"
#include "net/http/WriterWebSocket.h"
#include "net/socket/WriterDSocket.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

using loopback_test::AcceptingServer;
using loopback_test::connectRaw;
using loopback_test::receiveExactly;
using loopback_test::sendAll;

// 24 characters with two pad signs stand for 16 bytes, the length a key must have.
constexpr char kSampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

// A raw peer connected to an accepted socket that a web socket wraps.
struct WebSocketPair {
    // Declared first, so it is destroyed last: the destructor body lets go of the web socket and
    // the peer while the server still exists.
    AcceptingServer server;
    int peer = -1;
    DSocketWebSocket* webSocket = nullptr;

    // One thread plays both ends, so the connect has to come first; acceptOne() then picks up the
    // connection that is already waiting.
    explicit WebSocketPair(int kind) {
        peer = connectRaw(server.port());
        DSocketTCPClient* accepted = server.acceptOne();
        // ASSERT_* returns from the function and cannot be used in a constructor. Each test
        // therefore asserts on webSocket itself before it goes on.
        EXPECT_NE(accepted, nullptr);
        if (accepted != nullptr) webSocket = new DSocketWebSocket(kind, accepted);
    }
    ~WebSocketPair() {
        if (webSocket != nullptr) webSocket->release();
        if (peer >= 0) close(peer);
    }
    std::string hostHeader() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // Reads from the web socket until n payload bytes arrived or it fails.
    std::string readPayload(size_t n, int* lastResult = nullptr) {
        // Without a reader, as before the web socket is open, the result is empty and *lastResult
        // stays as the caller set it.
        ReaderDSocket* reader = webSocket->getReader();
        std::string out;
        int result = 0;
        if (reader == nullptr) return out;
        reader->setTimeout(2000);
        // Smaller than the largest payload on purpose of coverage: a 3000-byte frame needs at
        // least five reads, so the reader must keep its place inside a frame.
        char chunk[700];
        while (out.size() < n) {
            result = reader->readBytes(chunk, sizeof(chunk));
            // Only a negative result ends the loop early; zero bytes just means another round.
            // What arrived before the failure is still returned, and the result may exceed n
            // because whole chunks are appended.
            if (result < 0) break;
            out.append(chunk, static_cast<size_t>(result));
        }
        reader->release();
        if (lastResult != nullptr) *lastResult = result;
        return out;
    }
    int readResult() {
        int result = 0;
        readPayload(1, &result);
        return result;
    }
};

// A client frame as a browser sends it: FIN, the opcode, masked payload.
std::string clientFrame(int opcode, const std::string& payload, bool fin = true,
                        bool masked = true) {
    std::string frame;
    // A final text frame (opcode 1) starts with 0x81, and the same frame with fin false starts
    // with 0x01.
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const unsigned char maskBit = masked ? 0x80 : 0;
    // The second byte holds lengths up to 125 itself. The value 126 announces two length bytes and
    // 127 announces eight, high byte first. A masked payload of 3000 bytes (0x0BB8) gives 0xFE
    // 0x0B 0xB8.
    if (payload.size() <= 125) {
        frame += static_cast<char>(maskBit | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xFF);
        }
    }
    // A fixed key keeps the test input the same on each run. It goes between the length and the
    // payload, and an unmasked frame has no key at all.
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) frame.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        // The key index counts payload bytes and starts again at 0 with each frame, so a reader
        // must carry its position across partial reads.
        frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    }
    return frame;
}

// Nothing is checked or added here, so a test can leave a header out or give it twice. The last
// CRLF makes the blank line that ends the request.
std::string upgradeRequest(const std::string& target, const std::vector<std::string>& headers) {
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    return request + "\r\n";
}

// An inner socket without descriptor whose writer records what the web socket
// writes through it and runs a hook inside the first write, before it returns.
class RecordingSocket : public DSocket {
public:
    // There is no descriptor to poll, so the socket declares itself connected and answers true to
    // both readiness questions.
    RecordingSocket() : DSocket(-1, KIND_TCP_CLIENT) { setConnected(true); }
    bool canWrite() override { return true; }
    bool canRead() override { return true; }

    // Has to be set before the first write. It is read without the lock.
    std::function<void()> duringFirstWrite;
    std::string written() {
        // Returns a copy made under the lock, since the writes may come from another thread.
        std::lock_guard<std::mutex> guard(mutex_);
        return written_;
    }

private:
    class RecordingWriter : public WriterDSocket {
    public:
        explicit RecordingWriter(RecordingSocket* owner) : WriterDSocket(owner), owner_(owner) {}
        int writeTo(const void* data, int length, const DSocketAddr& /*address*/) override {
            bool first;
            {
                std::lock_guard<std::mutex> guard(owner_->mutex_);
                // Whether this is the first write is settled under the same lock as the append, so
                // two threads cannot both find the record empty once bytes are added.
                first = owner_->written_.empty();
                owner_->written_.append(static_cast<const char*>(data),
                                        static_cast<size_t>(length));
            }
            // The hook runs after the lock is released. It may wait for another thread that writes
            // through this socket, and that thread needs the same mutex to get on.
            if (first && owner_->duringFirstWrite) owner_->duringFirstWrite();
            // Reports the full length, so the web socket never has to deal with a partial write
            // here.
            return length;
        }

    private:
        RecordingSocket* owner_;
    };

    ReaderDSocket* createReader() override { return new ReaderDSocket(this); }
    WriterDSocket* createWriter() override { return new RecordingWriter(this); }

    std::mutex mutex_;
    std::string written_;
};

TEST(WebSocketHandshake, AcceptValueOfTheProtocolSample) {
    // The accept value depends on the key alone and needs no connection. Its 28 characters are the
    // base64 form of a 20-byte SHA-1 digest.
    EXPECT_STREQ(DSocketWebSocket::computeAcceptKey(UniStr(kSampleKey)).c_str(),
                 "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, AdmitsOnlyWellFormedRequestsFromOwnHostAndOrigin) {
    // One web socket serves all the cases, so the verdict on a request must not depend on the
    // requests checked before it.
    WebSocketPair pair(DSocket::KIND_WEB_SOCKET_SERVER);
    ASSERT_NE(pair.webSocket, nullptr);
    pair.webSocket->addAllowedOrigin("https://app.example");
    const std::string port = std::to_string(pair.server.port());
    const std::string host = "Host: " + pair.hostHeader();
    const std::string key = std::string("Sec-WebSocket-Key: ") + kSampleKey;
    const std::string version = "Sec-WebSocket-Version: 13";
    // An expected value of 0 means admitted; otherwise it is the HTTP status of the refusal.
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int expected;
    };
    // Doubled Host or Origin headers give 400 even though the first one is acceptable, so picking
    // one of them is not enough. In the stray bits case the last character before the padding
    // carries only two bits of data: Q is 010000 and R is 010001, so R sets a bit that belongs to
    // no byte. Twenty characters without padding make 15 bytes, one short.
    const std::vector<Case> cases = {
        {"no origin", {host, key, version}, 0},
        {"own origin", {host, key, version, "Origin: http://127.0.0.1:" + port}, 0},
        {"own origin by name",
         {"Host: localhost:" + port, key, version, "Origin: http://LOCALHOST:" + port},
         0},
        {"allowed origin", {host, key, version, "Origin: https://app.example"}, 0},
        {"header names in any case",
         {"host: " + pair.hostHeader(), "SEC-WEBSOCKET-KEY: " + std::string(kSampleKey),
          "sec-websocket-version: 13"},
         0},
        {"foreign origin", {host, key, version, "Origin: http://evil.example"}, 403},
        {"own host, other port", {host, key, version, "Origin: http://127.0.0.1:1"}, 403},
        {"opaque origin", {host, key, version, "Origin: null"}, 403},
        {"two origins",
         {host, key, version, "Origin: http://127.0.0.1:" + port, "Origin: http://evil.example"},
         400},
        {"foreign host", {"Host: evil.example", key, version}, 403},
        {"own address, other port", {"Host: 127.0.0.1:1", key, version}, 403},
        {"no host", {key, version}, 400},
        {"two hosts", {host, "Host: evil.example", key, version}, 400},
        {"no key", {host, version}, 400},
        {"key not base64", {host, "Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!==", version}, 400},
        {"key of 15 bytes", {host, "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA", version}, 400},
        {"key with stray bits",
         {host, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZR==", version},
         400},
        {"old version", {host, key, "Sec-WebSocket-Version: 8"}, 426},
        {"no version", {host, key}, 426},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pair.webSocket->checkRequest(UniStr(upgradeRequest("/ws", c.headers).c_str())),
                  c.expected)
            << c.name;
    }
    // The headers are those of an admitted request, so the refusal can only come from the method.
    EXPECT_EQ(pair.webSocket->checkRequest(UniStr(
                  ("POST /ws HTTP/1.1\r\n" + host + "\r\n" + key + "\r\n" + version + "\r\n\r\n")
                      .c_str())),
              400);
}

TEST(WebSocketHandshake, AnswersWithTheAcceptValueAndRefusesForeignPages) {
    {
        WebSocketPair pair(DSocket::KIND_WEB_SOCKET_SERVER);
        ASSERT_NE(pair.webSocket, nullptr);
        // Origin says localhost while Host says 127.0.0.1. The handshake is expected to succeed,
        // as both name the server's own address with the right port.
        const std::string origin = "http://localhost:" + std::to_string(pair.server.port());
        const std::string request =
            upgradeRequest("/a%2Fb?x=%41", {"Host: " + pair.hostHeader(),
                                            std::string("Sec-WebSocket-Key: ") + kSampleKey,
                                            "Sec-WebSocket-Version: 13", "Origin: " + origin});
        ASSERT_TRUE(pair.webSocket->handshake(UniStr(request.c_str())));
        EXPECT_TRUE(pair.webSocket->isOpen());
        EXPECT_EQ(pair.webSocket->getHandshakeState(), DSocketWebSocket::HANDSHAKE_ANSWERED);
        // The path is given decoded, %2F becoming a slash, while the query keeps its escapes.
        EXPECT_STREQ(pair.webSocket->getLocation().getPath(), "/a/b");
        EXPECT_NE(std::string(pair.webSocket->getLocation().getQuery()).find("x=%41"),
                  std::string::npos);
        // The expected status line takes 44 bytes, so 60 bytes cover it and run into the headers.
        const std::string answer = receiveExactly(pair.peer, 60);
        EXPECT_EQ(answer.rfind("HTTP/1.1 101 Web Socket Protocol Handshake\r\n", 0), 0u) << answer;
        std::string rest = answer;
        // The remainder comes one byte at a time, so that nothing after the blank line is
        // consumed. An empty result means the peer got no more, and ends the loop.
        while (rest.find("\r\n\r\n") == std::string::npos) {
            const std::string more = receiveExactly(pair.peer, 1);
            if (more.empty()) break;
            rest += more;
        }
        EXPECT_NE(rest.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
                  std::string::npos);
        EXPECT_NE(rest.find("Sec-WebSocket-Origin: " + origin), std::string::npos);
        EXPECT_NE(rest.find("Sec-WebSocket-Location: ws://127.0.0.1:"), std::string::npos);
    }
    {
        WebSocketPair pair(DSocket::KIND_WEB_SOCKET_SERVER);
        ASSERT_NE(pair.webSocket, nullptr);
        const std::string request = upgradeRequest(
            "/", {"Host: " + pair.hostHeader(), std::string("Sec-WebSocket-Key: ") + kSampleKey,
                  "Sec-WebSocket-Version: 13", "Origin: http://evil.example"});
        EXPECT_FALSE(pair.webSocket->handshake(UniStr(request.c_str())));
        EXPECT_FALSE(pair.webSocket->isOpen());
        // A refused request leaves the state where it was before the handshake, not at closed.
        EXPECT_EQ(pair.webSocket->getHandshakeState(), DSocketWebSocket::HANDSHAKE_CREATED);
        // 24 bytes are exactly the status line with its CRLF.
        const std::string answer = receiveExactly(pair.peer, 24);
        EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\n");
        // A web socket that never opened gives out no reader.
        EXPECT_EQ(pair.webSocket->getReader(), nullptr);
    }
}

TEST(WebSocketHandshake, CloseWhileTheAnswerLeavesFollowsItWithTheCloseFrame) {
    auto* inner = new RecordingSocket();
    auto* webSocket = new DSocketWebSocket(DSocket::KIND_WEB_SOCKET_SERVER, inner);
    // The inner socket has no address of its own to match, so the host has to be allowed by name
    // or the request would be refused.
    webSocket->addAllowedHost("example.test");
    std::thread closer;
    std::atomic<bool> closeReturned{false};
    // Another thread closes while the "101" answer is being written; it is
    // given every chance to finish before the write returns.
    inner->duringFirstWrite = [&] {
        closer = std::thread([&] {
            webSocket->close();
            closeReturned.store(true);
        });
        // The wait has a bound because close() may itself wait for the answer to leave. Without
        // one, the write and the close could wait for each other for ever.
        loopback_test::waitFor([&] { return closeReturned.load(); }, 200);
    };
    const std::string request = upgradeRequest(
        "/chat", {"Host: example.test", std::string("Sec-WebSocket-Key: ") + kSampleKey,
                  "Sec-WebSocket-Version: 13"});
    // The handshake reports success because the answer did go out, although the web socket is
    // already closed or closing by then.
    EXPECT_TRUE(webSocket->handshake(UniStr(request.c_str())));
    // Joined before the state and the record are looked at, so that the close has run to its end.
    closer.join();
    EXPECT_FALSE(webSocket->isOpen());
    EXPECT_EQ(webSocket->getHandshakeState(), DSocketWebSocket::HANDSHAKE_CLOSED);
    const std::string written = inner->written();
    EXPECT_EQ(written.rfind("HTTP/1.1 101 ", 0), 0u) << written;
    // 0x88 is a final frame with opcode 8, 0x02 its payload length, and 0x03e8 the status 1000,
    // normal closure.
    const std::string closeFrame("\x88\x02\x03\xe8", 4);
    ASSERT_GE(written.size(), closeFrame.size());
    // Comparing the tail proves the order: the close frame follows the whole answer and does not
    // land before or inside it.
    EXPECT_EQ(written.substr(written.size() - closeFrame.size()), closeFrame);
    webSocket->release();
    inner->release();
}

TEST(WebSocketHandshake, ClosedBeforeTheHandshakeNeverOpens) {
    auto* inner = new RecordingSocket();
    auto* webSocket = new DSocketWebSocket(DSocket::KIND_WEB_SOCKET_SERVER, inner);
    webSocket->addAllowedHost("example.test");
    webSocket->close();
    const std::string request = upgradeRequest(
        "/chat", {"Host: example.test", std::string("Sec-WebSocket-Key: ") + kSampleKey,
                  "Sec-WebSocket-Version: 13"});
    EXPECT_FALSE(webSocket->handshake(UniStr(request.c_str())));
    // Closed is a final state: neither a valid request nor markOpen() may bring the web socket
    // back.
    webSocket->markOpen();
    EXPECT_FALSE(webSocket->isOpen());
    EXPECT_EQ(webSocket->getHandshakeState(), DSocketWebSocket::HANDSHAKE_CLOSED);
    // Neither an answer nor a close frame may go out, as the peer never saw the protocol switch.
    EXPECT_EQ(inner->written(), "");
    webSocket->release();
    inner->release();
}

TEST(WebSocketFrames, ServerFramesUseTheShortestLengthFormUnmasked) {
    WebSocketPair pair(DSocket::KIND_WEB_SOCKET_SERVER);
    ASSERT_NE(pair.webSocket, nullptr);
    pair.webSocket->markOpen();
    WriterDSocket* writer = pair.webSocket->getWriter();
    ASSERT_NE(writer, nullptr);
    struct Case {
        int length;
        std::string header;
    };
    // The lengths sit on both sides of each change of form: 125 is the last to fit the second
    // byte, 126 the first with two length bytes, 65535 the last of those and 65536 the first with
    // eight. Headers that contain zero bytes need the explicit length, or the string would end at
    // the first zero.
    const std::vector<Case> cases = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Case& c : cases) {
        const std::string payload(static_cast<size_t>(c.length), 'p');
        // The return value counts payload bytes only, not the header. An empty write still sends a
        // frame of two bytes.
        EXPECT_EQ(writer->writeBytes(payload.data(), c.length), c.length);
        const std::string frame = receiveExactly(pair.peer, c.header.size() + payload.size());
        EXPECT_EQ(frame, c.header + payload) << c.length;
    }
    writer->release();
}

TEST(WebSocketFrames, ClientFramesAreMaskedWithAFreshKey) {
    WebSocketPair pair(DSocket::KIND_WEB_SOCKET_CLIENT);
    ASSERT_NE(pair.webSocket, nullptr);
    pair.webSocket->markOpen();
    WriterDSocket* writer = pair.webSocket->getWriter();
    ASSERT_NE(writer, nullptr);
    const std::string payload = "masked payload";
    std::string keys[2];
    for (std::string& key : keys) {
        ASSERT_EQ(writer->writeBytes(payload.data(), static_cast<int>(payload.size())),
                  static_cast<int>(payload.size()));
        // Two header bytes, four key bytes and 14 payload bytes make 20. The second byte is then
        // 0x8e, the mask bit with the length 14.
        const std::string frame = receiveExactly(pair.peer, 2 + 4 + payload.size());
        ASSERT_EQ(frame.size(), 2 + 4 + payload.size());
        EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
        EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x80 | payload.size());
        key = frame.substr(2, 4);
        std::string unmasked;
        // Applying the same XOR again restores the payload, which starts at byte 6.
        for (size_t i = 0; i < payload.size(); ++i) unmasked += frame[6 + i] ^ key[i % 4];
        EXPECT_EQ(unmasked, payload);
    }
    // Two random 32-bit keys are equal about once in four billion runs.
    EXPECT_NE(keys[0], keys[1]);
    writer->release();
}

TEST(WebSocketFrames, ReadsMaskedFramesAcrossSplitsAndCoalescing) {
    WebSocketPair pair(DSocket::KIND_WEB_SOCKET_SERVER);
    ASSERT_NE(pair.webSocket, nullptr);
    pair.webSocket->markOpen();
    // Two short frames in one write, then a 3000-byte frame split inside its
    // header and at a payload position that is no multiple of 4, then a
    // fragmented message and a ping between the fragments.
    std::string big(3000, ' ');
    // The running alphabet makes lost, repeated or shifted bytes visible, which a payload of one
    // letter would hide.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const std::string bigFrame = clientFrame(1, big);
    ASSERT_TRUE(sendAll(pair.peer, clientFrame(1, "one") + clientFrame(1, "two")));
    EXPECT_EQ(pair.readPayload(6), "onetwo");
    ASSERT_TRUE(sendAll(pair.peer, bigFrame.substr(0, 3)));
    // The big frame is 3008 bytes: four of header, four of key, 3000 of payload. The first part
    // ended between the two length bytes. This one brings the second length byte, the key and 995
    // payload bytes, so the last part resumes at key index 995 % 4 = 3.
    ASSERT_TRUE(sendAll(pair.peer, bigFrame.substr(3, 1000)));
    // The pause makes it likely that the parts arrive apart. The expected result is the same if
    // TCP joins them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(sendAll(pair.peer, bigFrame.substr(1003)));
    EXPECT_EQ(pair.readPayload(big.size()), big);

    // A ping may come between fragments and must neither end the message nor leak into its data.
    // The continuation has opcode 0 and carries the FIN bit.
    ASSERT_TRUE(sendAll(
        pair.peer, clientFrame(1, "frag", false) + clientFrame(9, "pi") + clientFrame(0, "ment")));
    EXPECT_EQ(pair.readPayload(8), "fragment");
    // The ping was answered with its payload, unmasked.
    EXPECT_EQ(receiveExactly(pair.peer, 4), std::string("\x8a\x02pi", 4));

    // Data before a close frame is delivered, then the stream ends.
    ASSERT_TRUE(sendAll(pair.peer, clientFrame(1, "last") + clientFrame(8, "\x03\xe8")));
    // Two reads are needed: the first must still give the data with no failure, and only the next
    // one meets the close frame behind it.
    int result = 0;
    EXPECT_EQ(pair.readPayload(4), "last");
    pair.readPayload(1, &result);
    EXPECT_EQ(result, END_OF_FILE);
}

TEST(WebSocketFrames, ProtocolBreachesAndOversizeFramesClose) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string closeFrame;
    };
    // 0x03ea is the status 1002, protocol error, and 0x03f1 below is 1009, message too big.
    const std::string protocolError("\x88\x02\x03\xea", 4);
    const std::string tooBig("\x88\x02\x03\xf1", 4);
    // With the limits set below, a frame of 1001 bytes is one over, and two fragments of 900 pass
    // one by one but add up to 1800, above 1500. 0xc1 is FIN, one reserved bit and opcode 1. A
    // ping of 126 bytes breaks the limit of 125 for control frames.
    const std::vector<Case> cases = {
        {"unmasked client frame", clientFrame(1, "plain", true, false), protocolError},
        {"reserved opcode", clientFrame(3, "x"), protocolError},
        {"reserved bit", std::string(1, '\xc1') + clientFrame(1, "x").substr(1), protocolError},
        {"long ping", clientFrame(9, std::string(126, 'p')), protocolError},
        {"fragmented ping", clientFrame(9, "p", false), protocolError},
        {"continuation without a start", clientFrame(0, "x"), protocolError},
        {"new message inside a fragmented one", clientFrame(1, "a", false) + clientFrame(1, "b"),
         protocolError},
        {"frame above the limit", clientFrame(2, std::string(1001, 'x')), tooBig},
        {"message above the limit",
         clientFrame(1, std::string(900, 'x'), false) + clientFrame(0, std::string(900, 'y')),
         tooBig},
    };
    for (const Case& c : cases) {
        // Each breach closes the web socket for good, so each case needs a new pair.
        WebSocketPair pair(DSocket::KIND_WEB_SOCKET_SERVER);
        ASSERT_NE(pair.webSocket, nullptr);
        pair.webSocket->setLimits(1000, 1500);
        pair.webSocket->markOpen();
        ASSERT_TRUE(sendAll(pair.peer, c.bytes)) << c.name;
        int result = 0;
        // 2000 is more than any case carries, so the read can end only through a failure.
        const std::string delivered = pair.readPayload(2000, &result);
        EXPECT_EQ(result, INVALID_CONTENT) << c.name;
        EXPECT_FALSE(pair.webSocket->isOpen()) << c.name;
        EXPECT_EQ(receiveExactly(pair.peer, 4), c.closeFrame) << c.name;
        // One byte is allowed for the fragment "a" that comes before the breach in one case. The
        // 900 acceptable bytes of the last case must not be delivered.
        EXPECT_LE(delivered.size(), 1u) << c.name;
    }
}

TEST(WebSocketFrames, ClosedWebSocketRefusesReadsAndWrites) {
    WebSocketPair pair(DSocket::KIND_WEB_SOCKET_SERVER);
    ASSERT_NE(pair.webSocket, nullptr);
    EXPECT_EQ(pair.webSocket->getWriter(), nullptr);
    pair.webSocket->markOpen();
    // Both are taken while the web socket is open, to show that a reader or writer already handed
    // out stops working after the close.
    WriterDSocket* writer = pair.webSocket->getWriter();
    ReaderDSocket* reader = pair.webSocket->getReader();
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(pair.webSocket->close(), 0);
    EXPECT_EQ(pair.webSocket->getHandshakeState(), DSocketWebSocket::HANDSHAKE_CLOSED);
    EXPECT_EQ(receiveExactly(pair.peer, 4), std::string("\x88\x02\x03\xe8", 4));
    EXPECT_EQ(writer->writeBytes("x", 1), -8);
    EXPECT_EQ(writer->getLastError(), -8);
    char byte;
    // This differs from a close by the peer, after which a read gives END_OF_FILE.
    EXPECT_EQ(reader->readBytes(&byte, 1), SOCKET_CANT_READ);
    // A second close sends nothing more.
    pair.webSocket->close();
    // The peer still has its TCP connection: close() ends the web socket but does not hang up the
    // link within the wait.
    EXPECT_FALSE(loopback_test::peerClosed(pair.peer, 20));
    writer->release();
    reader->release();
}

}  // namespace
