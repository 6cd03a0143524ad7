// callprobe as a small SIP endpoint, checked against real peers: its command
// line (help, refusals, the verdict line), SIPp's built-in "uac" scenario
// loading `callprobe --serve`, SIPp's "uas" answering `callprobe --call`,
// and kamailio as a Digest registrar over UDP, TCP and TLS with one
// registered callprobe calling another through it.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testbed/FreePorts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/SippRun.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace callprobe_sip_test {

constexpr int kProbeTimeoutMs = 60000;

using test_files::readFile;

// The last non-empty line of a program's output.
std::string lastLine(const std::string& output) {
    size_t end = output.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    const size_t start = output.rfind('\n', end);
    return output.substr(start == std::string::npos ? 0 : start + 1,
                         end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// One callprobe process, its outputs in a log file of its own; the password
// variable set only when one is given.
class Probe {
public:
    Probe(const ScratchFolder& folder, const std::string& name) : log_(folder / (name + ".log")) {}

    bool start(const std::vector<std::string>& args, const std::string& password = "") {
        std::vector<std::string> command{"env", "-u", "CALLPROBE_PASSWORD",
                                         callprobe_test::dataHomeAssignment()};
        if (!password.empty()) command.push_back("CALLPROBE_PASSWORD=" + password);
        command.push_back(UNI_CALLPROBE_PATH);
        command.insert(command.end(), args.begin(), args.end());
        return process_.start(command, log_);
    }
    // --serve ends on SIGINT with its summary.
    void signalStop() {
        if (process_.pid() > 0) kill(process_.pid(), SIGINT);
    }
    int interrupt() {
        signalStop();
        return wait();
    }
    // The exit code, kept once the process has been waited for.
    int wait(int timeoutMs = kProbeTimeoutMs) {
        if (!waited_) {
            status_ = process_.wait(timeoutMs);
            waited_ = true;
        }
        return status_;
    }
    std::string output() const { return readFile(log_); }
    bool says(const std::string& text) const { return output().find(text) != std::string::npos; }

private:
    std::string log_;
    ChildProcess process_;
    bool waited_ = false;
    int status_ = -1;
};

// ---- The command line -------------------------------------------------------------------------

// --help goes to standard output alone, names every option and exits 0.
TEST(CallprobeSip, HelpListsEveryOptionOnStandardOutput) {
    int status = -1;
    std::string help;
    FILE* pipe = popen(
        (callprobe_test::shellDataHome() + UNI_CALLPROBE_PATH + " --help 2>/dev/null").c_str(),
        "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) help.append(chunk, got);
    status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* option :
         {"--call",    "--wait",      "--serve",  "--loop",       "--register",
          "--ca",      "--bind",      "--port",   "--dtls",       "--plain",
          "--seconds", "--quiet",     "--loss",   "--jitter",     "--codec",
          "--dtmf",    "--test-tone", "--wav",    "--video-kbps", "--devices",
          "--aec",     "--camera",    "--screen", "--help",       "CALLPROBE_PASSWORD",
          "PASS",      "FAIL"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
    }
}

// What callprobe refuses before any network: the reason in the last line
// and exit status 2. A password is never taken from the command line, and
// without the variable and a terminal there is none to ask for.
TEST(CallprobeSip, RefusalsEndInAFailLine) {
    struct Case {
        std::vector<std::string> args;
        const char* last;
    };
    const Case cases[] = {
        {{"--bogus"}, "FAIL: unknown option or missing value: --bogus"},
        {{"--register", "sip:alice@127.0.0.1", "--password", "pw"},
         "FAIL: no password on the command line"},
        {{"--register", "sip:alice@127.0.0.1"},
         "FAIL: no password: set CALLPROBE_PASSWORD or run callprobe on a terminal"},
        {{"--register", "sips:alice@127.0.0.1;transport=udp"},
         "FAIL: --register takes sip:user@domain"},
        {{"--wait", "--serve"}, "FAIL: one mode at most"},
        // Each bad value names its option and what the option takes.
        {{"--loss", "200"}, "FAIL: --loss takes 0 to 100 percent, not \"200\""},
        {{"--loop", "0"}, "FAIL: --loop takes 1 to 1000000 calls, not \"0\""},
        {{"--port", "70000"},
         "FAIL: --port takes 1 to 65534 (TLS takes the port above), not \"70000\""},
        {{"--seconds", "two"}, "FAIL: --seconds takes 0.001 to 3600 seconds, not \"two\""},
        {{"--codec", "G729"},
         "FAIL: --codec takes one of OPUS, G7221C, G7221-32, G7221-24, G722, PCMA, PCMU, not "
         "\"G729\""},
        {{"--dtmf", "12x"}, "FAIL: --dtmf takes 1 to 64 of 0123456789*#ABCD, not \"12x\""},
        {{"--wait", "--test-tone"},
         "FAIL: --dtmf and --test-tone go with --call or the call between two endpoints"},
    };
    ScratchFolder folder;
    std::vector<std::unique_ptr<Probe>> probes;
    for (const Case& row : cases) {
        probes.push_back(
            std::make_unique<Probe>(folder, "refusal" + std::to_string(probes.size())));
        ASSERT_TRUE(probes.back()->start(row.args));
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i]->wait(), 2) << probes[i]->output();
        EXPECT_EQ(lastLine(probes[i]->output()).rfind(cases[i].last, 0), 0u) << probes[i]->output();
    }
}

// ---- SIPp ---------------------------------------------------------------------------------------

// The UDP port a --serve probe said it serves on; 0 before it said so.
int servingPort(const std::string& output) {
    std::smatch match;
    return std::regex_search(
               output, match,
               std::regex(R"re(serving calls at [^\n]*\(UDP and TCP port ([0-9]+),)re"))
               ? std::stoi(match[1])
               : 0;
}

class CallprobeSipp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SippRun::available()) GTEST_SKIP() << "sipp (sip-tester) is not installed";
    }
    ScratchFolder folder_;
};

