#include "net/socket/ReaderHandlerUDP.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/ReaderHandlerUDPListener.h"
#include "net/socket/ReaderHandlerUDPWorker.h"
#include "net/socket/WriterDSocket.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

constexpr auto loopback = &loopback_test::address;
using loopback_test::boundUDP;
using loopback_test::localPort;

using namespace std::chrono_literals;

// Waits up to five seconds for the condition.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// Counts datagrams per socket index, taken from the payload "<index>".
class CountingListener : public ReaderHandlerUDPListener {
public:
    explicit CountingListener(int sockets) : counts_(sockets) {}
    void onDatagram(DSocketUDP* socket, const unsigned char* data, int length,
                    const DSocketAddr& sender) override {
        lastSocket = socket;
        lastSenderPort = sender.getPort();
        const int index =
            std::atoi(std::string(reinterpret_cast<const char*>(data), length).c_str());
        if (index >= 0 && index < static_cast<int>(counts_.size())) ++counts_[index];
        ++total;
    }
    void onReadError(DSocketUDP*, int readerError, int platformErrno) override {
        lastError = readerError;
        lastErrno = platformErrno;
        ++errors;
    }
    int count(int index) const { return counts_[index].load(); }

    std::atomic<int> total{0};
    std::atomic<int> errors{0};
    std::atomic<int> lastError{0};
    std::atomic<int> lastErrno{-1};
    std::atomic<DSocketUDP*> lastSocket{nullptr};
    std::atomic<int> lastSenderPort{0};

private:
    std::vector<std::atomic<int>> counts_;
};

// Sends "<index>" to a port from one sender socket.
class Sender {
public:
    Sender() : socket_(boundUDP()), writer_(socket_->getWriter()) {}
    ~Sender() {
        writer_->release();
        socket_->release();
    }
    bool send(int port, int index) {
        const std::string payload = std::to_string(index);
        return writer_->writeTo(payload.data(), static_cast<int>(payload.size()), loopback(port)) ==
               static_cast<int>(payload.size());
    }
    bool sendRaw(int port, const void* data, int length) {
        return writer_->writeTo(data, length, loopback(port)) == length;
    }
    int port() { return localPort(socket_); }

private:
    DSocketUDP* socket_;
    WriterDSocket* writer_;
};

// The handler's logger.
constexpr const char* kHandlerLog = "dedizezuvozav.ReaderHandlerUDP";

// Enough descriptors for a few thousand sockets, or the reason there are not.
bool ensureDescriptors(rlim_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= needed) return true;
    if (limit.rlim_max < needed) return false;
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(ReaderHandlerUDPThreads, DeliversEachSocketsDatagramsToItsListener) {
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    ASSERT_EQ(handler->getWorkerCount(), 1);
    CountingListener first(8);
    CountingListener second(8);
    DSocketUDP* a = boundUDP();
    DSocketUDP* b = boundUDP();
    ASSERT_TRUE(handler->addSocket(a, &first));
    ASSERT_TRUE(handler->addSocket(b, &second));
    EXPECT_FALSE(a->isBlocking());   // registered sockets never block
    EXPECT_EQ(a->getRefCount(), 2);  // the handler's own reference

    Sender sender;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(localPort(a), i));
    ASSERT_TRUE(sender.send(localPort(b), 7));
    ASSERT_TRUE(eventually([&] { return first.total == 5 && second.total == 1; }));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(first.count(i), 1);
    EXPECT_EQ(second.count(7), 1);
    EXPECT_EQ(first.lastSocket.load(), a);
    EXPECT_EQ(first.lastSenderPort.load(), sender.port());

    EXPECT_TRUE(handler->removeSocket(a));
    EXPECT_FALSE(handler->removeSocket(a));
    EXPECT_FALSE(handler->removeSocket(nullptr));
    EXPECT_EQ(a->getRefCount(), 1);
    // An unregistered socket is no longer read.
    ASSERT_TRUE(sender.send(localPort(a), 6));
    ASSERT_TRUE(sender.send(localPort(b), 6));
    ASSERT_TRUE(eventually([&] { return second.total == 2; }));
    EXPECT_EQ(first.total.load(), 5);

    handler->release();  // stops the workers and drops their references
    EXPECT_EQ(b->getRefCount(), 1);
    a->release();
    b->release();
}

