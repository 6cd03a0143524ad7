// The main job's call as CI runs it, shortly: two corehost processes on
// 127.0.0.1 call each other from their JSON scripts (corehostcall), and the
// transcripts show a call's events in order, the media channels both ways,
// SRTP on each medium received then sent, the hold and the resume; the bars
// hold with their figures (the far tone's SNR on each loudspeaker, the far
// pattern's PSNR and decoded rate, the keys; then alice's call to baresip,
// and baresip's call to bob, who answers through the channel),
// and a muted microphone makes the run fail naming the far side's tone bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CallMeasure.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kRunMs = 240000;

struct CallRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string text;
};

CallRun runCall(const ScratchFolder& scratch, const std::string& arguments) {
    const std::string out = scratch.path() + "/call.txt";
    ChildProcess child;
    CallRun run;
    if (!child.start({"sh", "-c", std::string(UNI_COREHOSTCALL_PATH) + " " + arguments + " 2>&1"},
                     out, "/dev/null"))
        return run;
    run.exitCode = child.wait(kRunMs);
    std::ifstream in(out);
    std::stringstream all;
    all << in.rdbuf();
    run.text = all.str();
    std::istringstream lines(run.text);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
}

constexpr const char* kBaresipRun = "corehostcall: alice calls baresip";
constexpr const char* kBaresipCallsRun = "corehostcall: baresip calls bob";

// The JSON texts a side printed ("alice  {...}") in the first run, or in
// the run section gives: 1 alice's call to baresip, 2 baresip's call to bob.
std::vector<nlohmann::json> transcript(const CallRun& run, const std::string& side,
                                       int section = 0) {
    const std::string label = side == "alice" ? "alice  {" : "bob    {";
    std::vector<nlohmann::json> texts;
    int at = 0;
    for (const std::string& line : run.lines) {
        if (line == kBaresipRun) at = 1;
        if (line == kBaresipCallsRun) at = 2;
        if (at != section || line.rfind(label, 0) != 0) continue;
        texts.push_back(nlohmann::json::parse(line.substr(label.size() - 1)));
    }
    return texts;
}

// The "type"s of the callNotification events of line 0 that are call states.
std::vector<std::string> callStates(const std::vector<nlohmann::json>& texts) {
    std::vector<std::string> states;
    for (const nlohmann::json& t : texts) {
        if (t.value("event", "") != "callNotification") continue;
        const std::string type = t["details"].value("type", "");
        if (type.rfind("STATE_", 0) == 0) states.push_back(type);
    }
    return states;
}

// The figure (before " dB" or " a second") of the bar line that starts
// with the name, and whether the bar held.
double barFigure(const CallRun& run, const std::string& name, bool* held) {
    for (const std::string& line : run.lines) {
        if (line.rfind("bar  " + name, 0) != 0) continue;
        *held = line.find(" held ") != std::string::npos;
        // The figure follows the verdict; the name holds the floor.
        const size_t verdict = line.find(*held ? " held " : " FAILED ");
        if (verdict == std::string::npos) break;
        const std::string figure = line.substr(verdict);
        std::smatch found;
        if (std::regex_search(figure, found, std::regex(R"((-?[0-9.]+) (dB|a second))")))
            return std::stod(found[1]);
    }
    *held = false;
    return -1;
}

void expectEncryptedMedia(const std::vector<nlohmann::json>& texts, const std::string& side,
                          const std::vector<const char*>& media = {"AUDIO", "VIDEO"}) {
    for (const char* medium : media) {
        std::vector<std::string> directions;
        for (const nlohmann::json& t : texts) {
            if (t.value("event", "") != "mediaEncryptionNotification") continue;
            const nlohmann::json& d = t["details"];
            if (d.value("medium", "") != medium) continue;
            directions.push_back(d.value("direction", ""));
            EXPECT_NE(d.value("encryptionSuite", ""), "") << side << " " << d.dump();
            EXPECT_NE(d.value("encryptionSuite", ""), "NONE") << side << " " << d.dump();
        }
        EXPECT_EQ(directions, (std::vector<std::string>{"RX", "TX"})) << side << " " << medium;
    }
}

