#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time/UniClock.h"
#include "net/socket/DSocketSecurityContext.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/DSocketTCPServer.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/QoSFilter.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocketUDP.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

constexpr auto loopback = &loopback_test::address;
using loopback_test::boundUDP;
using loopback_test::localPort;

std::string text(const UniStr& s) {
    return std::string(s.c_str());
}

// A listening server on 127.0.0.1 with a system-chosen port.
struct Listening {
    DSocketTCPServer* server = new DSocketTCPServer(-1);
    int port = 0;
    Listening() {
        server->setReuseAddress(true);
        EXPECT_TRUE(server->bind(loopback(0)));
        port = localPort(server);
    }
    ~Listening() { server->release(); }
};

// Keeps every accepted connection and echoes nothing by itself.
class KeepingListener : public DSocketConnectionListener {
public:
    ~KeepingListener() override {
        for (DSocketTCPClient* client : clients_) client->release();
    }
    void onConnectionAccepted(DSocketTCPServer* /*server*/, DSocketTCPClient* client) override {
        client->addRef();
        std::lock_guard<std::mutex> guard(mutex_);
        clients_.push_back(client);
    }
    void onListenStarted(DSocketTCPServer*) override { ++started; }
    void onListenStopped(DSocketTCPServer*) override { ++stopped; }
    DSocketTCPClient* waitForClient(size_t index) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (clients_.size() > index) return clients_[index];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};

private:
    std::mutex mutex_;
    std::vector<DSocketTCPClient*> clients_;
};

// Reads exactly n bytes (stream data may arrive in pieces).
std::string readExactly(ReaderDSocket* reader, int n) {
    std::string data;
    char buffer[256];
    while (static_cast<int>(data.size()) < n) {
        const int got = reader->readBytes(buffer, std::min<int>(sizeof(buffer), n - data.size()));
        if (got <= 0) break;
        data.append(buffer, got);
    }
    return data;
}

TEST(DSocketUDP, FreshSocketState) {
    auto* socket = new DSocketUDP();
    EXPECT_GE(socket->getDescriptor(), 0);
    EXPECT_EQ(socket->getKind(), DSocket::KIND_UDP);
    EXPECT_EQ(text(socket->toString()), "local[null], remote[null]");
    EXPECT_FALSE(socket->isConnected());
    EXPECT_TRUE(socket->isBlocking());
    EXPECT_TRUE(socket->setBlocking(false));
    EXPECT_FALSE(socket->isBlocking());
    EXPECT_TRUE(socket->setReceiveBufferSize(65536));
    EXPECT_GE(socket->getReceiveBufferSize(), 65536);
    EXPECT_GT(socket->getSendBufferSize(), 0);
    EXPECT_TRUE(socket->setLowDelayTOS());
    EXPECT_TRUE(socket->setTTL(16));
    EXPECT_EQ(socket->getLastError(), 0);
    socket->release();
}

