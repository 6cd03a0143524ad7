// callprobe's one-endpoint runs on the calls layer, two runs calling each
// other: --call with --dtmf and --present against --wait with --loss,
// --jitter and --present, and --call with --jitter against --serve with
// --loss. Each run's relays stand in front of every medium it sends, the
// audio report counts what its relay dropped, the keys reach the far run's
// call handler as user input, and the presentation token passes from the
// callee (who asked first) to the caller, whose screen the callee then
// decodes; --call's keys also reach baresip. What the runs printed is read
// back.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "ProbeAudioCounts.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace callprobe_one_endpoint_test {

constexpr int kProbeTimeoutMs = 60000;

// One callprobe run with its own data folder and log.
class ProbeRun {
public:
    ProbeRun(const ScratchFolder& folder, const std::string& name)
        : log_(folder / (name + ".log")), data_(folder / name) {}
    bool start(const std::vector<std::string>& args, const std::string& display = "") {
        std::vector<std::string> command{"env", callprobe_test::dataHomeAssignment()};
        if (!display.empty()) command.push_back("DISPLAY=" + display);
        for (const std::string& item :
             {std::string(UNI_CALLPROBE_PATH), std::string("--data"), data_})
            command.push_back(item);
        command.insert(command.end(), args.begin(), args.end());
        return process_.start(command, log_);
    }
    int wait() { return process_.wait(kProbeTimeoutMs); }
    void interrupt() {
        if (process_.pid() > 0) kill(process_.pid(), SIGINT);
    }
    std::string output() const { return test_files::readFile(log_); }
    // The address the run says it answers at ("... at sip:bob@127.0.0.1:P"),
    // once it says so; "" when it never did.
    std::string uri(const std::string& says) const {
        std::smatch match;
        std::string text;
        test_wait::waitFor(
            [&] {
                text = output();
                return std::regex_search(text, match, std::regex(says + " at (sip:[^ \n]+)"));
            },
            kProbeTimeoutMs);
        return match.empty() ? "" : match[1].str();
    }

private:
    std::string log_;
    std::string data_;
    ChildProcess process_;
};

bool has(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
}

using callprobe_test::AudioCounts;
using callprobe_test::audioCountsOf;

// "the relay dropped N packets" of side, -1 when not printed.
int relayDropped(const std::string& output, const std::string& side) {
    std::smatch m;
    return std::regex_search(output, m, std::regex(side + " +the relay dropped ([0-9]+) packets"))
               ? std::stoi(m[1])
               : -1;
}

TEST(CallprobeOneEndpoint, KeysRelaysAndThePresentationCrossBetweenTwoRuns) {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer display;
    ASSERT_TRUE(display.start("640x360x24"));
    ScratchFolder folder;
    ProbeRun bob(folder, "wait");
    ASSERT_TRUE(bob.start({"--wait", "--quiet", "--present", "--loss", "8", "--jitter", "20"},
                          display.display()));
    const std::string target = bob.uri("waiting for a call");
    ASSERT_FALSE(target.empty()) << bob.output();
    ProbeRun alice(folder, "call");
    // Not quiet: the caller's call events print. Her screen and keys go
    // unimpaired: a picture lost or reordered could leave the presentation
    // undecoded. Two seconds: on two loaded cores the token came too late
    // for a one-second call to carry a picture of her screen.
    ASSERT_TRUE(alice.start({"--call", target, "--seconds", "2", "--present", "--dtmf", "123#"},
                            display.display()));
    ASSERT_EQ(alice.wait(), 0) << alice.output();
    ASSERT_EQ(bob.wait(), 0) << bob.output();
    const std::string calling = alice.output();
    const std::string waiting = bob.output();
    EXPECT_TRUE(has(calling, "\nPASS")) << calling;
    EXPECT_TRUE(has(waiting, "\nPASS")) << waiting;

    // The line's call events by name.
    EXPECT_TRUE(has(calling, "alice  call event STATE_CONNECTED line 0\n")) << calling;

    // Audio, video and presentation pass the callee's relays (the token
    // changing hands points the sessions at the far end again, and the
    // relays follow); its drops are its audio report's, and what never left
    // never arrived.
    EXPECT_TRUE(has(waiting, "bob    3 media pass a lossy relay")) << waiting;
    EXPECT_FALSE(has(calling, "lossy relay")) << calling;
    const AudioCounts sent = audioCountsOf(waiting, "bob");
    const AudioCounts heard = audioCountsOf(calling, "alice");
    ASSERT_TRUE(sent.found && heard.found) << calling << waiting;
    EXPECT_GT(sent.dropped, 0) << waiting;
    EXPECT_LT(sent.dropped, relayDropped(waiting, "bob")) << "the video's drops too\n" << waiting;
    EXPECT_LE(heard.received, sent.sent + sent.resent) << calling << waiting;

    // The keys: sent by alice's call handler, received by bob's, in order.
    EXPECT_TRUE(has(calling,
                    "alice  controls: CallHandler[0]: Sending out-of-band dtmf tone: "
                    "\"123#\"\n"))
        << calling;
    EXPECT_TRUE(has(waiting, "\nbob    RFC 2833 digits received \"123#\"")) << waiting;

    // bob takes the token once his audio arrives; alice asks once she
    // receives his presentation, bob grants it, and bob decodes her screen.
    EXPECT_TRUE(has(waiting, "bob    presentation token granted")) << waiting;
    EXPECT_TRUE(has(waiting, "Accepting remote presentation token request")) << waiting;
    // Bob's own request must come first: one that comes after he granted
    // alice's takes the token back, and he presents for the rest of the
    // call while she believes she does (on two loaded cores alice's
    // request, when it was made once her audio was heard, came first).
    EXPECT_LT(waiting.find("bob    presentation token granted"),
              waiting.find("Accepting remote presentation token request"))
        << "bob took the token back after granting it to alice\n"
        << waiting;
    const size_t granted = calling.find("alice  presentation token granted");
    ASSERT_NE(granted, std::string::npos) << calling;
    EXPECT_NE(calling.find("alice  presenting", granted), std::string::npos) << calling;
    std::smatch decoded;
    ASSERT_TRUE(std::regex_search(
        waiting, decoded, std::regex("\nbob +presentation H264 [^\n]* (\\d+) pictures decoded")))
        << waiting;
    EXPECT_GT(std::stoi(decoded[1]), 0) << calling << waiting;
}

