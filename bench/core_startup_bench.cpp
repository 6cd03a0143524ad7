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
// The core is measured twice: inside this process (the facade made to the
// clean initialize; uninitialize), and as a whole process like baresip
// (core_startup_host: the channel with its facade as corehost makes it,
// started with its command line, driven to the clean initialize; from the
// spawn to its "ready" line, and from its "quit" to its exit). Both
// processes are spawned the same way (ChildProcess) and watched by polling
// their output every millisecond.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "base/logging/UniLogger.h"
#include "services/config/TaveshCfg.h"
#include "settings/UserSettingsParams.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/WaitFor.h"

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

// One core_startup_host process: started until its "ready" line, then told
// to quit through its standard input (a FIFO this side holds open).
class HostProcess {
public:
    HostProcess() : folder_(rig().folders.folder("data")) {}
    ~HostProcess() {
        if (writer_ >= 0) close(writer_);
        unlink(input_.c_str());
    }
    bool start() {
        input_ = folder_ + "host-input";
        output_ = folder_ + "host-output.txt";
        unlink(input_.c_str());
        if (mkfifo(input_.c_str(), 0600) != 0) return false;
        writer_ = open(input_.c_str(), O_RDWR);
        if (writer_ < 0) return false;
        if (!process_.start({UNI_CORE_STARTUP_HOST_PATH}, output_, input_)) return false;
        return test_wait::waitFor(
                   [this] {
                       return output().find("ready\n") != std::string::npos || !process_.running();
                   },
                   20000) &&
               process_.running();
    }
    // True when the process ended by itself with 0.
    bool quit() {
        const char line[] = "quit\n";
        if (write(writer_, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1))
            return false;
        return process_.wait(20000) == 0;
    }
    std::string output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string folder_;
    std::string input_;
    std::string output_;
    int writer_ = -1;
    ChildProcess process_;
};

void BM_CoreProcessStartToCleanInitialize(benchmark::State& state) {
    rig();
    for (auto _ : state) {
        HostProcess host;
        const auto begin = Clock::now();
        const bool ready = host.start();
        const auto end = Clock::now();
        if (!ready) {
            state.SkipWithError(("the host did not get ready: " + host.output()).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        if (!host.quit()) {
            state.SkipWithError("the host did not quit cleanly");
            break;
        }
    }
}

void BM_CoreProcessQuit(benchmark::State& state) {
    rig();
    for (auto _ : state) {
        HostProcess host;
        if (!host.start()) {
            state.SkipWithError(("the host did not get ready: " + host.output()).c_str());
            break;
        }
        const auto begin = Clock::now();
        const bool clean = host.quit();
        const auto end = Clock::now();
        if (!clean) {
            state.SkipWithError("the host did not quit cleanly");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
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
BENCHMARK(BM_CoreProcessStartToCleanInitialize)->Apply(configure);
BENCHMARK(BM_CoreProcessQuit)->Apply(configure);
BENCHMARK(BM_BaresipStartToReady)->Apply(configure);
BENCHMARK(BM_BaresipQuit)->Apply(configure);
