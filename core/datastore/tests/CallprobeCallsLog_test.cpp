// callprobe keeps a calls log: every call, connected or not, is added to
// "log.db" in its data folder (--data) through the calls logger in its local
// mode (a call --serve answered when it has ended), and the last ten entries
// are printed at the end; --contacts loads a "contacts.db" and names the
// contact of the called address.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/callslog/CallsLogFile.h"
#include "datastore/callslog/LogLine.h"
#include "support/BookFixture.h"
#include "testbed/FreePorts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

std::string runProbe(const std::string& args, int* status, const std::string& environment = "") {
    return callprobe_test::runCallprobe(args, status, environment);
}

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(CallprobeCallsLog, CallsGoIntoTheLogAndTheContactIsNamed) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    ScratchFolder folder;
    const std::string data = folder.path() + "/data/probe";
    const int port = loopback_test::freeLoopbackPort();
    const std::string carol = "carol@127.0.0.1:" + std::to_string(port);
    const std::string contacts = folder.path() + "/contacts.db";
    {
        std::ofstream out(contacts, std::ios::binary);
        const std::string columns[20] = {"Carol", "Example", "",   "",    "",   "",   "",
                                         "",      "",        "",   "-1",  "-1", "-1", "c1",
                                         "-1",    "-1",      "-1", carol, "",   ""};
        for (const std::string& column : columns) out << column << " \t";
        out << " \n";
    }
    const std::string options = " --plain --video-kbps 0 --seconds 0.5 --quiet --data " + data;

    // Nobody listens on the port: the call fails, and is logged all the same.
    int status = -1;
    const std::string refused = runProbe(
        "--call 'sip:" + carol + ";transport=tcp' --contacts " + contacts + options, &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << refused;
    EXPECT_NE(refused.find("contact: Carol Example (sip:" + carol + ";transport=tcp)"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("1 entries in " + data + "/log.db, the last 1:"), std::string::npos)
        << refused;

    // A call between two endpoints of the probe: the second entry.
    const std::string self = runProbe(options, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << self;
    EXPECT_NE(self.find("2 entries in " + data + "/log.db, the last 2:"), std::string::npos)
        << self;
    EXPECT_NE(self.find("sip:bob@"), std::string::npos) << self;

    const std::vector<std::string> lines = fileLines(data + "/log.db");
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> parties;
    for (std::string line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        LogLine* entry = CallsLogFile::parseLine(line, nullptr);
        ASSERT_NE(entry, nullptr) << line;
        EXPECT_EQ(entry->getCallType(), LogLine::CALL_OUTGOING) << line;
        EXPECT_GE(entry->getEndDate().compare(entry->getStartDate()), 0) << line;
        parties.push_back(entry->getRemoteParty().c_str());
        entry->release();
    }
    EXPECT_EQ(parties[0], "sip:" + carol + ";transport=tcp");
    EXPECT_EQ(parties[1].rfind("sip:bob@127.0.0.1:", 0), 0u) << parties[1];
}

// Without --data, tests keep callprobe's calls log in their scratch data home
// (XDG_DATA_HOME), never in the home of whoever runs the tests.
TEST(CallprobeCallsLog, TestsKeepTheDefaultDataFolderOutOfTheHome) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    ScratchFolder home;
    const std::string log = callprobe_test::dataHome() + "/callprobe/log.db";
    std::remove(log.c_str());
    // Its screen source ends the run at once; the calls log is opened before.
    int status = -1;
    const std::string out = runProbe("--screen", &status, "HOME='" + home.path() + "' DISPLAY= ");
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("no X display"), std::string::npos) << out;
    EXPECT_TRUE(std::ifstream(log).good()) << out;
    EXPECT_TRUE(home.names().empty()) << out;
}

// --serve adds each call it answered when the call has ended: its start is
// when the call came in, its remote party the caller.
TEST(CallprobeCallsLog, ServedCallsGoIntoTheLog) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#else
    ScratchFolder folder;
    const std::string data = folder.path() + "/served";
    const std::string output = folder / "serve.log";
    ChildProcess serve;
    ASSERT_TRUE(serve.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                             "--serve", "--plain", "--video-kbps", "0", "--quiet", "--data", data},
                            output));
    std::smatch match;
    const std::regex serving(R"re(serving calls at [^\n]*\(UDP and TCP port ([0-9]+),)re");
    std::string said;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            said = test_files::readFile(output);
            return std::regex_search(said, match, serving);
        },
        30000))
        << said;
    const std::string port = match[1];

    int status = -1;
    const std::string caller = runProbe(
        "--call sip:bob@127.0.0.1:" + port +
            " --plain --video-kbps 0 --seconds 1.5 --quiet --data " + folder.path() + "/caller",
        &status);
    // The verdicts of both sides weigh the audio too, which a loaded machine
    // may spoil: what counts here is that the call was served and logged.
    ASSERT_EQ(kill(serve.pid(), SIGINT), 0);
    EXPECT_NE(serve.wait(30000), -1) << "--serve did not end on SIGINT";
    said = test_files::readFile(output) + caller;
    EXPECT_NE(said.find("1 entries in " + data + "/log.db, the last 1:"), std::string::npos)
        << said;

    const std::vector<std::string> lines = fileLines(data + "/log.db");
    ASSERT_EQ(lines.size(), 1u) << said;
    std::string line = lines[0];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LogLine* entry = CallsLogFile::parseLine(line, nullptr);
    ASSERT_NE(entry, nullptr) << line;
    EXPECT_EQ(entry->getCallType(), LogLine::CALL_INCOMING) << line;
    EXPECT_EQ(std::string(entry->getRemoteParty().c_str()).rfind("sip:alice@", 0), 0u) << line;
    // The log keeps whole seconds: a call of a second and a half ends at least
    // one of them after it started, however the seconds fall.
    EXPECT_GT(entry->getEndDate().compare(entry->getStartDate()), 0) << line;
    entry->release();
#endif
}

}  // namespace
