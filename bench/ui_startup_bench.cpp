// The desktop client's start as a user sees it: a whole korvanta process from
// its start until its sign-in window is mapped (viewable on the screen),
// against a bare Qt Widgets program that maps a window of the sign-in
// window's size, on the same Xvfb with openbox. Each iteration is one fresh
// process (korvanta in a fresh scratch home, so each start is a first one),
// ended afterwards outside the timed span. The client's core is configured
// for a loopback kamailio, whose password request readies it signed out:
// the sign-in window shows then (a home without any configuration waits
// for one and shows no sign-in window). The goal: korvanta takes at most
// three times the bare program's time.
//
// The mapping is watched as `xdotool search --sync --onlyvisible --pid P
// --name N` would find it (the process's _NET_WM_PID, the window's name, a
// viewable map state), polled every 2 ms in this process: xdotool's own
// --sync sleeps half a second between its searches, coarser than the figure.
//
// Run pinned to two cores for the budget's figure: taskset -c 10,11
// build/bench/bench/ui_startup_bench.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "MedianReporter.h"
#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/KamailioServer.h"
#include "ui/shell/windows/LoginWindowLayout.h"

// Xlib last: its macros (Status, Bool, None) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr const char* BARE_ARGUMENT = "--bare-window";
constexpr const char* BARE_TITLE = "ui-startup-bare";
constexpr int MAP_WAIT_MS = 60000;
constexpr int POLL_MS = 2;

// The bare program: a window of the sign-in window's size, mapped at once.
int runBareWindow(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromLatin1(BARE_TITLE));
    window.resize(shell::LoginWindowLayout::WIDTH, shell::LoginWindowLayout::HEIGHT);
    window.show();
    return QApplication::exec();
}

// A window may go between the tree's listing and the look at it: its errors
// are expected and passed over.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// The display the benchmarks share: Xvfb with openbox, a private session
// bus (so that neither program starts one of its own).
struct Desktop {
    XvfbServer xvfb;
    DbusSessionBus bus;
    ScratchFolder folder;
    ChildProcess windowManager;
    std::unique_ptr<KamailioServer> registrar;
    Display* display = nullptr;
    bool ready = false;
    int registrarPort = 0;
    std::string why;

    Desktop() {
        if (!XvfbServer::available() || findProgram("openbox").empty()) {
            why = "Xvfb or openbox is not installed";
            return;
        }
        if (!xvfb.start("1920x1080x24") || !bus.start()) {
            why = "Xvfb or the session bus did not start";
            return;
        }
        // The registrar of the standalone configuration: the core asks for
        // the account's password, ready to sign in, which shows the window.
        if (!KamailioServer::available()) {
            why = "kamailio is not installed";
            return;
        }
        KamailioServer::Settings settings;
        settings.port = loopback_test::freeSignalingPort();
        settings.users = {{"alice", "127.0.0.1", "startup-bench-pw"}};
        registrar = std::make_unique<KamailioServer>(settings);
        if (!registrar->start()) {
            why = "kamailio did not start";
            return;
        }
        registrarPort = settings.port;
        windowManager.start({"openbox", "--sm-disable"}, folder / "openbox.log");
        XSetErrorHandler(ignoreXErrors);
        display = XOpenDisplay(xvfb.display().c_str());
        if (display == nullptr) {
            why = "the display does not open";
            return;
        }
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        ready = desktop_services::waitUntil(
            [&] { return cardinal(DefaultRootWindow(display), check) != 0; }, 10000);
        if (!ready) why = "openbox did not take the display";
    }
    ~Desktop() {
        if (display != nullptr) XCloseDisplay(display);
        windowManager.stop();
    }