// The "onHold" of each callOnHoldNotification of line 0, in order.
std::vector<bool> holdsOf(const std::vector<nlohmann::json>& texts) {
    std::vector<bool> holds;
    for (const nlohmann::json& t : texts) {
        if (t.value("event", "") == "callOnHoldNotification" &&
            t["details"].value("lineNum", -1) == 0)
            holds.push_back(t["details"].value("onHold", false));
    }
    return holds;
}

}  // namespace

// The result of the side's first response to the command, or null.
const nlohmann::json* resultOf(const std::vector<nlohmann::json>& side,
                               const std::string& command) {
    for (const nlohmann::json& t : side) {
        if (t.value("command", "") == command && t.contains("result")) return &t["result"];
    }
    return nullptr;
}

// The call types of the side's "getHistory" answer, in order.
std::vector<std::string> historyTypes(const std::vector<nlohmann::json>& side) {
    std::vector<std::string> types;
    if (const nlohmann::json* result = resultOf(side, "getHistory")) {
        for (const nlohmann::json& entry : (*result)["history"])
            types.push_back(entry.value("call_type", ""));
    }
    return types;
}

TEST(CorehostCall, TwoClientsCallFromTheirScriptsAndEveryBarHolds) {
    ScratchFolder scratch;
    const CallRun run = runCall(scratch, "--seconds 3 --keep " + scratch.path() + "/run");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "PASS") << run.text;
    EXPECT_EQ(run.exitCode, 0) << run.text;

    const std::vector<nlohmann::json> alice = transcript(run, "alice");
    const std::vector<nlohmann::json> bob = transcript(run, "bob");
    std::vector<std::string> aliceStates = callStates(alice);
    // Bob's script answers as soon as the call comes in: on a loaded host
    // his answer may leave before his ringing, and alice hears no 180.
    std::erase(aliceStates, "STATE_REMOTE_RINGING");
    EXPECT_EQ(aliceStates, (std::vector<std::string>{"STATE_DIALTONE", "STATE_CONNECTED",
                                                     "STATE_DISCONNECTED", "STATE_TERMINATED"}))
        << run.text;
    std::vector<std::string> bobStates = callStates(bob);
    // Bob's own ringing may be reported between the offer and the answer.
    std::erase(bobStates, "STATE_LOCAL_RINGING");
    EXPECT_EQ(bobStates, (std::vector<std::string>{"STATE_INCOMING", "STATE_CONNECTED",
                                                   "STATE_DISCONNECTED", "STATE_TERMINATED"}))
        << run.text;
    for (const auto* side : {&alice, &bob}) {
        bool connected = false;
        for (const nlohmann::json& t : *side) {
            if (t.value("event", "") != "callNotification" ||
                t["details"].value("type", "") != "STATE_CONNECTED")
                continue;
            connected = true;
            const nlohmann::json& media = t["details"]["mediaChannels"];
            EXPECT_EQ(media.value("Audio", ""), "RX,TX") << media.dump();
            EXPECT_EQ(media.value("Video", ""), "RX,TX") << media.dump();
            EXPECT_EQ(t["details"]["remotePartyInfo"].value("IPAddress", ""), "127.0.0.1");
        }
        EXPECT_TRUE(connected);
    }
    expectEncryptedMedia(alice, "alice");
    expectEncryptedMedia(bob, "bob");
    EXPECT_EQ(holdsOf(alice), (std::vector<bool>{true, false})) << run.text;
    // Each side's calls log holds the call, and alice finds the contact she
    // saved by his name.
    EXPECT_EQ(historyTypes(alice), std::vector<std::string>{"outgoing"}) << run.text;
    EXPECT_EQ(historyTypes(bob), std::vector<std::string>{"incoming"}) << run.text;
    const nlohmann::json* found = resultOf(alice, "getContacts");
    ASSERT_NE(found, nullptr) << run.text;
    ASSERT_EQ((*found)["contacts"].size(), 1u) << found->dump();
    EXPECT_EQ((*found)["contacts"][0].value("sip_id", ""), "bob@127.0.0.1");

    // Alice's call to baresip: audio only, SRTP, held and resumed.
    const std::vector<nlohmann::json> second = transcript(run, "alice", 1);
    EXPECT_EQ(callStates(second),
              (std::vector<std::string>{"STATE_DIALTONE", "STATE_REMOTE_RINGING", "STATE_CONNECTED",
                                        "STATE_DISCONNECTED", "STATE_TERMINATED"}))
        << run.text;
    for (const nlohmann::json& t : second) {
        if (t.value("event", "") == "callNotification" &&
            t["details"].value("type", "") == "STATE_CONNECTED") {
            EXPECT_EQ(t["details"]["mediaChannels"].value("Audio", ""), "RX,TX") << t.dump();
        }
    }
    expectEncryptedMedia(second, "alice to baresip", {"AUDIO"});
    EXPECT_EQ(holdsOf(second), (std::vector<bool>{true, false})) << run.text;

    // The bars with their figures, above their floors.
    for (const std::string side : {"alice", "bob"}) {
        const std::string far = side == "alice" ? "bob" : "alice";
        bool held = false;
        EXPECT_GE(barFigure(run, side + " hears " + far + "'s tone", &held), 25.0) << run.text;
        EXPECT_TRUE(held);
        EXPECT_GE(barFigure(run, side + " sees " + far + "'s pattern", &held), 30.0) << run.text;
        EXPECT_TRUE(held);
        EXPECT_GE(barFigure(run, side + " decodes at", &held), 7.5) << run.text;
        EXPECT_TRUE(held);
    }
    EXPECT_NE(run.text.find("bob receives the keys 159# in order"), std::string::npos);
    EXPECT_NE(run.text.find("received \"159#\""), std::string::npos) << run.text;
    // The second run, against baresip.
    for (const std::string name : {"alice hears baresip's tone", "baresip hears alice's tone"}) {
        bool held = false;
        EXPECT_GE(barFigure(run, name, &held), 25.0) << run.text;
        EXPECT_TRUE(held) << name;
    }
    EXPECT_NE(run.text.find("bar  baresip receives the keys 159# in order"), std::string::npos);

    // The third run: baresip calls bob, whose core answers through the
    // channel; audio only, SRTP both ways, the tone heard each way.
    const std::vector<nlohmann::json> third = transcript(run, "bob", 2);
    std::vector<std::string> answering = callStates(third);
    std::erase(answering, "STATE_LOCAL_RINGING");
    EXPECT_EQ(answering, (std::vector<std::string>{"STATE_INCOMING", "STATE_CONNECTED",
                                                   "STATE_DISCONNECTED", "STATE_TERMINATED"}))
        << run.text;
    bool thirdConnected = false;
    for (const nlohmann::json& t : third) {
        if (t.value("event", "") != "callNotification") continue;
        const std::string type = t["details"].value("type", "");
        if (type == "STATE_INCOMING") {
            EXPECT_NE(t["details"]["remotePartyInfo"].value("id", "").find("carol"),
                      std::string::npos)
                << t.dump();
        }
        if (type != "STATE_CONNECTED") continue;
        thirdConnected = true;
        EXPECT_EQ(t["details"]["mediaChannels"].value("Audio", ""), "RX,TX") << t.dump();
    }
    EXPECT_TRUE(thirdConnected);
    expectEncryptedMedia(third, "bob answering baresip", {"AUDIO"});
    const nlohmann::json* answered = resultOf(third, "answerCall");
    ASSERT_NE(answered, nullptr) << run.text;
    EXPECT_EQ(answered->value("returnValue", false), true);
    for (const std::string name : {"bob hears his caller baresip", "baresip hears bob answering"}) {
        bool held = false;
        EXPECT_GE(barFigure(run, name, &held), 25.0) << run.text;
        EXPECT_TRUE(held) << name;
    }
    // The keys as bob's core logged them, read again here.
    EXPECT_EQ(corehostcall::receivedKeys(scratch.path() + "/run/bob/state/Tavesh/log/output.log"),
              "159#");
}

