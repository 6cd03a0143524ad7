// The RTP session's packet path and its processing threads:
// - BM_SessionPacketPath: packets per second one session pair can carry
//   (queue, transmit work, receive work, delivery) on one thread, plain and
//   with SRTP; the work is run by hand on a fake clock, so the pacing of two
//   packets per millisecond does not bound it.
// - BM_StreamCpu: the CPU time that a 1,000 packets/s stream costs on an
//   endpoint's processing threads, as percent of one core (each thread's own
//   CPU clock; the sending thread's share is reported apart).
// - BM_IdleEndpoint: wake-ups per second and CPU of an endpoint whose
//   sessions carry nothing (a call on hold): it must stay far below 1%.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpEndpoint.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionListener.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "rtp/tests/support/ConnectedPair.h"

namespace {

// The session's clock: the monotonic one until a fake time is set.
class PipeClock : public MillisecondClock {
public:
    uint32_t nowMs() const override {
        return fake_.load() ? now_.load() : MillisecondClock::monotonicNowMs();
    }
    void set(uint32_t now) {
        now_.store(now);
        fake_.store(true);
    }
    void advance(uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<bool> fake_{false};
    std::atomic<uint32_t> now_{0};
};

// Constructed before the session, which reads the clock from its constructor on.
struct PipeClockHolder {
    PipeClock clock;
};

// A session whose wire hands the bytes to a peer session.
class PipeSession : private PipeClockHolder, public RtpSession {
public:
    PipeSession(RtpEndpoint* endpoint, const char* logId)
        : RtpSession(endpoint, logId, 1, &clock) {}
    void setPeer(PipeSession* peer) { peer_.store(peer); }
    void useFakeClock(uint32_t now) { clock.set(now); }
    void advance(uint32_t ms) { clock.advance(ms); }
    int sendRtp(const unsigned char* data, int length) override {
        PipeSession* peer = peer_.load();
        if (!peer) return -11;
        peer->onRtpDatagram(data, length, peer->nowMs());
        return length;
    }
    int sendRtcp(const unsigned char* data, int length, int) override {
        PipeSession* peer = peer_.load();
        if (!peer) return -11;
        peer->onRtcpDatagram(data, length, peer->nowMs());
        return length;
    }

protected:
    ~PipeSession() override = default;
    void onClose() override {}

private:
    std::atomic<PipeSession*> peer_{nullptr};
};

class PipeEndpoint : public RtpEndpoint {
public:
    PipeEndpoint() : RtpEndpoint(1) {}

protected:
    ~PipeEndpoint() override = default;
    RtpSession* createSession(const char* logId) override { return new PipeSession(this, logId); }
    void releaseSession(RtpSession*) override {}
};

class CountingListener : public RtpSessionListener {
public:
    void onRtpPacket(RtpSession*, PacketRtp&, uint32_t) override { ++received; }
    void onRtcpPacket(RtpSession*, PacketRtcp&, uint32_t) override {}
    void onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) override {}
    void onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) override {}
    std::atomic<int> received{0};
};

std::vector<unsigned char> makePacket(uint16_t sn, int payload) {
    std::vector<unsigned char> bytes(static_cast<size_t>(12 + payload), 0x5A);
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.setPayloadType(96);
    rtp.setSequenceNumber(sn);
    rtp.setTimestamp(sn * 3000u);
    rtp.setSsrc(1);
    rtp.encode();
    return bytes;
}