TEST(DSocketUDP, LoopbackEchoWithAddresses) {
    DSocketUDP* server = boundUDP();
    DSocketUDP* client = boundUDP();
    const int serverPort = localPort(server);

    WriterDSocket* clientWriter = client->getWriter();
    ASSERT_NE(clientWriter, nullptr);
    EXPECT_EQ(clientWriter->writeTo("ping", 4, loopback(serverPort)), 4);

    ReaderDSocket* serverReader = server->getReader();
    ASSERT_NE(serverReader, nullptr);
    serverReader->setTimeout(2000);
    char buffer[64];
    DSocketAddr from;
    DSocketAddr to;
    ASSERT_EQ(serverReader->readFrom(buffer, sizeof(buffer), &from, &to), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from.getPort(), localPort(client));
    EXPECT_EQ(to.getPort(), serverPort);

    // Echo back through the UDP writer's host-text form.
    auto* serverWriter = static_cast<WriterDSocketUDP*>(server->getWriter());
    EXPECT_EQ(serverWriter->sendTo("pong!", 5, "127.0.0.1", from.getPort()), 5);
    ReaderDSocket* clientReader = client->getReader();
    clientReader->setTimeout(2000);
    EXPECT_EQ(clientReader->readBytes(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "pong!");

    // The same reader object is shared by every caller.
    ReaderDSocket* again = server->getReader();
    EXPECT_EQ(again, serverReader);
    again->release();

    for (ReferencedObject* o : std::initializer_list<ReferencedObject*>{
             clientWriter, serverReader, serverWriter, clientReader, server, client}) {
        o->release();
    }
}

TEST(DSocketUDP, WriterErrors) {
    DSocketUDP* socket = boundUDP();
    auto* writer = static_cast<WriterDSocketUDP*>(socket->getWriter());
    EXPECT_EQ(writer->sendTo("x", 1, "no-such-host.invalid", 9), -11);
    // Without an address the datagram needs a connection: none here.
    EXPECT_EQ(writer->writeBytes("x", 1), -1);
    writer->setRetryPolicy(5, 2);
    EXPECT_EQ(writer->getRetryCount(), 5);
    EXPECT_EQ(writer->getRetryPauseMs(), 2);
    writer->setRetryPolicy(-1, -1);
    EXPECT_EQ(writer->getRetryCount(), 0);
    writer->release();
    socket->release();
}

TEST(ReaderDSocket, TimeoutsAndNonBlocking) {
    DSocketUDP* socket = boundUDP();
    ReaderDSocket* reader = socket->getReader();
    char buffer[8];
    reader->setTimeout(20);
    EXPECT_EQ(reader->getTimeout(), 20u);
    const int64_t start = UniClock::getMicroseconds();
    EXPECT_EQ(reader->readBytes(buffer, sizeof(buffer)), -12);
    EXPECT_GE(UniClock::getMicroseconds() - start, 15000);
    EXPECT_EQ(reader->getLastError(), -12);
    EXPECT_EQ(reader->waitReadable(), -12);

    reader->setTimeout(0);
    socket->setBlocking(false);
    EXPECT_EQ(reader->readBytes(buffer, sizeof(buffer)), -10);
    EXPECT_EQ(errno, EAGAIN);

    // An empty datagram reads as end of file.
    WriterDSocket* writer = socket->getWriter();
    EXPECT_EQ(writer->writeTo("", 0, loopback(localPort(socket))), 0);
    EXPECT_EQ(socket->waitReadable(2000), 0);
    EXPECT_EQ(reader->readBytes(buffer, sizeof(buffer)), -900);

    socket->close();
    EXPECT_EQ(socket->waitReadable(0), -10);
    EXPECT_EQ(reader->readBytes(buffer, sizeof(buffer)), -10);
    writer->release();
    reader->release();
    socket->release();
}

TEST(QoSFilter, IsInert) {
    auto* filter = new QoSFilter(42);
    EXPECT_FALSE(filter->enable());
    EXPECT_TRUE(filter->isEnabled());
    EXPECT_FALSE(filter->hasHandle());
    EXPECT_EQ(filter->configure(17, 255), 0);
    EXPECT_TRUE(filter->disable());
    EXPECT_FALSE(filter->isEnabled());
    EXPECT_EQ(filter->getFlow(), 42u);
    EXPECT_EQ(QoSFilter::getQoSManager(), nullptr);
    filter->release();
}

TEST(DSocketIP, BindInRangeCandidateOrder) {
    // 5000..5003, step 1, seed 2: 5002, 5003, 5000, 5001.
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) order.push_back(bindInRangeCandidate(5000, 5003, 2, i));
    EXPECT_EQ(order, (std::vector<int>{5002, 5003, 5000, 5001}));
    // An odd count loses its last port: 5000..5004 has four candidates.
    EXPECT_EQ(bindInRangeCandidate(5000, 5004, 3, 2), 5001);
    EXPECT_EQ(bindInRangeCandidate(5000, 5000, 0, 0), -1);
    EXPECT_EQ(bindInRangeCandidate(5000, 4000, 0, 0), -1);
    // Huge seeds wrap instead of overflowing.
    EXPECT_EQ(bindInRangeCandidate(5000, 5003, 2147483647, 2147483646), 5001);
    EXPECT_EQ(bindInRangeCandidate(5000, 5003, -1, 0), 5003);
}