TEST(CorehostCall, AMutedMicrophoneFailsTheFarToneBar) {
    ScratchFolder scratch;
    const std::string scripts = scratch.path() + "/scripts";
    std::filesystem::create_directories(scripts);
    // The two clients' scripts only: the bar under test is the first run's,
    // and the runs with baresip, with no script of theirs, end at once after
    // it (their bars fail too, later than the first run's) instead of taking
    // a call each.
    for (const char* name : {"alice.txt", "bob.txt"})
        std::filesystem::copy_file(std::string(UNI_COREHOST_SCRIPTS_DIR) + "/" + name,
                                   scripts + "/" + name);
    // Alice mutes her microphone once the call's media are up.
    std::ifstream in(scripts + "/alice.txt");
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    const std::string anchor =
        "await mediaEncryptionNotification medium=VIDEO direction=TX within 30\n";
    const size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + anchor.size(),
                R"({"appID":1,"seqN":30,"command":"setMicMuted","params":{"micMuted":true}})"
                "\nawait setMicMuted returnValue=true within 10\n");
    std::ofstream(scripts + "/alice.txt") << text;

    const CallRun run = runCall(scratch, "--seconds 2 --scripts " + scripts);
    ASSERT_FALSE(run.lines.empty());
    // The last line names the first bar that failed, which is bob's tone
    // unless a loaded machine failed one before it as well.
    std::string firstFailed;
    for (const std::string& line : run.lines) {
        const size_t verdict = line.find(" FAILED ");
        if (line.rfind("bar  ", 0) != 0 || verdict == std::string::npos) continue;
        std::string name = line.substr(5, verdict - 5);
        name.erase(name.find_last_not_of(' ') + 1);
        firstFailed = name;
        break;
    }
    EXPECT_EQ(run.lines.back(), "FAIL: " + firstFailed) << run.text;
    EXPECT_FALSE(firstFailed.empty()) << run.text;
    EXPECT_EQ(run.exitCode, 1);
    bool held = true;
    EXPECT_LT(barFigure(run, "bob hears alice's tone", &held), 25.0) << run.text;
    EXPECT_FALSE(held);
    // Her far end still reaches her.
    EXPECT_GE(barFigure(run, "alice hears bob's tone", &held), 25.0) << run.text;
    EXPECT_TRUE(held);
}

