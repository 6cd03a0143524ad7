// corehost as a process: exactly the expected lines on standard output for
// malformed, refused, unknown and oversized lines and "quit", every line JSON
// for Python and nlohmann-json; the script's awaits, comments and
// environment references; an await that never comes fails with 1 in its time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "api/json/TaveshCoreJSON.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/PythonJson.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The command that runs corehost with the arguments in the scratch folder's
// XDG folders (runtime and resources included, the system bus nowhere),
// standard error into errFile.
std::string hostCommand(const ScratchFolder& scratch, const std::string& arguments,
                        const std::string& errFile = "err.txt") {
    std::string variables;
    for (const char* kind : {"data", "config", "state", "cache", "runtime", "resources"}) {
        mkdir((scratch.path() + "/" + kind).c_str(), 0700);
    }
    return "XDG_DATA_HOME=" + scratch.path() + "/data XDG_CONFIG_HOME=" + scratch.path() +
           "/config XDG_STATE_HOME=" + scratch.path() + "/state XDG_CACHE_HOME=" + scratch.path() +
           "/cache XDG_RUNTIME_DIR=" + scratch.path() +
           "/runtime UNI_RESOURCE_DIR=" + scratch.path() +
           "/resources DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + scratch.path() + "/no-bus exec " +
           UNI_COREHOST_PATH + " " + arguments + " 2>" + scratch.path() + "/" + errFile;
}

// Runs corehost with the arguments and standard input; standard output and
// standard error are kept apart.
struct HostRun {
    int exitCode = -1;
    std::vector<std::string> out;
    std::string err;
    double seconds = 0;
};

HostRun runCorehost(const ScratchFolder& scratch, const std::string& arguments,
                    const std::string& input, const std::string& name = "") {
    const std::string inputPath = scratch.write(name + "input.txt", input);
    const std::string command = hostCommand(scratch, arguments, name + "err.txt");
    ChildProcess child;
    HostRun run;
    const auto start = std::chrono::steady_clock::now();
    if (!child.start({"sh", "-c", command}, scratch.path() + "/" + name + "out.txt", inputPath))
        return run;
    run.exitCode = child.wait(60000);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.out = linesOf(scratch.path() + "/" + name + "out.txt");
    run.err = textOf(scratch.path() + "/" + name + "err.txt");
    return run;
}

// The core's log of a run (the default logging: output.log of the core's log
// folder).
std::string logOf(const ScratchFolder& scratch) {
    return textOf(scratch.path() + "/state/Tavesh/log/output.log");
}

void expectJson(const std::vector<std::string>& lines) {
    std::string refusals;
    EXPECT_TRUE(python_json::allAccepted(lines, &refusals)) << refusals;
    for (const std::string& line : lines) EXPECT_NO_THROW(nlohmann::json::parse(line)) << line;
}

}  // namespace

TEST(Corehost, TranscriptOfStandardInput) {
    ScratchFolder scratch;
    const std::string oversized = R"({"command":"getAppInfo","params":{"pad":")" +
                                  std::string(TaveshCoreJSON::kMaxCommandTextBytes, 'x') + "\"}}";
    const std::string input =
        "plain words\n"
        "{}\n"
        R"({"appID":7,"seqN":1,"command":"makeCall","params":{}})"
        "\n"
        R"({"seqN":2,"command":"getAppInfo","params":{}})"
        "\n" +
        oversized + "\n" +
        R"({"seqN":3,"command":"GETAPPINFO","params":{}})"
        "\n"
        R"({"seqN":4,"command":"quit","params":{}})"
        "\n"
        R"({"seqN":5,"command":"getAppInfo","params":{}})"
        "\n";
    const HostRun run = runCorehost(scratch, "--quit-wait 1", input);
    const std::string info =
        R"("result":{"name":"Tavesh","version":"9.15.375","buildNumber":"375",)"
        R"("commandLine":[{"quit-wait":["1"]}]}})";
    const std::vector<std::string> expected = {
        // The start-up flow asks a fresh core for the user settings at once.
        R"({"seqN":1,"event":"applicationNotification","details":{"notification":"requestUserSettings"}})",
        R"({"appID":-1,"seqN":-1,"broadcast":false,"command":"","result":{"error":"ParserError"}})",
        R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"UnknownCommand","result":{"error":"MissingCommand"}})",
        R"({"appID":7,"seqN":1,"broadcast":true,"command":"makeCall","result":{"error":"WAITING_USERSETTINGS"}})",
        R"({"appID":-1,"seqN":2,"broadcast":true,"command":"getAppInfo",)" + info,
        R"({"appID":-1,"seqN":-1,"broadcast":false,"command":"","result":{"error":"ParserError"}})",
        R"({"appID":-1,"seqN":3,"broadcast":true,"command":"GETAPPINFO",)" + info,
        // "quit" shuts the core down; the line after it is never read.
        R"({"seqN":2,"event":"applicationNotification","details":{"notification":"quitting"}})",
        R"({"appID":-1,"seqN":4,"broadcast":true,"command":"quit","result":{"returnValue":true}})",
    };
    EXPECT_EQ(run.out, expected);
    expectJson(run.out);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("corehost: core uninitialised"), std::string::npos) << run.err;
}

