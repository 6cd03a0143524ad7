// bridgeprobe: the core hosted through the interface's bridge, as the
// desktop client will host it, places one call.
//
//   bridgeprobe [--seconds S] [--corehost PATH] [--script FILE] [--keep DIR]
//
// In scratch XDG folders of its own, the hosted core starts standalone on
// the file devices and registers at a loopback kamailio, signed in through
// the dispatchers' reports (the interface's handler and request handler); a
// corehost (tools/corehost, its script scripts/bob-registered.txt) registers
// there too and answers. Once registered, the contacts and history machines
// sync and load the stores; the near side dials bob with the bridge's
// "makeCall", talks S seconds (2 unless told) and hangs up, and the calls
// log's change brings the call into the history. Every event and response is
// printed as the wrappers read it ("EVT ...", "RES ..."), after each call and
// endpoint report the handler's line and endpoint models by number and name,
// sub-types and media flags, every interface notification the dispatchers
// post on the main thread ("NOTE ...", level readings left out), the run's
// own steps after "# ". Then the contact and meeting counts and the newest
// history entry as the recents list shows it, and one bar a line ("bar NAME:
// FIGURE, wanted WANTED: held|FAILED"). The last line is PASS when every bar
// held, else "FAIL: " and the step that failed; exit status 0 or 1 (2 for a
// bad command line).
#include <stdlib.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <cstdio>
#include <cstring>
#include <string>

#include "BridgeCall.h"

namespace {

std::string joined(const std::vector<int>& statuses, const char* (*name)(int)) {
    std::string text;
    for (int status : statuses) {
        if (!text.empty()) text += ", ";
        text += std::to_string(status) + " " + name(status);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bridgeprobe::CallOptions options;
    options.corehost = UNI_BRIDGEPROBE_COREHOST;
    options.script = UNI_BRIDGEPROBE_SCRIPT;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            options.talkSeconds = std::atof(argv[++i]);
            if (options.talkSeconds < 0 || options.talkSeconds > 600) return 2;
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
                         "usage: bridgeprobe [--seconds S] [--corehost PATH] [--script FILE] "
                         "[--keep DIR]\n");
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
    QCoreApplication application(argc, argv);
    const bridgeprobe::CallResult result = bridgeprobe::runCall(options);
    std::printf("line 0 statuses: %s\n",
                joined(result.lineStatuses, bridgeprobe::lineStatusName).c_str());
    std::printf("endpoint statuses: %s\n",
                joined(result.endpointStatuses, bridgeprobe::endpointStatusName).c_str());
    std::printf("connected: audio %s%s, video %s%s; disconnect sub-type %d; far side exit %d\n",
                result.connectedAudioRx ? "RX" : "", result.connectedAudioTx ? ",TX" : "",
                result.connectedVideoRx ? "RX" : "", result.connectedVideoTx ? ",TX" : "",
                result.disconnectSubType, result.farExit);
    std::printf("contacts %d, meetings %d; newest history entry: %s\n", result.contacts,
                result.meetings, result.newestHistory.c_str());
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
