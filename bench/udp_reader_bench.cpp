// UDP reader throughput: datagrams per second that ReaderHandlerUDP delivers
// to its listeners from 1, 100 and 1,000 loopback sockets, against a plain
// epoll loop that reads the same sockets the same way (up to 16 datagrams per
// ready socket, until "would block") and only counts.
//
// The sender (the benchmark thread) keeps at most kWindow datagrams in flight,
// so no receive buffer overflows and both readers see the same offered load;
// datagrams lost anyway are reported as the "lost" counter. The machine may be
// busy with other work, so beside the rate each run reports the reader's own
// CPU time per datagram ("reader_ns"): the process's CPU time less the sending
// thread's, which only the reading thread adds to. The pairs run side by
// side (ours, then the plain loop, for each socket count), and the summary
// prints for each count the plain loop's CPU per datagram over ours: the
// reader's speed as a share of the plain loop's (goal: at least 0.9).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/ReaderHandlerUDP.h"
#include "net/socket/ReaderHandlerUDPListener.h"
#include "net/socket/WriterDSocket.h"

namespace {

constexpr int kPayloadSize = 172;  // one G.711 RTP packet of 20 ms
constexpr int kBatch = 20000;      // datagrams per benchmark iteration
constexpr int kWindow = 64;        // datagrams in flight at most
constexpr int kMaxPerTurn = 16;

// The reader's CPU per datagram by socket count, one figure a repetition,
// for the summary.
// Each figure with the datagrams it was taken over, so that the summary can
// leave out the short runs that size the iteration count.
struct Figure {
    double nanos;
    int64_t datagrams;
};
std::map<int, std::vector<Figure>> oursNanos;
std::map<int, std::vector<Figure>> plainNanos;
std::vector<Figure> oursQueuedNanos;
std::vector<Figure> plainQueuedNanos;

DSocketAddr loopback(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
        limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The receiving sockets and the sender that feeds them.
class Sockets {
public:
    explicit Sockets(int count) {
        raiseDescriptorLimit();
        for (int i = 0; i < count; ++i) {
            auto* socket = new DSocketUDP();
            socket->bind(loopback(0));
            socket->setBlocking(false);
            DSocketAddr local;
            socket->getLocalAddress(local);
            receivers_.push_back(socket);
            targets_.push_back(local);
        }
        sender_ = new DSocketUDP();
        sender_->bind(loopback(0));
        writer_ = sender_->getWriter();
    }
    ~Sockets() {
        writer_->release();
        sender_->release();
        for (DSocketUDP* socket : receivers_) socket->release();
    }
    const std::vector<DSocketUDP*>& receivers() const { return receivers_; }

    // Sends kBatch datagrams round-robin, never more than kWindow ahead of
    // the delivered count, then waits for the last ones. Datagrams that do not
    // arrive within 200 ms of no progress count as lost.
    void sendBatch(const std::atomic<int64_t>& delivered, int64_t& lost) {
        static const std::vector<char> payload(kPayloadSize, 'p');
        int64_t sent = delivered.load() + lost;
        const int64_t target = sent + kBatch;
        size_t next = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        int64_t lastSeen = delivered.load();
        while (true) {
            const int64_t done = delivered.load(std::memory_order_acquire) + lost;
            if (done != lastSeen) {
                lastSeen = done;
                lastProgress = std::chrono::steady_clock::now();
            }
            if (sent < target && sent - done < kWindow) {
                if (writer_->writeTo(payload.data(), kPayloadSize, targets_[next]) ==
                    kPayloadSize) {
                    ++sent;
                    next = next + 1 == targets_.size() ? 0 : next + 1;
                }
                continue;
            }
            if (done >= target) return;
            if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(200)) {
                lost += sent - done;
                lastProgress = std::chrono::steady_clock::now();
            }
            std::this_thread::yield();
        }
    }

    // Sends count datagrams to the first receiver back to back (it is not
    // being read: they wait in its queue).
    void queue(int count) {
        static const std::vector<char> payload(kPayloadSize, 'p');
        for (int i = 0; i < count; ++i) writer_->writeTo(payload.data(), kPayloadSize, targets_[0]);
    }

private:
    std::vector<DSocketUDP*> receivers_;
    std::vector<DSocketAddr> targets_;
    DSocketUDP* sender_;
    WriterDSocket* writer_;
};

int64_t cpuNanos(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Measures the CPU time that threads other than the caller spend meanwhile.
class ReaderCpu {
public:
    ReaderCpu()
        : process_(cpuNanos(CLOCK_PROCESS_CPUTIME_ID)), self_(cpuNanos(CLOCK_THREAD_CPUTIME_ID)) {}
    double nanosPer(int64_t items) const {
        const int64_t others = (cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - process_) -
                               (cpuNanos(CLOCK_THREAD_CPUTIME_ID) - self_);
        return items > 0 ? static_cast<double>(others) / static_cast<double>(items) : 0.0;
    }

private:
    int64_t process_;
    int64_t self_;
};

class CountingListener : public ReaderHandlerUDPListener {
public:
    void onDatagram(DSocketUDP*, const unsigned char*, int, const DSocketAddr&) override {
        delivered.fetch_add(1, std::memory_order_release);
    }
    std::atomic<int64_t> delivered{0};
};

void BM_ReaderHandlerUDP(benchmark::State& state) {
    Sockets sockets(static_cast<int>(state.range(0)));
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    CountingListener listener;
    for (DSocketUDP* socket : sockets.receivers()) handler->addSocket(socket, &listener);
    int64_t lost = 0;
    const ReaderCpu cpu;
    for (auto _ : state) sockets.sendBatch(listener.delivered, lost);
    const double nanos = cpu.nanosPer(listener.delivered.load());
    oursNanos[static_cast<int>(state.range(0))].push_back({nanos, listener.delivered.load()});
    state.counters["reader_ns"] = nanos;
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["workers"] = handler->getWorkerCount();
    handler->removeListener(&listener);
    handler->release();
}

// The same work in a fixed rhythm, free of the scheduling that decides how
// many datagrams a streaming wake-up finds: kQueued datagrams wait in one
// unwatched socket's queue, then the socket is watched and the reader drains
// it (16 a turn); the reader's CPU per datagram over many such batches. The
// plain loop's socket is watched and unwatched the same way, with the same
// wake-up of its thread.
constexpr int kQueued = 128;
constexpr int kQueuedBatches = 100;

// Waits until the delivered count reaches target (bounded: 2 s).
bool awaitDelivered(const std::atomic<int64_t>& delivered, int64_t target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (delivered.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

void BM_ReaderHandlerUDPQueued(benchmark::State& state) {
    Sockets sockets(1);
    DSocketUDP* socket = sockets.receivers()[0];
    auto* handler = new ReaderHandlerUDP(1, loopback(0));
    CountingListener listener;
    int64_t target = 0;
    const ReaderCpu cpu;
    for (auto _ : state) {
        for (int batch = 0; batch < kQueuedBatches; ++batch) {
            sockets.queue(kQueued);
            target += kQueued;
            handler->addSocket(socket, &listener);
            if (!awaitDelivered(listener.delivered, target)) {
                state.SkipWithError("datagrams were lost");
                break;
            }
            handler->removeSocket(socket);
        }
    }
    const double nanos = cpu.nanosPer(listener.delivered.load());
    oursQueuedNanos.push_back({nanos, listener.delivered.load()});
    state.counters["reader_ns"] = nanos;
    state.SetItemsProcessed(listener.delivered.load());
    handler->release();
}

// The reference: one thread, one epoll set, recvfrom until "would block".
class PlainEpollReader {
public:
    explicit PlainEpollReader(const std::vector<DSocketUDP*>& sockets)
        : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeRead_ = pipeFds[0];
            wakeWrite_ = pipeFds[1];
        }
        add(wakeRead_);
        for (DSocketUDP* socket : sockets) add(socket->getDescriptor());
        thread_ = std::thread([this] { loop(); });
        // The same scheduling the handler's workers ask for (the highest
        // round-robin priority), so that only the reading code differs.
        sched_param parameters{};
        parameters.sched_priority = sched_get_priority_max(SCHED_RR);
        pthread_setschedparam(thread_.native_handle(), SCHED_RR, &parameters);
    }
    ~PlainEpollReader() {
        stop_ = true;
        wake();
        thread_.join();
        ::close(wakeRead_);
        ::close(wakeWrite_);
        ::close(epoll_);
    }
    std::atomic<int64_t> delivered{0};

    // Watches the descriptor and wakes the thread, as the handler's
    // addSocket does; unwatch takes it out again and wakes the thread, as
    // removeSocket does.
    void watch(int fd) {
        add(fd);
        wake();
    }
    void unwatch(int fd) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        wake();
    }
    void wake() {
        const char byte = 0;
        [[maybe_unused]] const ssize_t woken = write(wakeWrite_, &byte, 1);
    }

private:
    void add(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    void loop() {
        std::vector<unsigned char> buffer(65536);
        epoll_event events[64];
        while (!stop_) {
            const int ready = epoll_wait(epoll_, events, 64, -1);
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wakeRead_) {
                    char bytes[64];
                    [[maybe_unused]] const ssize_t drained = read(wakeRead_, bytes, sizeof(bytes));
                    continue;
                }
                for (int n = 0; n < kMaxPerTurn; ++n) {
                    sockaddr_storage from;
                    socklen_t fromLength = sizeof(from);
                    const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
                    if (got < 0) break;
                    delivered.fetch_add(1, std::memory_order_release);
                }
            }
        }
    }