// Records every delivery and read error in order: the length, the first
// byte and the sender's port of each datagram, -1 for each read error.
class OrderListener : public ReaderHandlerUDPListener {
public:
    struct Seen {
        int length;
        int first;
        int port;
        bool operator==(const Seen& other) const {
            return length == other.length && first == other.first && port == other.port;
        }
    };
    void onDatagram(DSocketUDP*, const unsigned char* data, int length,
                    const DSocketAddr& sender) override {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back({length, length > 0 ? data[length - 1] : -1, sender.getPort()});
    }
    void onReadError(DSocketUDP*, int readerError, int platformErrno) override {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back({readerError, platformErrno, -1});
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST(ReaderHandlerUDPThreads, WaitingDatagramsArriveWholeAndInOrder) {
    // Queued before the socket is watched, so that the worker finds more
    // than one turn's worth waiting: of every size up to the largest IPv4
    // datagram, from two senders, with an empty one among them.
    DSocketUDP* socket = boundUDP();
    Sender one;
    Sender two;
    const int sizes[] = {1, 172, 1500, 65507, 0, 9000, 3, 1200, 40000, 7, 16,  17,
                         2, 1,   300,  1,     5, 60,   1, 1472, 8,     4, 4000};
    std::vector<OrderListener::Seen> expected;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        Sender& from = i % 3 == 0 ? two : one;
        std::vector<unsigned char> payload(static_cast<size_t>(sizes[i]), 'a');
        if (!payload.empty()) payload.back() = static_cast<unsigned char>(i);
        ASSERT_TRUE(from.sendRaw(localPort(socket), payload.data(), sizes[i]));
        if (sizes[i] == 0) {
            expected.push_back({-900, 0, -1});  // an empty datagram is a read error
        } else {
            expected.push_back({sizes[i], static_cast<int>(i), from.port()});
        }
    }
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    OrderListener listener;
    ASSERT_TRUE(handler->addSocket(socket, &listener));
    ASSERT_TRUE(eventually([&] { return listener.seen().size() >= expected.size(); }));
    EXPECT_EQ(listener.seen(), expected);
    handler->release();
    socket->release();
}

TEST(ReaderHandlerUDPThreads, AddingASocketTwiceReplacesItsListener) {
    auto* handler = new ReaderHandlerUDP(2, loopback(0));
    CountingListener first(4);
    CountingListener second(4);
    DSocketUDP* socket = boundUDP();
    ASSERT_TRUE(handler->addSocket(socket, &first));
    ASSERT_TRUE(handler->addSocket(socket, &second));
    EXPECT_EQ(socket->getRefCount(), 2);
    EXPECT_EQ(handler->getSocketCount(), 1);

    Sender sender;
    ASSERT_TRUE(sender.send(localPort(socket), 1));
    ASSERT_TRUE(eventually([&] { return second.total == 1; }));
    EXPECT_EQ(first.total.load(), 0);
    EXPECT_EQ(handler->removeListener(&second), 1);
    EXPECT_EQ(socket->getRefCount(), 1);
    handler->release();
    socket->release();
}

TEST(ReaderHandlerUDPThreads, FirstWorkerGetsNoNewSocketsOnceOthersExist) {
    auto* handler = new ReaderHandlerUDP(3, loopback(0));
    ASSERT_EQ(handler->getWorkerCount(), 3);
    CountingListener listener(1);
    std::vector<DSocketUDP*> sockets;
    for (int i = 0; i < 9; ++i) {
        sockets.push_back(boundUDP());
        ASSERT_TRUE(handler->addSocket(sockets.back(), &listener));
    }
    EXPECT_EQ(handler->getWorker(0)->getSocketCount(), 0);
    EXPECT_EQ(handler->getWorker(1)->getSocketCount() + handler->getWorker(2)->getSocketCount(), 9);
    EXPECT_LE(
        std::abs(handler->getWorker(1)->getSocketCount() - handler->getWorker(2)->getSocketCount()),
        1);
    // Removing sockets of one worker makes balancing move some over, never to
    // the first worker.
    std::vector<DSocketUDP*> onSecond;
    for (DSocketUDP* socket : sockets) {
        if (handler->findWorker(socket) == handler->getWorker(1)) onSecond.push_back(socket);
    }
    for (DSocketUDP* socket : onSecond) EXPECT_TRUE(handler->removeSocket(socket));
    const int remaining = handler->getSocketCount();
    EXPECT_EQ(remaining, 9 - static_cast<int>(onSecond.size()));
    EXPECT_EQ(handler->getWorker(0)->getSocketCount(), 0);
    EXPECT_LE(
        std::abs(handler->getWorker(1)->getSocketCount() - handler->getWorker(2)->getSocketCount()),
        1);
    EXPECT_EQ(handler->removeListener(&listener), remaining);
    EXPECT_EQ(handler->getSocketCount(), 0);
    handler->release();
    for (DSocketUDP* socket : sockets) socket->release();
}

TEST(ReaderHandlerUDPThreads, ThousandsOfSocketsGrowTheWorkersAndAllAreRead) {
    constexpr int kSockets = 2100;
    if (!ensureDescriptors(kSockets + 512)) GTEST_SKIP() << "descriptor limit too low";
    LogCapture log(kHandlerLog, UniLogger::LEVEL_INFO);
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    CountingListener listener(kSockets);
    std::vector<DSocketUDP*> sockets;
    sockets.reserve(kSockets);
    for (int i = 0; i < kSockets; ++i) {
        sockets.push_back(boundUDP());
        ASSERT_TRUE(handler->addSocket(sockets.back(), &listener)) << i;
        if (i == ReaderHandlerUDPWorker::MAX_SOCKETS - 1) {
            // The 1023rd socket still fits the only worker.
            EXPECT_EQ(handler->getWorkerCount(), 1);
            EXPECT_EQ(log.count("FD_SETSIZE ("), 0);
        }
        if (i == ReaderHandlerUDPWorker::MAX_SOCKETS) {
            EXPECT_EQ(handler->getWorkerCount(), 2);
        }
    }
    EXPECT_EQ(log.count("FD_SETSIZE (1024) exceeded.Added a thread to the pool to "
                        "increase number of sockets handled."),
              handler->getWorkerCount() - 1);
    EXPECT_GE(handler->getWorkerCount(), 3);
    EXPECT_EQ(handler->getSocketCount(), kSockets);
    int highest = 0;
    for (DSocketUDP* socket : sockets) highest = std::max(highest, socket->getDescriptor());
    EXPECT_GE(highest, 1024);  // descriptors past the old select limit are served too
    for (int w = 0; w < handler->getWorkerCount(); ++w) {
        EXPECT_LE(handler->getWorker(w)->getSocketCount(), ReaderHandlerUDPWorker::MAX_SOCKETS);
    }

    Sender sender;
    for (int i = 0; i < kSockets; ++i) ASSERT_TRUE(sender.send(localPort(sockets[i]), i));
    ASSERT_TRUE(eventually([&] { return listener.total == kSockets; }))
        << listener.total.load() << " of " << kSockets;
    int missing = 0;
    for (int i = 0; i < kSockets; ++i) missing += listener.count(i) != 1;
    EXPECT_EQ(missing, 0);

    EXPECT_EQ(handler->removeListener(&listener), kSockets);
    EXPECT_EQ(handler->getSocketCount(), 0);
    handler->release();
    for (DSocketUDP* socket : sockets) {
        EXPECT_EQ(socket->getRefCount(), 1);
        socket->release();
    }
}

// Holds its first delivery until released.
class BlockingListener : public ReaderHandlerUDPListener {
public:
    void onDatagram(DSocketUDP*, const unsigned char*, int, const DSocketAddr&) override {
        entered = true;
        release_.get_future().wait();
        finished = true;
    }
    void letGo() { release_.set_value(); }
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};

private:
    std::promise<void> release_;
};

