// callprobe's self-call on the calls layer: alice's endpoint handler dials
// bob's URI, bob's line rings and its call handler answers, alice hangs up.
// The run is read back from what it printed: each side's call events by
// name in order, the tone's SNR and the video's PSNR of each side at the
// bars, and each side's calls-log entry; --loop's calls in a row;
// --wait's line answering --call's, over UDP and over TCP; every socket of
// the waiting endpoint on the address it was asked to bind; and --call's
// endpoint handler dialling a bare address, not a SIP URI.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/FreePorts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace callprobe_calls_layer_test {

// side's printed lines that begin with what, in order (the side's name is
// padded to the width of the longest).
std::vector<std::string> linesOf(const std::string& output, const std::string& side,
                                 const std::string& what) {
    std::vector<std::string> found;
    const std::regex line("(^|\n)" + side + " +(" + what + "[^\n]*)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[2]);
    return found;
}

// The call events of the line's states (not the media's) a side printed.
std::vector<std::string> stateEvents(const std::string& output, const std::string& side) {
    std::vector<std::string> events;
    for (const std::string& line : linesOf(output, side, "call event STATE_"))
        events.push_back(line.substr(std::string("call event ").size()));
    return events;
}

double figureOf(const std::string& output, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? std::stod(match[1]) : -1000.0;
}

// A probe waiting on the calls layer (--wait on port, plain, audio only),
// started and listening.
::testing::AssertionResult startWaiting(ChildProcess& waiting, const ScratchFolder& folder,
                                        int port, const std::string& log) {
    if (!waiting.start(
            {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--wait", "--port",
             std::to_string(port), "--plain", "--video-kbps", "0", "--data", folder / "waiting"},
            log))
        return ::testing::AssertionFailure() << "callprobe --wait did not start";
    const bool listening = test_wait::waitFor(
        [&] { return test_files::readFile(log).find("waiting for a call") != std::string::npos; },
        20000);
    if (!listening) return ::testing::AssertionFailure() << test_files::readFile(log);
    return ::testing::AssertionSuccess();
}

TEST(CallprobeCallsLayer, TheSelfCallReportsItsEventsMediaAndLogEntries) {
    ScratchFolder folder;
    const std::string log = folder / "callprobe.log";
    ChildProcess probe;
    ASSERT_TRUE(probe.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                             "--data", folder / "data", "--seconds", "1"},
                            log));
    const int status = probe.wait(60000);
    const std::string output = test_files::readFile(log);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;

    const std::vector<std::string> alice = {
        "STATE_DIALTONE line 0", "STATE_REMOTE_RINGING line 0", "STATE_CONNECTED line 0",
        "STATE_DISCONNECTED (DISCONNECTED_LOCAL) line 0", "STATE_TERMINATED line 0"};
    const std::vector<std::string> bob = {
        "STATE_INCOMING line 0", "STATE_LOCAL_RINGING line 0", "STATE_CONNECTED line 0",
        "STATE_DISCONNECTED (DISCONNECTED_NORMAL) line 0", "STATE_TERMINATED line 0"};
    EXPECT_EQ(stateEvents(output, "alice"), alice) << output;
    EXPECT_EQ(stateEvents(output, "bob"), bob) << output;
    // The medium handlers' own events reach the core by name too.
    EXPECT_FALSE(linesOf(output, "bob", "call event AUDIO_RX ").empty()) << output;

    for (const std::string side : {"alice", "bob"}) {
        SCOPED_TRACE(side);
        EXPECT_GE(figureOf(output, side + " +codec [^\n]*SRTP AES[^\n]* SNR ([-0-9.]+) dB"), 20.0)
            << output;
        EXPECT_GE(figureOf(output, side + " +video H264 [^\n]*mean PSNR ([-0-9.]+) dB"), 30.0)
            << output;
    }
    const std::vector<std::string> outgoing =
        linesOf(output, "alice", "calls-log entry: outgoing sip:bob@127.0.0.1:");
    const std::vector<std::string> incoming =
        linesOf(output, "bob", "calls-log entry: incoming sip:alice@");
    ASSERT_EQ(outgoing.size(), 1u) << output;
    ASSERT_EQ(incoming.size(), 1u) << output;
    // Each entry's call id is its handler's trace identifier: the local date
    // and time, then the process-wide number of the handler.
    const std::regex id("call id ([0-9]{14}[0-9]{3})$");
    std::smatch ours;
    std::smatch theirs;
    ASSERT_TRUE(std::regex_search(outgoing[0], ours, id)) << outgoing[0];
    ASSERT_TRUE(std::regex_search(incoming[0], theirs, id)) << incoming[0];
    EXPECT_NE(ours[1].str(), theirs[1].str());
    // The local user's entry went into the probe's calls log too.
    EXPECT_NE(output.find("calls log 1 entries in "), std::string::npos) << output;
}

