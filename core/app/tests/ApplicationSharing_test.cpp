// The screen-sharing rules of the facade against a scripted line: the two
// ways of sharing and their fallbacks, the grab requests, and the call
// events that keep the choice consistent (and which of them still reach the
// application).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/facade/ApplicationSharing.h"
#include "testsupport/LogCapture.h"

namespace {

// Line 0 exists; its call's media and channel are what the test sets. Every
// action is traced in order.
class ScriptedPort : public SharingPort {
public:
    bool hasLine(int line) override { return line == 0; }
    int getShareType(int) override { return type; }
    void setShareType(int, int t) override { type = t; }
    UniStr getSharedWindowId(int) override { return window; }
    void setSharedWindowId(int, const UniStr& id) override { window = id; }
    void setShareFlag(int, bool grab) override { flag = grab; }
    int getVideoMediumState(int) override { return videoState; }
    int getH239MediumState(int) override { return h239State; }
    bool isPresentationOutOpen(int) override { return outOpen; }
    bool isPresentationChannelSupported(int) override { return h239Supported; }
    void openPresentationChannel(int) override { trace.push_back("open"); }
    void closePresentationChannel(int) override { trace.push_back("close"); }
    bool isStandardVideoSharing(int) override { return sharing; }
    bool setStandardVideoSharingOn(int, bool on) override {
        sharing = on;
        trace.push_back(on ? "share on" : "share off");
        return true;
    }
    void updateVideoCaptureFormat(int, bool) override {}
    void setScreenGrabbing(bool grab, uint64_t id) override {
        char text[64];
        std::snprintf(text, sizeof text, "grab %s 0x%llx", grab ? "on" : "off",
                      static_cast<unsigned long long>(id));
        trace.push_back(text);
    }
    void raiseCallEvent(int, int event, int) override {
        trace.push_back("raise " + std::to_string(event));
    }
    void onCallEvent(int, int event, int detail) override {
        trace.push_back("event " + std::to_string(event) + "/" + std::to_string(detail));
    }
    void onApplicationShareTypeChanged(int, int t, bool enable) override {
        trace.push_back("type " + std::to_string(t) + (enable ? " on" : " off"));
    }