TEST(DSocketIP, BindInRangeSkipsBusyPortsAndFailsWhenFull) {
    // Occupy one port, then ask for the range made of it and its neighbour.
    DSocketUDP* holder = boundUDP();
    const int busy = localPort(holder);
    const int low = busy - (busy & 1);  // the even port of its pair
    DSocketUDP* other = nullptr;
    if (busy == low) {
        other = new DSocketUDP();
        if (!other->bind(loopback(low + 1))) GTEST_SKIP() << "neighbour port in use";
    } else {
        other = new DSocketUDP();
        if (!other->bind(loopback(low))) GTEST_SKIP() << "neighbour port in use";
    }
    // Both ports of the range are taken now: nothing can be bound.
    auto* socket = new DSocketUDP();
    EXPECT_FALSE(socket->bindInRange(loopback(0), low, low + 1, 1, 0));
    EXPECT_EQ(socket->getLastError(), -4);
    EXPECT_FALSE(socket->isBound());
    EXPECT_EQ(socket->getBoundAddress().getPort(), low + 1);  // the last one tried

    // Free one port: the range now binds to it, whichever the seed.
    const int freed = localPort(other);
    other->release();
    auto* next = new DSocketUDP();
    EXPECT_TRUE(next->bindInRange(loopback(0), low, low + 1, 1, freed == low ? 1 : 0));
    EXPECT_EQ(localPort(next), freed);
    EXPECT_TRUE(next->isBound());

    EXPECT_FALSE(socket->bindInRange(loopback(0), 5000, 5000, 1, 0));  // empty range
    next->release();
    socket->release();
    holder->release();
}

TEST(DSocketTCPClient, ConnectErrors) {
    // A port nobody listens on: bound to a socket that never listens.
    auto* silent = new DSocketTCPClient();
    ASSERT_TRUE(silent->bind(loopback(0)));
    const int deadPort = localPort(silent);

    auto* client = new DSocketTCPClient();
    EXPECT_FALSE(client->canWrite());
    EXPECT_FALSE(client->canRead());
    EXPECT_EQ(client->getWriter(), nullptr);
    EXPECT_EQ(client->getLastError(), -8);
    EXPECT_EQ(client->getReader(), nullptr);

    EXPECT_FALSE(client->connect("127.0.0.1", deadPort, 2000));
    EXPECT_EQ(client->getLastError(), -5);
    EXPECT_TRUE(client->isBlocking());  // restored after the timed connect
    EXPECT_TRUE(client->disconnect());  // not connected: true
    client->release();

    auto* unresolvable = new DSocketTCPClient();
    EXPECT_FALSE(unresolvable->connect("no-such-host.invalid", 80, 500));
    EXPECT_EQ(unresolvable->getLastError(), -5);
    unresolvable->release();
    silent->release();
}

