// The core's conferencing on an endpoint against the scripted service over
// SIP: the registration starts and ends the protocol (a refresh does
// neither), only the conferencing package reaches the manager, the
// operations find their conference and participant by id, and everything is
// reported as the JSON side's events and responses.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "base/container/UniBody.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"
#include "conference/ConferenceEndpointCore.h"
#include "support/ConferenceTestSupport.h"
#include "testbed/FreePorts.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;

// The upper limit for each wait here and for each step of the service's script. Waits return as
// soon as their condition holds, so a large value costs time only on failure.
constexpr int kWaitMs = 20000;

// Each report as one line: "init true 2", "event NAME CONFERENCE[ PARTICIPANT]",
// "response COMMAND CONFERENCE code=N ctx=SEQN".
class RecordingReports : public ConferenceReportListener {
public:
    void onConferencingInitialized(bool success, int version) override {
        add(std::string("init ") + (success ? "true " : "false ") + std::to_string(version));
    }
    void onConferenceEvent(const char* event, const JSON_object& details) override {
        std::string line = std::string("event ") + event + " " + idOf(details, "conference");
        // A role is added when it has an id, so "event conferenceDestroyed c1" ends after the
        // conference. The recordingParticipant is not among the roles looked up and does not show
        // in the line.
        for (const char* role : {"participant", "selfParticipant"}) {
            const std::string id = idOf(details, role);
            if (!id.empty()) line += " " + id;
        }
        add(line);
    }
    void onConferenceResponse(const ConferenceCallerContext& context, const char* command,
                              const JSON_object& result) override {
        // The context is reduced to its sequence number: the mute of everyone sent with context(9)
        // reads "response conferenceMuteAll c1 code=1 ctx=9".
        add(std::string("response ") + command + " " + idOf(result, "conference") +
            " code=" + std::to_string(result.getInt(UniStr("resCode"))) +
            " ctx=" + std::to_string(context.seqN));
    }

    Lines lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // The word stays in the lines returned, so they can be compared with the same full text that
    // waitFor() takes.
    Lines linesOf(const std::string& word) const {
        Lines found;
        for (const std::string& line : lines()) {
            if (line.rfind(word + " ", 0) == 0) found.push_back(line);
        }
        return found;
    }
    ::testing::AssertionResult waitFor(const std::string& wanted) const {
        // Compares whole lines, not beginnings, so the conference id and the codes must match too.
        // On a timeout the result lists what was reported instead, which usually tells which step
        // went missing.
        if (test_wait::waitFor(
                [&] {
                    const Lines all = lines();
                    return std::find(all.begin(), all.end(), wanted) != all.end();
                },
                kWaitMs)) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "no \"" << wanted << "\" among:";
        for (const std::string& line : lines()) failure << "\n  " << line;
        return failure;
    }

private:
    static std::string idOf(const JSON_object& object, const char* name) {
        // An absent role counts as an empty id. The characters are copied into the returned string
        // before the temporaries they belong to are gone.
        return object.getObject(UniStr(name))->getString(UniStr("id")).c_str();
    }
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }

    // Mutable because the const readers lock it as well.
    mutable std::mutex mutex_;
    Lines lines_;
};

// The endpoint's listener hands the registration and the server messages on,
// as the core's endpoint handler does.
class ForwardingSide : public TlcEndpointListener {
public:
    bool onNewCall(TlcCall*, std::unique_ptr<TlcCallAppParams>) override { return false; }
    // The core is told before the state is stored. A test that sees the new value in registration
    // therefore knows that onRegistrationChanged() has already returned and can check the
    // manager's state without another wait. Swapping the two would make those checks a race.
    int onChangeRegStatus(TlcRegClient*, int state, const DSocketAddr*, const UniStr&) override {
        if (ConferenceEndpointCore* core = core_.load()) core->onRegistrationChanged(state);
        registration = state;
        return 0;
    }
    bool onServerMessage(const UniStr& eventType, const UniStr&, const UniBody& body,
                         TlcCall*) override {
        // The pointer is loaded once into a local, so the test for null and the call use the same
        // value even if setCore(nullptr) runs in between. The core's own answer is dropped here;
        // the test that needs it calls the core directly.
        if (ConferenceEndpointCore* core = core_.load()) core->onServerMessage(eventType, body);
        return true;
    }
    void setCore(ConferenceEndpointCore* core) { core_ = core; }

    // Starts at -1, before any state has been reported.
    std::atomic<int> registration{-1};

private:
    // Atomic because the test thread sets it while the endpoint may be calling the listener.
    std::atomic<ConferenceEndpointCore*> core_{nullptr};
};

