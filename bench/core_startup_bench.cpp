// The core's start-up and shut-down against baresip's, both from nothing to
// ready and back. Ours: the facade made (with its core) to the first
// initialize call that returns 0, and uninitialize; standalone, on file
// devices (a WAV microphone, a WAV loudspeaker, a Y4M camera), with the user
// configuration naming them and the user settings given between the two
// initialize calls (the interface's answer to the first). baresip: the
// process started to its "baresip is ready." line, and stopped (its quit on
// SIGTERM) until it has exited. Each iteration is one fresh core or one
// fresh process; every case runs 5 repetitions and reports medians.
//
// The core is measured inside this process: the headless host program that
// would give the whole-process figure is not part of this build, so the
// core's figures leave out the program's own loading (its dynamic linking
// and static constructors), which baresip's include.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <chrono>
#include <memory>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "base/logging/UniLogger.h"
#include "services/config/TaveshCfg.h"
#include "settings/UserSettingsParams.h"
#include "testsupport/BaresipPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CoreRig {
    CoreRig() : devices(folders.folder("resources")) {
        mkdir((folders.folder("config") + "Tavesh").c_str(), 0700);
        CoreFileDevices::writeUserConfig(folders.folder("config") + "Tavesh/",
                                         CoreFileDevices::kMicrophone,
                                         CoreFileDevices::kLoudspeaker, CoreFileDevices::kCamera);
    }
    AppTestFolders folders;
    CoreFileDevices devices;
};

// Made on first use, kept for the whole run (the back-ends are process-wide).
CoreRig& rig() {
    static CoreRig* instance = new CoreRig();
    return *instance;
}

// One start; false when it did not end clean.
bool startCore(TaveshApplicationJSON& application) {
    TaveshCore& core = *application.getCore();
    if (core.initialize() != 0) {
        if (std::shared_ptr<TaveshCfg> config = core.getCfg())
            config->setUserSettings(UserSettingsParams());
        if (core.initialize() != 0) return false;
    }
    return true;
}

void BM_CoreStartToCleanInitialize(benchmark::State& state) {
    rig();
    for (auto _ : state) {
        FakeApplicationChannel channel;
        const auto begin = Clock::now();
        auto application = std::make_unique<TaveshApplicationJSON>("Tavesh", &channel);
        const bool clean = startCore(*application);
        const auto end = Clock::now();
        if (!clean) {
            state.SkipWithError("the start-up did not return 0");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        application.reset();
    }
}

void BM_CoreUninitialize(benchmark::State& state) {
    rig();
    for (auto _ : state) {
        FakeApplicationChannel channel;
        auto application = std::make_unique<TaveshApplicationJSON>("Tavesh", &channel);
        if (!startCore(*application)) {
            state.SkipWithError("the start-up did not return 0");
            break;
        }
        const auto begin = Clock::now();
        application->getCore()->uninitialize();
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        application.reset();
    }
}

BaresipPeer::Settings baresipSettings() {
    BaresipPeer::Settings settings;
    settings.sipTrace = false;
    return settings;
}

void BM_BaresipStartToReady(benchmark::State& state) {
    if (!BaresipPeer::available()) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    for (auto _ : state) {
        BaresipPeer peer(baresipSettings());
        const auto begin = Clock::now();
        const bool ready = peer.start();
        const auto end = Clock::now();
        if (!ready) {
            state.SkipWithError("baresip did not get ready");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        peer.stop();
    }
}

void BM_BaresipQuit(benchmark::State& state) {
    if (!BaresipPeer::available()) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    for (auto _ : state) {
        BaresipPeer peer(baresipSettings());
        if (!peer.start()) {
            state.SkipWithError("baresip did not get ready");
            break;
        }
        const auto begin = Clock::now();
        peer.stop();
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}

void configure(benchmark::internal::Benchmark* bench) {
    bench->UseManualTime()->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
        benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_CoreStartToCleanInitialize)->Apply(configure);
BENCHMARK(BM_CoreUninitialize)->Apply(configure);
BENCHMARK(BM_BaresipStartToReady)->Apply(configure);
BENCHMARK(BM_BaresipQuit)->Apply(configure);