TEST(DSocketTCPClient, EchoDisconnectAndReconnectRules) {
    KeepingListener listener;  // outlives the server, which reports its stop
    Listening listening;
    ASSERT_TRUE(listening.server->startListening(&listener, 8, false));
    EXPECT_EQ(listener.started.load(), 1);

    auto* client = new DSocketTCPClient();
    ASSERT_TRUE(client->connect("127.0.0.1", listening.port, 2000));
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(client->canWrite());
    EXPECT_EQ(client->getConnectedAddress().getPort(), listening.port);
    EXPECT_FALSE(client->connect("127.0.0.1", listening.port, 2000));
    EXPECT_EQ(client->getLastError(), -7);

    ASSERT_TRUE(listening.server->acceptOne(2000));
    DSocketTCPClient* accepted = listener.waitForClient(0);
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(accepted->isConnected());
    EXPECT_EQ(accepted->getRemoteAddress().getPort(), localPort(client));
    EXPECT_EQ(accepted->getBoundAddress().getPort(), listening.port);

    WriterDSocket* writer = client->getWriter();
    ReaderDSocket* serverReader = accepted->getReader();
    serverReader->setTimeout(2000);
    EXPECT_EQ(writer->writeBytes("hello", 5), 5);
    EXPECT_EQ(readExactly(serverReader, 5), "hello");
    WriterDSocket* serverWriter = accepted->getWriter();
    ReaderDSocket* clientReader = client->getReader();
    clientReader->setTimeout(2000);
    EXPECT_EQ(serverWriter->writeBytes("world!", 6), 6);
    EXPECT_EQ(readExactly(clientReader, 6), "world!");

    // Half close: the peer sees the end of the stream, the way back stays open.
    EXPECT_TRUE(client->shutdownWrite());
    EXPECT_FALSE(client->canWrite());
    EXPECT_TRUE(client->canRead());
    char buffer[8];
    EXPECT_EQ(serverReader->readBytes(buffer, sizeof(buffer)), -900);
    EXPECT_EQ(serverWriter->writeBytes("late", 4), 4);
    EXPECT_EQ(readExactly(clientReader, 4), "late");
    EXPECT_EQ(writer->writeBytes("x", 1), -8);

    EXPECT_TRUE(client->disconnect());
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->getDescriptor(), -1);
    WriterDSocket* kept = client->getWriter();  // created while connected: still given
    EXPECT_EQ(kept, writer);
    kept->release();
    EXPECT_FALSE(client->connect("127.0.0.1", listening.port, 2000));
    EXPECT_EQ(client->getLastError(), -5);
    ASSERT_TRUE(client->open());
    EXPECT_TRUE(client->connect("127.0.0.1", listening.port, 0));

    for (ReferencedObject* o : std::initializer_list<ReferencedObject*>{
             writer, serverReader, serverWriter, clientReader, client}) {
        o->release();
    }
    listening.server->close();
    EXPECT_EQ(listener.stopped.load(), 1);
}

// A context that records the calls and transforms the bytes, standing in for
// the TLS connection context.
class FakeSecurity : public DSocketSecurityContext {
public:
    explicit FakeSecurity(bool accept) : accept_(accept) {}
    bool authenticate(DSocket*) override {
        ++handshakes;
        return accept_;
    }
    int read(DSocket* socket, void* buffer, int size) override {
        const int got = static_cast<int>(recv(socket->getDescriptor(), buffer, size, 0));
        for (int i = 0; i < got; ++i) static_cast<char*>(buffer)[i] ^= 0x20;
        return got;
    }
    int write(DSocket* socket, const void* data, int length) override {
        std::string flipped(static_cast<const char*>(data), length);
        for (char& c : flipped) c ^= 0x20;
        return static_cast<int>(
            send(socket->getDescriptor(), flipped.data(), length, MSG_NOSIGNAL));
    }
    std::atomic<int> handshakes{0};

private:
    bool accept_;
};

TEST(DSocketTCPClient, SecurityContextCarriesTheStreams) {
    KeepingListener listener;  // outlives the server, which reports its stop
    Listening listening;
    ASSERT_TRUE(listening.server->startListening(&listener, 8, false));

    auto* refusing = new FakeSecurity(false);
    auto* failing = new DSocketTCPClient();
    failing->setTLSContext(refusing);
    EXPECT_EQ(refusing->getRefCount(), 2);
    EXPECT_FALSE(failing->connect("127.0.0.1", listening.port, 2000));
    EXPECT_EQ(failing->getLastError(), -15);
    // An unauthenticated connection must not look like one that can be reused.
    EXPECT_FALSE(failing->isConnected());
    failing->release();
    EXPECT_EQ(refusing->getRefCount(), 1);  // released with the socket
    refusing->release();

    auto* context = new FakeSecurity(true);
    auto* client = new DSocketTCPClient();
    client->setTLSContext(context);
    EXPECT_TRUE(client->hasTLSContext());
    ASSERT_TRUE(client->connect("127.0.0.1", listening.port, 2000));
    EXPECT_EQ(context->handshakes.load(), 1);
    ASSERT_TRUE(listening.server->acceptOne(2000));
    ASSERT_TRUE(listening.server->acceptOne(2000));
    DSocketTCPClient* accepted = listener.waitForClient(1);
    ASSERT_NE(accepted, nullptr);

    WriterDSocket* writer = client->getWriter();
    EXPECT_EQ(writer->writeBytes("abc", 3), 3);
    ReaderDSocket* plain = accepted->getReader();
    plain->setTimeout(2000);
    EXPECT_EQ(readExactly(plain, 3), "ABC");  // what went over the wire
    WriterDSocket* plainWriter = accepted->getWriter();
    EXPECT_EQ(plainWriter->writeBytes("XYZ", 3), 3);
    ReaderDSocket* reader = client->getReader();
    EXPECT_EQ(readExactly(reader, 3), "xyz");  // decoded by the context

    DSocketSecurityContext* held = client->getTLSContext();
    EXPECT_EQ(held, context);
    held->release();
    client->setTLSContext(nullptr);
    EXPECT_EQ(client->getTLSContext(), nullptr);
    EXPECT_EQ(context->getRefCount(), 1);

    for (ReferencedObject* o : std::initializer_list<ReferencedObject*>{writer, plain, plainWriter,
                                                                        reader, client, context}) {
        o->release();
    }
}

