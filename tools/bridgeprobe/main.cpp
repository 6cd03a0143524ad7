// bridgeprobe: the desktop client's application state and facade, over the
// core hosted in this process, sign in and place one call.
//
//   bridgeprobe [--seconds S] [--stats] [--call] [--corehost PATH] [--script FILE]
//               [--keep DIR]
//
// In scratch XDG folders of its own, the run starts a private session bus
// with gnome-keyring-daemon on it (unlocked from standard input) and a
// loopback kamailio, and stores alice's password there with secret-tool. The
// application state (DataManager) and the facade (SdkManager) start the core
// standalone on the file devices; once the state reports zunCoreReady, login
// with the keychain's password (loadPassword) signs in and registers. A
// corehost (tools/corehost, its script scripts/bob-registered.txt) registers
// there too and answers the call the facade dials; the near side talks S
// seconds (2 unless told) and hangs up. Printed: every event and response as
// the wrappers read it ("EVT ...", "RES ..."), the endpoint and line models
// after their reports, every interface notification ("NOTE ...", level
// readings left out), the state's zunAuthStatus, zunAuthenticated and
// zunCoreReady changes ("STATE ..."), the run's own steps after "# ": the
// state's list counts, and after the hang-up the newest recent and the
// missed-call count. With --stats, the call statistics window's rows once a
// second during the call ("STATS ..."). With --call, the call is dialled
// and ended through the application's call manager (ConfMan, wired to the
// facade, the state and the dispatcher's notices as the client wires it),
// and each change of its observable state is printed ("CALLS <key>
// <value>": dialing, connected with the media flags, the counters, the end
// with the last call's duration and its friendly text), with bars that it
// showed the call dialing, connected with audio and ended with a duration
// matching the talk. Then one bar a line ("bar NAME:
// FIGURE, wanted WANTED: held|FAILED"); the last line is PASS when every bar
// held, else "FAIL: " and the step that failed; exit status 0 or 1 (2 for a
// bad command line).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "BridgeSignIn.h"

namespace {

std::string joined(const std::vector<int>& values) {
    std::string text;
    for (int value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
    return text;
}

std::string named(const std::vector<int>& statuses, const char* (*name)(int)) {
    std::string text;
    for (int status : statuses) {
        if (!text.empty()) text += ", ";
        text += std::to_string(status) + " " + name(status);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bridgeprobe::SignInOptions options;
    options.corehost = UNI_BRIDGEPROBE_COREHOST;
    options.script = UNI_BRIDGEPROBE_SCRIPT;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            options.talkSeconds = std::atof(argv[++i]);
            if (options.talkSeconds < 0 || options.talkSeconds > 600) return 2;
        } else if (std::strcmp(argv[i], "--stats") == 0) {
            options.stats = true;
        } else if (std::strcmp(argv[i], "--call") == 0) {
            options.call = true;
        } else if (std::strcmp(argv[i], "--corehost") == 0 && i + 1 < argc) {
            options.corehost = argv[++i];
        } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            options.script = argv[++i];
        } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            keep = argv[++i];
        } else if (std::strcmp(argv[i], "--conference") == 0) {
            // The carrier it signs in through lives in the test fixtures.
            std::fprintf(stderr,
                         "bridgeprobe: the conference run needs the fake carrier in a network "
                         "namespace and runs as the probe's test: scripts/run.sh --bridge "
                         "--conference\n");
            return 2;
        } else {
            std::fprintf(stderr,
                         "usage: bridgeprobe [--seconds S] [--stats] [--call] [--corehost PATH] "
                         "[--script FILE] [--keep DIR]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/bridgeprobe-XXXXXX";
    if (keep.empty()) {
        if (mkdtemp(pattern) == nullptr) return 1;
        keep = pattern;
    } else if (!QDir().mkpath(QString::fromStdString(keep))) {
        return 1;
    }
    const std::string home = keep + "/alice";
    for (const char* kind : {"", "/data", "/config", "/state", "/cache", "/runtime", "/resources"})
        QDir().mkpath(QString::fromStdString(home + kind));
    // The runtime folder is the user's alone, as the desktop's is.
    chmod((home + "/runtime").c_str(), 0700);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
    if (getenv("UNI_RESOURCE_DIR") == nullptr)
        setenv("UNI_RESOURCE_DIR", (home + "/resources").c_str(), 1);
    options.folder = keep;
    options.print = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    // The state's alerts are sheets: a widgets application, off screen.
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const bridgeprobe::SignInResult result = bridgeprobe::runSignIn(options);
    std::printf("zunAuthStatus: %s; zunAuthenticated %s after %d login attempt(s)\n",
                joined(result.authStatuses).c_str(), result.authenticated ? "YES" : "NO",
                result.loginAttempts);
    std::printf("line 0 statuses: %s\n",
                named(result.lineStatuses, bridgeprobe::lineStatusName).c_str());
    std::printf(
        "lists: contacts %d, meetings %d, favourites %d, recents %d before the call, %d "
        "after\n",
        result.contacts, result.meetings, result.favorites, result.recentsBefore,
        result.recentsAfter);
    std::printf("newest recent: %s; missed calls %lld\n", result.newestRecent.c_str(),
                result.missedCalls);
    for (const auto& bar : result.bars) {
        std::printf("bar %s: %s, wanted %s: %s\n", bar.name.c_str(), bar.figure.c_str(),
                    bar.wanted.c_str(), bar.held ? "held" : "FAILED");
    }
    if (pattern[0] != '/' || keep != pattern) {
        std::printf("# kept %s\n", keep.c_str());
    } else {
        QDir(QString::fromStdString(keep)).removeRecursively();
    }
    std::printf(result.pass ? "PASS\n" : "FAIL: %s\n", result.failure.c_str());
    return result.pass ? 0 : 1;
}