    int epoll_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The queued batches for the plain loop: its set starts without the socket.
void BM_PlainEpollQueued(benchmark::State& state) {
    Sockets sockets(1);
    const int fd = sockets.receivers()[0]->getDescriptor();
    PlainEpollReader reader({});
    int64_t target = 0;
    const ReaderCpu cpu;
    for (auto _ : state) {
        for (int batch = 0; batch < kQueuedBatches; ++batch) {
            sockets.queue(kQueued);
            target += kQueued;
            reader.watch(fd);
            if (!awaitDelivered(reader.delivered, target)) {
                state.SkipWithError("datagrams were lost");
                break;
            }
            reader.unwatch(fd);
        }
    }
    const double nanos = cpu.nanosPer(reader.delivered.load());
    plainQueuedNanos.push_back({nanos, reader.delivered.load()});
    state.counters["reader_ns"] = nanos;
    state.SetItemsProcessed(reader.delivered.load());
}

void BM_PlainEpoll(benchmark::State& state) {
    Sockets sockets(static_cast<int>(state.range(0)));
    PlainEpollReader reader(sockets.receivers());
    int64_t lost = 0;
    const ReaderCpu cpu;
    for (auto _ : state) sockets.sendBatch(reader.delivered, lost);
    const double nanos = cpu.nanosPer(reader.delivered.load());
    plainNanos[static_cast<int>(state.range(0))].push_back({nanos, reader.delivered.load()});
    state.counters["reader_ns"] = nanos;
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["lost"] = static_cast<double>(lost);
}

#define UDP_READER_PAIR(count)                                                                \
    BENCHMARK(BM_ReaderHandlerUDP)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_PlainEpoll)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond)
