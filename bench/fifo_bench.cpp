// Packet queue throughput: the locked FifoPacketsQ against the obvious
// alternative, a std::deque of byte vectors behind a std::mutex, both pushing
// and popping 1,500-byte packets (an Ethernet-sized RTP packet) in batches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "base/container/FifoPacketsQ.h"

namespace {

constexpr int kPacketSize = 1500;
constexpr int kBatch = 64;

// Reference: one allocation per packet, as a straightforward queue does it.
class DequePacketQueue {
public:
    bool push(const void* data, int size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.emplace_back(bytes, bytes + size);
        return true;
    }
    int pop(void* buffer, int size) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (packets_.empty()) return 0;
        const std::vector<uint8_t>& front = packets_.front();
        const int length = static_cast<int>(front.size());
        if (size < length) return -1;
        std::memcpy(buffer, front.data(), front.size());
        packets_.pop_front();
        return length;
    }

private:
    std::mutex mutex_;
    std::deque<std::vector<uint8_t>> packets_;
};

template <typename Queue>
void pushPopBatches(benchmark::State& state, Queue& queue) {
    std::vector<uint8_t> packet(kPacketSize, 0x5A);
    std::vector<uint8_t> out(kPacketSize);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            packet[0] = static_cast<uint8_t>(i);
            if (!queue.push(packet.data(), kPacketSize)) state.SkipWithError("push refused");
        }
        for (int i = 0; i < kBatch; ++i) {
            if (queue.pop(out.data(), kPacketSize) != kPacketSize)
                state.SkipWithError("pop failed");
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kPacketSize);
}

void BM_FifoPacketsQ_Locked(benchmark::State& state) {
    FifoPacketsQ queue(0, 2 * kBatch * (kPacketSize + FifoPacketsQ::LENGTH_PREFIX_SIZE), true);
    pushPopBatches(state, queue);
}
BENCHMARK(BM_FifoPacketsQ_Locked);

void BM_FifoPacketsQ_Unlocked(benchmark::State& state) {
    FifoPacketsQ queue(0, 2 * kBatch * (kPacketSize + FifoPacketsQ::LENGTH_PREFIX_SIZE), false);
    pushPopBatches(state, queue);
}
BENCHMARK(BM_FifoPacketsQ_Unlocked);

void BM_DequeVectorMutex(benchmark::State& state) {
    DequePacketQueue queue;
    pushPopBatches(state, queue);
}
BENCHMARK(BM_DequeVectorMutex);

}  // namespace