// Calls in a row on the calls layer: each one good, each caller's entry in
// the calls log, and afterwards no call handler or medium handler left.
TEST(CallprobeCallsLayer, CallsInARowLeaveNoHandlerBehind) {
    ScratchFolder folder;
    const std::string log = folder / "callprobe-loop.log";
    ChildProcess probe;
    ASSERT_TRUE(
        probe.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--data",
                     folder / "data", "--loop", "3", "--seconds", "0.2", "--video-kbps", "0"},
                    log));
    const int status = probe.wait(60000);
    const std::string output = test_files::readFile(log);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("probe  3 of 3 calls good"), std::string::npos) << output;
    EXPECT_NE(output.find("; 0 call handlers and 0 medium handlers left"), std::string::npos)
        << output;
    EXPECT_NE(output.find("calls log 3 entries in "), std::string::npos) << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;
}

// --wait's line answers --call's: each side's line reports its events in
// order (the caller's hang-up ends the call), each side hears the tone at
// the bar, and each side's call handler hands over its calls-log entry (in
// its own data folder's log).
TEST(CallprobeCallsLayer, TheWaitingLineAnswersACaller) {
    ScratchFolder folder;
    const int port = loopback_test::freeSignalingPort();
    ChildProcess waiting;
    ChildProcess calling;
    const std::string waitLog = folder / "wait.log";
    const std::string callLog = folder / "call.log";
    ASSERT_TRUE(startWaiting(waiting, folder, port, waitLog));
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(calling.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--call", target,
         "--plain", "--video-kbps", "0", "--seconds", "0.5", "--data", folder / "calling"},
        callLog));
    EXPECT_EQ(calling.wait(60000), 0) << test_files::readFile(callLog);
    ASSERT_EQ(waiting.wait(60000), 0) << test_files::readFile(waitLog);
    const std::string caller = test_files::readFile(callLog);
    const std::string output = test_files::readFile(waitLog);
    const std::vector<std::string> callerEvents = {
        "STATE_DIALTONE line 0", "STATE_REMOTE_RINGING line 0", "STATE_CONNECTED line 0",
        "STATE_DISCONNECTED (DISCONNECTED_LOCAL) line 0", "STATE_TERMINATED line 0"};
    const std::vector<std::string> events = {
        "STATE_INCOMING line 0", "STATE_LOCAL_RINGING line 0", "STATE_CONNECTED line 0",
        "STATE_DISCONNECTED (DISCONNECTED_NORMAL) line 0", "STATE_TERMINATED line 0"};
    EXPECT_EQ(stateEvents(caller, "alice"), callerEvents) << caller;
    EXPECT_EQ(stateEvents(output, "bob"), events) << output;
    EXPECT_GE(figureOf(caller, "alice +codec [^\n]*SRTP NONE[^\n]* SNR ([-0-9.]+) dB"), 20.0)
        << caller;
    EXPECT_GE(figureOf(output, "bob +codec [^\n]*SRTP NONE[^\n]* SNR ([-0-9.]+) dB"), 20.0)
        << output;
    EXPECT_EQ(linesOf(caller, "alice", "calls-log entry: outgoing " + target + ",").size(), 1u)
        << caller;
    EXPECT_EQ(linesOf(output, "bob", "calls-log entry: incoming sip:alice@").size(), 1u) << output;
    for (const std::string* run : {&caller, &output}) {
        EXPECT_NE(run->find("calls log 1 entries in "), std::string::npos) << *run;
        EXPECT_NE(run->find("\nPASS"), std::string::npos) << *run;
    }
}