    int type = 0;
    UniStr window;
    bool flag = false;
    int videoState = 3;
    int h239State = 0;
    bool outOpen = false;
    bool h239Supported = false;
    bool sharing = false;
    std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;

class ApplicationSharingTest : public ::testing::Test {
protected:
    ScriptedPort port;
    CapturingLogger logger;
    ApplicationSharing sharing{port, logger.logger()};
};

TEST_F(ApplicationSharingTest, PresentationChannelMissingFallsBackToNone) {
    port.sharing = true;
    EXPECT_FALSE(sharing.setApplicationShareType(0, ApplicationSharing::TYPE_H239, true));
    EXPECT_TRUE(
        logger.has("Trying to enable H.239 video sharing on line 0 but H.239 is not available"));
    EXPECT_EQ(port.type, ApplicationSharing::TYPE_NONE);
    EXPECT_EQ(port.trace, (Trace{"share off", "raise 35", "type 0 on"}));
    EXPECT_TRUE(logger.has("Setting application share type for line 0 to NONE"));
}

TEST_F(ApplicationSharingTest, ShareTypeTable) {
    struct Case {
        const char* what;
        int type;
        bool enable;
        int videoState;
        bool supported;
        bool open;
        bool result;
        int stored;
        Trace trace;
    };
    const std::vector<Case> cases = {
        {"videoshare disabled stores none",
         1,
         false,
         3,
         false,
         false,
         true,
         0,
         {"share off", "type 1 off"}},
        {"videoshare on", 1, true, 3, false, false, true, 1, {"share on", "raise 34", "type 1 on"}},
        {"videoshare without video out",
         1,
         true,
         1,
         false,
         false,
         false,
         0,
         {"share off", "type 0 on"}},
        {"presentation channel opened",
         2,
         true,
         3,
         true,
         false,
         true,
         2,
         {"share off", "open", "type 2 on"}},
        {"presentation channel closed",
         2,
         false,
         3,
         true,
         true,
         true,
         2,
         {"share off", "close", "type 2 off"}},
        {"none closes an open channel",
         0,
         false,
         3,
         true,
         true,
         true,
         0,
         {"close", "share off", "type 0 off"}},
        {"another number is none", 7, true, 3, false, false, true, 0, {"share off", "type 7 on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.trace.clear();
        port.sharing = false;
        port.videoState = c.videoState;
        port.h239Supported = c.supported;
        port.outOpen = c.open;
        port.h239State = c.open ? 3 : 0;
        EXPECT_EQ(sharing.setApplicationShareType(0, c.type, c.enable), c.result);
        EXPECT_EQ(port.type, c.stored);
        EXPECT_EQ(port.trace, c.trace);
    }
}

TEST_F(ApplicationSharingTest, MissingLineIsRefused) {
    EXPECT_FALSE(sharing.setApplicationShareType(3, 1, true));
    EXPECT_TRUE(logger.has("Could not set application share type because line 3 does not exist"));
    EXPECT_FALSE(sharing.startSharingApplication(3, true, UniStr("0"), true));
    EXPECT_TRUE(logger.has("Could not start sharing application because line 3 does not exist"));
    EXPECT_EQ(sharing.getApplicationShareType(3), 0);
    EXPECT_TRUE(sharing.getSharedWindowId(3).isEmpty());
    EXPECT_TRUE(port.trace.empty());
}

TEST_F(ApplicationSharingTest, WindowIdsAndTheGrabFlag) {
    port.type = ApplicationSharing::TYPE_H239;
    struct Case {
        const char* stored;
        const char* grab;
    };
    // The presentation's start grabs the stored window, the whole screen
    // (flag set) exactly when its number is 0.
    for (const Case& c : {Case{"1a2b", "grab off 0x1a2b"}, Case{"0", "grab on 0x0"},
                          Case{"0x00ff", "grab off 0xff"}}) {
        SCOPED_TRACE(c.stored);
        port.trace.clear();
        port.window = UniStr(c.stored);
        sharing.notifyCallEvent(0, 24, 0);
        EXPECT_EQ(port.trace, (Trace{c.grab, "event 24/0"}));
    }
    // Without the stored type the window is not used and the flag stays.
    port.type = ApplicationSharing::TYPE_NONE;
    port.trace.clear();
    EXPECT_TRUE(sharing.startSharingApplication(0, true, UniStr("1a2b"), true));
    EXPECT_EQ(port.trace, (Trace{"grab off 0x0"}));
    port.trace.clear();
    EXPECT_TRUE(sharing.startSharingApplication(0, true, UniStr("1a2b"), false));
    EXPECT_EQ(port.trace, (Trace{"grab on 0x0"}));
    EXPECT_STREQ(sharing.getSharedWindowId(0).c_str(), "1a2b");
    EXPECT_TRUE(logger.has("Activating video grabbing from window [] (fullscreen enabled)"));
}

TEST_F(ApplicationSharingTest, CallEventsTable) {
    struct Case {
        const char* what;
        int stored;
        const char* window;
        int event;
        Trace trace;
    };
    const std::vector<Case> cases = {
        {"presentation ended under videoshare stays away", 1, "1a2b", 26, {}},
        {"presentation failed under videoshare stays away", 1, "", 27, {}},
        {"presentation ended",
         2,
         "1a2b",
         26,
         {"share off", "type 2 off", "grab off 0x0", "event 26/0"}},
        {"terminated while sharing video",
         1,
         "1a2b",
         8,
         {"share off", "raise 35", "type 1 off", "grab off 0x0", "event 8/0"}},
        {"terminated without sharing", 0, "", 8, {"event 8/0"}},
        {"video ended under videoshare",
         1,
         "",
         21,
         {"share off", "raise 35", "type 0 off", "grab off 0x0", "event 21/0"}},
        {"to videosharing with a window",
         2,
         "1a2b",
         37,
         {"event 37/5", "share on", "raise 34", "type 1 on", "grab off 0x1a2b"}},
        {"to videosharing without a window is a failure", 1, "", 37, {}},
        {"to videosharing without a window under H239",
         2,
         "",
         37,
         {"share off", "type 2 off", "grab off 0x0", "event 27/0"}},
        {"to the presentation channel from videoshare",
         1,
         "0",
         38,
         {"event 38/5", "share off", "open", "type 2 on", "grab on 0x0"}},
        {"to the presentation channel from none", 0, "0", 38, {}},
        {"another event passes", 2, "", 6, {"event 6/5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.type = c.stored;
        port.window = UniStr(c.window);
        port.sharing = c.stored == 1;
        port.h239Supported = true;
        port.trace.clear();
        sharing.notifyCallEvent(0, c.event, c.event == 37 || c.event == 38 || c.event == 6 ? 5 : 0);
        EXPECT_EQ(port.trace, c.trace);
        // The window survives every change: a switch keeps sharing it.
        if (c.event == 26) {
            EXPECT_STREQ(port.window.c_str(), c.window);
        }
    }
}

TEST_F(ApplicationSharingTest, UnknownEventsAreLoggedWithAQuestionMark) {
    sharing.notifyCallEvent(0, 41, 0);
    EXPECT_TRUE(logger.has("Line[0]: Call event ? (")) << testing::PrintToString(logger.lines());
    EXPECT_EQ(port.trace, (Trace{"event 41/0"}));
}

}  // namespace