TEST(CallprobeOneEndpoint, EachServedCallPassesItsRelay) {
    ScratchFolder folder;
    ProbeRun bob(folder, "serve");
    ASSERT_TRUE(bob.start({"--serve", "--quiet", "--video-kbps", "0", "--loss", "8"}));
    const std::string target = bob.uri("serving calls");
    ASSERT_FALSE(target.empty()) << bob.output();
    ProbeRun alice(folder, "call");
    ASSERT_TRUE(alice.start(
        {"--call", target, "--quiet", "--video-kbps", "0", "--seconds", "1", "--jitter", "20"}));
    EXPECT_EQ(alice.wait(), 0) << alice.output();
    bob.interrupt();
    EXPECT_EQ(bob.wait(), 0) << bob.output();
    const std::string serving = bob.output();
    EXPECT_TRUE(has(serving, "bob    1 media pass a lossy relay")) << serving;
    const AudioCounts sent = audioCountsOf(serving, "bob");
    const AudioCounts heard = audioCountsOf(alice.output(), "alice");
    ASSERT_TRUE(sent.found && heard.found) << serving << alice.output();
    EXPECT_GT(sent.dropped, 0) << serving;
    EXPECT_EQ(sent.dropped, relayDropped(serving, "bob")) << serving;
    EXPECT_LE(heard.received, sent.sent + sent.resent) << serving << alice.output();
    EXPECT_TRUE(has(serving, "served 1 calls: 1 connected, 1 with audio, 0 failed")) << serving;
    // The caller's jitter alone drops nothing.
    const std::string calling = alice.output();
    EXPECT_TRUE(has(calling, "alice  1 media pass a lossy relay")) << calling;
    EXPECT_EQ(relayDropped(calling, "alice"), 0) << calling;
    EXPECT_EQ(heard.dropped, 0) << calling;
}

// A far end that is not ours: baresip's telephone-event receiver takes the
// keys the caller's call handler sends, each once, in order.
TEST(CallprobeOneEndpoint, TheKeysReachBaresip) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    BaresipPeer::Settings settings;
    settings.sipTrace = false;
    BaresipPeer peer(settings);
    ASSERT_TRUE(peer.start()) << peer.output();
    ScratchFolder folder;
    ProbeRun alice(folder, "call");
    ASSERT_TRUE(alice.start({"--call", peer.uri(), "--quiet", "--plain", "--video-kbps", "0",
                             "--seconds", "0.5", "--dtmf", "15*#"}));
    EXPECT_EQ(alice.wait(), 0) << alice.output();
    EXPECT_TRUE(has(alice.output(),
                    "alice  controls: CallHandler[0]: Sending out-of-band dtmf "
                    "tone: \"15*#\"\n"))
        << alice.output();
    ASSERT_TRUE(peer.waitFor("received event: '#'")) << peer.output();
    EXPECT_EQ(peer.receivedDigits(), "15*#") << peer.output();
}

}  // namespace callprobe_one_endpoint_test