// Runs a real SIP endpoint against the scripted service on the loopback address. Registration
// states and server messages travel from the endpoint through side_ to core_, and the core's
// reports end in reports_.
class ConferenceEndpointCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service starts first because its port goes into both the registrar settings and the
        // conference address below.
        ASSERT_TRUE(service_.start(0));
        service_.setStepTimeoutMs(kWaitMs);
        TlcEpConfig config;
        loopback_test::configureLoopbackSignalling(config, loopback_test::freeSignalingPort());
        config.useRegistrar = true;
        config.setRegistrarHost("127.0.0.1");
        config.registrarPort = service_.port();
        config.setSipAlias("alice");
        endpoint_->setListener(&side_);
        ASSERT_EQ(endpoint_->init(nullptr, config, nullptr), 0);
        // Set after init() has succeeded. TearDown() also runs when SetUp() stops at an assertion,
        // and then it must not uninitialise the endpoint or use a core that was not created.
        started_ = true;
        core_ = std::make_unique<ConferenceEndpointCore>(
            *endpoint_, reports_, 0,
            UniStr(("conference@127.0.0.1:" + std::to_string(service_.port())).c_str()));
        // The listener is installed before the core exists, so callbacks up to this point find a
        // null pointer and skip the core.
        side_.setCore(core_.get());
    }
    void TearDown() override {
        // The order matters: the core stops and is cut off from side_ while the endpoint still
        // runs, then the endpoint shuts down. The core holds a reference to the endpoint, so it is
        // destroyed before the endpoint is deleted.
        if (core_) core_->stop();
        side_.setCore(nullptr);
        if (started_) endpoint_->uninit();
        core_.reset();
        delete endpoint_;
        // The thread stays in serve() after the script, so the service is stopped before the join.
        // The thread must be joined, since destroying a joinable std::thread ends the program; it
        // is not joinable if registerWith() never started it.
        service_.stop();
        if (serviceThread_.joinable()) serviceThread_.join();
    }

    // The service runs the script and keeps answering; the client registers.
    void registerWith(const std::string& text) {
        ConferenceScript script;
        std::string error;
        ASSERT_TRUE(script.parse(text, &error)) << error;
        // The script is captured by value because the thread goes on after this function has
        // returned.
        serviceThread_ = std::thread([this, script] {
            std::string why;
            serviceOk_ = service_.run(script, &why);
            // Serving continues after the script, so that later requests such as the
            // unregistration are still answered.
            service_.serve();
        });
        registration_ = UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(endpoint_));
        registration_->setDomain(UniStr("127.0.0.1"));
        registration_->setAccount(UniStr("alice"));
        endpoint_->gkRegister(registration_.get());
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return side_.registration.load() == TlcRegClient::REGISTERED; }, kWaitMs));
    }
    void unregister() {
        endpoint_->gkUnregister(registration_.get());
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return side_.registration.load() == TlcRegClient::UNREGISTERED; }, kWaitMs));
    }
    int state() { return core_->getManager().getState(); }

    ConferenceService service_;
    // Owned by the fixture and deleted by hand in TearDown(), where its place among the other
    // steps is fixed.
    TlcEndpointSIP* endpoint_ = new TlcEndpointSIP();
    bool started_ = false;
    ForwardingSide side_;
    RecordingReports reports_;
    std::unique_ptr<ConferenceEndpointCore> core_;
    UniRef<TlcRegClientLocalSIP> registration_;
    std::thread serviceThread_;
    std::atomic<bool> serviceOk_{false};
};