// --call on the calls layer takes a dial string that is no SIP URI: the
// endpoint handler places the call to "bob@address:port", the caller's line
// reports its events in order (our own hang-up ends it), the tone comes
// back at the bar and the call handler's calls-log entry names the dial
// string.
TEST(CallprobeCallsLayer, TheCallerDialsABareAddress) {
    ScratchFolder folder;
    const int port = loopback_test::freeSignalingPort();
    ChildProcess waiting;
    ChildProcess calling;
    const std::string waitLog = folder / "wait.log";
    const std::string callLog = folder / "call.log";
    ASSERT_TRUE(startWaiting(waiting, folder, port, waitLog));
    const std::string dial = "bob@127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(calling.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--call", dial, "--plain",
         "--video-kbps", "0", "--seconds", "0.5", "--data", folder / "calling"},
        callLog));
    ASSERT_EQ(calling.wait(60000), 0) << test_files::readFile(callLog);
    EXPECT_EQ(waiting.wait(60000), 0) << test_files::readFile(waitLog);
    const std::string output = test_files::readFile(callLog);
    const std::vector<std::string> events = {
        "STATE_DIALTONE line 0", "STATE_REMOTE_RINGING line 0", "STATE_CONNECTED line 0",
        "STATE_DISCONNECTED (DISCONNECTED_LOCAL) line 0", "STATE_TERMINATED line 0"};
    EXPECT_EQ(stateEvents(output, "alice"), events) << output;
    EXPECT_NE(output.find("over UDP: INVITE sip:bob@127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << output;
    EXPECT_GE(figureOf(output, "alice +codec [^\n]*SRTP NONE[^\n]* SNR ([-0-9.]+) dB"), 20.0)
        << output;
    EXPECT_EQ(linesOf(output, "alice", "calls-log entry: outgoing " + dial + ",").size(), 1u)
        << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;
}

// --wait listens on TCP as on UDP: a caller with ;transport=tcp is
// answered over TCP and both sides hear the tone.
TEST(CallprobeCallsLayer, TheWaitingLineAnswersOverTcp) {
    ScratchFolder folder;
    const int port = loopback_test::freeSignalingPort();
    ChildProcess waiting;
    ChildProcess calling;
    const std::string waitLog = folder / "wait.log";
    const std::string callLog = folder / "call.log";
    ASSERT_TRUE(startWaiting(waiting, folder, port, waitLog));
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(port) + ";transport=tcp";
    ASSERT_TRUE(calling.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--call", target,
         "--plain", "--video-kbps", "0", "--seconds", "0.5", "--data", folder / "calling"},
        callLog));
    EXPECT_EQ(calling.wait(60000), 0) << test_files::readFile(callLog);
    ASSERT_EQ(waiting.wait(60000), 0) << test_files::readFile(waitLog);
    const std::string caller = test_files::readFile(callLog);
    const std::string output = test_files::readFile(waitLog);
    EXPECT_FALSE(linesOf(output, "sip", "[^\n]* received from [^\n]* over TCP: INVITE ").empty())
        << output;
    EXPECT_FALSE(linesOf(output, "sip", "[^\n]* sent to [^\n]* over TCP: SIP/2.0 200 OK ").empty())
        << output;
    EXPECT_GE(figureOf(output, "bob +codec [^\n]*SRTP NONE[^\n]* SNR ([-0-9.]+) dB"), 20.0)
        << output;
    EXPECT_NE(caller.find("\nPASS"), std::string::npos) << caller;
}

// The local addresses of a process's sockets ("udp 127.0.0.1:5060"), from
// its descriptors' inodes and the kernel's socket tables.
std::vector<std::string> socketsOf(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            char target[64] = {};
            const std::string path = fds + "/" + entry->d_name;
            const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
            std::smatch m;
            const std::string link(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (std::regex_match(link, m, std::regex("socket:\\[([0-9]+)\\]"))) inodes.insert(m[1]);
        }
        closedir(dir);
    }
    std::vector<std::string> found;
    for (const char* table : {"udp", "tcp", "udp6", "tcp6"}) {
        std::ifstream file(std::string("/proc/net/") + table);
        std::string line;
        std::getline(file, line);  // the column names
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (inodes.count(inode) == 0) continue;
            const size_t colon = local.find(':');
            const std::string hex = local.substr(0, colon);
            const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
            char text[INET6_ADDRSTRLEN] = "?";
            if (hex.size() == 8) {
                in_addr address{};
                address.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
                inet_ntop(AF_INET, &address, text, sizeof(text));
            } else if (hex.size() == 32) {
                in6_addr address{};
                for (int word = 0; word < 4; ++word) {
                    const uint32_t value =
                        static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
                    std::memcpy(address.s6_addr + word * 4, &value, 4);
                }
                inet_ntop(AF_INET6, &address, text, sizeof(text));
            }
            found.push_back(std::string(table) + " " + text + ":" + std::to_string(port));
        }
    }
    return found;
}

// Every socket of the waiting endpoint (signalling, media, name lookups),
// listed while a call is up, is bound to the loopback address it binds to
// by default: none on the any address.
TEST(CallprobeCallsLayer, EverySocketOfTheWaitingEndpointIsOnItsAddress) {
    ScratchFolder folder;
    const int port = loopback_test::freeSignalingPort();
    ChildProcess waiting;
    ChildProcess calling;
    const std::string waitLog = folder / "wait.log";
    const std::string callLog = folder / "call.log";
    ASSERT_TRUE(startWaiting(waiting, folder, port, waitLog));
    ASSERT_TRUE(calling.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                               "--call", "sip:bob@127.0.0.1:" + std::to_string(port), "--plain",
                               "--video-kbps", "0", "--seconds", "1", "--data", folder / "calling"},
                              callLog));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return test_files::readFile(callLog).find("audio RTP from") != std::string::npos; },
        30000))
        << test_files::readFile(callLog);
    const std::vector<std::string> sockets = socketsOf(waiting.pid());
    std::string all;
    for (const std::string& socket : sockets) all += socket + "\n";
    // SIP over UDP, TCP and TLS, the call's RTP and RTCP at least.
    EXPECT_GE(sockets.size(), 5u) << all;
    for (const std::string& socket : sockets) {
        const std::string address = socket.substr(socket.find(' ') + 1);
        EXPECT_EQ(address.substr(0, address.rfind(':')), "127.0.0.1") << all;
    }
    EXPECT_EQ(calling.wait(60000), 0) << test_files::readFile(callLog);
    EXPECT_EQ(waiting.wait(60000), 0) << test_files::readFile(waitLog);
}

}  // namespace callprobe_calls_layer_test
