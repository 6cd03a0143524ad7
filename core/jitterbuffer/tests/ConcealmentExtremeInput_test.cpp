// Every signal operation on extreme input at every rate: full-scale square
// waves, constant -32768, white noise at full scale and silence. The library
// is built with UndefinedBehaviorSanitizer, so any overflow the arithmetic
// leaves to chance stops the test; the outputs keep their stated lengths.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "jitterbuffer/PlayoutLoop.h"
#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/signal/JbSignal.h"

namespace concealmentExtremeTest {

using Generator = std::function<int16_t(int)>;

// All but the last signal depend on the index alone. The noise draws from one engine held by a
// shared pointer, so copies of the function advance the same sequence and the engine outlives this
// call. Calling this again restarts the noise from seed 11.
std::vector<Generator> generators() {
    auto noise = std::make_shared<std::mt19937>(11);
    return {
        [](int) { return static_cast<int16_t>(0); },
        [](int) { return static_cast<int16_t>(-32768); },
        [](int n) { return static_cast<int16_t>((n / 7) % 2 ? 32767 : -32768); },
        [](int n) { return static_cast<int16_t>((n / 40) % 2 ? 32767 : -32768); },
        [noise](int) {
            // The mask leaves 0 to 65535 and the subtraction moves that to -32768 to 32767, so the
            // cast never changes a value and both extremes can occur.
            return static_cast<int16_t>(static_cast<int>((*noise)() & 0xFFFF) - 32768);
        },
    };
}

// The operations share one instance per rate and signal, so each starts from the history and state
// the earlier ones left. Reordering the calls changes what is covered.
TEST(ConcealmentExtremeInput, EveryOperationAtEveryRate) {
    for (int rate : {8000, 16000, 32000, 48000}) {
        int which = 0;
        for (const Generator& g : generators()) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, signal " << which++);
            auto inst = std::make_unique<SignalInst>();
            StereoSyncInfo sync{};
            inst->callMs = 10;
            // WebRtcNetEQ_Expand returns -1007 when this pointer is null, so even a single channel
            // needs it.
            inst->msInfo = &sync;
            JbCngDecoder* cng = nullptr;
            ASSERT_EQ(JbCngDecoderCreate(&cng), 0);
            // Attached before JbSignalInit, because this test never initialises the decoder itself
            // and JbCngTakeSid refuses an uninitialised one with -1.
            inst->cngDecoder = cng;
            ASSERT_EQ(JbSignalInit(inst.get(), static_cast<uint16_t>(rate)), 0);
            const int f = JbFsMult(rate);
            const int call = inst->callSamples;
            for (int i = 0; i < inst->bufEnd; ++i) inst->sampleBuf[i] = g(i);
            auto scratch = std::make_unique<int16_t[]>(kJbMergeScratchLen);
            std::vector<int16_t> out(8192);
            std::vector<int16_t> decoded(3 * call);
            // The new audio starts at index 5 rather than where the history ended, so the square
            // waves need not join on in phase. The noise ignores the index and simply draws
            // further values.
            for (int i = 0; i < 3 * call; ++i) decoded[i] = g(i + 5);

            JbUpdateNoise(inst.get(), scratch.get());
            // The lag index runs 0, 1, 2, 1 and repeats, so twelve calls go round it three times
            // while the fade advances.
            for (int k = 0; k < 12; ++k) {
                int len = 0;
                ASSERT_EQ(WebRtcNetEQ_Expand(inst.get(), scratch.get(), out.data(), &len, 0), 0);
                ASSERT_GT(len, 0);
                ASSERT_LE(len, 120 * f);
            }
            int outLen = 0;
            // JbMerge and JbNormal get a fresh copy each time, so whatever they leave in their
            // input cannot reach the later operations that read decoded.
            std::vector<int16_t> d = decoded;
            ASSERT_EQ(JbMerge(inst.get(), scratch.get(), d.data(), 3 * call, out.data(), &outLen),
                      0);
            // Set by hand so that JbNormal runs as the first decoded block after concealment,
            // whatever mode the merge left.
            inst->lastMode = kModeExpand;
            d = decoded;
            ASSERT_EQ(JbNormal(inst.get(), scratch.get(), d.data(), 3 * call, out.data(), &outLen),
                      3 * call);
            // Accelerate and preemptive expand return a status and report the length through
            // outLen, unlike JbNormal, which returns the length. Equal length is accepted in both,
            // for input where nothing is removed or added.
            const int acc = JbAccelerate(inst.get(), scratch.get(), decoded.data(), 3 * call,
                                         out.data(), &outLen, 0);
            ASSERT_EQ(acc, 0);
            ASSERT_LE(outLen, 3 * call);
            const int pre = JbPreemptiveExpand(inst.get(), scratch.get(), decoded.data(), 3 * call,
                                               call, out.data(), &outLen, 0);
            ASSERT_EQ(pre, 0);
            ASSERT_GE(outLen, 3 * call);
            // Energy index 0 is the loudest level. With all twelve coefficients present, 0x80
            // decodes to -32768, the lowest reflection value; in a shorter descriptor the same
            // byte would give only 256.
            const uint8_t sid[] = {0,    0x80, 0x7F, 0x80, 0x7F, 0x80, 0x7F,
                                   0x80, 0x7F, 0x80, 0x7F, 0x80, 0x7F};
            ASSERT_EQ(JbCngTakeSid(cng, sid, sizeof(sid)), 0);
            // Coming from normal play, the noise is cross-faded with the end of the history; the
            // second call, marked as comfort noise, takes the path without a fade.
            inst->lastMode = kModeNormal;
            ASSERT_EQ(JbPlayCng(inst.get(), out.data(), call), 0);
            inst->lastMode = kModeComfortNoise;
            ASSERT_EQ(JbPlayCng(inst.get(), out.data(), call), 0);
            d = decoded;
            ASSERT_EQ(JbNormal(inst.get(), scratch.get(), d.data(), 3 * call, out.data(), &outLen),
                      3 * call);
            JbUpdateNoise(inst.get(), scratch.get());
            // At 8 kHz a noise-only expansion yields at most 750 samples, so 1600 takes three
            // rounds: 750, 750 and 100.
            ASSERT_EQ(JbNoiseOnly(inst.get(), scratch.get(), out.data(), 1600), 1600);
            JbCngDecoderFree(cng);
        }
    }
}

}  // namespace concealmentExtremeTest