// The run through a loopback kamailio, short: both register with the
// password asked through the channel, the call goes through the registrar,
// every bar holds, and the password is in no line of the run.
TEST(CorehostCall, ThroughKamailioBothRegisterAndCall) {
    ScratchFolder scratch;
    const CallRun run =
        runCall(scratch, "--seconds 2 --kamailio --keep " + scratch.path() + "/run");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "PASS") << run.text;
    EXPECT_EQ(run.exitCode, 0) << run.text;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(run.text, port,
                                  std::regex("through kamailio on 127\\.0\\.0\\.1:([0-9]+)")))
        << run.text;
    for (const std::string side : {"alice", "bob"}) {
        std::vector<std::string> endpoint;
        bool asked = false;
        for (const nlohmann::json& t : transcript(run, side)) {
            if (t.value("event", "") == "endpointNotification")
                endpoint.push_back(t["details"].value("type", ""));
            asked = asked || (t.value("event", "") == "authenticationNotification" &&
                              t["details"].value("realm", "") == "127.0.0.1");
        }
        EXPECT_TRUE(asked) << side;
        // The settings' endpoint goes (UNINIT) for the one the start makes,
        // which registers; the quit's own report finds the core shutting
        // down and reaches no facade (its unregistration is read at the
        // registrar instead: the last bar).
        ASSERT_FALSE(endpoint.empty()) << side;
        EXPECT_EQ(endpoint.back(), "STATUS_REGISTERED") << side;
        const auto uninit = std::find(endpoint.begin(), endpoint.end(), "UNINIT");
        EXPECT_NE(uninit, endpoint.end()) << side;
        EXPECT_EQ(std::count(uninit, endpoint.end(), "STATUS_REGISTERED"), 1) << side;
    }
    // Alice's INVITE went to the registrar's port, not to bob's.
    std::ifstream log(scratch.path() + "/run/alice/state/Tavesh/log/output.log");
    std::stringstream all;
    all << log.rdbuf();
    EXPECT_NE(all.str().find("|INVITE|"), std::string::npos);
    EXPECT_NE(all.str().find("--> 127.0.0.1:" + port[1].str() + " TX"), std::string::npos);
    // The run's password (the registrar's table holds it) is nowhere else.
    std::ifstream table(scratch.path() + "/run/kamailio/db/subscriber");
    std::string header;
    std::string entry;
    std::getline(table, header);
    std::getline(table, entry);
    const std::string password = entry.substr(entry.find("127.0.0.1:") + 10, 24);
    ASSERT_EQ(password.size(), 24u) << entry;
    EXPECT_EQ(run.text.find(password), std::string::npos);
    EXPECT_EQ(all.str().find(password), std::string::npos);
    for (const char* name : {"bar  alice and bob registered at kamailio",
                             "bar  no binding left at kamailio after both quit"})
        EXPECT_NE(run.text.find(name), std::string::npos) << name;
}
