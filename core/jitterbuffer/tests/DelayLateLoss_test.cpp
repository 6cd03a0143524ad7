// Playout delay against late loss: the engine, the FIFO jitter buffer at a
// sweep of fixed delays and speexdsp's adaptive jitter buffer play the same
// jittered packets (core/testsupport/JitterDelayComparison.h). The goal:
// the engine lies on or below the FIFO's curve, that is no fixed delay gives
// less delay with no more late audio. CI plays two short traces (Gaussian
// jitter, 300 ms spikes; 20 s each) and holds the engine to the goal there; with
// UNI_DELAY_REPORT=1 (scripts/delay-report.sh) all four traces run 60 s each
// and the whole table is printed with a verdict per trace (on the constant
// trace a fixed buffer of 20 ms beats the engine, which always keeps a packet
// in store: the report says so rather than failing).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "testsupport/JitterDelayComparison.h"

namespace {

using jitter_delay::Point;
using jitter_delay::TraceKind;

// On the curve within half a pull.
constexpr double kToleranceMs = 5.0;

bool fullReport() {
    const char* value = std::getenv("UNI_DELAY_REPORT");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

TEST(DelayLateLoss, EngineLiesOnOrBelowTheFixedBuffersCurve) {
    std::vector<TraceKind> kinds = {TraceKind::Gaussian, TraceKind::Spikes};
    int seconds = 20;
    if (fullReport()) {
        kinds = {TraceKind::Constant, TraceKind::Gaussian, TraceKind::Spikes,
                 TraceKind::Reordering};
        seconds = 60;
    }
    unsigned seed = 1;
    for (TraceKind kind : kinds) {
        SCOPED_TRACE(jitter_delay::traceName(kind));
        const std::vector<double> trace =
            jitter_delay::makeTrace(kind, seconds * 1000 / jitter_delay::kPacketMs, seed++);
        const Point engine = jitter_delay::runEngine(trace);
        const Point speex = jitter_delay::runSpeex(trace);
        std::vector<Point> fifo;
        std::printf("%s, %d s: mean playout delay and late or missing audio\n",
                    jitter_delay::traceName(kind), seconds);
        for (int delayMs = 20; delayMs <= 400; delayMs += 20) {
            fifo.push_back(jitter_delay::runFifo(trace, delayMs));
            std::printf("  FIFO at %3d ms   %6.1f ms  %6.2f %%\n", delayMs, fifo.back().meanDelayMs,
                        100 * fifo.back().lateShare);
        }
        const Point* beatsEngine = jitter_delay::dominatingFifoPoint(fifo, engine, kToleranceMs);
        const Point* beatsSpeex = jitter_delay::dominatingFifoPoint(fifo, speex, kToleranceMs);
        std::printf(
            "  engine           %6.1f ms  %6.2f %%   %s\n", engine.meanDelayMs,
            100 * engine.lateShare,
            beatsEngine == nullptr ? "on or below the FIFO's curve" : "above the FIFO's curve");
        std::printf(
            "  speexdsp         %6.1f ms  %6.2f %%   %s\n", speex.meanDelayMs,
            100 * speex.lateShare,
            beatsSpeex == nullptr ? "on or below the FIFO's curve" : "above the FIFO's curve");
        if (kind == TraceKind::Gaussian || kind == TraceKind::Spikes) {
            EXPECT_EQ(beatsEngine, nullptr)
                << "a FIFO at " << beatsEngine->meanDelayMs << " ms with "
                << 100 * beatsEngine->lateShare << " % late";
        }
    }
}

}  // namespace
