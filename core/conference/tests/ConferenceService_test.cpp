// The conference manager against a scripted conferencing service over SIP:
// our client endpoint registers with the service (tools/confservice) on
// loopback, the manager's handshake and commands go out as PUBLISH requests
// of "x-tavesh-conferencing", the service's notifications and responses come
// back the same way through the endpoint's onServerMessage. The test plays
// the core between them: it hands the package to the manager and the
// manager's texts to the endpoint. Time-outs run on the test's clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"
#include "conference/ConferenceManager.h"
#include "support/ConferenceFixture.h"
#include "support/ConferenceTestSupport.h"
#include "testbed/FreePorts.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/ManualClock.h"
#include "testsupport/PythonJson.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;

constexpr int kWaitMs = 20000;

// The core's part: the endpoint's server messages of the package go to the
// manager; the manager's texts go to the service as PUBLISH requests.
class ClientCore : public TlcEndpointListener {
public:
    ClientCore(TlcEndpointSIP& endpoint, ConferenceManager& manager)
        : endpoint_(endpoint), manager_(manager) {}

    void setServiceUri(const std::string& uri) { serviceUri_ = uri; }

    // The service places no calls.
    bool onNewCall(TlcCall*, std::unique_ptr<TlcCallAppParams>) override { return false; }
    int onChangeRegStatus(TlcRegClient*, int state, const DSocketAddr*, const UniStr&) override {
        registration = state;
        return 0;
    }
    bool onServerMessage(const UniStr& eventType, const UniStr&, const UniBody& body,
                         TlcCall*) override {
        if (!eventType.equals(ConferenceManager::kEventPackage)) return true;
        const std::string text(body.getContentView());
        {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back(text);
        }
        manager_.processConferenceMessage(UniStr(text.c_str()));
        return true;
    }
    bool send(const UniStr& text) {
        return endpoint_.sendPublish(UniStr(serviceUri_.c_str()),
                                     UniStr(ConferenceManager::kEventPackage),
                                     UniBody(ConferenceManager::kContentType, text), nullptr);
    }
    Lines received() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }

    std::atomic<int> registration{-1};

private:
    TlcEndpointSIP& endpoint_;
    ConferenceManager& manager_;
    std::string serviceUri_;
    mutable std::mutex mutex_;
    Lines received_;
};

// Records like the other suites' listener and sends through the client.
class SendingManagerListener : public RecordingManagerListener {
public:
    SendingManagerListener(ConferenceListener* conferenceListener, ClientCore& core)
        : RecordingManagerListener(conferenceListener), core_(core) {}
    bool sendConferencingMessage(const UniStr& text) override {
        RecordingManagerListener::sendConferencingMessage(text);
        return core_.send(text);
    }

private:
    ClientCore& core_;
};

class ConferenceServiceCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        service_.setStepTimeoutMs(kWaitMs);
        service_.setPrinter([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex_);
            serviceLines_.push_back(line);
        });
        core_.setServiceUri("conference@127.0.0.1:" + std::to_string(service_.port()));
        TlcEpConfig config;
        loopback_test::configureLoopbackSignalling(config, loopback_test::freeSignalingPort());
        config.useRegistrar = true;
        config.setRegistrarHost("127.0.0.1");
        config.registrarPort = service_.port();
        config.setSipAlias("alice");
        config.setAuthUsername("alice");
        config.setAuthPassword("secret");
        endpoint_->setListener(&core_);
        ASSERT_EQ(endpoint_->init(nullptr, config, nullptr), 0);
        started_ = true;
        manager_.setListener(managerListener_.get());
    }
    void TearDown() override {
        service_.stop();
        if (serviceThread_.joinable()) serviceThread_.join();
        if (HasFailure()) {
            // What the service did, to read beside the failure.
            std::lock_guard<std::mutex> guard(mutex_);
            for (const std::string& line : serviceLines_)
                std::fprintf(stderr, "service: %s\n", line.c_str());
        }
        manager_.terminate(nullptr);
        if (started_) endpoint_->uninit();
        delete endpoint_;
        PythonCheckedSamples::samples() = core_.received();
        PythonCheckedSamples::checkAll();
    }

    // Starts the service on its script, registers the client and starts the
    // manager's handshake.
    void startWith(const std::string& text) {
        ConferenceScript script;
        std::string error;
        ASSERT_TRUE(script.parse(text, &error)) << error;
        serviceThread_ = std::thread([this, script] {
            std::string why;
            serviceOk_ = service_.run(script, &why);
            std::lock_guard<std::mutex> guard(mutex_);
            serviceError_ = why;
        });
        registration_ = UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(endpoint_));
        registration_->setDomain(UniStr("127.0.0.1"));
        registration_->setAccount(UniStr("alice"));
        endpoint_->gkRegister(registration_.get());
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return core_.registration.load() == TlcRegClient::REGISTERED; }, kWaitMs));
        manager_.initialize(0, 5000, nullptr);
    }
    // Waits for the end of the script; its verdict.
    ::testing::AssertionResult serviceDone() {
        serviceThread_.join();
        if (serviceOk_) return ::testing::AssertionSuccess();
        std::lock_guard<std::mutex> guard(mutex_);
        return ::testing::AssertionFailure() << serviceError_;
    }
    // Waits for the listener's line; the lines so far when it does not come.
    ::testing::AssertionResult waitForEvent(const std::string& line) {
        const bool seen = test_wait::waitFor(
            [&] {
                const Lines all = conferenceListener_->lines();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            kWaitMs);
        if (seen) return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "no \"" << line << "\" among:";
        for (const std::string& seenLine : conferenceListener_->lines())
            failure << "\n  " << seenLine;
        return failure;
    }
    bool waitForCommands(size_t n) {
        return test_wait::waitFor([&] { return service_.commands().size() >= n; }, kWaitMs);
    }

    ManualClock clock_{100000};
    ManualTimerSource timers_{clock_};
    ConferenceService service_;
    TlcEndpointSIP* endpoint_ = new TlcEndpointSIP();
    bool started_ = false;
    ConferenceManager manager_{&clock_, &timers_};
    ClientCore core_{*endpoint_, manager_};
    UniRef<RecordingConferenceListener> conferenceListener_ =
        UniRef<RecordingConferenceListener>::adopt(new RecordingConferenceListener());
    UniRef<SendingManagerListener> managerListener_ = UniRef<SendingManagerListener>::adopt(
        new SendingManagerListener(conferenceListener_.get(), core_));
    UniRef<TlcRegClientLocalSIP> registration_;
    std::thread serviceThread_;
    std::atomic<bool> serviceOk_{false};
    std::mutex mutex_;
    std::string serviceError_;
    Lines serviceLines_;
};

