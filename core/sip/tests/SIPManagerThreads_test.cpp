// A SIP manager with UDP, TCP and TLS sockets answering OPTIONS from several
// clients at once: the monitor thread, the accept threads, the endpoint
// thread and the purge executor all run together (run under ThreadSanitizer
// by scripts/tsan.sh).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SIPManagerFakes.h"
#include "net/socket/DSocketTCPClient.h"
#include "sip/transport/SIPRFC2616Connection.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::ManagerFixture;

std::string optionsText(const char* transport, int viaPort, const std::string& branch) {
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
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

// One UDP client: sends count OPTIONS one after the other; the 200s it got.
int udpClient(int port, int id, int count) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    int ok = 0;
    char buffer[8192];
    for (int i = 0; i < count; ++i) {
        const std::string text =
            optionsText("UDP", ntohs(local.sin_port),
                        "z9hG4bK-u" + std::to_string(id) + "-" + std::to_string(i));
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got > 11 && std::string(buffer, 11) == "SIP/2.0 200") ++ok;
    }
    close(fd);
    return ok;
}

// One TCP client on one connection: count OPTIONS, each answered before the next.
int tcpClient(int port, int id, int count) {
    const int fd = loopback_test::connectRaw(port, 5000);
    if (fd < 0) return 0;
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        loopback_test::sendAll(
            fd, optionsText("TCP", 9, "z9hG4bK-t" + std::to_string(id) + "-" + std::to_string(i)));
        std::string answer;
        char buffer[4096];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<size_t>(got));
        }
        if (answer.rfind("SIP/2.0 200", 0) == 0) ++ok;
    }
    close(fd);
    return ok;
}

// TLS: openssl s_client writes the requests and prints what comes back.
int tlsClient(int port, int id, int count) {
    std::string script;
    for (int i = 0; i < count; ++i) {
        std::string text =
            optionsText("TLS", 9, "z9hG4bK-s" + std::to_string(id) + "-" + std::to_string(i));
        std::string escaped;
        for (char c : text) {
            if (c == '\r') {
                escaped += "\\r";
            } else if (c == '\n') {
                escaped += "\\n";
            } else {
                escaped += c;
            }
        }
        script += "printf '" + escaped + "'; sleep 0.05; ";
    }
    const std::string output = loopback_test::runCommand(
        "(" + script + "sleep 1) | timeout 4 openssl s_client -quiet -connect 127.0.0.1:" +
        std::to_string(port) + " 2>/dev/null");
    int ok = 0;
    for (size_t at = output.find("SIP/2.0 200"); at != std::string::npos;
         at = output.find("SIP/2.0 200", at + 1)) {
        ++ok;
    }
    return ok;
}

TEST(SIPManagerThreads, ConcurrentOptionsOverUdpTcpAndTls) {
    const int port = sip_manager_test::freeSignalingPort();
    ASSERT_NE(port, 0);
    ManagerFixture fixture(true, true, true, port);
    ASSERT_EQ(fixture.start(), 0);
    ASSERT_TRUE(loopback_test::waitListening(port, 5000));
    ASSERT_TRUE(loopback_test::waitListening(port + 1, 5000));

    constexpr int kCount = 20;
    std::atomic<int> udpOk{0};
    std::atomic<int> tcpOk{0};
    std::atomic<int> tlsOk{0};
    std::vector<std::thread> clients;
    for (int id = 0; id < 3; ++id) {
        clients.emplace_back([&, id] { udpOk += udpClient(port, id, kCount); });
        clients.emplace_back([&, id] { tcpOk += tcpClient(port, id, kCount); });
    }
    for (int id = 0; id < 2; ++id) {
        clients.emplace_back([&, id] { tlsOk += tlsClient(port + 1, id, 5); });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(udpOk.load(), 3 * kCount);
    EXPECT_EQ(tcpOk.load(), 3 * kCount);
    EXPECT_EQ(tlsOk.load(), 2 * 5);
    // The stream connections of the clients that left are removed.
    EXPECT_TRUE(
        test_wait::waitFor([&] { return fixture.manager->getConnectionCount() == 0; }, 10000));
}

// The monitor reads every connection the manager lists, and answers a
// request on the connection it finds by the request's connection id. A
// connection must be found by its id from the moment it is listed: a first
// request read in between went unanswered (an accept thread preempted under
// load between the two). A watcher looks each newly listed connection up.
TEST(SIPManagerThreads, AListedConnectionIsAlreadyFoundByItsId) {
    ManagerFixture fixture;
    constexpr int kConnections = 2000;
    std::vector<std::atomic<int>> ids(kConnections);
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    std::atomic<int> missing{0};
    std::thread watcher([&] {
        while (!done.load()) {
            const int listed = fixture.manager->getConnectionCount();
            if (listed == 0) continue;
            UniRef<SIPRFC2616Connection> found = UniRef<SIPRFC2616Connection>::adopt(
                fixture.manager->getConnection(ids[static_cast<size_t>(listed - 1)].load()));
            ++lookups;
            if (!found) ++missing;
        }
    });
    for (int i = 0; i < kConnections; ++i) {
        UniRef<DSocketTCPClient> socket = UniRef<DSocketTCPClient>::adopt(new DSocketTCPClient());
        UniRef<SIPRFC2616Connection> connection = UniRef<SIPRFC2616Connection>::adopt(
            new SIPRFC2616Connection(fixture.manager, socket.get()));
        ids[static_cast<size_t>(i)].store(connection->getId());
        fixture.manager->onConnected(connection.get());
    }
    done.store(true);
    watcher.join();
    EXPECT_GT(lookups.load(), kConnections / 10);
    EXPECT_EQ(missing.load(), 0) << "of " << lookups.load() << " lookups";
}

}  // namespace
