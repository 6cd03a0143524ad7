// SrtpProcessor against bare libsrtp2 calls on the same packets: what the
// processor's checks, lock, counters and restore copy cost per packet.
// Pairs to compare: <Op>/Processor against <Op>/Raw.

#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"

#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kRtpSize = 1200;
constexpr int kRtcpSize = 100;
constexpr int kCapacity = 1500;
constexpr int kBatch = 4096;  // protected packets replayed to a fresh receiver

unsigned char* masterKey() {
    static unsigned char key[30];
    for (int i = 0; i < 30; ++i) key[i] = static_cast<unsigned char>(i * 7 + 3);
    return key;
}

srtp_t rawContext(bool outbound) {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = masterKey();
    srtp_t context = nullptr;
    if (srtp_create(&context, &policy) != srtp_err_status_ok) return nullptr;
    return context;
}

SrtpContext processorContext(bool outbound, SrtpProfileInfo* info) {
    SrtpContext context = nullptr;
    SrtpProcessor::createSrtpContext(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, outbound,
                                     0, masterKey(), 30, &context, info);
    return context;
}

// A plain RTP packet (12-byte header, patterned payload) or an RTCP RR-like one.
std::vector<unsigned char> plainPacket(bool rtcp) {
    std::vector<unsigned char> packet(kCapacity, 0);
    if (rtcp) {
        packet[0] = 0x81;
        packet[1] = 201;
        packet[3] = kRtcpSize / 4 - 1;
    } else {
        packet[0] = 0x80;
        packet[1] = 96;
    }
    packet[8] = 0x11;
    packet[9] = 0x22;
    packet[10] = 0x33;
    packet[11] = 0x44;
    for (int i = 12; i < kCapacity; ++i) packet[i] = static_cast<unsigned char>(i);
    return packet;
}

void setSequence(unsigned char* packet, uint16_t sequence) {
    packet[2] = static_cast<unsigned char>(sequence >> 8);
    packet[3] = static_cast<unsigned char>(sequence);
}

// ------------------------------------------------------------------ protect

// Times protect(packet, &length) on a fresh copy of the plain packet each
// time, an RTP one with the next sequence number; protect answers null, or
// why it failed.
template <typename Protect>
void timeProtect(benchmark::State& state, bool rtcp, Protect protect) {
    const std::vector<unsigned char> plain = plainPacket(rtcp);
    std::vector<unsigned char> work(kCapacity);
    const int size = rtcp ? kRtcpSize : kRtpSize;
    uint16_t sequence = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), plain.data(), static_cast<size_t>(size));
        if (!rtcp) setSequence(work.data(), sequence++);
        int length = size;
        const char* error = protect(work.data(), &length);
        if (error) state.SkipWithError(error);
        benchmark::DoNotOptimize(work.data());
    }
}

void protectRaw(benchmark::State& state, bool rtcp) {
    srtp_init();
    srtp_t context = rawContext(true);
    timeProtect(state, rtcp, [&](unsigned char* packet, int* length) -> const char* {
        const srtp_err_status_t status = rtcp ? srtp_protect_rtcp(context, packet, length)
                                              : srtp_protect(context, packet, length);
        return status == srtp_err_status_ok ? nullptr : "protect failed";
    });
    srtp_dealloc(context);
}

void protectProcessor(benchmark::State& state, bool rtcp) {
    RtpStats stats;
    SrtpProcessor processor(nullptr, &stats);
    SrtpProfileInfo info;
    processor.setEncryptContext(processorContext(true, &info), &info);
    timeProtect(state, rtcp, [&](unsigned char* packet, int* length) -> const char* {
        const int result = rtcp ? processor.protectRtcp(packet, length, kCapacity)
                                : processor.protectRtp(packet, length, kCapacity);
        return result == SrtpProcessor::CRYPTO_RES_OK ? nullptr : SrtpProcessor::resultName(result);
    });
}

// ------------------------------------------------------------------ unprotect

// kBatch protected packets of one stream, with their lengths.
struct ProtectedBatch {
    std::vector<unsigned char> bytes;
    std::vector<int> lengths;
    int stride = 0;
};

