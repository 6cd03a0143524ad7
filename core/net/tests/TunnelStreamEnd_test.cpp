#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/object/UniErrorCode.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"

namespace {

std::string frame(const std::string& payload) {
    std::string out("\x00\x01", 2);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
    return out + payload;
}

// A tunnel stream over a socket pair: the test writes the peer's bytes, the
// reader reads frames from the adopted end.
struct FrameStream {
    int peer = -1;
    DSocketTCPClient* socket = nullptr;
    ReaderDSocket_Tunneled* reader = nullptr;

    FrameStream() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        peer = fds[0];
        socket = new DSocketTCPClient(fds[1], DSocketAddr(), DSocketAddr());
        reader = new ReaderDSocket_Tunneled(socket);
    }
    ~FrameStream() {
        if (reader != nullptr) reader->release();
        if (socket != nullptr) socket->release();
        if (peer >= 0) close(peer);
    }
    bool send(const std::string& bytes) {
        return ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    std::string read(int* result) {
        char buffer[1024];
        *result = reader->readFrame(buffer, sizeof(buffer), false);
        return *result > 0 ? std::string(buffer, static_cast<size_t>(*result)) : std::string();
    }
};

TEST(TunnelStreamEnd, StreamEndingInsideAFrameIsReportedAsEnded) {
    struct Case {
        const char* name;
        std::string tail;
    };
    const Case cases[] = {
        {"inside the payload", frame("hello").substr(0, 6)},
        {"inside the header", std::string("\x00\x01\x00", 3)},
        {"nothing left", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStream stream;
        ASSERT_NE(stream.reader, nullptr);
        ASSERT_TRUE(stream.send(frame("first") + c.tail));
        shutdown(stream.peer, SHUT_WR);
        int result = 0;
        EXPECT_EQ(stream.read(&result), "first");
        // The rest can never complete: the end is reported, not a time-out
        // that a caller would wait on for ever.
        stream.read(&result);
        EXPECT_EQ(result, END_OF_FILE);
    }
}

TEST(TunnelStreamEnd, LengthBeyondTheLargestFrameBreaksTheStream) {
    FrameStream stream;
    ASSERT_NE(stream.reader, nullptr);
    // 65535 payload bytes would make a frame longer than any frame may be: no
    // buffer could ever take it, so it is not left to be retried for ever.
    ASSERT_TRUE(stream.send(frame("ok") + std::string("\x00\x01\xff\xff", 4) + "xyz"));
    int result = 0;
    EXPECT_EQ(stream.read(&result), "ok");
    stream.read(&result);
    EXPECT_EQ(result, SOCKET_READ);
}

}  // namespace
