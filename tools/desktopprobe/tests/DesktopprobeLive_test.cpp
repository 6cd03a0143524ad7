// The whole desktop client driven as a person would, through desktopprobe on
// its own display, bus, keyring and kamailio: the automatic sign-in with the
// keychain's password closes the sign-in window, an xdg-open sip: URL
// reaches the running instance and bob is called once, the call connects,
// the pictures and accessible texts show the main window alone, and SIGTERM
// quits through the sequence (the call ended, the binding gone). The same
// run on Qt's offscreen platform is the ThreadSanitizer build's: the core's
// events arrive on its pump thread while the windows observe the state.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

struct ProbeRun {
    int status = -1;
    std::string output;
};

ProbeRun runProbe(const std::string& options = "") {
    // The probe's own display, whatever the test's environment has.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/python3 ") +
                                UNI_DESKTOPPROBE + " --korvanta " + UNI_KORVANTA + " --corehost " +
                                UNI_COREHOST + " --bob-script " + UNI_BOB_SCRIPT +
                                " --desktop-file " + UNI_DESKTOP_FILE + " " + options + " 2>&1";
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool endsWithPass(const std::string& text) {
    return text.size() >= 5 && text.substr(text.size() - 5) == "PASS\n";
}

// The programs the probe needs besides the display's.
bool missingPeers(std::string* which) {
    for (const char* program :
         {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "kamailio", "kamcmd", "xdg-mime"}) {
        if (findProgram(program).empty()) {
            *which = program;
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(DesktopprobeLive, SignsInByItselfDialsTheHandedUrlOnceAndQuitsOnSigterm) {
    std::string missing;
    if (missingPeers(&missing)) GTEST_SKIP() << missing << " is not installed";
    for (const char* program :
         {"Xvfb", "openbox", "xdg-open", "xdotool", "xwd", "xwininfo", "xprop"}) {
        if (findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-pyatspi is not installed";
    }
    // The pictures in a folder of the test's own, gone with it.
    ScratchFolder pictureFolder;
    const ProbeRun run = runProbe("--out " + pictureFolder.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run.output, "alice signed in by herself")) << run.output;
    EXPECT_TRUE(has(run.output, "bob reports STATE_CONNECTED")) << run.output;
    EXPECT_TRUE(has(run.output,
                    "korvanta ended on SIGTERM; bob's call terminated; alice "
                    "unregistered"))
        << run.output;
    // Three pictures, bob's own events with the connection, and the verdict
    // as the last line.
    size_t pictures = 0;
    for (size_t at = run.output.find("picture /"); at != std::string::npos;
         at = run.output.find("picture /", at + 1)) {
        ++pictures;
    }
    EXPECT_EQ(pictures, 3u) << run.output;
    EXPECT_FALSE(test_files::readFile(pictureFolder / "connected.png").empty());
    EXPECT_TRUE(has(run.output, "\"type\":\"STATE_CONNECTED\"")) << run.output;
    EXPECT_TRUE(endsWithPass(run.output)) << run.output;
}

TEST(DesktopprobeThreads, OffscreenClientSignsInCallsAndQuitsWhileTheCoreEventsArrive) {
    std::string missing;
    if (missingPeers(&missing)) GTEST_SKIP() << missing << " is not installed";
    const ProbeRun run = runProbe("--offscreen");
    // A race the sanitizer finds ends the client with its own status, which
    // the probe reports as a failure.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run.output, "alice signed in by herself")) << run.output;
    EXPECT_TRUE(has(run.output, "bob reports STATE_CONNECTED")) << run.output;
    EXPECT_TRUE(has(run.output, "korvanta ended on SIGTERM")) << run.output;
    EXPECT_TRUE(endsWithPass(run.output)) << run.output;
}