TEST_F(ConferenceEndpointCoreTest, OperationsPackagesAndTheRegistration) {
    // The steps run in order. The second number of the handshake is the version, reported as "init
    // true 2", and the number after conferenceMuteAll returns as code=1 in the response.
    registerWith("registered\nhandshake 1 2\nnotify " +
                 conf("c1", {self("s1", "CONNECTED"), part("a", "CONNECTED")}) +
                 "\nexpect conferenceMuteAll 1\n");
    ASSERT_TRUE(reports_.waitFor("init true 2"));
    ASSERT_TRUE(reports_.waitFor("event conferenceCreated c1"));

    // An unknown conference, or an unknown participant of a known one:
    // refused at once, nothing queued and nothing reported.
    const UniStr known("c1"), unknown("x"), nobody("z"), anna("a");
    using Op = std::function<bool(const UniStr&, const UniStr&)>;
    ConferenceEndpointCore& core = *core_;
    // Gives the operations one signature so that a single loop can call them. Those that concern
    // the whole conference ignore the participant id; remove, layout and mute pass it on.
    const std::vector<std::pair<const char*, Op>> operations = {
        {"merge", [&](auto& c, auto&) { return core.mergeWithActive(c, context(1)); }},
        {"migrate", [&](auto& c, auto&) { return core.migrateFromActive(c, context(1)); }},
        {"add",
         [&](auto& c, auto&) { return core.addParticipant(c, UniStr("sip:d"), context(1)); }},
        {"remove", [&](auto& c, auto& p) { return core.removeParticipant(c, p, context(1)); }},
        {"start", [&](auto& c, auto&) { return core.startRecording(c, context(1)); }},
        {"stop", [&](auto& c, auto&) { return core.stopRecording(c, context(1)); }},
        {"layout",
         [&](auto& c, auto& p) {
             return core.participantChangeLayout(c, p, UniStr("grid"), context(1));
         }},
        {"mute", [&](auto& c, auto& p) { return core.muteParticipant(c, p, true, context(1)); }},
        {"muteAll", [&](auto& c, auto&) { return core.muteAll(c, true, context(1)); }},
    };
    for (const auto& [name, operation] : operations) {
        EXPECT_FALSE(operation(unknown, anna)) << name;
    }
    for (const char* name : {"remove", "layout", "mute"}) {
        const auto found = std::find_if(operations.begin(), operations.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        EXPECT_FALSE(found->second(known, nobody)) << name;
    }
    // A known one goes to the service; its response is the only one.
    EXPECT_TRUE(core.muteAll(known, true, context(9)));
    ASSERT_TRUE(reports_.waitFor("response conferenceMuteAll c1 code=1 ctx=9"));
    EXPECT_EQ(reports_.linesOf("response"), (Lines{"response conferenceMuteAll c1 code=1 ctx=9"}));

    // Only the conferencing package, its name in any case, reaches the
    // manager: had the other one, c3 would come before c2.
    const auto body = [](const char* id) {
        const std::string text = notification(conf(id, {self("s9", "CONNECTED")}));
        return UniBody(ConferenceManager::kContentType, UniStr(text.c_str()));
    };
    EXPECT_FALSE(core.onServerMessage(UniStr("x-tavesh-contacts"), body("c3")));
    EXPECT_TRUE(core.onServerMessage(UniStr("X-Tavesh-Conferencing"), body("c2")));
    ASSERT_TRUE(reports_.waitFor("event conferenceUpdated c2"));
    // The space before c3 matches it as an id of its own in the line.
    for (const std::string& line : reports_.lines()) {
        EXPECT_EQ(line.find(" c3"), std::string::npos) << line;
    }

    // The unregistration ends the conferences, oldest first.
    unregister();
    // Needs no wait: unregister() returns after side_ has stored the state, and by then the core
    // has handled it.
    EXPECT_EQ(state(), ConferenceManager::STATE_UNKNOWN);
    const Lines events = reports_.linesOf("event");
    // Stepping back two is valid because at least two events were awaited above, the creation of
    // c1 and the update of c2.
    EXPECT_EQ(Lines(events.end() - 2, events.end()),
              (Lines{"event conferenceDestroyed c1", "event conferenceDestroyed c2"}));
    // True once the service has run its script to the end without a mismatch.
    EXPECT_TRUE(serviceOk_.load());
    // The handshake belongs to no conference, so its line ends in a space. None of the refused
    // operations appears, which confirms that they were stopped before sending.
    EXPECT_EQ(service_.commands(), (Lines{"conferenceApiInitialize ", "conferenceMuteAll c1"}));

    // Once stopped, a registration starts nothing.
    core.stop();
    // Calls the core directly, past the endpoint, since a stopped core has to ignore the state
    // itself.
    core.onRegistrationChanged(TlcRegClient::REGISTERED);
    EXPECT_EQ(state(), ConferenceManager::STATE_UNKNOWN);
}

// A refresh reports REGISTERED again: it does not retry a handshake the
// service refused; a registration after an unregistration does.
TEST_F(ConferenceEndpointCoreTest, OnlyANewRegistrationStartsAgain) {
    // Version 1 in the handshake makes the initialization fail, reported as "init false 1".
    registerWith("registered\nhandshake 1 1\n");
    ASSERT_TRUE(reports_.waitFor("init false 1"));
    ASSERT_EQ(state(), ConferenceManager::STATE_INITIALIZATION_FAILED);
    // A retry would move the state to pending, so finding it still failed shows that no new
    // handshake began. The same holds for REGISTERING below, which neither starts nor ends the
    // protocol.
    core_->onRegistrationChanged(TlcRegClient::REGISTERED);
    EXPECT_EQ(state(), ConferenceManager::STATE_INITIALIZATION_FAILED);
    core_->onRegistrationChanged(TlcRegClient::REGISTERING);
    EXPECT_EQ(state(), ConferenceManager::STATE_INITIALIZATION_FAILED);

    unregister();
    EXPECT_EQ(state(), ConferenceManager::STATE_UNKNOWN);
    // A second unregistration report has nothing left to end.
    core_->onRegistrationChanged(TlcRegClient::UNREGISTERED);
    core_->onRegistrationChanged(TlcRegClient::REGISTERED);
    // Pending shows that a new handshake was started: the unregistration cleared the failure, so
    // REGISTERED counts as new this time.
    EXPECT_EQ(state(), ConferenceManager::STATE_INITIALIZATION_PENDING);
    // The log still holds the first failure alone, so neither the refresh nor the unregistrations
    // were reported to the listener.
    EXPECT_EQ(reports_.lines(), (Lines{"init false 1"}));
}

}  // namespace
