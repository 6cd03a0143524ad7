// The shareable windows through the channel on a real X server: a private
// Xvfb with openbox keeping the EWMH client list and an xlogo window with its
// title set; "getPresEntries" of a started core lists the desktop and that
// window, as xprop reads them on its own, and the window's entry shared
// through the core grabs the screen.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/PresentationCommands.h"
#include "api/commands/PresentationCommandsCoreHost.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/StartedCore.h"
#include "media/manager/MediaManager.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/ApplicationList.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kTitle = "Shared Logo";

std::string output(const std::string& line) {
    FILE* pipe = popen((line + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return "";
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// The client windows openbox lists, bottom to top.
std::vector<unsigned long> clientWindows() {
    const std::string text = output("xprop -root _NET_CLIENT_LIST_STACKING");
    std::vector<unsigned long> windows;
    const size_t hash = text.find('#');
    if (hash == std::string::npos) return windows;
    std::stringstream list(text.substr(hash + 1));
    std::string item;
    while (std::getline(list, item, ','))
        if (item.find("0x") != std::string::npos) windows.push_back(std::stoul(item, nullptr, 16));
    return windows;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hexId(unsigned long window) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

std::string runCommand(TaveshCoreJSON& channel, const char* name, const char* params) {
    PresentationCommandsCoreHost host(*channel.getApplication(), *channel.getCore());
    TestCommand command(name, params);
    CommandContext context = command.context();
    PresentationCommands::run(context, host);
    return command.result.getCount() > 0 ? command.resultText() : std::string();
}

TEST(PresEntriesDesktop, TheWindowManagersWindowsAreListedAndShared) {
    for (const char* tool : {"Xvfb", "openbox", "xlogo", "xprop"}) {
        if (findProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start("640x480x24"));
    ScratchFolder logs;
    ChildProcess openbox;
    ASSERT_TRUE(openbox.start({"openbox", "--sm-disable"}, logs / "openbox.log"));
    ASSERT_TRUE(test_wait::waitFor(
        [] {
            return output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                   std::string::npos;
        },
        kWaitMs))
        << readAll(logs / "openbox.log");
    // A window mapped while the manager is still starting may stay
    // unmanaged: opened again until the manager lists it.
    ChildProcess logo;
    bool listed = false;
    for (int attempt = 0; attempt < 5 && !listed; ++attempt) {
        logo.stop();
        ASSERT_TRUE(logo.start({"xlogo", "-title", kTitle}, logs / "xlogo.log"));
        listed = test_wait::waitFor([] { return clientWindows().size() == 1; }, 2000);
    }
    ASSERT_TRUE(listed) << readAll(logs / "openbox.log")
                        << output("xprop -root _NET_CLIENT_LIST_STACKING");
    const unsigned long window = clientWindows().front();
    // The x11-apps toolkit sets no process id; a toolkit would.
    ASSERT_EQ(std::system(("xprop -id " + hexId(window) + " -f _NET_WM_PID 32c -set _NET_WM_PID " +
                           std::to_string(logo.pid()))
                              .c_str()),
              0);
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(logo.pid()) + "/comm"), comm);

    LoopbackCoreFiles files;
    ASSERT_TRUE(files.ok()) << files.error();
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    TaveshCore& core = *channel.getCore();
    ASSERT_EQ(completeStartUp(core), 0u);

    const nlohmann::json answer =
        nlohmann::json::parse(runCommand(channel, "getPresEntries", "{}"));
    const nlohmann::json expected = {{"presEntries",
                                      {{{"id", "0x0"}, {"name", "Desktop"}},
                                       {{"id", hexId(window)}, {"name", comm + " - " + kTitle}}}}};
    EXPECT_EQ(answer, expected) << answer.dump();

    // The window's entry shared: the screen is grabbed; an unknown entry and
    // -1 turn grabbing off.
    const UniRef<ApplicationList> list = core.getApplicationList(false);
    ASSERT_TRUE(list);
    int windowKey = -1;
    list->lock();
    for (int i = 0; i < list->getCount(); ++i) {
        const auto entry = UniRef<Application>::adopt(static_cast<Application*>(list->getAt(i)));
        if (entry->windowHandle() == window) windowKey = entry->key();
    }
    list->unlock();
    ASSERT_NE(windowKey, -1);
    const UniRef<MediaManager> media = core.getMediaManager();
    ASSERT_TRUE(media);
    const struct {
        int id;
        bool found;
    } shares[] = {{windowKey, true}, {windowKey + 1000, false}, {windowKey, true}, {-1, false}};
    for (const auto& share : shares) {
        EXPECT_EQ(core.shareApplication(share.id, true), share.found) << share.id;
        EXPECT_EQ(media->isScreenGrabbing(), share.found) << share.id;
    }
    channel.stop();
}

}  // namespace