ProtectedBatch protectBatch(bool rtcp) {
    srtp_init();
    ProtectedBatch batch;
    batch.stride = kCapacity;
    batch.bytes.resize(static_cast<size_t>(kBatch) * kCapacity);
    batch.lengths.resize(kBatch);
    srtp_t sender = rawContext(true);
    const std::vector<unsigned char> plain = plainPacket(rtcp);
    const int size = rtcp ? kRtcpSize : kRtpSize;
    for (int i = 0; i < kBatch; ++i) {
        unsigned char* packet = batch.bytes.data() + static_cast<size_t>(i) * kCapacity;
        std::memcpy(packet, plain.data(), kCapacity);
        if (!rtcp) setSequence(packet, static_cast<uint16_t>(i));
        int length = size;
        if (rtcp) {
            srtp_protect_rtcp(sender, packet, &length);
        } else {
            srtp_protect(sender, packet, &length);
        }
        batch.lengths[static_cast<size_t>(i)] = length;
    }
    srtp_dealloc(sender);
    return batch;
}

// Times unprotect(packet, &length) (true on success) over the batch's packets
// in turn. When the receiver has seen them all, freshReceiver() starts a new
// one, outside the timing, so that the batch replays without being a replay.
template <typename FreshReceiver, typename Unprotect>
void timeUnprotect(benchmark::State& state, const ProtectedBatch& batch,
                   FreshReceiver freshReceiver, Unprotect unprotect) {
    std::vector<unsigned char> work(kCapacity);
    int next = 0;
    for (auto _ : state) {
        if (next == kBatch) {
            state.PauseTiming();
            freshReceiver();
            next = 0;
            state.ResumeTiming();
        }
        int length = batch.lengths[static_cast<size_t>(next)];
        std::memcpy(work.data(), batch.bytes.data() + static_cast<size_t>(next) * kCapacity,
                    static_cast<size_t>(length));
        ++next;
        if (!unprotect(work.data(), &length)) state.SkipWithError("unprotect failed");
        benchmark::DoNotOptimize(work.data());
    }
}

void unprotectRaw(benchmark::State& state, bool rtcp) {
    const ProtectedBatch batch = protectBatch(rtcp);
    srtp_t context = rawContext(false);
    timeUnprotect(
        state, batch,
        [&] {
            srtp_dealloc(context);
            context = rawContext(false);
        },
        [&](unsigned char* packet, int* length) {
            const srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp(context, packet, length)
                                                  : srtp_unprotect(context, packet, length);
            return status == srtp_err_status_ok;
        });
    srtp_dealloc(context);
}

void unprotectProcessor(benchmark::State& state, bool rtcp) {
    const ProtectedBatch batch = protectBatch(rtcp);
    RtpStats stats;
    SrtpProcessor processor(nullptr, &stats);
    SrtpProfileInfo info;
    processor.setDecryptContext(processorContext(false, &info), &info);
    timeUnprotect(
        state, batch, [&] { processor.setDecryptContext(processorContext(false, &info), &info); },
        [&](unsigned char* packet, int* length) {
            const int result = rtcp ? processor.unprotectRtcp(packet, length, kCapacity)
                                    : processor.unprotectRtp(packet, length, kCapacity);
            return result == SrtpProcessor::CRYPTO_RES_OK;
        });
}

BENCHMARK_CAPTURE(protectRaw, Rtp1200, false)->Name("ProtectRtp1200/Raw");
BENCHMARK_CAPTURE(protectProcessor, Rtp1200, false)->Name("ProtectRtp1200/Processor");
BENCHMARK_CAPTURE(unprotectRaw, Rtp1200, false)->Name("UnprotectRtp1200/Raw");
BENCHMARK_CAPTURE(unprotectProcessor, Rtp1200, false)->Name("UnprotectRtp1200/Processor");
BENCHMARK_CAPTURE(protectRaw, Rtcp100, true)->Name("ProtectRtcp100/Raw");
BENCHMARK_CAPTURE(protectProcessor, Rtcp100, true)->Name("ProtectRtcp100/Processor");
BENCHMARK_CAPTURE(unprotectRaw, Rtcp100, true)->Name("UnprotectRtcp100/Raw");
BENCHMARK_CAPTURE(unprotectProcessor, Rtcp100, true)->Name("UnprotectRtcp100/Processor");

}  // namespace
