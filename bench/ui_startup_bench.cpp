// The desktop client's start-up against a bare Qt Widgets program's, both as
// whole processes on one private Xvfb with openbox. Each iteration spawns the
// program and times from the spawn to the moment the window manager lists a
// window of that process, of the sign-in window's size, as viewable: for
// korvanta its sign-in window (the client in a scratch XDG home with the
// core's standalone configuration at a loopback kamailio, so it starts its
// core and asks for a sign-in), for bare_qt_window one window of the same
// size. The process is then ended with SIGTERM and waited for, outside the
// timing. Goal: at most 3x.
//
// Both run with a private session bus, as a desktop session always has one:
// without it libdbus autolaunches a bus for the client's notifications (a
// fork and exec of dbus-launch, some 10 ms that no user's start pays). Both
// programs get the same bus in the same environment, so whatever Qt itself
// asks of a session bus at its start, both sides ask it.
//
// The window is looked for every millisecond through Xlib in the
// manager's _NET_CLIENT_LIST (the test xdotool's search --sync makes, without
// its half-second sleep between tries, which would round both sides to it).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MedianReporter.h"
#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"
#include "ui/shell/windows/LoginWindowLayout.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = shell::LoginWindowLayout::WIDTH;
constexpr int kHeight = shell::LoginWindowLayout::HEIGHT;
constexpr int kMapTimeoutMs = 30000;
constexpr int kExitTimeoutMs = 30000;

// The window property's first 32-bit items; empty when it is missing.
std::vector<unsigned long> cardinals(Display* display, Window window, Atom property, Atom kind) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, kind, &type, &format, &items,
                           &after, &data) == Success &&
        type == kind && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + items);
    }
    if (data != nullptr) XFree(data);
    return values;
}

// Windows of the programs come and go between a listing and a look at them:
// their errors are expected and ignored.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Xvfb, openbox managing windows, and the client's scratch home, for the
// program's life.
struct Desktop {
    ScratchFolder folder;
    std::unique_ptr<KamailioServer> registrar;
    DbusSessionBus sessionBus;
    XvfbServer xvfb;
    ChildProcess openbox;
    Display* display = nullptr;
    Atom clientList = None;
    Atom wmPid = None;
    std::vector<std::string> environment;
    bool ready = false;

    Desktop() {
        if (!folder.valid() || !KamailioServer::available()) return;
        KamailioServer::Settings settings;
        settings.port = loopback_test::freeSignalingPort();
        settings.users = {{"alice", "127.0.0.1", "startup-bench-pw"}};
        registrar = std::make_unique<KamailioServer>(settings);
        if (!registrar->start()) return;
        // Sets DBUS_SESSION_BUS_ADDRESS, which the programs' environment takes.
        if (!sessionBus.start()) return;
        if (!xvfb.start("1920x1080x24")) return;
        if (!openbox.start({"openbox", "--sm-disable"}, folder / "openbox.log")) return;
        desktop_services::waitUntil(
            [&] {
                if (display == nullptr) display = XOpenDisplay(xvfb.display().c_str());
                if (display == nullptr) return false;
                const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
                return !cardinals(display, DefaultRootWindow(display), check, XA_WINDOW).empty();
            },
            10000);
        if (display == nullptr) return;
        XSetErrorHandler(ignoreErrors);
        clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
        wmPid = XInternAtom(display, "_NET_WM_PID", False);
        prepareHome(settings.port);
        ready = true;
    }
    ~Desktop() {
        if (display != nullptr) XCloseDisplay(display);
    }

