// A SIP manager on 127.0.0.1 against real peers: sipsak and sofia-sip's
// sip-options send OPTIONS over UDP, TCP and TLS, openssl s_client looks at
// the TLS certificate, and hostile input over UDP and TCP must neither stop
// the manager nor make it hold on to memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "SIPManagerFakes.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::ManagerFixture;

std::string run(const std::string& command) {
    return loopback_test::runCommand("timeout 20 " + command + " 2>&1");
}

class SIPManagerPeers : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        fixture_ = std::make_unique<ManagerFixture>(true, true, true, port_);
        fixture_->endpoint.config.alias = "probe";
        ASSERT_EQ(fixture_->start(), 0);
        ASSERT_TRUE(loopback_test::waitListening(port_, 5000));
        ASSERT_TRUE(loopback_test::waitListening(port_ + 1, 5000));
    }

    std::string uri(int port) const { return "sip:probe@127.0.0.1:" + std::to_string(port); }

    int port_ = 0;
    std::unique_ptr<ManagerFixture> fixture_;
};

constexpr const char* kAllow = "INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH";

// Every method of our Allow list in the output (peers print the list with
// their own spacing).
bool hasAllowList(const std::string& output) {
    std::string compact;
    for (char c : output) {
        if (c != ' ') compact += c;
    }
    return compact.find(std::string("Allow:") + kAllow) != std::string::npos;
}

// sipsak's TLS mode cannot read any reply (it fails the same way against
// openssl s_server), so TLS is left to sip-options and openssl below.
TEST_F(SIPManagerPeers, SipsakOptionsOverUdpAndTcp) {
    for (const char* transport : {"udp", "tcp"}) {
        const std::string output =
            run(std::string("sipsak -vv --transport=") + transport + " -s " + uri(port_));
        EXPECT_NE(output.find("SIP/2.0 200"), std::string::npos) << transport << "\n" << output;
        EXPECT_TRUE(hasAllowList(output)) << transport << "\n" << output;
    }
}

TEST_F(SIPManagerPeers, SofiaOptionsOverUdpTcpAndTls) {
    const std::string port = std::to_string(port_);
    struct Case {
        std::string bind;
        std::string target;
    } cases[] = {
        {"sip:127.0.0.1:*", "sip:probe@127.0.0.1:" + port + ";transport=udp"},
        {"sip:127.0.0.1:*", "sip:probe@127.0.0.1:" + port + ";transport=tcp"},
        {"sips:127.0.0.1:*", "sips:probe@127.0.0.1:" + std::to_string(port_ + 1)},
    };
    for (const Case& c : cases) {
        const std::string output =
            run("sip-options --all --bind='" + c.bind + "' '" + c.target + "'");
        // The answer's status line comes first, after any warning of the tool's
        // own (it says so when the port it tried first was taken).
        const size_t status = output.find("SIP/2.0 ");
        EXPECT_NE(status, std::string::npos) << c.target << "\n" << output;
        if (status != std::string::npos) {
            EXPECT_EQ(output.compare(status, 14, "SIP/2.0 200 OK"), 0) << c.target << "\n"
                                                                       << output;
        }
        EXPECT_TRUE(hasAllowList(output)) << c.target << "\n" << output;
    }
}