TEST(Corehost, ScriptAwaitsCommentsAndEnvironment) {
    ScratchFolder scratch;
    setenv("COREHOST_TEST_NAME", "getAppInfo", 1);
    const std::string script =
        "# a comment\n"
        "\n"
        R"({"seqN":1,"command":"${COREHOST_TEST_NAME}","params":{}})"
        "\n"
        "await applicationNotification notification=requestUserSettings within 5\n"
        "await getAppInfo name=Tavesh within 5\n"
        "sleep 0.3\n"
        R"({"command":"makeCall","params":{}})"
        "\n"
        "await makeCall error=WAITING_USERSETTINGS\n"
        R"({"command":"quit","params":{}})"
        "\n";
    const std::string path = scratch.write("script.txt", script);
    const HostRun run = runCorehost(scratch, "--script " + path + " --quit-wait 1", "");
    ASSERT_EQ(run.out.size(), 5u) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out[1])["result"],
              nlohmann::json::parse(R"({"name":"Tavesh","version":"9.15.375","buildNumber":"375",)"
                                    R"("commandLine":[{"script":[")" +
                                    path + R"("]},{"quit-wait":["1"]}]})"));
    expectJson(run.out);
    EXPECT_NE(run.err.find("corehost: await getAppInfo met"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("corehost: await makeCall met"), std::string::npos) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;  // every await met, the core uninitialised
    EXPECT_GE(run.seconds, 0.3);            // the sleep line waited
}

// A sleep line that is no sleep of 0 to 3600 seconds ends the script with 1
// before the lines after it.
TEST(Corehost, ABadSleepLineEndsTheScript) {
    for (const char* bad : {"sleep", "sleep -1", "sleep 4000", "sleep 1 2", "sleep x"}) {
        ScratchFolder scratch;
        const std::string script = std::string(bad) +
                                   "\n"
                                   R"({"command":"getAppInfo","params":{}})"
                                   "\n";
        const std::string path = scratch.write("script.txt", script);
        const HostRun run = runCorehost(scratch, "--script " + path + " --quit-wait 1", "");
        EXPECT_EQ(run.exitCode, 1) << bad;
        EXPECT_NE(run.err.find("corehost: sleep needs 0 <= SECONDS <= 3600"), std::string::npos)
            << bad << run.err;
        for (const std::string& line : run.out)
            EXPECT_EQ(line.find("getAppInfo"), std::string::npos) << bad;
    }
}

TEST(Corehost, AnAwaitThatNeverComesFailsInItsTime) {
    ScratchFolder scratch;
    const std::string script = R"({"command":"getAppInfo","params":{}})"
                               "\n"
                               "await getAppInfo error=SomethingElse within 1\n"
                               R"({"command":"never","params":{}})"
                               "\n";
    const std::string path = scratch.write("script.txt", script);
    const HostRun run = runCorehost(scratch, "--script " + path, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_LT(run.seconds, 8.0);
    EXPECT_EQ(run.out.size(), 2u);  // requestUserSettings, getAppInfo
    EXPECT_NE(run.err.find("corehost: await getAppInfo not met within 1000 ms"), std::string::npos)
        << run.err;
}

// The real facade: the single-instance check and the sleep and wake
// registration in the log (no system bus here), the log folder private to
// the user, the marker in the runtime folder gone after the stop.
TEST(Corehost, StartsTheFacadeInTheScratchFolders) {
    ScratchFolder scratch;
    const HostRun run = runCorehost(scratch, "",
                                    R"({"command":"quit","params":{}})"
                                    "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(permissionsOf(scratch.path() + "/state/Tavesh"), 0700);
    EXPECT_EQ(permissionsOf(scratch.path() + "/state/Tavesh/log"), 0700);
    EXPECT_EQ(permissionsOf(scratch.path() + "/state/Tavesh/log/output.log"), 0600);
    const std::string log = logOf(scratch);
    size_t at = 0;
    for (const char* line : {"Checking for other instances of \"Tavesh\"",
                             "This is the first instance.", "Registering OS sleep/wake callback.",
                             "Cannot register OS sleep/wake callback", "Uninitializing TaveshCore",
                             "TaveshCore uninitialized.", "Unregistering OS sleep/wake callback.",
                             "Application stopped.", "Application terminated."}) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos) at = found;
    }
    // The marker was made in the runtime folder and went with the stop.
    EXPECT_NE(log.find("Checking for other instances"), std::string::npos);
    // (The core's start-up leaves the sound server's and its own runtime
    // folders there.)
    for (const std::string& name : namesIn(scratch.path() + "/runtime"))
        EXPECT_NE(name.rfind("Global_", 0), 0u) << name;
}