TEST(DSocketTCPServer, ListenRulesAndAcceptTimeout) {
    KeepingListener listener;  // outlives the server, which reports its stop
    Listening listening;
    EXPECT_FALSE(listening.server->startListening(nullptr, 4, false));
    ASSERT_TRUE(listening.server->startListening(&listener, 4, false));
    EXPECT_FALSE(listening.server->startListening(&listener, 4, false));
    EXPECT_EQ(listening.server->getLastError(), -13);

    const int64_t start = UniClock::getMicroseconds();
    EXPECT_FALSE(listening.server->acceptOne(50));
    const int64_t waitedUs = UniClock::getMicroseconds() - start;
    EXPECT_GE(waitedUs, 40000);
    EXPECT_FALSE(listening.server->canRead());
    EXPECT_EQ(listening.server->getReader(), nullptr);

    // listen on a descriptor that cannot listen: ERROR_LISTEN.
    auto* closed = new DSocketTCPServer(-1);
    closed->DSocket::close();
    KeepingListener other;
    EXPECT_FALSE(closed->startListening(&other, 4, false));
    EXPECT_EQ(closed->getLastError(), -14);
    closed->release();
}

TEST(DSocketTCPServerThreads, AcceptThreadServesEchoClients) {
    class EchoListener : public DSocketConnectionListener {
    public:
        void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
            // Echo one message on the accepting thread, then let the client go.
            ReaderDSocket* reader = client->getReader();
            WriterDSocket* writer = client->getWriter();
            reader->setTimeout(2000);
            char buffer[64];
            const int got = reader->readBytes(buffer, sizeof(buffer));
            if (got > 0) writer->writeBytes(buffer, got);
            reader->release();
            writer->release();
            ++served;
        }
        void onListenStopped(DSocketTCPServer*) override { ++stopped; }
        std::atomic<int> served{0};
        std::atomic<int> stopped{0};
    } listener;

    auto* server = new DSocketTCPServer(-1);
    ASSERT_TRUE(server->bind(loopback(0)));
    const int port = localPort(server);
    ASSERT_TRUE(server->startListening(&listener, 16, true));

    std::vector<std::thread> clients;
    std::atomic<int> echoed{0};
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([port, c, &echoed] {
            auto* client = new DSocketTCPClient();
            if (client->connect("127.0.0.1", port, 2000)) {
                const std::string message = "message " + std::to_string(c);
                WriterDSocket* writer = client->getWriter();
                ReaderDSocket* reader = client->getReader();
                reader->setTimeout(3000);
                writer->writeBytes(message.data(), static_cast<int>(message.size()));
                if (readExactly(reader, static_cast<int>(message.size())) == message) ++echoed;
                writer->release();
                reader->release();
            }
            client->release();
        });
    }
    for (auto& thread : clients) thread.join();
    EXPECT_EQ(echoed.load(), 4);
    // The accepting thread counts a client after its echo has left.
    EXPECT_TRUE(test_wait::waitFor([&] { return listener.served.load() == 4; }));

    // Releasing the server stops its thread, closes and tells the listener.
    server->release();
    EXPECT_EQ(listener.stopped.load(), 1);
}

}  // namespace
