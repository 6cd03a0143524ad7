// core_startup_host: the core as one whole process, for the start-up
// benchmark (core_startup_bench). The channel with its application facade, as
// corehost makes it (one worker, "Tavesh", the resources folder's archive,
// INFO logging into the core's log folder), started with the command line;
// then the core's start-up driven to its first clean initialize
// (standalone, the user settings given when the first call asks for them, as
// the interface answers). The devices are the tests' file devices
// (CoreFileDevices, installed in this process over files it writes into the
// resources folder, $UNI_RESOURCE_DIR); the benchmark has written the user
// configuration that names them. Prints "ready" on standard output. A line on
// standard input then goes to the channel as the "quit" command, and the
// process ends once the core is uninitialised (polled every 2 ms), the
// channel stopped and destroyed. Exit status 0, or 1 when a step failed.
//
// The channel's own start-up flow, which would drive initialize from the
// channel's states, does not exist yet; corehost itself therefore never
// initialises the core, and this program does what the flow will.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "api/json/TaveshCoreJSON.h"
#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/CoreFileDevices.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrList.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "settings/UserSettingsParams.h"

namespace {

constexpr int kPollMs = 2;
constexpr int kQuitWaitMs = 10000;

// INFO into "output.log" of the core's log folder, as corehost logs.
void setUpLogging() {
    CorePaths paths(UniLogger::getLogger("corehost"));
    paths.loadWhiteLabel();
    const UniPath logFolder = paths.getPath(CorePaths::PATH_LOG);
    logFolder.createDirectories();
    UniLogger::setLogRoot(logFolder);
    const UniStr config = UniStr(logFolder.getText()) + "startup-host-unilog.cfg";
    std::FILE* file = std::fopen(config.c_str(), "wb");
    if (file == nullptr) return;
    std::fputs(
        "rootCategory=INFO, file\n"
        "appender.file=FileAppender\n"
        "appender.file.File=output.log\n",
        file);
    std::fclose(file);
    UniStrList candidates;
    candidates.add(config, -1);
    UniLogger::initFromFiles(candidates);
    std::remove(config.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    setUpLogging();
    const UniPath resources = UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false);
    std::string deviceFolder = resources.getText().c_str();
    if (deviceFolder.empty() || deviceFolder.back() != '/') deviceFolder += '/';
    CoreFileDevices devices(deviceFolder);
    if (!devices.ok()) {
        std::fprintf(stderr, "core_startup_host: %s\n", devices.error().c_str());
        return 1;
    }
    UniRef<ArcHandlerFileSys> archive =
        UniRef<ArcHandlerFileSys>::adopt(new ArcHandlerFileSys(resources.getText().c_str()));
    auto channel = std::make_unique<TaveshCoreJSON>(1, "Tavesh", archive.get());
    if (!channel->start(argc, argv)) {
        std::fprintf(stderr, "core_startup_host: the application did not start\n");
        return 1;
    }
    TaveshApplicationJSON& application = *channel->getApplication();
    uint64_t result = application.initialize();
    if (result == CoreResult::ERR_REQUEST_USERSETTINGS) {
        if (std::shared_ptr<TaveshCfg> config = application.getCore()->getCfg())
            config->setUserSettings(UserSettingsParams());
        result = application.initialize();
    }
    if (result != 0) {
        std::fprintf(stderr, "core_startup_host: the start-up returned %s\n",
                     CoreResult::describe(result).c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
    channel->processCommand(std::string_view(R"({"command":"quit","params":{}})"));
    bool down = false;
    for (int waited = 0; waited < kQuitWaitMs && !down; waited += kPollMs) {
        down = channel->isCoreUninitialized();
        if (!down) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    channel->stop();
    channel.reset();
    return down ? 0 : 1;
}