UDP_READER_PAIR(1);
UDP_READER_PAIR(100);
UDP_READER_PAIR(1000);
BENCHMARK(BM_ReaderHandlerUDPQueued)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEpollQueued)->UseRealTime()->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figures of the full runs (those over at least half the datagrams of
// the longest): with --benchmark_repetitions=N, N of them.
std::vector<double> fullRuns(const std::vector<Figure>& figures) {
    int64_t most = 0;
    for (const Figure& figure : figures) most = std::max(most, figure.datagrams);
    std::vector<double> kept;
    for (const Figure& figure : figures) {
        if (figure.datagrams * 2 >= most && figure.nanos > 0) kept.push_back(figure.nanos);
    }
    return kept;
}

// The plain loop's median CPU per datagram over ours, both from this process.
void printPair(const char* name, const std::vector<Figure>& oursFigures,
               const std::vector<Figure>& plainFigures) {
    const std::vector<double> ours = fullRuns(oursFigures);
    const std::vector<double> plain = fullRuns(plainFigures);
    if (ours.empty() || plain.empty()) return;
    const auto [oursLow, oursHigh] = std::minmax_element(ours.begin(), ours.end());
    const auto [plainLow, plainHigh] = std::minmax_element(plain.begin(), plain.end());
    std::printf(
        "%s: reader speed %.2f of the plain loop's (medians of %zu and %zu runs: %.0f ns "
        "[%.0f-%.0f] against %.0f ns [%.0f-%.0f] a datagram; goal >= 0.9)\n",
        name, median(plain) / median(ours), ours.size(), plain.size(), median(ours), *oursLow,
        *oursHigh, median(plain), *plainLow, *plainHigh);
}

void printSummary() {
    for (const auto& [count, ours] : oursNanos) {
        const auto plain = plainNanos.find(count);
        if (plain == plainNanos.end()) continue;
        const std::string name = std::to_string(count) + " socket(s), streaming";
        printPair(name.c_str(), ours, plain->second);
    }
    printPair("1 socket, 128 queued a batch", oursQueuedNanos, plainQueuedNanos);
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithSummary(argc, argv, {}, printSummary);
}
