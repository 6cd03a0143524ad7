// startCoroner and stopCoroner through the channel: where the report file
// may go, the codes, the events, a stop while a tool runs and the channel
// destroyed right after. The process's XDG folders point at scratch folders.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChannelTestSupport.h"
#include "api/commands/CoronerCommands.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/report/Coroner.h"
#include "app/tests/support/AppTestFolders.h"
#include "services/secret/StringEncryption.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

// Each row calls reportPathFor with the folder "/r/". A name holding a slash, or being exactly "."
// or "..", comes back as the empty string; others are appended to the folder.
TEST(CoronerCommands, ReportFileIsABareNameInTheReportFolder) {
    struct Case {
        const char* requested;
        const char* expected;  // nullptr: refused
    };
    // The last row guards against a check that is too broad: "..hidden" merely begins with two
    // dots and holds no slash, so it stays a plain file name and must pass.
    const std::vector<Case> cases = {
        {"mine.coroner", "/r/mine.coroner"},
        {"../escape", nullptr},
        {"/tmp/abs", nullptr},
        {"a/b", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"..hidden", "/r/..hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        const std::string got = CoronerCommands::reportPathFor(c.requested, "/r/");
        // A refusal is an empty string, not an error, so the nullptr of a refused row is compared
        // as "".
        EXPECT_EQ(got, c.expected != nullptr ? c.expected : "");
    }
    // 256 characters is one more than the 255 bytes a Linux file name may have, so the name is
    // refused before any file is opened.
    EXPECT_EQ(CoronerCommands::reportPathFor(std::string(256, 'x'), "/r/"), "");
    // An empty request makes a name from the clock. The folder lacks its final slash here, so the
    // expected length also shows that one is added: "/r/" is 3, the digits 17 and the ending 8, 28
    // in all.
    const std::string made = CoronerCommands::reportPathFor("", "/r");
    // Date and time as 17 digits, then ".coroner".
    ASSERT_EQ(made.size(), 3 + 17 + 8);
    EXPECT_EQ(made.substr(20), ".coroner");
    // The search starts behind "/r/" and must first meet a non-digit at 3 + 17 = 20, the dot of
    // the ending, which proves all 17 places are digits.
    EXPECT_EQ(made.find_first_not_of("0123456789", 3), 20u);
    // Without a folder even a good name is refused; otherwise "x" would land in the working
    // directory.
    EXPECT_EQ(CoronerCommands::reportPathFor("x", ""), "");
}

// A started channel with its recording listener. The member order matters: the folders are set up
// before the channel is built and go after it. The destructor's body stops the channel while all
// members still exist.
struct CoronerChannel {
    AppTestFolders folders;
    TaveshCoreJSON channel{1, "Tavesh", nullptr};
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    ScratchFolder tools;

    // A constructor cannot use the ASSERT macros, which return a value, so a failed start is
    // recorded and the test goes on. Waiting for the first delivery keeps a test from sending
    // commands before the channel has spoken.
    CoronerChannel() {
        channel.registerListener(listener.get());
        EXPECT_TRUE(channel.start(0, nullptr));
        EXPECT_TRUE(listener->waitForCount(1));
    }
    ~CoronerChannel() { channel.stop(); }

    // Parses the recorded deliveries anew on each call and keeps their order, so comparing the
    // whole vector also checks the sequence of events.
    std::vector<nlohmann::json> coronerEvents() const {
        std::vector<nlohmann::json> events;
        for (const auto& d : listener->deliveries())
            if (d.isEvent && d.name == "coronerEvent")
                events.push_back(nlohmann::json::parse(d.text)["details"]);
        return events;
    }
    // Holds only the "result" part of each answer, in order of delivery. Tests index it by the
    // order in which they sent commands, so they must wait for enough answers first.
    std::vector<nlohmann::json> responses() const {
        std::vector<nlohmann::json> all;
        for (const auto& d : listener->deliveries())
            if (!d.isEvent) all.push_back(nlohmann::json::parse(d.text)["result"]);
        return all;
    }
    // Counts the "stopped" events since the channel began, not since the last call: to wait for a
    // second run, pass 2.
    bool waitForStopped(size_t runs) const {
        return test_wait::waitFor(
            [&] {
                size_t stopped = 0;
                // The event that carries the report's path has no "info" key; value() then yields
                // "" and the event adds 0.
                for (const auto& e : coronerEvents()) stopped += e.value("info", "") == "stopped";
                return stopped >= runs;
            },
            20000);
    }
};

TEST(CoronerCommands, CodesEventsAndThePrivateReport) {
    LogCapture log({Coroner::LOGGER_NAME});
    CoronerChannel c;
    const std::string reportFolder = c.channel.getCore()->getPath(CorePaths::PATH_REPORT).c_str();
    // A climbing path and an absolute one: both must be refused with -3 and raise no event. The
    // good request follows without a wait, so it also shows that a refusal leaves no run behind
    // that would make the next start busy.
    for (const char* params :
         {R"({"reportFile":"../x","upload":false})", R"({"reportFile":"/tmp/x","upload":false})"}) {
        c.channel.processCommand(std::string(R"({"command":"startCoroner","params":)") + params +
                                 "}");
    }
    // The real inventory tools, found in the system folders.
    c.channel.processCommand(
        R"({"command":"startCoroner","params":{"reportFile":"mine.coroner","upload":false,"issueContext":{"why":"test"}}})");
    ASSERT_TRUE(c.waitForStopped(1));
    // Events and answers are waited for separately, as the test assumes no order between them.
    // Without this wait the indexes below could run past the end.
    ASSERT_TRUE(test_wait::waitFor([&] { return c.responses().size() >= 3; }, 5000));
    const auto responses = c.responses();
    EXPECT_EQ(responses[0], nlohmann::json::parse(R"({"resCode":-3,"returnValue":false})"));
    EXPECT_EQ(responses[1], nlohmann::json::parse(R"({"resCode":-3,"returnValue":false})"));
    EXPECT_EQ(responses[2], nlohmann::json::parse(R"({"resCode":1,"returnValue":true})"));
    const std::string report = reportFolder + "mine.coroner";
    // Comparing the whole list proves that the two refused starts added nothing and that the
    // report's path is announced before "stopped".
    EXPECT_EQ(c.coronerEvents(),
              (std::vector<nlohmann::json>{
                  {{"info", "started"}}, {{"report", report}}, {{"info", "stopped"}}}));
    struct stat info {};
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The tools ran: their output lies in the report folder.
    struct stat tool {};
    EXPECT_EQ(::stat((reportFolder + "sysctl.txt").c_str(), &tool), 0);
    // This call overwrites the same struct, so the size checked next is that of lscpu.txt;
    // sysctl.txt need only exist.
    EXPECT_EQ(::stat((reportFolder + "lscpu.txt").c_str(), &tool), 0);
    EXPECT_GT(tool.st_size, 0);
    EXPECT_FALSE(c.channel.coronerCommands()->hasForwarder());
    // The temporary archive was the core's private temporary folder's, and is gone.
    const std::string temp = c.channel.getCore()->getPath(CorePaths::PATH_TEMP).c_str();
    EXPECT_EQ(log.count("Coroner temporary file is \"" + temp + "Tavesh"), 1);
    struct stat folder {};
    ASSERT_EQ(::stat(temp.c_str(), &folder), 0);
    // No permission bit for group or others may be set on the temporary folder, whatever the
    // owner's bits are.
    EXPECT_EQ(folder.st_mode & 0077, 0U);
    EXPECT_EQ(log.count(".coroner.tmp"), 1);
}

// The fixture is held by pointer so that the test can destroy the channel at a chosen moment, in
// the middle of a run.
TEST(CoronerCommandsThreads, BusyStopAndTheChannelGoingMidRun) {
    auto c = std::make_unique<CoronerChannel>();
    const std::string slow = c->tools / "sysctl";
    {
        std::FILE* script = std::fopen(slow.c_str(), "w");
        ASSERT_NE(script, nullptr);
        // The sleep runs in the background because a shell handles a trap only after its
        // foreground command ends, while "wait" is interrupted at once. On TERM the script kills
        // the sleep and exits, so no child is left holding on for 60 seconds.
        std::fputs("#!/bin/sh\ntrap 'kill $!; exit 0' TERM\nsleep 60 &\nwait\n", script);
        std::fclose(script);
        ::chmod(slow.c_str(), 0755);
    }
    const std::string toolFolder = c->tools.path() + "/";
    // Replaces both the folders and the list of tools, so the run meets only the slow script. The
    // hook is set once and serves the second run further down as well. The folder is captured by
    // value, so the hook does not depend on the fixture.
    c->channel.coronerCommands()->setSetupHook([toolFolder](CoronerSetup& setup) {
        setup.toolFolders = {toolFolder};
        setup.tools = {{"sysctl", {"-a"}}};
    });
    c->channel.processCommand(R"({"command":"startCoroner","params":{"upload":false}})");
    // The first event shows that the run is under way; only then is the next start certain to meet
    // a busy coroner.
    ASSERT_TRUE(test_wait::waitFor([&] { return !c->coronerEvents().empty(); }, 10000));
    c->channel.processCommand(R"({"command":"startCoroner","params":{"upload":false}})");
    c->channel.processCommand(R"({"command":"stopCoroner","params":{}})");
    // The limit of 20 seconds is well under the script's 60, so a stop that merely waited for the
    // tool to finish would fail here.
    ASSERT_TRUE(c->waitForStopped(1)) << ::testing::PrintToString(c->listener->texts());
    ASSERT_TRUE(test_wait::waitFor([&] { return c->responses().size() >= 3; }, 5000));
    // A start during a run answers -4 and leaves that run alone. The answer to stopCoroner carries
    // no "resCode", only the return value.
    EXPECT_EQ(c->responses()[1], nlohmann::json::parse(R"({"resCode":-4,"returnValue":false})"));
    EXPECT_EQ(c->responses()[2], nlohmann::json::parse(R"({"returnValue":true})"));
    // A stopped run announces no report path, and the refused start adds no second "started".
    EXPECT_EQ(c->coronerEvents(),
              (std::vector<nlohmann::json>{{{"info", "started"}}, {{"info", "stopped"}}}));

    // Another slow run, and the channel destroyed while it runs: the run is
    // stopped and waited for before the channel's parts go.
    c->channel.processCommand(R"({"command":"startCoroner","params":{"upload":false}})");
    // The first run left two events, so the third is the "started" of this one.
    ASSERT_TRUE(test_wait::waitFor([&] { return c->coronerEvents().size() >= 3; }, 10000));
    // Runs the fixture's destructor, which stops the channel first. From here on c is null and
    // only the Coroner instance, which outlives the channel, can be asked.
    c.reset();
    ASSERT_NE(Coroner::findInstance(), nullptr);
    EXPECT_FALSE(Coroner::findInstance()->isInvestigating());
}

}  // namespace