    // The scratch XDG home both programs start in. The core's configuration
    // is the standalone SIP account of alice at the loopback kamailio (also
    // her outbound proxy), the interface's her name without the automatic
    // sign-in: the client starts its core, whose registration the registrar
    // challenges, and shows its sign-in window asking for her password, as
    // a user's start does.
    void prepareHome(int registrarPort) {
        for (const char* name :
             {"data", "config", "state", "cache", "runtime", "config/Tavesh", "config/korvanta"}) {
            mkdir((folder / name).c_str(), 0700);
        }
        const int local = loopback_test::freeSignalingPort();
        std::ofstream(folder / "config/Tavesh/Tavesh.ini")
            << "[KORVANTA]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_authUsername=alice\n"
               "curSIP_displayName=Alice\ncurSIP_useRegistrar=1\ncurSIP_registrar=127.0.0.1\n"
               "curSIP_customportRegistrar="
            << registrarPort
            << "\ncurSIP_useOutboundProxy=1\ncurSIP_outboundProxy=127.0.0.1\n"
               "curSIP_customportProxy="
            << registrarPort
            << "\ncurSIP_useUDP=1\ncurSIP_useTCP=0\ncurSIP_useTLS=0\ncurSIP_localport=" << local
            << "\ncurAutoSelectLocalInterface=0\ncurIPlocal=127.0.0.1\nenableAEC=0\nautostart=0\n"
               "cameraDevice=\nringNotifications=[]\n";
        std::ofstream(folder / "config/korvanta/korvanta.conf")
            << "[General]\nzunUsername=alice\nzunServer=127.0.0.1\n";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "HOME" || name.starts_with("XDG_") || name == "DISPLAY" ||
                name.starts_with("QT_") || name == "UNI_RESOURCE_DIR") {
                continue;
            }
            environment.push_back(entry);
        }
        environment.push_back("HOME=" + folder.path());
        environment.push_back("XDG_DATA_HOME=" + (folder / "data"));
        environment.push_back("XDG_CONFIG_HOME=" + (folder / "config"));
        environment.push_back("XDG_STATE_HOME=" + (folder / "state"));
        environment.push_back("XDG_CACHE_HOME=" + (folder / "cache"));
        environment.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime"));
        environment.push_back("DISPLAY=" + xvfb.display());
        environment.push_back("QT_QPA_PLATFORM=xcb");
    }

    // True when the manager lists a viewable window of the process, of the
    // measured size.
    bool mapped(pid_t pid) {
        for (const unsigned long window :
             cardinals(display, DefaultRootWindow(display), clientList, XA_WINDOW)) {
            const std::vector<unsigned long> owner = cardinals(display, window, wmPid, XA_CARDINAL);
            if (owner.empty() || static_cast<pid_t>(owner[0]) != pid) continue;
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes) != 0 &&
                attributes.map_state == IsViewable && attributes.width == kWidth &&
                attributes.height == kHeight) {
                return true;
            }
        }
        return false;
    }
};

// Made on first use; its processes are stopped and its folder removed at
// the program's end.
Desktop& desktop() {
    static Desktop instance;
    return instance;
}

// Starts the program in the desktop's environment, both outputs into log.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string>& env = desktop().environment;
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// SIGTERM, then SIGKILL when it does not end in time; true when it ended
// by itself.
bool stop(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kExitTimeoutMs);
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

void timeStarts(benchmark::State& state, const std::vector<std::string>& arguments,
                const char* name) {
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no kamailio, no dbus-daemon, or no Xvfb with openbox");
        return;
    }
    const std::string log = d.folder / (std::string(name) + ".log");
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(arguments, log);
        if (pid < 0) {
            state.SkipWithError("the program did not start");
            return;
        }
        bool shown = false;
        while (!(shown = d.mapped(pid)) &&
               Clock::now() - start < std::chrono::milliseconds(kMapTimeoutMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Clock::time_point end = Clock::now();
        const bool ended = stop(pid);
        if (!shown) {
            state.SkipWithError(("no window of the measured size; see " + log).c_str());
            return;
        }
        if (!ended) {
            state.SkipWithError(("the program did not end on SIGTERM; see " + log).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_KorvantaToSignInWindow(benchmark::State& state) {
    timeStarts(state, {UNI_BENCH_KORVANTA_PATH}, "korvanta");
}

void BM_BareQtWindow(benchmark::State& state) {
    timeStarts(state,
               {UNI_BENCH_BARE_QT_WINDOW_PATH, std::to_string(kWidth), std::to_string(kHeight)},
               "bare_qt_window");
}

BENCHMARK(BM_KorvantaToSignInWindow)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQtWindow)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void printSummary(const MedianReporter& reporter) {
    const double ratio = medianRatio(reporter, "BM_KorvantaToSignInWindow", "BM_BareQtWindow");
    if (ratio <= 0) {
        std::printf("ratio not measured: a row failed\n");
        return;
    }
    std::printf(
        "korvanta to its sign-in window: %.1f ms, bare Qt window: %.1f ms, ratio %.2f "
        "(goal <= 3): %s\n",
        reporter.find("BM_KorvantaToSignInWindow")->realTime,
        reporter.find("BM_BareQtWindow")->realTime, ratio, ratio <= 3 ? "PASS" : "FAIL");
}

}  // namespace

int main(int argc, char** argv) {
    return runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
}
