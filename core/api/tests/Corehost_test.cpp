// corehost as a process: exactly the expected lines on standard output for
// malformed, refused, unknown and oversized lines and "quit", every line JSON
// for Python and nlohmann-json; the script's awaits, comments and
// environment references; an await that never comes fails with 1 in its time.
#include <gtest/gtest.h>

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

namespace {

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

// Runs corehost with the arguments and standard input in scratch XDG
// folders; standard output and standard error are kept apart.
struct HostRun {
    int exitCode = -1;
    std::vector<std::string> out;
    std::string err;
    double seconds = 0;
};

HostRun runCorehost(const ScratchFolder& scratch, const std::string& arguments,
                    const std::string& input) {
    const std::string inputPath = scratch.write("input.txt", input);
    const std::string command =
        "XDG_DATA_HOME=" + scratch.path() + "/data XDG_CONFIG_HOME=" + scratch.path() +
        "/config XDG_STATE_HOME=" + scratch.path() + "/state XDG_CACHE_HOME=" + scratch.path() +
        "/cache exec " + UNI_COREHOST_PATH + " " + arguments + " 2>" + scratch.path() + "/err.txt";
    ChildProcess child;
    HostRun run;
    const auto start = std::chrono::steady_clock::now();
    if (!child.start({"sh", "-c", command}, scratch.path() + "/out.txt", inputPath)) return run;
    run.exitCode = child.wait(60000);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.out = linesOf(scratch.path() + "/out.txt");
    run.err = textOf(scratch.path() + "/err.txt");
    return run;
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
    const std::vector<std::string> expected = {
        R"({"appID":-1,"seqN":-1,"broadcast":false,"command":"","result":{"error":"ParserError"}})",
        R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"UnknownCommand","result":{"error":"MissingCommand"}})",
        R"({"appID":7,"seqN":1,"broadcast":true,"command":"makeCall","result":{"error":"UNINITIALIZED"}})",
        R"({"appID":-1,"seqN":2,"broadcast":true,"command":"getAppInfo","result":{"error":"UnknownCommand"}})",
        R"({"appID":-1,"seqN":-1,"broadcast":false,"command":"","result":{"error":"ParserError"}})",
        R"({"appID":-1,"seqN":3,"broadcast":true,"command":"GETAPPINFO","result":{"error":"UnknownCommand"}})",
        // No handler is bound to "quit" yet; the line after it is never read.
        R"({"appID":-1,"seqN":4,"broadcast":true,"command":"quit","result":{"error":"UnknownCommand"}})",
    };
    EXPECT_EQ(run.out, expected);
    expectJson(run.out);
    // The core does not uninitialise until the quit handler stops it.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("corehost: core not uninitialised after 1 s"), std::string::npos)
        << run.err;
}

TEST(Corehost, ScriptAwaitsCommentsAndEnvironment) {
    ScratchFolder scratch;
    setenv("COREHOST_TEST_NAME", "getAppInfo", 1);
    const std::string script =
        "# a comment\n"
        "\n"
        R"({"seqN":1,"command":"${COREHOST_TEST_NAME}","params":{}})"
        "\n"
        "await getAppInfo error=UnknownCommand within 5\n"
        R"({"command":"makeCall","params":{}})"
        "\n"
        "await makeCall error=UNINITIALIZED\n"
        R"({"command":"quit","params":{}})"
        "\n";
    const std::string path = scratch.write("script.txt", script);
    const HostRun run = runCorehost(scratch, "--script " + path + " --quit-wait 0", "");
    ASSERT_EQ(run.out.size(), 3u) << run.err;
    EXPECT_EQ(
        run.out[0],
        R"({"appID":-1,"seqN":1,"broadcast":true,"command":"getAppInfo","result":{"error":"UnknownCommand"}})");
    expectJson(run.out);
    EXPECT_NE(run.err.find("corehost: await getAppInfo met"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("corehost: await makeCall met"), std::string::npos) << run.err;
    EXPECT_EQ(run.exitCode, 1);  // every await met, the core not uninitialised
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
    EXPECT_EQ(run.out.size(), 1u);
    EXPECT_NE(run.err.find("corehost: await getAppInfo not met within 1000 ms"), std::string::npos)
        << run.err;
}