// A conference of three participants joining, muting and leaving, a
// recording, a command whose response is lost, a merge and a migration, and
// a stranger's notification refused.
TEST_F(ConferenceServiceCalls, ConferenceLifeOverSip) {
    const std::string s1 = self("s1", "CONNECTED");
    const std::string a = part("a", "CONNECTED"), b = part("b", "CONNECTED"),
                      c = part("c", "CONNECTED");
    const std::string aMuted = part("a", "CONNECTED", "\"mute\":true");
    const std::string script =
        "registered\n"
        "handshake 1 2\n"
        "notify " +
        conf("c1", {s1}, "", 1) + "\n" + "notify " + conf("c1", {s1, a, b, c}, "", 2) + "\n" +
        "expect conferenceMute 1\n"
        "notify " +
        conf("c1", {s1, aMuted, b, c}, "", 3) + "\n" +
        "expect conferenceStartRecording 1\n"
        "notify " +
        conf("c1", {s1, aMuted, b, c}, "\"recordingStatus\":\"STARTED\"", 4) + "\n" + "notify " +
        conf("c1", {s1, aMuted, b},
             "\"recordingStatus\":\"STARTED\",\"removedParticipants\":[{\"id\":\"c\",\"termRC\":"
             "\"NORMAL\"}]",
             5) +
        "\n" + "stranger " + conf("c1", {s1}, "", 6) + "\n" +
        "expect conferenceStopRecording drop\n"
        // c2: our self searching, with one other; merged into c1.
        "notify " +
        conf("c2", {self("s2", "SEARCHING"), part("e", "CONNECTED")}, "", 1) + "\n" +
        "expect conferenceInvite 1\n"
        "expect conferenceInvite 1\n"
        // c3: our self searching alone; migrated from c1.
        "notify " +
        conf("c3", {self("s3", "SEARCHING")}, "", 1) + "\n" +
        "expect conferenceInvite 1\n"
        "expect conferenceInvite 1\n";
    startWith(script);

    ASSERT_TRUE(managerListener_->waitForLine("init true 2 -", kWaitMs));
    ASSERT_TRUE(managerListener_->waitForLine("created c1", kWaitMs));
    ASSERT_TRUE(waitForEvent("joined c1 c"));
    UniRef<Conference> c1 = manager_.findConference(UniStr("c1"));
    ASSERT_TRUE(c1);
    UniRef<Participant> anna = c1->findParticipantById(UniStr("a"));
    ASSERT_TRUE(anna);
    EXPECT_FALSE(anna->getMute());
    c1->muteParticipant(anna.get(), true, context(1));
    ASSERT_TRUE(waitForEvent("muteResult c1 code=1 ctx=1"));
    c1->startRecording(context(2));
    ASSERT_TRUE(waitForEvent("startRecordingResult c1 code=1 ctx=2"));
    // The service answered the mute before its notification of it, and that
    // before the recording's answer.
    EXPECT_TRUE(anna->getMute());
    EXPECT_FALSE(c1->findParticipantById(UniStr("b"))->getMute());
    ASSERT_TRUE(waitForEvent("recordingStarted c1"));
    ASSERT_TRUE(waitForEvent("left c1 c"));

    // The stranger's notification (c1 with nobody but us) changed nothing.
    ASSERT_TRUE(test_wait::waitFor([&] { return service_.stepsDone() >= 10; }, kWaitMs));
    EXPECT_EQ(c1->getParticipantCount(), 3);

    // The service never answers: the command ends after its time-out and
    // the conference takes the next one.
    c1->stopRecording(context(3));
    ASSERT_TRUE(waitForCommands(4));
    // The manager's thread starts the check timer after it has sent the
    // command, so the test clock moves a check period at a time until the
    // time-out has been seen.
    const std::string timedOut = "stopRecordingResult c1 code=-1002 ctx=3";
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            timers_.advance(ConferenceManager::kCommandCheckPeriodMs);
            const Lines all = conferenceListener_->lines();
            return std::find(all.begin(), all.end(), timedOut) != all.end();
        },
        kWaitMs));
    ASSERT_TRUE(waitForEvent(timedOut));

    ASSERT_TRUE(managerListener_->waitForLine("created c2", kWaitMs));
    manager_.findConference(UniStr("c2"))->mergeWithActive(context(4));
    ASSERT_TRUE(waitForEvent("mergeResult c1 code=1 ctx=4"));
    ASSERT_TRUE(managerListener_->waitForLine("created c3", kWaitMs));
    manager_.findConference(UniStr("c3"))->migrateFromActive(context(5));
    ASSERT_TRUE(waitForEvent("migrateResult c3 code=1 ctx=5"));
    EXPECT_TRUE(serviceDone());

    EXPECT_EQ(service_.commands(),
              (Lines{"conferenceApiInitialize ", "conferenceMute c1", "conferenceStartRecording c1",
                     "conferenceStopRecording c1", "conferenceInvite c2", "conferenceInvite c1",
                     "conferenceInvite c3", "conferenceInvite c3"}));
    // Joins only for those who came after the conference was made; the
    // stranger's notification reached no listener.
    EXPECT_EQ(conferenceListener_->linesOf("joined"),
              (Lines{"joined c1 c", "joined c1 b", "joined c1 a"}));
    EXPECT_EQ(conferenceListener_->linesOf("left"), (Lines{"left c1 c"}));
    // Every text sent is what Python reads, with the envelope.
    for (const std::string& sent : python_json::canonical(managerListener_->sent())) {
        EXPECT_NE(sent.find("\"app_id\":" + std::to_string(manager_.getAppId())), std::string::npos)
            << sent;
    }
}