TEST_F(SIPManagerPeers, OpensslSeesTheSelfSignedCertificate) {
    const std::string output =
        run("sh -c 'openssl s_client -connect 127.0.0.1:" + std::to_string(port_ + 1) +
            " </dev/null | openssl x509 -noout -text'");
    EXPECT_NE(output.find("Public-Key: (2048 bit)"), std::string::npos) << output;
    EXPECT_NE(output.find("sha256WithRSAEncryption"), std::string::npos) << output;
    EXPECT_NE(output.find("CN = sips:"), std::string::npos) << output;
    // One certificate for the manager's life: a second connection sees the same.
    // Only the fingerprint line counts: s_client's own lines interleave with it.
    auto fingerprint = [&] {
        const std::string text =
            run("sh -c 'openssl s_client -connect 127.0.0.1:" + std::to_string(port_ + 1) +
                " </dev/null | openssl x509 -noout -fingerprint -sha256'");
        const size_t at = text.find("Fingerprint=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string first = fingerprint();
    const std::string again = fingerprint();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, again);
}

// --- hostile input ---------------------------------------------------------------------

std::string options(int viaPort, const std::string& branch, const char* transport = "UDP",
                    const std::string& lengthLine = "Content-Length: 0") {
    return "OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/" +
           std::string(transport) + " 127.0.0.1:" + std::to_string(viaPort) + ";branch=" + branch +
           ";rport\r\n"
           "From: <sip:peer@127.0.0.1>;tag=p\r\n"
           "To: <sip:probe@127.0.0.1>\r\n"
           "Call-ID: " +
           branch +
           "\r\n"
           "CSeq: 1 OPTIONS\r\n"
           "Max-Forwards: 70\r\n" +
           lengthLine + "\r\n\r\n";
}

int udpSocket(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *port = ntohs(local.sin_port);
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

void sendUdp(int fd, int port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

std::string receiveUdp(int fd) {
    char buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

long residentKB() {
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    while (status && fgets(line, sizeof(line), status)) {
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    }
    if (status) fclose(status);
    return kb;
}

TEST_F(SIPManagerPeers, MalformedDatagramsGet400OrNothingAndServiceGoesOn) {
    int myPort = 0;
    const int fd = udpSocket(&myPort);
    struct Case {
        std::string text;
        int expected;  // 0: no answer
    } cases[] = {
        // Truncated: the body announced is not in the datagram.
        {options(myPort, "z9hG4bK-t1", "UDP", "Content-Length: 200"), 400},
        // Content-Length of 2^31.
        {options(myPort, "z9hG4bK-t2", "UDP", "Content-Length: 2147483648"), 400},
        // Missing Call-ID and CSeq.
        {"OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
             std::to_string(myPort) +
             ";branch=z9hG4bK-t3;rport\r\nFrom: <sip:a@b>;tag=1\r\n"
             "To: <sip:c@d>\r\n\r\n",
         400},
        // Garbage and an oversized datagram are dropped.
        {std::string(3000, '\x01') + "\xff\xfe", 0},
        {"OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\n" + std::string(60000, 'X') + "\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        sendUdp(fd, port_, c.text);
        if (c.expected != 0) {
            const std::string answer = receiveUdp(fd);
            EXPECT_EQ(answer.rfind("SIP/2.0 " + std::to_string(c.expected), 0), 0u)
                << c.text.substr(0, 200) << "\n"
                << answer;
        }
        // Whatever came before, the next proper request is answered.
        sendUdp(fd, port_, options(myPort, "z9hG4bK-ok" + std::to_string(&c - cases)));
        std::string answer = receiveUdp(fd);
        EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
    }
    close(fd);
}

TEST_F(SIPManagerPeers, HostileStreamsAreClosedAndOthersStillServed) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        // A Content-Length of 2^31 must not make the connection wait for (or
        // reserve) two gigabytes.
        {"huge length", options(9, "z9hG4bK-h1", "TCP", "Content-Length: 2147483648")},
        // A header block without end.
        {"endless header",
         "OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\n" + std::string(3 * 1024 * 1024, 'A')},
        // Garbage between two messages.
        {"garbage", options(9, "z9hG4bK-g1", "TCP") + std::string(2000, '\x07') +
                        options(9, "z9hG4bK-g2", "TCP")},
    };
    const long before = residentKB();
    for (const Case& c : cases) {
        const int fd = loopback_test::connectRaw(port_, 3000);
        ASSERT_GE(fd, 0);
        loopback_test::sendAll(fd, c.text);
        // The stream ends (closed by the manager) or stays quiet; either way
        // another client is answered.
        const int other = loopback_test::connectRaw(port_, 5000);
        ASSERT_GE(other, 0);
        loopback_test::sendAll(other, options(9, "z9hG4bK-fine", "TCP"));
        char buffer[4096];
        const ssize_t got = recv(other, buffer, sizeof(buffer), 0);
        ASSERT_GT(got, 0) << c.name;
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)).rfind("SIP/2.0 200", 0), 0u)
            << c.name;
        close(other);
        close(fd);
    }
    // Nothing of the hostile streams is kept.
    EXPECT_LT(residentKB() - before, 64 * 1024);
}

}  // namespace
