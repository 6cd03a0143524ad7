// The ICMP errors of a UDP socket's datagrams: taken off the error queue
// with where the datagram went, only on a socket that asked for them, and
// not taken by the socket's next send to somewhere else.
#include "net/socket/UdpSendErrors.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "net/socket/DSocketUDP.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

using loopback_test::boundUDP;
using loopback_test::localPort;

// A loopback port nobody listens on: one the kernel handed out, closed again.
int closedPort() {
    DSocketUDP* socket = boundUDP();
    const int port = localPort(socket);
    socket->release();
    return port;
}

// Whether the socket polls with an error within two seconds.
bool pollsError(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 2000) > 0 && (entry.revents & POLLERR) != 0;
}

class UdpSendErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        socket_ = boundUDP();
        writer_ = socket_->getWriter();
    }
    void TearDown() override {
        writer_->release();
        socket_->release();
    }
    bool sendTo(int port, const std::string& payload) {
        return writer_->writeTo(payload.data(), static_cast<int>(payload.size()),
                                loopback_test::address(port)) == static_cast<int>(payload.size());
    }
    int fd() const { return socket_->getDescriptor(); }

    DSocketUDP* socket_ = nullptr;
    WriterDSocket* writer_ = nullptr;
};

TEST_F(UdpSendErrorsTest, AClosedPortIsReportedWithTheDatagramsDestination) {
    ASSERT_TRUE(enableUdpSendErrors(fd()));
    const int port = closedPort();
    ASSERT_TRUE(sendTo(port, "hello"));
    ASSERT_TRUE(pollsError(fd()));
    const std::vector<UdpSendError> errors = takeUdpSendErrors(fd(), 8);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error, ECONNREFUSED);
    EXPECT_EQ(std::string(errors[0].destination.toString().c_str()),
              "127.0.0.1:" + std::to_string(port));
    // The queue is empty again and the socket no longer polls with an error.
    EXPECT_TRUE(takeUdpSendErrors(fd(), 8).empty());
    pollfd entry{fd(), POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 0);
}

TEST_F(UdpSendErrorsTest, ASocketThatDidNotAskHearsNothing) {
    ASSERT_TRUE(sendTo(closedPort(), "hello"));
    pollfd entry{fd(), POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 300), 0);
    EXPECT_TRUE(takeUdpSendErrors(fd(), 8).empty());
}

// The pending error of the first datagram fails the socket's next send
// once; the writer sends that datagram again, and it arrives.
TEST_F(UdpSendErrorsTest, TheNextSendElsewhereStillLeaves) {
    ASSERT_TRUE(enableUdpSendErrors(fd()));
    ASSERT_TRUE(sendTo(closedPort(), "lost"));
    ASSERT_TRUE(pollsError(fd()));
    DSocketUDP* peer = boundUDP();
    ASSERT_TRUE(sendTo(localPort(peer), "arrives"));
    char buffer[16] = {};
    pollfd entry{peer->getDescriptor(), POLLIN, 0};
    ASSERT_GT(poll(&entry, 1, 2000), 0);
    EXPECT_EQ(recv(peer->getDescriptor(), buffer, sizeof(buffer), 0), 7);
    EXPECT_EQ(std::string(buffer), "arrives");
    peer->release();
    EXPECT_EQ(takeUdpSendErrors(fd(), 8).size(), 1u);
}

}  // namespace
