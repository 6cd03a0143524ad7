// One refresh of the shareable-windows list with 50 windows on screen, on
// Xvfb with openbox keeping the EWMH client list. Goal: at most 1.5x the
// reference.
//  - BM_ApplicationListRefresh: ApplicationList::refresh over the X11 window
//    source: the stacking list, each window's type, attributes, process id,
//    both names and its owner's /proc name, the records built, keys matched
//    against the old list, the table replaced and sorted.
//  - BM_BareXlibLoop: the same properties read with bare Xlib calls on one
//    connection in the same program, the owner's name read from /proc and
//    the name text put together into a std::string per window; no records,
//    no table.
// The windows are this program's own (50 plain Xlib windows with titles and
// _NET_WM_PID), so both sides read the same 50 windows of one process. Most
// of the time is the round trips to the X server, so both are timed by the
// clock on the wall; the summary prints the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MedianReporter.h"
#include "base/object/UniRef.h"
#include "platform/coregraphics/ApplicationList.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace {

constexpr int kWindows = 50;

unsigned long stackingCount(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display),
                       XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 16384, False,
                       XA_WINDOW, &type, &format, &items, &after, &data);
    if (data != nullptr) XFree(data);
    return type == XA_WINDOW ? items : 0;
}

// Xvfb, openbox and this program's 50 windows, for the program's life.
struct Desktop {
    ScratchFolder folder;
    XvfbServer xvfb;
    ChildProcess openbox;
    Display* display = nullptr;
    bool ready = false;

    Desktop() {
        if (!xvfb.start("1280x720x24")) return;
        if (!openbox.start({"openbox", "--sm-disable"}, folder / "openbox.log")) return;
        desktop_services::waitUntil(
            [&] {
                if (display == nullptr) display = XOpenDisplay(nullptr);
                if (display == nullptr) return false;
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display, DefaultRootWindow(display),
                                   XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 1,
                                   False, AnyPropertyType, &type, &format, &items, &after, &data);
                if (data != nullptr) XFree(data);
                return type != None;
            },
            10000);
        if (display == nullptr) return;
        // The manager keeps its list before it manages windows: a probe
        // window, mapped again until it is listed, shows that it does.
        bool managed = false;
        for (int attempt = 0; attempt < 5 && !managed; ++attempt) {
            const Window probe =
                XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
            XMapWindow(display, probe);
            XFlush(display);
            managed =
                desktop_services::waitUntil([&] { return stackingCount(display) == 1; }, 2000);
            XDestroyWindow(display, probe);
            XFlush(display);
            desktop_services::waitUntil([&] { return stackingCount(display) == 0; }, 2000);
        }
        if (!managed) return;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        const long pid = getpid();
        for (int i = 0; i < kWindows; ++i) {
            const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10 * i,
                                                      10 * i, 200, 150, 0, 0, 0);
            const std::string title = "Bench window " + std::to_string(i);
            XStoreName(display, window, title.c_str());
            XChangeProperty(display, window, netName, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()),
                            static_cast<int>(title.size()));
            XChangeProperty(display, window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
            XMapWindow(display, window);
        }
        XFlush(display);
        ready =
            desktop_services::waitUntil([&] { return stackingCount(display) == kWindows; }, 20000);
    }
    ~Desktop() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

Desktop& desktop() {
    static Desktop instance;
    return instance;
}

void BM_ApplicationListRefresh(benchmark::State& state) {
    if (!desktop().ready) {
        state.SkipWithError("no Xvfb with openbox and 50 windows");
        return;
    }
    UniRef<ApplicationList> list = UniRef<ApplicationList>::adopt(
        new ApplicationList(coregraphics::createX11WindowListSource()));
    if (list->getCount() != kWindows + 1) {
        state.SkipWithError("the list does not hold the 50 windows");
        return;
    }
    for (auto _ : state) {
        list->refresh();
        benchmark::DoNotOptimize(list->getCount());
    }
    state.SetItemsProcessed(state.iterations() * kWindows);
}

// The bare loop's connection and atoms.
struct BareReader {
    Display* display = XOpenDisplay(nullptr);
    Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    ~BareReader() { XCloseDisplay(display); }

    std::string text(Window window, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display, window, property, 0, 65, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
            value.assign(reinterpret_cast<const char*>(data), items);
        }
        if (data != nullptr) XFree(data);
        return value;
    }

    int pass() {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), stacking, 0, 16384, False,
                           AnyPropertyType, &type, &format, &items, &after, &data);
        std::vector<Window> windows;
        if (data != nullptr) {
            const auto* ids = reinterpret_cast<const Window*>(data);
            windows.assign(ids, ids + items);
            XFree(data);
        }
        std::reverse(windows.begin(), windows.end());
        int listed = 0;
        for (Window window : windows) {
            (void)text(window, windowType);
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, window, &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            unsigned char* pidData = nullptr;
            XGetWindowProperty(display, window, pid, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &pidData);
            long owner = 0;
            if (pidData != nullptr) {
                owner = *reinterpret_cast<const long*>(pidData);
                XFree(pidData);
            }
            std::string title = text(window, netName);
            const std::string wmName = text(window, XA_WM_NAME);
            if (title.empty()) title = wmName;
            std::ifstream comm("/proc/" + std::to_string(owner) + "/comm");
            std::string name;
            std::getline(comm, name);
            name += " - " + title;
            benchmark::DoNotOptimize(name.data());
            ++listed;
        }
        return listed;
    }
};

void BM_BareXlibLoop(benchmark::State& state) {
    if (!desktop().ready) {
        state.SkipWithError("no Xvfb with openbox and 50 windows");
        return;
    }
    BareReader reader;
    if (reader.pass() != kWindows) {
        state.SkipWithError("the bare loop does not see the 50 windows");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(reader.pass());
    state.SetItemsProcessed(state.iterations() * kWindows);
}

BENCHMARK(BM_ApplicationListRefresh)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareXlibLoop)->UseRealTime()->Unit(benchmark::kMicrosecond);

void printSummary(const MedianReporter& reporter) {
    const MedianReporter::Figure* refresh = reporter.find("BM_ApplicationListRefresh");
    const MedianReporter::Figure* bare = reporter.find("BM_BareXlibLoop");
    if (refresh == nullptr || bare == nullptr) {
        std::printf("ratio not measured: a row was skipped\n");
        return;
    }
    // Both rows print in microseconds.
    const double ratio = refresh->realTime / bare->realTime;
    std::printf(
        "refresh of %d windows: %.1f us, bare Xlib loop: %.1f us, ratio %.2f (goal <= 1.5): "
        "%s\n",
        kWindows, refresh->realTime, bare->realTime, ratio, ratio <= 1.5 ? "PASS" : "FAIL");
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithMedians(argc, argv, printSummary);
}