TEST(ReaderHandlerUDPThreads, RemovingASocketWaitsForItsRunningDelivery) {
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    BlockingListener listener;
    DSocketUDP* socket = boundUDP();
    ASSERT_TRUE(handler->addSocket(socket, &listener));
    Sender sender;
    ASSERT_TRUE(sender.send(localPort(socket), 1));
    ASSERT_TRUE(eventually([&] { return listener.entered.load(); }));

    std::atomic<bool> removed{false};
    std::atomic<bool> deliveryDoneAtReturn{false};
    std::thread remover([&] {
        handler->removeSocket(socket);
        deliveryDoneAtReturn = listener.finished.load();
        removed = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(removed.load());  // still inside the delivery
    listener.letGo();
    remover.join();
    EXPECT_TRUE(deliveryDoneAtReturn.load());
    EXPECT_EQ(socket->getRefCount(), 1);
    handler->release();
    socket->release();
}

// Removes its own socket from inside the delivery, on the worker thread.
class SelfRemovingListener : public ReaderHandlerUDPListener {
public:
    explicit SelfRemovingListener(ReaderHandlerUDP* handler) : handler_(handler) {}
    void onDatagram(DSocketUDP* socket, const unsigned char*, int, const DSocketAddr&) override {
        removed = handler_->removeSocket(socket);
        ++calls;
    }
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0};

private:
    ReaderHandlerUDP* handler_;
};

TEST(ReaderHandlerUDPThreads, ListenerMayRemoveItsSocketDuringDelivery) {
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    SelfRemovingListener listener(handler);
    DSocketUDP* socket = boundUDP();
    ASSERT_TRUE(handler->addSocket(socket, &listener));
    Sender sender;
    ASSERT_TRUE(sender.send(localPort(socket), 1));
    ASSERT_TRUE(eventually([&] { return listener.removed.load(); }));
    EXPECT_EQ(handler->getSocketCount(), 0);
    handler->release();
    EXPECT_EQ(socket->getRefCount(), 1);
    socket->release();
}

TEST(ReaderHandlerUDPThreads, EmptyDatagramIsAReadError) {
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    CountingListener listener(1);
    DSocketUDP* socket = boundUDP();
    ASSERT_TRUE(handler->addSocket(socket, &listener));
    Sender sender;
    ASSERT_TRUE(sender.sendRaw(localPort(socket), "", 0));
    ASSERT_TRUE(eventually([&] { return listener.errors == 1; }));
    EXPECT_EQ(listener.lastError.load(), -900);
    EXPECT_EQ(listener.lastErrno.load(), 0);
    // The socket is still served afterwards.
    ASSERT_TRUE(sender.send(localPort(socket), 0));
    ASSERT_TRUE(eventually([&] { return listener.total == 1; }));
    handler->release();
    socket->release();
}

TEST(ReaderHandlerUDPThreads, CustomControlAddressFallsBackToLoopback) {
    LogCapture log(kHandlerLog, UniLogger::LEVEL_INFO);
    DSocketAddr foreign;
    foreign.setFromIPString("192.0.2.1");  // documentation range: never ours
    auto* handler = new ReaderHandlerUDP(1, foreign);
    ASSERT_EQ(handler->getWorkerCount(), 1);
    EXPECT_EQ(log.count("Failed to bind control socket 192.0.2.1."), 1);
    EXPECT_EQ(log.count("The bind address 192.0.2.1 is customized. Restoring to the "
                        "default value 127.0.0.1:0 and re-try ..."),
              1);
    EXPECT_EQ(log.count("Control socket bound to 127.0.0.1. Starting thread."), 1);
    EXPECT_TRUE(handler->getWorker(0)->getControlBindAddress().isLoopback());
    EXPECT_NE(handler->getWorker(0)->toString().indexOf(", ctrlPort="), -1);

    CountingListener listener(2);
    DSocketUDP* socket = boundUDP();
    ASSERT_TRUE(handler->addSocket(socket, &listener));
    Sender sender;
    ASSERT_TRUE(sender.send(localPort(socket), 1));
    ASSERT_TRUE(eventually([&] { return listener.total == 1; }));
    handler->release();
    socket->release();
}

TEST(ReaderHandlerUDPThreads, HandlerWithoutWorkersAddsOneForASocket) {
    auto* handler = new ReaderHandlerUDP(0, loopback(0));
    EXPECT_EQ(handler->getWorkerCount(), 0);
    EXPECT_EQ(handler->leastLoadedWorker(), nullptr);
    EXPECT_EQ(handler->mostLoadedWorker(), nullptr);
    handler->balance();
    CountingListener listener(2);
    DSocketUDP* socket = boundUDP();
    EXPECT_FALSE(handler->addSocket(socket, nullptr));
    ASSERT_TRUE(handler->addSocket(socket, &listener));
    EXPECT_EQ(handler->getWorkerCount(), 1);
    Sender sender;
    ASSERT_TRUE(sender.send(localPort(socket), 1));
    ASSERT_TRUE(eventually([&] { return listener.total == 1; }));
    handler->release();
    socket->release();
}

TEST(ReaderHandlerUDPThreads, SocketsThatCannotBeWatchedAreRefused) {
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    CountingListener listener(1);
    DSocketUDP* closed = boundUDP();
    closed->close();
    EXPECT_FALSE(handler->addSocket(closed, &listener));
    EXPECT_EQ(closed->getRefCount(), 1);
    EXPECT_EQ(handler->getSocketCount(), 0);
    handler->release();
    closed->release();
}

TEST(ReaderHandlerUDPThreads, WorkerWithoutControlSocketPollsAndStops) {
    auto* worker = new ReaderHandlerUDPWorker(false);
    ASSERT_TRUE(worker->start());
    EXPECT_EQ(worker->toString().indexOf("ctrlPort"), -1);
    CountingListener listener(2);
    DSocketUDP* socket = boundUDP();
    socket->addRef();  // the entry's reference
    ASSERT_TRUE(worker->addSocket(socket, &listener));
    EXPECT_TRUE(worker->hasSocket(socket));
    EXPECT_EQ(worker->socketAt(0), socket);
    EXPECT_EQ(worker->socketAt(1), nullptr);
    EXPECT_EQ(worker->findSocketByListener(&listener), socket);
    Sender sender;
    ASSERT_TRUE(sender.send(localPort(socket), 1));
    ASSERT_TRUE(eventually([&] { return listener.total == 1; }));
    delete worker;  // stops within one poll interval, releases the entry
    EXPECT_EQ(socket->getRefCount(), 1);
    socket->release();
}

}  // namespace