namespace {

constexpr const char* kSecret = "c0r-s3cret-91";

// The unpacked report's member names, then one line per member holding the
// secret in clear or in any alignment of base64.
std::string secretsInReport(const std::string& report, const ScratchFolder& scratch) {
    // Base64 text depends on where the secret falls within a group of three bytes, so it is
    // encoded behind 0, 1 and 2 filler bytes. The slice drops the characters shared with
    // neighbouring bytes: with one filler, 4//3+1 = 2 leading characters go, and 3 at the end,
    // padding included. For password lines of the INI only the key is printed, and only if the
    // value is not empty.
    const std::string script =
        "import base64,lzma,tarfile,io,sys\n"
        "secret=sys.argv[2].encode()\n"
        "needles=[secret]\n"
        "for pad in (b'',b'x',b'xx'):\n"
        "  enc=base64.b64encode(pad+secret)\n"
        "  needles.append(enc[len(pad)*4//3+1:-3])\n"
        "t=tarfile.open(fileobj=io.BytesIO(lzma.open(sys.argv[1],format=lzma.FORMAT_ALONE).read()))"
        "\n"
        "for m in t.getmembers(): print(m.name)\n"
        "ini=t.extractfile('osx_coroner/Tavesh.ini').read().decode(errors='replace')\n"
        "for line in ini.splitlines():\n"
        "  if 'assword' in line and line.split('=',1)[-1].strip(): "
        "print('ini',line.split('=')[0].strip())\n"
        "for m in t.getmembers():\n"
        "  body=t.extractfile(m).read()\n"
        "  for n in needles:\n"
        "    if n in body: print('found',m.name,n)\n";
    const std::string path = scratch / "secrets.py";
    std::FILE* file = std::fopen(path.c_str(), "w");
    // The failure texts hold no member names, so the caller's checks for the packed files fail
    // instead of passing on an empty search.
    if (file == nullptr) return "no script";
    std::fputs(script.c_str(), file);
    std::fclose(file);
    std::string output;
    // Errors of the shell or of Python join the output through 2>&1 and appear in the caller's
    // failure message. The arguments stand in single quotes, so none may contain one.
    FILE* pipe =
        ::popen(("python3 '" + path + "' '" + report + "' '" + kSecret + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "no python";
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

}  // namespace

// The account's password given to the core (enciphered, as the interface
// sends it) and the interface's settings stored: the report packs the product
// INI, "app.ini" and the logs, and none holds the password in clear or base64.
TEST(CoronerCommands, AReportAfterTheCredentialsHoldsNoSecret) {
    CoronerChannel c;
    // With no tools to run, the report is built from the stored files and logs alone.
    c.channel.coronerCommands()->setSetupHook([](CoronerSetup& setup) { setup.tools.clear(); });
    c.channel.processCommand(
        R"({"seqN":1,"command":"setUserSettings","params":{"userSettings":{"language":"en"}}})");
    // Searches everything delivered since the channel began, so the text looked for must be one
    // that no earlier step could have produced.
    const auto delivered = [&](const char* part) {
        return test_wait::waitFor(
            [&] {
                for (const std::string& text : c.listener->texts())
                    if (text.find(part) != std::string::npos) return true;
                return false;
            },
            10000);
    };
    // The language alone does not complete the configuration; the account is sent only after the
    // channel has said so.
    ASSERT_TRUE(delivered("missing_mandatory_configuration"));
    // The cipher text is pasted into the JSON below without escaping, so it must hold no quote or
    // backslash.
    const UniStr cipher = StringEncryption::encrypt(nullptr, UniStr(kSecret));
    c.channel.processCommand(
        std::string(R"({"seqN":2,"command":"setCoreSettings","params":{"coreSettings":{)") +
        R"("sip_alias":"carol@192.0.2.8","sip_registrar":"192.0.2.8","sip_useRegistrar":true,)" +
        R"("sip_authUsername":"carol","sip_authPassword":")" + cipher.c_str() +
        R"("},"reinitEndpoints":true}})");
    c.channel.processCommand(
        R"({"seqN":3,"command":"setApplicationSettings","params":{"applicationSettings":)"
        R"({"lastAccount":"carol"}}})");
    ASSERT_TRUE(delivered("\"command\":\"setApplicationSettings\""));
    // Asks for a true return value, not just an answer: if the account were refused, the report
    // would hold no password and the search would prove nothing. Both settings must be answered
    // before the coroner starts.
    ASSERT_TRUE(delivered("\"command\":\"setCoreSettings\",\"result\":{\"returnValue\":true"))
        << ::testing::PrintToString(c.listener->texts());
    c.channel.processCommand(
        R"({"seqN":4,"command":"startCoroner","params":{"reportFile":"s.coroner","upload":false}})");
    ASSERT_TRUE(c.waitForStopped(1)) << ::testing::PrintToString(c.listener->texts());
    const std::string report =
        std::string(c.channel.getCore()->getPath(CorePaths::PATH_REPORT).c_str()) + "s.coroner";
    const std::string found = secretsInReport(report, c.tools);
    // These checks give the last one its weight: an archive that could not be unpacked would also
    // show no secret. The line end makes sure the member's name stops there.
    EXPECT_NE(found.find("osx_coroner/Tavesh.ini\n"), std::string::npos) << found;
    EXPECT_NE(found.find("osx_coroner/app.ini\n"), std::string::npos) << found;
    // The password is in the INI, in its protected form.
    EXPECT_NE(found.find("ini curSIP_authPassword"), std::string::npos)
        << found << ::testing::PrintToString(c.listener->texts());
    // The script prints this word before each member that holds the secret in one of its four
    // forms.
    EXPECT_EQ(found.find("found"), std::string::npos) << found;
}
