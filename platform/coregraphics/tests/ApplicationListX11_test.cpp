// The list of shareable windows on a real X server: Xvfb with openbox keeping
// the EWMH client list, x11-apps windows (xlogo, xclock) with titles set, and
// what the list should hold read back on its own with xprop. The x11-apps
// toolkit sets no _NET_WM_PID, so the test writes each window's process id
// with xprop as a toolkit would.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "platform/coregraphics/ApplicationList.h"
#include "platform/testsupport/PlatformTestFiles.h"
#include "support/X11TestDesktop.h"

namespace {

// Limit in milliseconds for waits on the window manager or a program; the probe window below uses
// a shorter one.
constexpr int kWaitMs = 10000;

// A program's standard output; the arguments are the test's own.
std::string output(const std::vector<std::string>& args) {
    // Builds a shell command with each argument in single quotes, so a title such as Logo Alpha
    // stays one argument. An argument must not contain a single quote itself.
    std::string line;
    for (const std::string& arg : args) line += "'" + arg + "' ";
    // Complaints about a missing window or property are dropped; callers see only output that
    // lacks what they look for.
    line += "2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    // A command that cannot be started looks the same as one that prints nothing.
    if (pipe == nullptr) return "";
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

std::string hexId(uint64_t window) {
    // Room for 0x, sixteen digits and the ending null, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
    return text;
}

// `xprop -root _NET_CLIENT_LIST_STACKING`, bottom to top.
std::vector<uint64_t> xpropStacking() {
    const std::string text = output({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<uint64_t> windows;
    // The ids follow a # in xprop's line. Without the property there is no # and the result is
    // empty, which is also how the tests see that no window manager keeps a list.
    const size_t hash = text.find('#');
    if (hash == std::string::npos) return windows;
    std::stringstream list(text.substr(hash + 1));
    std::string item;
    while (std::getline(list, item, ',')) {
        // A list with no windows still leaves a blank item, on which stoull would throw. An item "
        // 0x600003" parses to 6291459, the leading space being skipped.
        if (item.find("0x") != std::string::npos) windows.push_back(std::stoull(item, nullptr, 16));
    }
    return windows;
}

// One window as xprop shows it: process id and WM_NAME.
struct XpropWindow {
    // Stays -1 when the property is missing, which differs from a property that holds 0.
    // expectedFromXprop skips both.
    long pid = -1;
    std::string title;
    bool viewable = false;
};

XpropWindow xpropWindow(uint64_t window) {
    XpropWindow seen;
    const std::string pid = output({"xprop", "-id", hexId(window), "_NET_WM_PID"});
    // Matches a line such as _NET_WM_PID(CARDINAL) = 1234; the answer for a missing property has
    // no equals sign.
    const size_t equals = pid.find("= ");
    if (equals != std::string::npos) seen.pid = std::stol(pid.substr(equals + 2));
    const std::string name = output({"xprop", "-id", hexId(window), "WM_NAME"});
    const size_t quote = name.find('"');
    // Takes the text from the first quote to the last, so quotes inside a title do not cut it
    // short.
    if (quote != std::string::npos)
        seen.title = name.substr(quote + 1, name.rfind('"') - quote - 1);
    // The map state is not a property, so it comes from xwininfo rather than xprop.
    const std::string state = output({"xwininfo", "-id", hexId(window)});
    seen.viewable = state.find("Map State: IsViewable") != std::string::npos;
    return seen;
}

// Reads the short name Linux keeps for a process. When no such process exists the file does not
// open and the name stays empty.
std::string commOf(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// What the list should hold, from xprop alone: the desktop, then every
// viewable window with a process id, front to back, stably sorted by name
// without regard to case.
std::vector<std::pair<std::string, uint64_t>> expectedFromXprop() {
    std::vector<std::pair<std::string, uint64_t>> entries;
    std::vector<uint64_t> windows = xpropStacking();
    // xprop lists bottom to top. Reversing first matters because the stable sort keeps this order
    // among equal names.
    std::reverse(windows.begin(), windows.end());
    for (uint64_t window : windows) {
        const XpropWindow seen = xpropWindow(window);
        // Window types are not looked at here, so the test with a dock window spells out its
        // expected list instead.
        if (seen.pid <= 0 || !seen.viewable) continue;
        std::string name = commOf(seen.pid);
        if (name.empty()) name = "Process " + std::to_string(seen.pid);
        // Gives names like "xlogo - Logo Alpha"; a window without a title keeps the bare process
        // name, with no dash.
        if (!seen.title.empty()) name += " - " + seen.title;
        entries.push_back({name, window});
    }
    // The desktop goes in before sorting and is placed by name like the rest. Being first
    // beforehand puts it ahead of any window with an equal name.
    entries.insert(entries.begin(), {"Desktop", 0});
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // "xlogo - same" and "xlogo - SAME" compare as equal here, which leaves their order to the
        // stacking.
        return strcasecmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    return entries;
}

// A plain copy of one list item, so a test can hold on to values while the list is refreshed.
struct Entry {
    std::string name;
    uint64_t window;
    uint64_t pid;
    int key;
};

std::vector<Entry> entriesOf(ApplicationList* list) {
    std::vector<Entry> entries;
    for (int i = 0; i < list->getCount(); ++i) {
        UniRef<Application> app =
            UniRef<Application>::adopt(static_cast<Application*>(list->getAt(i)));
        entries.push_back({app->name().c_str(), app->windowHandle(), app->processId(), app->key()});
    }
    return entries;
}

// Drops process id and key, giving the same shape as expectedFromXprop so the two compare
// directly.
std::vector<std::pair<std::string, uint64_t>> namesAndWindows(const std::vector<Entry>& entries) {
    std::vector<std::pair<std::string, uint64_t>> pairs;
    for (const Entry& e : entries) pairs.push_back({e.name, e.window});
    return pairs;
}

UniRef<ApplicationList> buildList() {
    return UniRef<ApplicationList>::adopt(
        new ApplicationList(coregraphics::createX11WindowListSource()));
}

// GoogleTest makes a new fixture for each test, so each has its own server, folder and windows.
// The window manager is not started in SetUp because one test needs a display without it.
class ApplicationListX11 : public testing::Test {
protected:
    void SetUp() override {
        // A missing tool skips the test before its body runs, rather than failing it.
        for (const char* tool : {"Xvfb", "openbox", "xprop", "xwininfo", "xlogo", "xclock"}) {
            if (platform_test::findProgram(tool).empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
            }
        }
        ASSERT_TRUE(xvfb_.start(folder_.path()));
    }

    // Starts openbox and waits until it manages windows: a probe window,
    // opened again until the manager lists it (a window mapped while the
    // manager is still starting may stay unmanaged), then closed.
    void startWindowManager() {
        ASSERT_TRUE(openbox_.start({"openbox", "--sm-disable"}, folder_ / "openbox.log"));
        // A window manager that follows EWMH sets this property on the root, so its presence shows
        // that one has announced itself. The probe then shows that it really lists windows.
        ASSERT_TRUE(x11_test::waitUntil(
            [] {
                return output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                       std::string::npos;
            },
            kWaitMs));
        bool managed = false;
        // At most five probes, each given 2000 ms to appear in the list before it is stopped and
        // replaced.
        for (int attempt = 0; attempt < 5 && !managed; ++attempt) {
            x11_test::Process probe;
            ASSERT_TRUE(probe.start({"xlogo", "-title", "probe"}, folder_ / "probe.log"));
            managed = x11_test::waitUntil([] { return !xpropStacking().empty(); }, 2000);
            probe.stop();
        }
        ASSERT_TRUE(managed) << "openbox lists no window";
        // The probe must be gone before a test starts, or it could turn up in that test's list.
        ASSERT_TRUE(x11_test::waitUntil([] { return xpropStacking().empty(); }, kWaitMs));
    }

    // Starts an x11-apps program with a title and waits for the window
    // manager to list its window; the new window's id.
    uint64_t openWindow(const std::string& program, const std::string& title, bool setPid = true) {
        // The new window is recognised as the one not in this snapshot, so windows have to be
        // opened one at a time.
        const std::vector<uint64_t> before = xpropStacking();
        auto child = std::make_unique<x11_test::Process>();
        // The count of children keeps log names apart: the first two programs may write xlogo0.log
        // and xclock1.log.
        const std::string log = folder_ / (program + std::to_string(children_.size()) + ".log");
        if (!child->start({program, "-title", title}, log)) return 0;
        uint64_t window = 0;
        x11_test::waitUntil(
            [&] {
                for (uint64_t w : xpropStacking()) {
                    if (std::find(before.begin(), before.end(), w) == before.end()) window = w;
                }
                // Being listed is not enough: the list under test drops windows that are not
                // viewable.
                return window != 0 && xpropWindow(window).viewable;
            },
            kWaitMs);
        // Looks again because the result of the wait is not kept. The failure is recorded with the
        // server's own view, and the caller still gets the id.
        if (window == 0 || !xpropWindow(window).viewable) {
            ADD_FAILURE() << program << " \"" << title << "\" not listed: "
                          << output({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"})
                          << output({"xwininfo", "-root", "-tree"});
        }
        // With setPid false the window stays without the property, the case of a toolkit that
        // announces no process.
        if (window != 0 && setPid) setWindowPid(window, child->pid());
        pids_[window] = child->pid();
        // Keeps the program's process object for the rest of the test. The order is the order of
        // opening, which one test uses to stop the first window.
        children_.push_back(std::move(child));
        return window;
    }

    // Replaces any earlier value, so tests also call it to give a window a false process id. The
    // format 32c means one 32-bit cardinal.
    static void setWindowPid(uint64_t window, long pid) {
        output({"xprop", "-id", hexId(window), "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                std::to_string(pid)});
    }
    // xprop needs the format to encode the value: 8s writes a plain string and 8u a UTF-8 one.
    static void setProperty(uint64_t window, const char* name, const char* format,
                            const std::string& value) {
        output({"xprop", "-id", hexId(window), "-f", name, format, "-set", name, value});
    }

    // Members are destroyed in reverse order: the programs go before the window manager, the
    // server and finally the folder with their logs.
    platform_test::TempFolder folder_;
    x11_test::Xvfb xvfb_;
    x11_test::Process openbox_;
    std::vector<std::unique_ptr<x11_test::Process>> children_;
    std::map<uint64_t, long> pids_;
};

// Goes through three reasons for a list with nothing but the desktop, in an order that needs the
// window manager to start last.
TEST_F(ApplicationListX11, OnlyDesktopWithoutDisplayListOrWindows) {
    x11_test::CapturedLog log(ApplicationList::kLoggerName);
    // No display reachable.
    UniRef<ApplicationList> none = UniRef<ApplicationList>::adopt(
        new ApplicationList(coregraphics::createX11WindowListSource(":4999")));
    EXPECT_EQ(namesAndWindows(entriesOf(none.get())),
              (std::vector<std::pair<std::string, uint64_t>>{{"Desktop", 0}}));
    // A display with a window but no window manager keeping the list.
    x11_test::Process unmanaged;
    ASSERT_TRUE(unmanaged.start({"xlogo", "-title", "Unmanaged"}, folder_ / "unmanaged.log"));
    // With no window manager there is no client list to wait on, so the window is looked for in
    // the server's tree.
    ASSERT_TRUE(x11_test::waitUntil(
        [] {
            return output({"xwininfo", "-root", "-tree"}).find("Unmanaged") != std::string::npos;
        },
        kWaitMs));
    UniRef<ApplicationList> noManager = buildList();
    EXPECT_EQ(namesAndWindows(entriesOf(noManager.get())),
              (std::vector<std::pair<std::string, uint64_t>>{{"Desktop", 0}}));
    // The capture began before both lists were built, so this covers them together: neither got as
    // far as counting windows.
    EXPECT_EQ(log.count("Found "), 0);
    // A window manager and no shareable window: xlogo sets no process id.
    unmanaged.stop();
    // From here on a client list exists, so the next list gets past that point and has a window to
    // reject.
    startWindowManager();
    ASSERT_NE(openWindow("xlogo", "No pid", false), 0u);
    UniRef<ApplicationList> noShareable = buildList();
    const std::vector<Entry> entries = entriesOf(noShareable.get());
    // Stops the test on a wrong size, showing the last name and the log, before the first entry is
    // examined.
    ASSERT_EQ(entries.size(), 1u) << entries.back().name << " " << log.text();
    EXPECT_EQ(entries[0].name, "Desktop");
    // The desktop entry has window 0 but process id 1.
    EXPECT_EQ(entries[0].pid, 1u);
    // The reason logged for a window whose process id property is missing, unlike one that holds
    // 0.
    EXPECT_TRUE(log.has("pidRef == NULL.")) << log.text();
}

TEST_F(ApplicationListX11, WindowsAsXpropShowsThem) {
    startWindowManager();
    const uint64_t logo = openWindow("xlogo", "Logo Alpha");
    const uint64_t clock = openWindow("xclock", "Clock Beta");
    ASSERT_NE(logo, 0u);
    ASSERT_NE(clock, 0u);
    x11_test::CapturedLog log(ApplicationList::kLoggerName);
    UniRef<ApplicationList> list = buildList();
    const std::vector<Entry> entries = entriesOf(list.get());
    // Checked against xprop and then against a written-out list, so a mistake shared by the list
    // and the helper would still show.
    EXPECT_EQ(namesAndWindows(entries), expectedFromXprop()) << log.text();
    EXPECT_EQ(namesAndWindows(entries),
              (std::vector<std::pair<std::string, uint64_t>>{
                  {"Desktop", 0}, {"xclock - Clock Beta", clock}, {"xlogo - Logo Alpha", logo}}));
    EXPECT_EQ(entries[1].pid, static_cast<uint64_t>(pids_[clock]));
    EXPECT_EQ(entries[2].pid, static_cast<uint64_t>(pids_[logo]));
    // The desktop is not counted: three entries, two windows found.
    EXPECT_TRUE(log.has("Found 2 windows")) << log.text();
    // The logged index counts windows from 0 without the desktop, so the logo is app[1] here but
    // entry 2 in the list.
    EXPECT_TRUE(log.has("Adding app[1]=\"xlogo - Logo Alpha\", window ID=" + std::to_string(logo) +
                        ", PID=" + std::to_string(pids_[logo]) + "."))
        << log.text();
    // A UTF-8 _NET_WM_NAME wins over WM_NAME.
    setProperty(logo, "_NET_WM_NAME", "8u", "Logo \xc3\xa9t\xc3\xa9");
    // The same list object reads the properties again. The new title still sorts after xclock, so
    // the logo remains entry 2.
    list->refresh();
    EXPECT_EQ(entriesOf(list.get())[2].name, "xlogo - Logo \xc3\xa9t\xc3\xa9");
}

TEST_F(ApplicationListX11, OwnerWithoutNameIsProcessAndPid) {
    startWindowManager();
    const uint64_t logo = openWindow("xlogo", "Nameless");
    ASSERT_NE(logo, 0u);
    // A process id no process has: /proc gives no name.
    const long gone = 2147480000;
    setWindowPid(logo, gone);
    UniRef<ApplicationList> list = buildList();
    // "Process" sorts after "Desktop", so the window is entry 1.
    EXPECT_EQ(entriesOf(list.get())[1].name, "Process 2147480000 - Nameless");
    EXPECT_EQ(entriesOf(list.get())[1].pid, static_cast<uint64_t>(gone));
    // With the title gone the separating dash must go too.
    output({"xprop", "-id", hexId(logo), "-remove", "WM_NAME"});
    list->refresh();
    EXPECT_EQ(entriesOf(list.get())[1].name, "Process 2147480000");
}

TEST_F(ApplicationListX11, KeysKeptAcrossTitlesNewKeysForNewWindows) {
    startWindowManager();
    const uint64_t logo = openWindow("xlogo", "First");
    const uint64_t clock = openWindow("xclock", "Second");
    ASSERT_NE(logo, 0u);
    ASSERT_NE(clock, 0u);
    UniRef<ApplicationList> list = buildList();
    // Keys are remembered by window id, which stays the same when a title changes. The desktop is
    // stored under 0, making three with the two windows.
    std::map<uint64_t, int> keys;
    for (const Entry& e : entriesOf(list.get())) keys[e.window] = e.key;
    ASSERT_EQ(keys.size(), 3u);

    setProperty(logo, "WM_NAME", "8s", "Renamed");
    list->refresh();
    std::set<int> used;
    for (const Entry& e : entriesOf(list.get())) {
        EXPECT_EQ(e.key, keys[e.window]) << e.name;
        // Collects the keys in use before a window closes, so the later check also covers the key
        // of the closed one.
        used.insert(e.key);
        if (e.window == logo) {
            EXPECT_EQ(e.name, "xlogo - Renamed");
        }
    }

    children_.front()->stop();  // the xlogo window goes
    // The window manager drops the window some time after its program stops; refreshing earlier
    // could still find it.
    ASSERT_TRUE(x11_test::waitUntil(
        [&] {
            const auto now = xpropStacking();
            return std::find(now.begin(), now.end(), logo) == now.end();
        },
        kWaitMs));
    const uint64_t another = openWindow("xlogo", "Third");
    ASSERT_NE(another, 0u);
    list->refresh();
    const std::vector<Entry> after = entriesOf(list.get());
    EXPECT_EQ(namesAndWindows(after), expectedFromXprop());
    for (const Entry& e : after) {
        if (e.window == another) {
            // The new window runs the same program as the closed one, yet must not get its key or
            // either of the other two.
            EXPECT_EQ(used.count(e.key), 0u) << "a new window reuses key " << e.key;
        } else {
            // The desktop and the clock keep their keys although the windows around them changed.
            EXPECT_EQ(e.key, keys[e.window]) << e.name;
        }
    }
}

TEST_F(ApplicationListX11, CaseEqualNamesKeepFrontToBackOrder) {
    startWindowManager();
    const uint64_t lower = openWindow("xlogo", "same");
    const uint64_t upper = openWindow("xlogo", "SAME");
    ASSERT_NE(lower, 0u);
    ASSERT_NE(upper, 0u);
    // The order is read from the server, so the test does not rely on where the window manager
    // puts a new window.
    std::vector<uint64_t> stacking = xpropStacking();
    std::reverse(stacking.begin(), stacking.end());
    UniRef<ApplicationList> list = buildList();
    const std::vector<Entry> entries = entriesOf(list.get());
    ASSERT_EQ(entries.size(), 3u);
    // Entry 0 is the desktop; the two after it must follow the stacking, front first.
    EXPECT_EQ(std::vector<uint64_t>({entries[1].window, entries[2].window}),
              std::vector<uint64_t>({stacking[0], stacking[1]}));
    EXPECT_EQ(namesAndWindows(entries), expectedFromXprop());
}

TEST_F(ApplicationListX11, HiddenPidZeroAndDockWindowsNeverListed) {
    // Only this test minimizes a window, so the tool is checked here and its absence does not skip
    // the others.
    if (platform_test::findProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    startWindowManager();
    const uint64_t shown = openWindow("xlogo", "Shown");
    const uint64_t hidden = openWindow("xlogo", "Hidden");
    const uint64_t pidZero = openWindow("xclock", "Pid zero");
    const uint64_t dock = openWindow("xclock", "Dock");
    ASSERT_TRUE(shown != 0 && hidden != 0 && pidZero != 0 && dock != 0);
    // Overwrites the real id that openWindow wrote, so the property is present but holds 0.
    setWindowPid(pidZero, 0);
    // The format 32a makes xprop store the value as an atom, the form in which a window type is
    // kept.
    output({"xprop", "-id", hexId(dock), "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
            "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK"});
    output({"xdotool", "windowminimize", std::to_string(hidden)});
    // Minimizing is carried out by the window manager in its own time, so the list is built only
    // once the window is no longer viewable.
    ASSERT_TRUE(x11_test::waitUntil([&] { return !xpropWindow(hidden).viewable; }, kWaitMs));

    x11_test::CapturedLog log(ApplicationList::kLoggerName);
    UniRef<ApplicationList> list = buildList();
    EXPECT_EQ(
        namesAndWindows(entriesOf(list.get())),
        (std::vector<std::pair<std::string, uint64_t>>{{"Desktop", 0}, {"xlogo - Shown", shown}}))
        << log.text();
    // The dock is left out before counting; the other two are skipped.
    EXPECT_TRUE(log.has("Found 3 windows")) << log.text();
    // Exactly one message per reason: this one is for the minimized window, the next for the
    // window with process id 0.
    EXPECT_EQ(log.count("invalid sharingState=0."), 1) << log.text();
    EXPECT_EQ(log.count("invalid PID."), 1) << log.text();
}

}  // namespace
