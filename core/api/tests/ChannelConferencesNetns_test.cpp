// The core's conferences through the channel against the scripted
// conferencing service (tools/confservice) as the registrar: the channel
// signs in at the fake carrier in a network namespace of the suite's own
// (skipped without one, that is without root), which provisions the SIP
// account (over TCP, through a relay to the service's UDP) with the service
// as its registrar and the conferencing API version 2, so that no handshake
// is made; once registered, the service's notifications become the
// conference and participant events (and raw events), and the nine
// conference commands go out as the service's commands and come back once
// each as final responses with their own "seqN" and "appData". A command
// the channel cannot place is refused at once with {"resCode":-2000} and
// reaches no service; one the service refuses comes back with its code.
// The same registration logs the chat in (prosody and slixmpp in the
// namespace).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "api/json/TaveshCoreJSON.h"
#include "api/tests/support/CarrierDeployment.h"
#include "api/tests/support/ScriptedConferenceService.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/AppTestFolders.h"
#include "conference/ConferenceManager.h"
#include "conference/tests/support/ConferenceTestSupport.h"
#include "devices/files/FileMediaDevices.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ProsodyServer.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;
using S = TaveshCoreJSONState;

constexpr int kWaitMs = 20000;

class ChannelConferencesNetns : public CarrierNetnsSuite<ChannelConferencesNetns> {
protected:
    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vq0", "10.55.0.1", "vq1", "10.55.0.2") &&
                 env_->startNode("IP:127.0.0.2", false);
    }
    void TearDown() override {
        channel_.reset();
        service_.stop();
        if (HasFailure()) {
            service_.printForFailure();
            printLogTail();
        }
        CarrierNetnsSuite::TearDown();
    }

    // The last lines of the core's log and what the channel delivered, for
    // a run that failed.
    void printLogTail() const {
        const Lines lines = log_.lines();
        for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "LOG %s\n", lines[i].c_str());
        for (const RecordingListener::Delivery& d : listener_->deliveries())
            std::fprintf(stderr, "%s %s\n", d.isEvent ? "EVENT" : "RESPONSE",
                         d.text.substr(0, 200).c_str());
    }
    void writeDeployment(const AppTestFolders& folders) {
        carrier_deployment::write(folders, env_->caText());
    }
    // Provisioning: the SIP account over TCP with the service (behind the
    // relay) as its registrar and outbound proxy, and the conferencing
    // version. The proxy carries the core's packages to the service: their
    // target "*" takes the account's domain, whose default port the relay
    // does not listen on.
    void scriptCarrier(const std::string& alias = "alice@127.0.0.1",
                       const std::string& extra = "") {
        env_->carrier.script(service_.carrierRules(alias, extra));
    }
    void runService(const std::string& text) {
        std::string error;
        ASSERT_TRUE(service_.run(text, &error)) << error;
    }
    // Signs in through the carrier and waits for the registration.
    void signIn() {
        channel_ = std::make_unique<TaveshCoreJSON>(1, "Tavesh", nullptr);
        channel_->registerListener(listener_.get());
        ASSERT_TRUE(channel_->start(0, nullptr));
        ASSERT_TRUE(channel_->getCore()->isCarrierServerMode());
        channel_->processCommand(std::string_view(
            R"({"command":"setUserSettings","params":{"userSettings":{"language":"en"}}})"));
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return channel_->getState() == S::WAITING_TCS_CREDENTIALS; }, kWaitMs));
        channel_->processCommand(std::string_view(
            R"({"command":"performAuthentication","params":{"username":"alice@example.com",)"
            R"("password":"pa55-w0rd-9","authType":"TCS"}})"));
        ASSERT_TRUE(
            test_wait::waitFor([&] { return channel_->getState() == S::INITIALIZED; }, kWaitMs))
            << env_->carrier.log();
        ASSERT_TRUE(test_wait::waitFor([&] { return registered(); }, kWaitMs));
    }
    bool registered() const {
        for (const std::string& line : events("endpointNotification")) {
            if (line.find("STATUS_REGISTERED") != std::string::npos) return true;
        }
        return false;
    }
    // The details of the events of that name, in order.
    Lines events(const std::string& name) const {
        Lines out;
        for (const RecordingListener::Delivery& d : listener_->deliveries()) {
            if (d.isEvent && d.name == name)
                out.push_back(nlohmann::json::parse(d.text)["details"].dump());
        }
        return out;
    }
    // "event conference[ participant]" of every conference event, in order.
    Lines conferenceEvents() const {
        Lines out;
        for (const RecordingListener::Delivery& d : listener_->deliveries()) {
            if (!d.isEvent || d.name.rfind("conference", 0) != 0) continue;
            const nlohmann::json details = nlohmann::json::parse(d.text)["details"];
            std::string line = d.name + " " + details["conference"].value("id", "?");
            if (details.contains("participant"))
                line += " " + details["participant"].value("id", "?");
            out.push_back(line);
        }
        return out;
    }
    bool sawEvent(const std::string& line) const {
        const Lines all = conferenceEvents();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    ::testing::AssertionResult waitForEvent(const std::string& line) const {
        if (test_wait::waitFor([&] { return sawEvent(line); }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no \"" << line << "\" among " << ::testing::PrintToString(conferenceEvents());
    }
    // The responses to the command seqN, parsed.
    std::vector<nlohmann::json> responsesTo(int seqN) const {
        std::vector<nlohmann::json> out;
        for (const RecordingListener::Delivery& d : listener_->deliveries()) {
            if (d.isEvent) continue;
            const nlohmann::json j = nlohmann::json::parse(d.text);
            if (j.value("seqN", -1) == seqN) out.push_back(j);
        }
        return out;
    }
    // Sends the command with its own appData and waits for its one answer.
    nlohmann::json ask(int seqN, const std::string& command, const std::string& params) {
        channel_->processCommand("{\"seqN\":" + std::to_string(seqN) + ",\"command\":\"" + command +
                                 "\",\"params\":" + params +
                                 ",\"appData\":{\"n\":" + std::to_string(seqN) + "}}");
        EXPECT_TRUE(test_wait::waitFor([&] { return !responsesTo(seqN).empty(); }, kWaitMs))
            << command << " " << ::testing::PrintToString(conferenceEvents());
        const std::vector<nlohmann::json> answers = responsesTo(seqN);
        return answers.empty() ? nlohmann::json() : answers.front();
    }

    ScriptedConferenceService service_;
    AppTestFolders folders_;
    LogCapture log_{{"TaveshCore", "TaveshCfg", "TaveshApplication", "libquenbitsip.TlcEndpointSIP",
                     "libquenbitsip.SIPManager", "libquenbittlc.TlcEndpoint", "ConferenceManager",
                     "XmppClient", "XmppTls", "XmppTransport"},
                    UniLogger::LEVEL_DEBUG};
    // Made in the namespace, after the folders.
    std::unique_ptr<TaveshCoreJSON> channel_;
    UniRef<RecordingListener> listener_ = UniRef<RecordingListener>::adopt(new RecordingListener);
};

// A conference of three (ourselves and two others) through the channel:
// its events follow the service's notifications, and each of the nine
// commands reaches the service as its command and comes back once, with
// the service's result code, the conference, its own seqN and appData.
TEST_F(ChannelConferencesNetns, NineCommandsAgainstTheService) {
    writeDeployment(folders_);
    FileMediaDevices devices;
    std::string why;
    ASSERT_TRUE(devices.open(folders_.folder("resources"), &why)) << why;
    ASSERT_TRUE(service_.start(kWaitMs));
    scriptCarrier();

    const std::string layouts = R"("availableLayouts":[{"name":"grid","description":"Grid"},)"
                                R"({"name":"speaker","description":"Speaker"}])";
    const std::string s1 = self("s1", "CONNECTED");
    const std::string a = part("a", "CONNECTED", layouts);
    const std::string aMuted = part("a", "CONNECTED", layouts + ",\"mute\":true");
    const std::string b = part("b", "CONNECTED");
    runService(
        // The provisioned version stands for the handshake.
        "registered\n"
        "notify " +
        conf("c1", {s1}, "", 1) + "\nnotify " + conf("c1", {s1, a, b}, "", 2) +
        "\n"
        "expect conferenceMute 1\n"
        "notify " +
        conf("c1", {s1, aMuted, b}, "", 3) +
        "\n"
        // The service is full: the invitation is refused.
        "expect conferenceInvite -7\n"
        "expect conferenceKick 1\n"
        "notify " +
        conf("c1", {s1, aMuted}, R"("removedParticipants":[{"id":"b","termRC":"NORMAL"}])", 4) +
        "\n"
        "expect conferenceStartRecording 1\n"
        "notify " +
        conf("c1", {s1, aMuted}, R"("recordingStatus":"STARTED")", 5) +
        "\n"
        "expect conferenceStopRecording 1\n"
        "notify " +
        conf("c1", {s1, aMuted}, "", 6) +
        "\n"
        "expect conferenceParticipantChangeLayout 1\n"
        // c2: ourselves searching, with one other; merged into c1.
        "notify " +
        conf("c2", {self("s2", "SEARCHING"), part("e", "CONNECTED")}, "", 1) +
        "\n"
        "expect conferenceInvite 1\n"
        "expect conferenceInvite 1\n"
        // c3: ourselves searching alone; migrated from c1.
        "notify " +
        conf("c3", {self("s3", "SEARCHING")}, "", 1) +
        "\n"
        "expect conferenceInvite 1\n"
        "expect conferenceInvite 1\n"
        // Last: the answer's conference (the service's short form, its id
        // alone) is taken as the conference's new state.
        "expect conferenceMuteAll 1\n");

    signIn();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForEvent("conferenceParticipantJoined c1 b"));
    ASSERT_TRUE(waitForEvent("conferenceParticipantJoined c1 a"));

    // Refused at once, never answered again, never sent: an unknown
    // participant and a mistyped flag.
    EXPECT_EQ(ask(10, "conferenceRemoveParticipant", R"({"conferenceId":"c1","participantId":"z"})")
                  .value("result", nlohmann::json()),
              nlohmann::json::parse(R"({"resCode":-2000})"));
    EXPECT_EQ(ask(11, "conferenceMuteAll", R"({"conferenceId":"c1","muted":"yes"})")
                  .value("result", nlohmann::json()),
              nlohmann::json::parse(R"({"resCode":-2000})"));

    const struct {
        int seqN;
        const char* command;
        std::string params;
        int resCode;
        // Waited for before the command goes.
        const char* before;
    } rows[] = {
        {20, "conferenceMuteParticipant",
         R"({"conferenceId":"c1","participantId":"a","muted":true})", 1, nullptr},
        {22, "conferenceAddParticipant", R"({"conferenceId":"c1","dialstring":"sip:f@x.example"})",
         -7, nullptr},
        {23, "conferenceRemoveParticipant", R"({"conferenceId":"c1","participantId":"b"})", 1,
         nullptr},
        {24, "conferenceStartRecording", R"({"conferenceId":"c1"})", 1,
         "conferenceParticipantLeft c1 b"},
        {25, "conferenceStopRecording", R"({"conferenceId":"c1"})", 1,
         "conferenceRecordingStarted c1"},
        {26, "conferenceParticipantChangeLayout",
         R"({"conferenceId":"c1","participantId":"a","layoutName":"speaker"})", 1,
         "conferenceRecordingStopped c1"},
        {27, "conferenceMergeWithActive", R"({"conferenceId":"c2"})", 1, "conferenceCreated c2"},
        {28, "conferenceMigrateFromActive", R"({"conferenceId":"c3"})", 1, "conferenceCreated c3"},
        {29, "conferenceMuteAll", R"({"conferenceId":"c1","muted":false})", 1, nullptr},
    };
    for (const auto& row : rows) {
        if (row.before != nullptr) {
            ASSERT_TRUE(waitForEvent(row.before));
        }
        const nlohmann::json answer = ask(row.seqN, row.command, row.params);
        EXPECT_EQ(answer.value("command", ""), row.command) << answer.dump();
        EXPECT_EQ(answer["appData"],
                  nlohmann::json::parse("{\"n\":" + std::to_string(row.seqN) + "}"))
            << answer.dump();
        ASSERT_TRUE(answer["result"].is_object()) << answer.dump();
        EXPECT_EQ(answer["result"].value("resCode", 0), row.resCode) << answer.dump();
        EXPECT_TRUE(answer["result"]["conference"].is_object()) << answer.dump();
    }
    ASSERT_TRUE(test_wait::waitFor([&] { return service_.scriptDone(); }, kWaitMs));
    EXPECT_EQ(service_.error(), "");
    // The merge is answered for the active conference, the migration for
    // the new one.
    EXPECT_EQ(responsesTo(27).front()["result"]["conference"].value("id", ""), "c1");
    EXPECT_EQ(responsesTo(28).front()["result"]["conference"].value("id", ""), "c3");
    // A response names its participant member, the invitation its dial
    // string (empty once the service answered, as for the participant).
    for (int seqN : {20, 23, 26})
        EXPECT_TRUE(responsesTo(seqN).front()["result"].contains("participant")) << seqN;
    EXPECT_TRUE(responsesTo(22).front()["result"].contains("dialstring"));
    // The interface also sees each of the service's eight notifications raw,
    // and none of its answers.
    const Lines raw = events("onRawEvent");
    EXPECT_EQ(raw.size(), 8u) << ::testing::PrintToString(raw);
    for (const std::string& details : raw)
        EXPECT_EQ(nlohmann::json::parse(details).value("event", ""), "conferenceNotification");
    EXPECT_EQ(
        service_.service().commands(),
        (Lines{"conferenceMute c1", "conferenceInvite c1", "conferenceKick c1",
               "conferenceStartRecording c1", "conferenceStopRecording c1",
               "conferenceParticipantChangeLayout c1", "conferenceInvite c2", "conferenceInvite c1",
               "conferenceInvite c3", "conferenceInvite c3", "conferenceMuteAll c1"}));
    // Joins only for those who came after the conference was made; each
    // command answered once, the refused ones too.
    Lines joined;
    Lines left;
    for (const std::string& line : conferenceEvents()) {
        if (line.rfind("conferenceParticipantJoined c1", 0) == 0) joined.push_back(line);
        if (line.rfind("conferenceParticipantLeft c1", 0) == 0) left.push_back(line);
    }
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(joined,
              (Lines{"conferenceParticipantJoined c1 a", "conferenceParticipantJoined c1 b"}));
    EXPECT_EQ(left, (Lines{"conferenceParticipantLeft c1 b"}));
    for (int seqN : {10, 11, 20, 22, 23, 24, 25, 26, 27, 28, 29})
        EXPECT_EQ(responsesTo(seqN).size(), 1u) << seqN;
    const Lines all = conferenceEvents();
    EXPECT_EQ(std::count(all.begin(), all.end(), "conferenceCreated c1"), 1)
        << ::testing::PrintToString(all);
    channel_->stop();
}

// The chat login follows the registration in carrier-server mode: the
// carrier provisions the chat service (prosody in the suite's namespace,
// its certificate from the process's trusted CA) with the account's
// extension and password. Once registered the core logs in; as for the
// interface, the manager goes active once the contacts were fetched after
// the login. The conversations are synchronised, slixmpp's message comes in
// as "onInstantMsgReceived" from its contact, sendInstantMsg's answer
// reaches slixmpp, and a meeting's room is joined, listed and left.
TEST_F(ChannelConferencesNetns, ChatLoginFollowsTheRegistration) {
    if (!ProsodyServer::available()) GTEST_SKIP() << "prosody is not installed";
    const openssl_tool::TestPki* trusted = openssl_tool::processTestPki();
    ASSERT_NE(trusted, nullptr);
    ASSERT_EQ(env_->pki.issue("xmpp", "DNS:localhost,IP:127.0.0.1", trusted->path("ca.pem"),
                              trusted->path("ca.key")),
              "");
    ProsodyServer::Settings settings;
    settings.certificateFile = env_->pki.pem("xmpp");
    settings.keyFile = env_->pki.key("xmpp");
    settings.bosh = false;
    settings.users = {{"1001", "Secret-1001"}, {"1002", "Secret-1002"}};
    // Our account makes its own node on the pubsub service.
    settings.admins = {"1001@localhost"};
    ProsodyServer prosody(settings);
    ASSERT_TRUE(prosody.start()) << prosody.log();

    writeDeployment(folders_);
    FileMediaDevices devices;
    std::string why;
    ASSERT_TRUE(devices.open(folders_.folder("resources"), &why)) << why;
    ASSERT_TRUE(service_.start(kWaitMs));
    scriptCarrier("alice@localhost",
                  ",\"defExtension\":\"1001\",\"xmppSupported\":\"1\","
                  "\"xmppServerAddress\":\"127.0.0.1\",\"hashedPassword\":"
                  "\"Secret-1001\",\"sip_enablePublishInstantMsg\":\"1\"");
    runService("registered\n");
    signIn();
    if (HasFatalFailure()) return;
    ask(99, "syncContacts", "{}");
    EXPECT_EQ(ask(100, "saveContact",
                  R"({"contact":{"id":"b1","name":"Bob","extension":"1002",)"
                  R"("sip_id":"1002@localhost"}})")
                  .value("result", nlohmann::json())
                  .value("returnValue", false),
              true);

    // Refused until the login is done; fetching the contacts after it
    // makes the chat active.
    int seqN = 100;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            ask(++seqN, "getContacts", "{}");
            const nlohmann::json answer = ask(++seqN, "syncConversations", "{}");
            if (answer.value("result", nlohmann::json()).value("returnValue", false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        kWaitMs))
        << prosody.log();
    ASSERT_TRUE(test_wait::waitFor([&] { return !events("syncConversationsNotification").empty(); },
                                   kWaitMs));

    // slixmpp as bob: available (so that its server hands it messages to
    // its bare address), its presence and message to us, then it waits for
    // our answer.
    ScratchFolder folder;
    const std::string stanzas = folder.write(
        "stanzas.xml",
        R"(<presence xmlns="jabber:client"/>)"
        "\n"
        R"(<presence to="1001@localhost" xmlns="jabber:client"/>)"
        "\n"
        R"(<message to="1001@localhost" type="chat" xmlns="jabber:client"><body>hi alice</body></message>)"
        "\n");
    ChildProcess peer;
    ASSERT_TRUE(
        peer.start({access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3",
                    UNI_TESTSUPPORT_DIR "/../chat/tests/xmpp_peer.py", "1002@localhost/slixmpp",
                    "Secret-1002", trusted->path("ca.pem"), stanzas, "hello bob"},
                   folder / "peer.log"));
    Lines received;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            received = events("onInstantMsgReceived");
            return !received.empty();
        },
        kWaitMs))
        << test_files::readFile(folder / "peer.log");
    const nlohmann::json messages = nlohmann::json::parse(received.front())["messages"];
    ASSERT_EQ(messages.size(), 1u) << received.front();
    EXPECT_EQ(messages[0].value("message", ""), "hi alice") << received.front();
    EXPECT_EQ(messages[0].value("sourceUri", ""), "contact:b1") << received.front();

    const nlohmann::json sent =
        ask(++seqN, "sendInstantMsg", R"({"destinationUri":"contact:b1","message":"hello bob"})");
    EXPECT_EQ(sent.value("result", nlohmann::json()).value("returnValue", false), true) << sent;
    EXPECT_EQ(peer.wait(60000), 0) << test_files::readFile(folder / "peer.log");

    // A meeting's room: joined, its participants listed, left, each told
    // by its event.
    EXPECT_EQ(ask(++seqN, "saveMeeting",
                  R"({"meeting":{"id":"m1","name":"Team","sip_id":"team@localhost",)"
                  R"("XMPPGroupChatID":"team"}})")
                  .value("result", nlohmann::json())
                  .value("returnValue", false),
              true);
    for (const char* command :
         {"joinConversation", "getConversationParticipants", "leaveConversation"}) {
        const std::string name = command;
        // Answered by its event alone.
        channel_->processCommand("{\"seqN\":" + std::to_string(++seqN) + ",\"command\":\"" + name +
                                 "\",\"params\":{\"id\":\"contact:m1\"}}");
        const std::string event = name + "Notification";
        ASSERT_TRUE(test_wait::waitFor([&] { return !events(event).empty(); }, kWaitMs)) << event;
        const nlohmann::json details = nlohmann::json::parse(events(event).front());
        EXPECT_EQ(details.value("id", ""), "contact:m1") << details;
        EXPECT_EQ(details.value("error", "?"), "") << details;
        if (name == "getConversationParticipants") {
            EXPECT_TRUE(details["participants"].is_array()) << details;
        }
    }
    channel_->stop();
}

}  // namespace