// Two runs at once, the second while SIPp's uas holds its finished call
// for its 4 s: SIPp's uas scenario answers `callprobe --call` and echoes its
// RTP (the call connects, our tone comes back, the SIP lines show each
// message's first line, Call-ID and CSeq); SIPp's uac scenario at 10 and at
// 50 calls a second against `callprobe --serve`: every call succeeds
// without one retransmission (each answer came in time), and callprobe's
// summary counts them all; SIGINT ends it with PASS. The full 200-call runs
// are scripts/sipp-load.sh.
TEST_F(CallprobeSipp, CallsUasAndServesUacLoad) {
    const int uasPort = loopback_test::freeLoopbackPort(SOCK_DGRAM);
    SippRun uas;
    ASSERT_TRUE(uas.start({"-sn", "uas", "-m", "1", "-rtp_echo"}, uasPort,
                          loopback_test::freeLoopbackPort(SOCK_DGRAM), 30));
    Probe call(folder_, "call");
    ASSERT_TRUE(call.start({"--call", "sip:service@127.0.0.1:" + std::to_string(uasPort), "--plain",
                            "--video-kbps", "0", "--seconds", "0.5"}));
    // The serving probes choose their own ports (another when one is taken
    // before they bind it) and say which.
    Probe serve(folder_, "serve");
    ASSERT_TRUE(serve.start({"--serve", "--plain", "--video-kbps", "0", "--quiet"}));
    // Without --plain every call must be protected: SIPp's offer of RTP in
    // clear makes a failed run, whether the endpoint refused it or answered
    // it in clear.
    Probe strict(folder_, "strict");
    ASSERT_TRUE(strict.start({"--serve", "--video-kbps", "0", "--quiet"}));

    EXPECT_EQ(call.wait(), 0) << call.output();
    const std::string output = call.output();
    EXPECT_EQ(lastLine(output), "PASS") << output;
    for (const char* line :
         {" sent to 127.0.0.1:", " over UDP: INVITE sip:service@127.0.0.1:", " SIP/2.0 (Call-ID ",
          ", CSeq 1 INVITE)", ": SIP/2.0 200 OK (Call-ID ", ", CSeq 2 BYE)",
          // The line's call events print by name with their details.
          "alice  call event STATE_CONNECTED line 0\n",
          "alice  call event STATE_DISCONNECTED (DISCONNECTED_"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    EXPECT_EQ(output.find("REQ|"), std::string::npos) << output;
    EXPECT_NE(output.find("alice  codec PCMU, SRTP NONE"), std::string::npos) << output;

    ASSERT_TRUE(
        test_wait::waitFor([&] { return strict.says("until interrupted"); }, kProbeTimeoutMs))
        << strict.output();
    const int strictPort = servingPort(strict.output());
    ASSERT_GT(strictPort, 0) << strict.output();
    SippRun clear;
    ASSERT_TRUE(clear.start(
        {"-sn", "uac", "127.0.0.1:" + std::to_string(strictPort), "-m", "1", "-d", "100"},
        loopback_test::freeLoopbackPort(SOCK_DGRAM), loopback_test::freeLoopbackPort(SOCK_DGRAM),
        30));
    clear.wait(kProbeTimeoutMs);
    EXPECT_EQ(strict.interrupt(), 1) << strict.output();
    EXPECT_EQ(lastLine(strict.output()).rfind("FAIL: ", 0), 0u) << strict.output();

    ASSERT_TRUE(
        test_wait::waitFor([&] { return serve.says("until interrupted"); }, kProbeTimeoutMs))
        << serve.output();
    const int port = servingPort(serve.output());
    ASSERT_GT(port, 0) << serve.output();
    struct Load {
        int rate;
        int calls;
    };
    int total = 0;
    for (const Load& load : {Load{10, 10}, Load{50, 10}}) {
        SippRun uac;
        ASSERT_TRUE(
            uac.start({"-sn", "uac", "127.0.0.1:" + std::to_string(port), "-r",
                       std::to_string(load.rate), "-m", std::to_string(load.calls), "-d", "100"},
                      loopback_test::freeLoopbackPort(SOCK_DGRAM),
                      loopback_test::freeLoopbackPort(SOCK_DGRAM), 30));
        EXPECT_EQ(uac.wait(kProbeTimeoutMs), 0) << uac.log();
        const SippRun::Statistics statistics = uac.statistics();
        EXPECT_EQ(statistics.successful, load.calls) << load.rate << " calls/s\n" << uac.log();
        EXPECT_EQ(statistics.failed, 0) << uac.log();
        EXPECT_EQ(statistics.retransmissions, 0) << uac.log();
        total += load.calls;
    }
    EXPECT_EQ(serve.interrupt(), 0) << serve.output();
    EXPECT_TRUE(serve.says("served " + std::to_string(total) + " calls: " + std::to_string(total) +
                           " connected, 0 with audio, 0 failed; 0 INVITEs refused"))
        << serve.output();
    EXPECT_EQ(lastLine(serve.output()), "PASS");

    EXPECT_EQ(uas.wait(kProbeTimeoutMs), 0) << uas.log();
    EXPECT_EQ(uas.statistics().successful, 1) << uas.log();
}

// SIPp answering every INVITE with 488 and a Warning, as an agent that
// takes no SRTP does.
constexpr const char* kRefuseMediaScenario = R"xml(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="refuse the media">
  <recv request="INVITE" />
  <send>
    <![CDATA[

      SIP/2.0 488 Not Acceptable Here
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Warning: 305 127.0.0.1 "Incompatible media format: RTP/SAVP"
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK" />
</scenario>
)xml";

// A call that does not connect says why: a 488 answer names the refused
// media with the peer's status and Warning and what we offered; a TLS server
// whose certificate this process does not trust is named as the cause, not
// a call that merely did not connect.
TEST_F(CallprobeSipp, ACallThatDoesNotConnectNamesTheCause) {
    const int sippPort = loopback_test::freeLoopbackPort(SOCK_DGRAM);
    SippRun refusing;
    ASSERT_TRUE(
        refusing.start({"-sf", folder_.write("refuse.xml", kRefuseMediaScenario), "-m", "1"},
                       sippPort, loopback_test::freeLoopbackPort(SOCK_DGRAM), 30));
    Probe refused(folder_, "refused");
    ASSERT_TRUE(refused.start({"--call", "sip:service@127.0.0.1:" + std::to_string(sippPort),
                               "--video-kbps", "0", "--quiet", "--seconds", "0.5"}));

    // A certificate of a CA nobody here trusts, for the right address.
    openssl_tool::TestPki untrusted;
    ASSERT_TRUE(untrusted.make());
    const int tlsPort = openssl_tool::freeLoopbackPort();
    openssl_tool::Process server;
    ASSERT_TRUE(
        server.start({"s_server", "-accept", "127.0.0.1:" + std::to_string(tlsPort), "-cert",
                      untrusted.path("server.pem"), "-key", untrusted.path("server.key"), "-quiet"},
                     "", untrusted.path("s_server.log")));
    ASSERT_TRUE(openssl_tool::waitListening(tlsPort, 5000));
    Probe distrusting(folder_, "distrusting");
    ASSERT_TRUE(distrusting.start({"--call", "sips:service@127.0.0.1:" + std::to_string(tlsPort),
                                   "--video-kbps", "0", "--quiet", "--seconds", "0.5"}));

    EXPECT_EQ(refused.wait(), 1) << refused.output();
    EXPECT_EQ(lastLine(refused.output()),
              "FAIL: the call to sip:service@127.0.0.1:" + std::to_string(sippPort) +
                  " did not connect: the peer refused the media (488 Not Acceptable Here, Warning: "
                  "305 127.0.0.1 "
                  "\"Incompatible media format: RTP/SAVP\"): we offered OPUS, G7221C, G7221-32, "
                  "G7221-24, G722, PCMA, PCMU with SRTP required (--plain offers RTP "
                  "in clear)")
        << refused.output();
    EXPECT_EQ(distrusting.wait(), 1) << distrusting.output();
    EXPECT_NE(lastLine(distrusting.output())
                  .find("did not connect: the server's certificate is not trusted ("),
              std::string::npos)
        << distrusting.output();
    EXPECT_NE(lastLine(distrusting.output()).find("give its CA with --ca"), std::string::npos)
        << distrusting.output();
    refusing.wait(kProbeTimeoutMs);
}

// ---- kamailio -----------------------------------------------------------------------------------

constexpr const char* kAlicePassword = "alice-Pw-1";
constexpr const char* kBobPassword = "bob-Pw-2";

// kamailio registers with Digest and routes calls between its users. alice
// registers over UDP and alice-tls over TLS (kamailio reaches her on her TLS
// listener); both serve. Three bobs register over UDP, TCP and TLS and call
// through kamailio: over UDP and TCP sip:alice, over TLS sips:alice-tls. The
// bobs run at once.
TEST(CallprobeKamailio, RegistersAndCallsThroughTheRegistrar) {
    if (!KamailioServer::available() || !KamailioServer::tlsAvailable()) {
        GTEST_SKIP() << "kamailio with TLS is not installed";
    }
    openssl_tool::TestPki pki;
    ASSERT_TRUE(pki.make());
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.tlsPort = settings.port + 1;
    settings.certificateFile = pki.path("server.pem");
    settings.keyFile = pki.path("server.key");
    settings.users = {{"alice", "127.0.0.1", kAlicePassword},
                      {"alice-tls", "127.0.0.1", kAlicePassword}};
    for (const char* transport : {"udp", "tcp", "tls"}) {
        settings.users.push_back({std::string("bob-") + transport, "127.0.0.1", kBobPassword});
    }
    settings.proxy = true;
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();

    const std::string udp = "127.0.0.1:" + std::to_string(settings.port);
    const std::string tls = "127.0.0.1:" + std::to_string(settings.tlsPort);
    ScratchFolder folder;
    Probe alice(folder, "alice");
    Probe aliceTls(folder, "alice-tls");
    const std::vector<std::string> serving{"--serve", "--ca",         pki.path("ca.pem"),
                                           "--plain", "--video-kbps", "0"};
    // No --port: each probe chooses a free one (and another when it is taken
    // before the endpoint binds it); the registrar knows where to reach it.
    std::vector<std::string> args{"--register", "sip:alice@" + udp};
    args.insert(args.end(), serving.begin(), serving.end());
    ASSERT_TRUE(alice.start(args, kAlicePassword));
    args = {"--register", "sips:alice-tls@" + tls};
    args.insert(args.end(), serving.begin(), serving.end());
    ASSERT_TRUE(aliceTls.start(args, kAlicePassword));
    // A wrong password, and TLS to a registrar whose CA was not given: each a
    // failed registration, not a pass.
    Probe intruder(folder, "intruder");
    ASSERT_TRUE(intruder.start({"--register", "sip:bob-udp@" + udp, "--quiet"}, "not-bobs"));
    Probe untrusting(folder, "untrusting");
    ASSERT_TRUE(untrusting.start({"--register", "sips:bob-tls@" + tls, "--quiet"}, kBobPassword));
    for (Probe* server : {&alice, &aliceTls}) {
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return server->says("until interrupted") || server->says("FAIL: "); },
            kProbeTimeoutMs));
        ASSERT_TRUE(server->says(" registration REGISTERED")) << server->output() << kamailio.log();
    }

    struct Row {
        const char* transport;
        std::string account;  // the registrar part of the account URI
        std::string callee;
    };
    const Row rows[] = {{"udp", udp, "sip:alice@" + udp},
                        {"tcp", udp + ";transport=tcp", "sip:alice@" + udp},
                        {"tls", tls + ";transport=tls", "sips:alice-tls@" + tls}};
    std::vector<std::unique_ptr<Probe>> bobs;
    for (const Row& row : rows) {
        bobs.push_back(std::make_unique<Probe>(folder, std::string("bob-") + row.transport));
        ASSERT_TRUE(bobs.back()->start(
            {"--register", std::string("sip:bob-") + row.transport + "@" + row.account, "--call",
             row.callee, "--ca", pki.path("ca.pem"), "--plain", "--video-kbps", "0", "--seconds",
             "0.5"},
            kBobPassword));
    }
    for (auto& bob : bobs) bob->wait();
    alice.signalStop();
    aliceTls.signalStop();
    for (size_t i = 0; i < bobs.size(); ++i) {
        SCOPED_TRACE(rows[i].transport);
        const std::string output = bobs[i]->output();
        EXPECT_EQ(bobs[i]->wait(), 0) << output << "\n--- kamailio ---\n" << kamailio.log();
        EXPECT_EQ(lastLine(output), "PASS");
        const std::string bob = std::string("bob-") + rows[i].transport;
        const std::string transport = i == 0 ? "UDP" : i == 1 ? "TCP" : "TLS";
        EXPECT_NE(output.find(" over " + transport + ": REGISTER sip"), std::string::npos)
            << output;
        EXPECT_NE(output.find(bob + " registration REGISTERED"), std::string::npos) << output;
        EXPECT_NE(output.find(bob + " registration UNREGISTERED"), std::string::npos) << output;
        // Two of our endpoints agree on the handler's best codec.
        EXPECT_NE(output.find(bob + " codec OPUS, SRTP NONE"), std::string::npos) << output;
    }
    EXPECT_EQ(alice.wait(), 0) << alice.output();
    EXPECT_TRUE(alice.says("served 2 calls: 2 connected, 2 with audio, 0 failed"))
        << alice.output();
    EXPECT_EQ(lastLine(alice.output()), "PASS");
    EXPECT_EQ(aliceTls.wait(), 0) << aliceTls.output();
    EXPECT_TRUE(aliceTls.says("served 1 calls: 1 connected, 1 with audio, 0 failed"))
        << aliceTls.output();
    EXPECT_TRUE(aliceTls.says(" over TLS: INVITE sips:alice-tls@")) << aliceTls.output();
    EXPECT_EQ(lastLine(aliceTls.output()), "PASS");
    for (Probe* refused : {&intruder, &untrusting}) {
        EXPECT_EQ(refused->wait(), 1) << refused->output();
        EXPECT_EQ(lastLine(refused->output()).rfind("FAIL: the registration failed", 0), 0u)
            << refused->output();
    }
    EXPECT_NE(lastLine(untrusting.output()).find("--ca"), std::string::npos) << untrusting.output();
    // The wrong password was sent and refused: said so, with its realm.
    EXPECT_NE(lastLine(intruder.output())
                  .find("the registrar refused the credentials given for realm \"127.0.0.1\" "
                        "(user \"bob-udp\")"),
              std::string::npos)
        << intruder.output();
    EXPECT_FALSE(intruder.says("none given on this path")) << intruder.output();
    // --register alone runs the core object in a home of its own, which
    // goes with the run; the password it gave the registrar is never printed.
    EXPECT_FALSE(intruder.says("not-bobs")) << intruder.output();
    EXPECT_FALSE(untrusting.says(kBobPassword)) << untrusting.output();
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(callprobe_test::dataHome() + "/callprobe", error)) {
        EXPECT_NE(entry.path().filename().string().rfind("core-", 0), 0u) << entry.path();
    }
    EXPECT_FALSE(error) << error.message();
}

}  // namespace callprobe_sip_test