// A service at version 1 refuses the client: initialisation fails, and a
// command is answered "not supported".
TEST_F(ConferenceServiceCalls, ServiceAtVersionOneIsRefused) {
    startWith("registered\nhandshake 1 1\n");
    ASSERT_TRUE(managerListener_->waitForLine("init false 1 -", kWaitMs));
    EXPECT_EQ(manager_.getState(), ConferenceManager::STATE_INITIALIZATION_FAILED);
    EXPECT_TRUE(serviceDone());
    UniRef<Conference> orphan = UniRef<Conference>::adopt(new Conference(&manager_, UniStr("x")));
    orphan->setListener(conferenceListener_.get());
    orphan->muteAll(true, context(7));
    EXPECT_TRUE(waitForEvent("muteAllResult x code=-3 ctx=7"));
}

// The script's lines: each step read back as it prints, and the lines no
// step reads refused with their number.
TEST(ConferenceScriptLines, StepsAndRefusals) {
    ConferenceScript script;
    std::string error;
    ASSERT_TRUE(
        script.parse("# a comment\n\nregistered\nhandshake 1 2\n  notify {\"id\":\"c1\"}\r\n"
                     "expect conferenceMute -7\nexpect conferenceKick drop\n"
                     "stranger {\"id\":\"c1\"}\nsleep 5\n",
                     &error))
        << error;
    Lines printed;
    for (const ConferenceScriptStep& step : script.steps()) {
        printed.push_back(std::to_string(step.line) + " " + step.toString());
    }
    EXPECT_EQ(printed,
              (Lines{"3 registered", "4 handshake 1 2", "5 notify", "6 expect conferenceMute -7",
                     "7 expect conferenceKick drop", "8 stranger", "9 sleep 5"}));
    EXPECT_EQ(script.steps()[2].json, "{\"id\":\"c1\"}");

    const char* refused[] = {"handshake 1",           "handshake one 2",  "notify",   "notify [1]",
                             "expect conferenceMute", "expect x 1 extra", "sleep -1", "sleep 5ms",
                             "registered now",        "publish {}"};
    for (const char* line : refused) {
        EXPECT_FALSE(script.parse(std::string("registered\n") + line + "\n", &error)) << line;
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
        EXPECT_TRUE(script.steps().empty()) << line;
    }
}

}  // namespace