    long cardinal(Window window, Atom property) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long value = 0;
        if (XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr && count == 1 && format == 32) {
            value = *reinterpret_cast<long*>(data);
        }
        if (data != nullptr) XFree(data);
        return value;
    }

    // A viewable window of the process with the name (when given) and the
    // size (when given), anywhere below the root (the window manager's frames hold them).
    bool mapped(Window window, pid_t pid, const char* name, int width, int height,
                Atom pidAtom) const {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i) {
            const Window child = children[i];
            if (cardinal(child, pidAtom) == pid) {
                XWindowAttributes attributes{};
                char* title = nullptr;
                if (XGetWindowAttributes(display, child, &attributes) &&
                    attributes.map_state == IsViewable &&
                    (width == 0 || (attributes.width == width && attributes.height == height))) {
                    XFetchName(display, child, &title);
                    found = name == nullptr || std::string(name) == (title != nullptr ? title : "");
                }
                if (title != nullptr) XFree(title);
            }
            if (!found) found = mapped(child, pid, name, width, height, pidAtom);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    bool waitMapped(ChildProcess& process, const char* name, int width, int height) {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(MAP_WAIT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            if (mapped(DefaultRootWindow(display), process.pid(), name, width, height, pidAtom)) {
                return true;
            }
            if (!process.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        }
        return false;
    }
};

Desktop& desktop() {
    static Desktop shared;
    return shared;
}

std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A fresh home for one korvanta start: nothing of an earlier one but the
// core's standalone configuration (alice at the loopback registrar).
std::vector<std::string> korvantaInFreshHome(const std::string& home, int registrarPort) {
    std::vector<std::string> args = {"env", "HOME=" + home};
    for (const char* kind : {"data", "config", "state", "cache", "runtime"}) {
        std::filesystem::create_directories(home + "/" + kind);
        std::filesystem::permissions(home + "/" + kind, std::filesystem::perms::owner_all);
    }
    args.push_back("XDG_DATA_HOME=" + home + "/data");
    args.push_back("XDG_CONFIG_HOME=" + home + "/config");
    args.push_back("XDG_STATE_HOME=" + home + "/state");
    args.push_back("XDG_CACHE_HOME=" + home + "/cache");
    args.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");
    args.push_back("QT_QPA_PLATFORM=xcb");
    std::filesystem::create_directories(home + "/config/Tavesh");
    std::ofstream(home + "/config/Tavesh/Tavesh.ini")
        << "[KORVANTA]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_authUsername=alice\n"
           "curSIP_useRegistrar=1\ncurSIP_registrar=127.0.0.1\ncurSIP_customportRegistrar="
        << registrarPort
        << "\ncurSIP_useUDP=1\ncurSIP_useTCP=0\ncurSIP_useTLS=0\n"
           "curAutoSelectLocalInterface=0\ncurIPlocal=127.0.0.1\nenableAEC=0\nautostart=0\n"
           "cameraDevice=\n";
    args.push_back(UNI_BENCH_KORVANTA_PATH);
    return args;
}

void BM_KorvantaStartToSignInWindow(benchmark::State& state) {
    Desktop& shared = desktop();
    if (!shared.ready) {
        state.SkipWithError(shared.why.c_str());
        return;
    }
    int run = 0;
    for (auto _ : state) {
        const std::string home = shared.folder / ("korvanta-" + std::to_string(++run));
        const std::vector<std::string> args = korvantaInFreshHome(home, shared.registrarPort);
        ChildProcess korvanta;
        const auto begin = std::chrono::steady_clock::now();
        if (!korvanta.start(args, home + ".log")) {
            state.SkipWithError("korvanta did not start");
            return;
        }
        // The sign-in window, by its size.
        const bool shown = shared.waitMapped(korvanta, nullptr, shell::LoginWindowLayout::WIDTH,
                                             shell::LoginWindowLayout::HEIGHT);
        const auto end = std::chrono::steady_clock::now();
        korvanta.stop();
        std::filesystem::remove_all(home);
        if (!shown) {
            state.SkipWithError("the sign-in window was not mapped");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}

void BM_BareQtStartToWindow(benchmark::State& state) {
    Desktop& shared = desktop();
    if (!shared.ready) {
        state.SkipWithError(shared.why.c_str());
        return;
    }
    for (auto _ : state) {
        ChildProcess bare;
        const auto begin = std::chrono::steady_clock::now();
        if (!bare.start({selfPath(), BARE_ARGUMENT}, shared.folder / "bare.log")) {
            state.SkipWithError("the bare program did not start");
            return;
        }
        const bool shown = shared.waitMapped(bare, BARE_TITLE, 0, 0);
        const auto end = std::chrono::steady_clock::now();
        bare.stop();
        if (!shown) {
            state.SkipWithError("the bare window was not mapped");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}

void configure(benchmark::internal::Benchmark* bench) {
    bench->UseManualTime()->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(
        benchmark::kMillisecond);
}

BENCHMARK(BM_BareQtStartToWindow)->Apply(configure);
BENCHMARK(BM_KorvantaStartToSignInWindow)->Apply(configure);

void printSummary(const MedianReporter& reporter) {
    const MedianReporter::Figure* korvanta = reporter.find("BM_KorvantaStartToSignInWindow");
    const MedianReporter::Figure* bare = reporter.find("BM_BareQtStartToWindow");
    if (korvanta == nullptr || bare == nullptr) {
        std::printf("ratio not measured: a row was skipped\n");
        return;
    }
    const double ratio = korvanta->realTime / bare->realTime;
    std::printf(
        "start to window mapped, medians: korvanta's sign-in window %.0f ms, bare Qt window %.0f "
        "ms, ratio %.2f (goal <= 3): %s\n",
        korvanta->realTime, bare->realTime, ratio, ratio <= 3.0 ? "PASS" : "FAIL");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], BARE_ARGUMENT) == 0) return runBareWindow(argc, argv);
    return runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
}
