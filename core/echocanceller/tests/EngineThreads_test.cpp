#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "echocanceller/engine/I_DURAV.h"

namespace {

constexpr int kFrame = 960;

// One engine's output over frames frames of a seeded far end and its echo.
std::vector<float> runEngine(unsigned seed, int frames) {
    I_DURAV h;
    h.SetEnable(kEnableRxLoss, true);  // every stage of the speaker path in use
    std::vector<float> all;
    std::vector<float> spk(kFrame), played(kFrame), mic(kFrame), out(kFrame);
    unsigned s = seed;
    for (int f = 0; f < frames; ++f) {
        for (int n = 0; n < kFrame; ++n) {
            s = s * 1664525u + 1013904223u;
            spk[static_cast<size_t>(n)] =
                static_cast<float>(static_cast<int>(s >> 17) % 6000 - 3000);
        }
        h.ProcessSpkrFrame(spk.data(), played.data());
        for (int n = 0; n < kFrame; ++n)
            mic[static_cast<size_t>(n)] = 0.25f * played[static_cast<size_t>(n)];
        float* frames1[1] = {mic.data()};
        h.ProcessMicFrames(frames1, out.data());
        if (f % 10 == 0) h.ExecuteCommand("volume");  // replies through the shared print function
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Engines on different threads share nothing mutable: each gives exactly what
// it gives alone.
TEST(EngineThreads, EnginesOnTwoThreadsMatchTheirLoneRuns) {
    const RozerMessageCallback previous = GetMessageCallback();
    SetMessageCallback([](const char*) {});
    const std::vector<float> alone1 = runEngine(1, 40), alone2 = runEngine(2, 40);
    std::vector<float> threaded1, threaded2;
    std::thread a([&] { threaded1 = runEngine(1, 40); });
    std::thread b([&] { threaded2 = runEngine(2, 40); });
    a.join();
    b.join();
    EXPECT_EQ(threaded1, alone1);
    EXPECT_EQ(threaded2, alone2);
    SetMessageCallback(previous);
}

}  // namespace