void key(PipeSession* sender, PipeSession* receiver, unsigned char seed) {
    unsigned char bytes[30];
    for (int i = 0; i < 30; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
    SrtpContext out = nullptr;
    SrtpContext in = nullptr;
    SrtpProfileInfo info;
    SrtpProcessor::createSrtpContext(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, true, 0,
                                     bytes, 30, &out, &info);
    sender->setKeyEncrypt(out, &info, true);
    SrtpProcessor::createSrtpContext(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, false, 0,
                                     bytes, 30, &in, &info);
    receiver->setKeyDecrypt(in, &info, true);
}

void runAll(RtpSession* session) {
    const uint32_t now = session->nowMs();
    for (int kind :
         {RtpSession::WORK_TRANSMIT, RtpSession::WORK_RECEIVE, RtpSession::WORK_DELIVERY}) {
        if (session->claimWork(kind, now)) session->processWork(kind, now);
    }
}

void BM_SessionPacketPath(benchmark::State& state) {
    auto* a = new PipeSession(nullptr, "VIDEO");
    auto* b = new PipeSession(nullptr, "VIDEO");
    a->setPeer(b);
    b->setPeer(a);
    a->useFakeClock(1000);
    b->useFakeClock(1000);
    CountingListener listener;
    b->setListener(&listener);
    if (state.range(0) != 0) key(a, b, 7);
    uint16_t sn = 0;
    std::vector<unsigned char> bytes = makePacket(0, 1200);
    for (auto _ : state) {
        // Two packets per millisecond, as the pacing lets them leave.
        for (int i = 0; i < 2; ++i) {
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            rtp.setSequenceNumber(sn++);
            rtp.encode();
            a->sendRtpPacket(rtp);
        }
        a->advance(1);
        b->advance(1);
        runAll(a);
        runAll(b);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["delivered"] = listener.received.load();
    rtp_test::closeConnectedPair(a, b);
}
BENCHMARK(BM_SessionPacketPath)->Arg(0)->Arg(1)->ArgName("srtp");

// CPU seconds of the process's threads other than the calling one (the
// benchmark's), which are the endpoint's processing threads: each thread's
// own CPU clock (the kernel's per-thread clock id for a thread id of this
// process, as pthread_getcpuclockid builds it), summed over the threads
// alive at the start and the end of a measurement.
class EndpointThreadsCpu {
public:
    EndpointThreadsCpu() : self_(static_cast<pid_t>(syscall(SYS_gettid))) { start_ = sample(); }
    // CPU seconds used since construction by the threads other than the caller.
    double seconds() const {
        double total = 0.0;
        for (const auto& [tid, now] : sample()) {
            const auto before = start_.find(tid);
            total += now - (before == start_.end() ? 0.0 : before->second);
        }
        return total;
    }
    // CPU seconds of the calling thread (the sender) alone.
    static double callerSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }

private:
    static double clockSeconds(clockid_t clock) {
        timespec ts{};
        if (clock_gettime(clock, &ts) != 0) return 0.0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    std::map<pid_t, double> sample() const {
        std::map<pid_t, double> out;
        DIR* tasks = opendir("/proc/self/task");
        if (tasks == nullptr) return out;
        while (dirent* entry = readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid <= 0 || tid == self_) continue;
            // CPUCLOCK_PERTHREAD | CPUCLOCK_SCHED over the complemented id.
            const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
            out[tid] = clockSeconds(clock);
        }
        closedir(tasks);
        return out;
    }
    pid_t self_;
    std::map<pid_t, double> start_;
};

// Opens a connected pair on a fresh endpoint.
struct EndpointPair {
    EndpointPair() : endpoint(new PipeEndpoint()) {
        a = static_cast<PipeSession*>(endpoint->openSession("VIDEO"));
        b = static_cast<PipeSession*>(endpoint->openSession("VIDEO"));
        a->setPeer(b);
        b->setPeer(a);
        b->setListener(&listener);
        b->setInputClockRate(96, 90000);
    }
    ~EndpointPair() {
        rtp_test::closeConnectedPair(a, b);
        endpoint->release();
    }
    PipeEndpoint* endpoint;
    PipeSession* a;
    PipeSession* b;
    CountingListener listener;
};

void BM_StreamCpu(benchmark::State& state) {
    constexpr int kSeconds = 2;
    constexpr int kPacketsPerSecond = 1000;
    for (auto _ : state) {
        EndpointPair pair;
        if (state.range(0) != 0) key(pair.a, pair.b, 3);
        std::vector<unsigned char> bytes = makePacket(0, 1200);
        const EndpointThreadsCpu endpointCpu;
        const double callerBefore = EndpointThreadsCpu::callerSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSeconds * kPacketsPerSecond; ++i) {
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            rtp.setSequenceNumber(static_cast<uint16_t>(i));
            rtp.encode();
            pair.a->sendRtpPacket(rtp);
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * (i + 1)));
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = endpointCpu.seconds();
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / elapsed;
        // The sender's own share (building packets, queueing them) apart.
        state.counters["sender_cpu_percent"] =
            100.0 * (EndpointThreadsCpu::callerSeconds() - callerBefore) / elapsed;
        state.counters["delivered"] = pair.listener.received.load();
        state.counters["wakeups_per_s"] =
            static_cast<double>(pair.endpoint->getIdleWakeups()) / elapsed;
    }
}
BENCHMARK(BM_StreamCpu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("srtp")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_IdleEndpoint(benchmark::State& state) {
    constexpr int kSeconds = 3;
    for (auto _ : state) {
        EndpointPair pair;
        UniThread::sleepMs(200);
        const uint64_t wakeupsBefore = pair.endpoint->getIdleWakeups();
        const EndpointThreadsCpu endpointCpu;
        UniThread::sleepMs(kSeconds * 1000);
        const double cpu = endpointCpu.seconds();
        state.counters["wakeups_per_s"] =
            static_cast<double>(pair.endpoint->getIdleWakeups() - wakeupsBefore) / kSeconds;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / kSeconds;
    }
}
BENCHMARK(BM_IdleEndpoint)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