// Two hosts of the same user in the same runtime folder: the second hands
// its command line over through the first one's marker and ends with 1 at
// once; the first goes on and quits cleanly.
TEST(Corehost, ASecondHostHandsItsCommandLineOverAndEnds) {
    ScratchFolder scratch;
    const std::string input = scratch.path() + "/first-input";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // Held open for reading and writing before the host starts, so that
    // its own open of the FIFO does not wait for a writer.
    const int writer = open(input.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ChildProcess first;
    ASSERT_TRUE(first.start({"sh", "-c", hostCommand(scratch, "", "first-err.txt")},
                            scratch.path() + "/first-out.txt", input));
    const std::string marker =
        scratch.path() + "/runtime/Global_Tavesh_fifo_" + std::to_string(getuid());
    ASSERT_TRUE(test_wait::waitFor([&] { return pathExists(marker); }, 10000));

    const HostRun second = runCorehost(scratch, "--quit-wait 1", "", "second-");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_LT(second.seconds, 10.0);
    EXPECT_TRUE(second.out.empty());
    EXPECT_NE(second.err.find("corehost: the application did not start"), std::string::npos)
        << second.err;
    // What the second wrote waits in the marker, which the first holds open.
    const int reader = open(marker.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char handed[512] = {};
    const ssize_t got = read(reader, handed, sizeof handed - 1);
    close(reader);
    EXPECT_EQ(std::string(handed, got > 0 ? static_cast<size_t>(got) : 0),
              std::string("\"") + UNI_COREHOST_PATH + "\" \"--quit-wait\" \"1\"");
    const std::string log = logOf(scratch);
    EXPECT_NE(log.find("Found another running instance running on the same user."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Multiple instance not allowed."), std::string::npos);
    EXPECT_NE(log.find("Exiting."), std::string::npos);

    const std::string quit = "{\"command\":\"quit\",\"params\":{}}\n";
    EXPECT_EQ(write(writer, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    close(writer);
    EXPECT_EQ(first.wait(20000), 0) << textOf(scratch.path() + "/first-err.txt");
    // requestUserSettings, the quitting notification, quit's answer.
    EXPECT_EQ(linesOf(scratch.path() + "/first-out.txt").size(), 3u);
    EXPECT_FALSE(pathExists(marker));
}

// The start of tools/corehost/scripts/standalone-start.txt on the file
// devices, as far as the core settings command (not built here) lets it go:
// the user settings asked and given, the missing SIP configuration reported,
// the devices' files in their folder; then quit. The registry lists the file
// devices by their names, which the core's media take.
TEST(Corehost, AFreshStandaloneCoreOnTheFileDevicesAsksForItsConfiguration) {
    ScratchFolder scratch;
    const std::string devices = scratch.path() + "/devices";
    ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
    const std::string script =
        "await applicationNotification notification=requestUserSettings within 20\n"
        R"({"seqN":1,"command":"setUserSettings","params":{"userSettings":{"language":"en"}}})"
        "\n"
        "await setUserSettings returnValue=true within 20\n"
        "await coreSettingsNotification notification=missing_mandatory_configuration within 20\n"
        R"({"seqN":2,"command":"quit","params":{}})"
        "\n";
    const std::string path = scratch.write("start.txt", script);
    const HostRun run = runCorehost(
        scratch, "--file-devices " + devices + " --script " + path + " --quit-wait 5", "");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectJson(run.out);
    EXPECT_GT(textOf(devices + "/tone.wav").size(), 48000u * 2);
    EXPECT_EQ(textOf(devices + "/pattern.y4m").rfind("YUV4MPEG2 W320 H180 F15:1", 0), 0u);
    const std::string log = logOf(scratch);
    EXPECT_NE(log.find("\"File microphone\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"File loudspeaker\""), std::string::npos);
}
