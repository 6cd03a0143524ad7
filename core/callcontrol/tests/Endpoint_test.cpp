/*
 * Exercises an endpoint through fakes that record protocol actions and listener reports as lines
 * of text. Calls and commands are issued on the test thread but carried out on endpoint threads,
 * so a test waits for a trace line, a log line or a call count before it checks the outcome.
 * Switches on the fake endpoint, such as registerOk or bindCalls, steer it into failure paths, and
 * a manual clock lets shutdown limits be measured in fake time. The last part covers the
 * replaceable factory for UDP sockets.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "EndpointFakes.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcSocketFactory.h"
#include "log/json/JSON_object.h"
#include "net/socket/DSocketUDP.h"
#include "net/tls/AuthCertificate.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using endpoint_fakes::FakeCall;
using endpoint_fakes::FakeEndpoint;
using endpoint_fakes::FakeRegClient;
using endpoint_fakes::RecordingListener;

constexpr const char* kEndpointLog = "libquenbittlc.TlcEndpoint";

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override { endpoint->setListener(&listener); }
    // Copes with a test that has already uninitialised or even destroyed the endpoint. It runs
    // after the locals of the test body are gone, so a hook that captures such locals must have no
    // calls left to report by then.
    void TearDown() override {
        if (endpoint && endpoint->isInitialized() && !endpoint->isUninitializing())
            endpoint->uninit();
        endpoint.reset();
    }

    // Sets the alias "alice", which the tests meet again as the certificate's common name and as
    // the default caller display. A failed assertion here leaves only this helper, not the test
    // that called it.
    void initWith(int maxCalls) {
        TlcEpConfig config;
        config.maxCalls = maxCalls;
        config.setSipAlias("alice");
        ASSERT_EQ(endpoint->init(nullptr, config, nullptr), 0);
    }

    // Calls are disposed on endpoint threads, so the count has to be polled; reading it right
    // after a drop could still see the old value.
    bool waitForCallCount(int count) {
        return test_wait::waitFor([&] { return endpoint->getCallCount() == count; });
    }

    // The declaration order matters: members are destroyed in reverse, so the clock and the
    // listener outlive the endpoint that refers to them.
    ManualClock clock;
    RecordingListener listener;
    std::unique_ptr<FakeEndpoint> endpoint = std::make_unique<FakeEndpoint>(clock);
};

// One DTLS-SRTP certificate per endpoint: made when the endpoint starts,
// the same one for every call, a new one only when the configuration asks
// for another key or name; a configured certificate wins.
TEST_F(EndpointTest, OneDtlsCertificatePerEndpointAndConfiguration) {
    initWith(2);
    auto first = UniRef<AuthCertificate>::adopt(endpoint->getDtlsCertificate());
    ASSERT_TRUE(first && first->isValid());
    EXPECT_EQ(first->getKeyKind(), AuthCertificate::KEX_ALGO_EC_KEY);
    EXPECT_EQ(first->getFingerprintType(), AuthCertificate::CERT_FINGERPRINT_SHA256);
    EXPECT_STREQ(first->getCommonName().c_str(), "alice");
    // Compares addresses, not contents: the endpoint must hand out the very same object, not an
    // equal certificate made again.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(UniRef<AuthCertificate>::adopt(endpoint->getDtlsCertificate()).get(),
                  first.get());
    }
    EXPECT_EQ(endpoint->getDtlsCertificatesMade(), 1);

    struct Step {
        int key;
        const char* alias;
        bool newCertificate;
        int keyKind;
    };
    // Each step restarts the endpoint and is compared with the certificate of the step before. The
    // first one asks for P-256 and "alice" and must match what initWith got without naming a key.
    // The RSA key and then the name "bob" each force a new certificate, so the total goes from 1
    // to 3; the repeated RSA step adds none.
    const Step steps[] = {
        {TlcDtlsCertificate::KEY_ECDSA_P256, "alice", false, AuthCertificate::KEX_ALGO_EC_KEY},
        {TlcDtlsCertificate::KEY_RSA_2048, "alice", true, AuthCertificate::KEX_ALGO_RSA},
        {TlcDtlsCertificate::KEY_RSA_2048, "alice", false, AuthCertificate::KEX_ALGO_RSA},
        {TlcDtlsCertificate::KEY_RSA_2048, "bob", true, AuthCertificate::KEX_ALGO_RSA},
    };
    // Holding a reference to the old certificate across the restart keeps its memory in use. A new
    // certificate therefore cannot turn up at the same address and pass for the old one.
    UniRef<AuthCertificate> previous = first;
    for (const Step& step : steps) {
        endpoint->uninit();
        TlcEpConfig config;
        config.setSipAlias(step.alias);
        config.dtlsCertificateKey = step.key;
        ASSERT_EQ(endpoint->init(nullptr, config, nullptr), 0);
        auto current = UniRef<AuthCertificate>::adopt(endpoint->getDtlsCertificate());
        ASSERT_TRUE(current && current->isValid());
        EXPECT_EQ(current.get() != previous.get(), step.newCertificate) << step.alias;
        EXPECT_EQ(current->getKeyKind(), step.keyKind);
        if (step.keyKind == AuthCertificate::KEX_ALGO_RSA) {
            EXPECT_EQ(EVP_PKEY_get_bits(current->getPrivateKey()), 2048);
        }
        EXPECT_STREQ(current->getCommonName().c_str(), step.alias);
        previous = current;
    }
    EXPECT_EQ(endpoint->getDtlsCertificatesMade(), 3);

    // The endpoint already has a certificate of its own at this point, so this shows that one set
    // from outside takes precedence over it.
    auto configured = UniRef<AuthCertificate>::adopt(TlcDtlsCertificate::make({}));
    endpoint->setCertificate(configured.get());
    EXPECT_EQ(UniRef<AuthCertificate>::adopt(endpoint->getDtlsCertificate()).get(),
              configured.get());
}

TEST_F(EndpointTest, NamesItselfAndItsThreadsByProtocol) {
    const std::string name = endpoint->getName();
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // name varies from run to run.
    EXPECT_EQ(name.rfind("SIP_0x", 0), 0u) << name;
    EXPECT_STREQ(TlcEndpoint::protocolName(1, true), "sip");
    EXPECT_STREQ(TlcEndpoint::protocolName(2, false), "EMU");
    EXPECT_STREQ(TlcEndpoint::protocolName(9, false), "?");
    EXPECT_STREQ(endpoint->getImplementationName(), "SIP Quenbit");
    EXPECT_EQ(endpoint->getProtocolKind(), 1);

    // Before init: the accessors answer 0 (the call limit 1) and refuse changes.
    EXPECT_EQ(endpoint->getMaxRateRx(), 0);
    EXPECT_EQ(endpoint->getMaxCalls(), 1);
    EXPECT_FALSE(endpoint->setMaxRateTx(1000));
    EXPECT_EQ(
        endpoint->makeCall("x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        nullptr);

    struct Case {
        int maxCalls;
        int threads;
    };
    // The thread count follows the call limit between 1 and 20: a limit of 0 still gives one
    // thread, 3 gives three and 50 is held at twenty. The same endpoint is started and stopped in
    // each round, so this also covers restarting.
    for (const Case c : {Case{0, 1}, Case{3, 3}, Case{50, 20}}) {
        // Created before init so that the "Initializing." line is caught, and anew in each round
        // so that the count of started threads begins at zero.
        LogCapture capture(kEndpointLog, UniLogger::LEVEL_DEBUG);
        initWith(c.maxCalls);
        EXPECT_EQ(endpoint->getThreadCount(), c.threads);
        const std::vector<std::string> names = endpoint->getThreadNames();
        ASSERT_EQ(static_cast<int>(names.size()), c.threads);
        EXPECT_EQ(names.front(), "TlcEpH_SIP_0");
        EXPECT_EQ(names.back(), "TlcEpH_SIP_" + std::to_string(c.threads - 1));
        EXPECT_TRUE(capture.has(name + ": Initializing."));
        // The threads already exist when init returns, but their start messages may come later, so
        // this count is waited for.
        EXPECT_TRUE(test_wait::waitFor(
            [&] { return capture.count(name + ": Starting thread.") == c.threads; }));
        EXPECT_EQ(endpoint->uninit(), 0);
        EXPECT_EQ(endpoint->getThreadCount(), 0);
        EXPECT_TRUE(capture.has(name + ": Uninitializing."));
        EXPECT_TRUE(capture.has(name + ": Destroying queue thread(s)."));
    }
    // The endpoint is uninitialised again here, yet it takes the rate that it refused before its
    // first init, and reading it back gives 1000.
    EXPECT_TRUE(endpoint->setMaxRateTx(1000));
    EXPECT_EQ(endpoint->getMaxRateTx(), 1000);

    ManualClock otherClock;
    // With the EMU protocol the call limit does not set the number of threads: a limit of 8 gives
    // one thread, where the SIP endpoint above had three for a limit of 3.
    FakeEndpoint playback(otherClock, TlcEndpoint::PROTOCOL_EMU);
    TlcEpConfig config;
    config.maxCalls = 8;
    playback.init(nullptr, config, nullptr);
    EXPECT_EQ(playback.getThreadNames(), std::vector<std::string>{"TlcEpH_EMU_0"});
    playback.uninit();
}

TEST_F(EndpointTest, SplitsTheSemicolonLists) {
    struct Case {
        const char* text;
        std::vector<std::string> entries;
    };
    std::string twoHundred;
    // The entries take 890 characters with their semicolons: 10 of three, 90 of four and 100 of
    // five. The cap of 128 entries is what decides the result, so the last one kept is index 127,
    // "e127".
    for (int i = 0; i < 200; ++i) twoHundred += "e" + std::to_string(i) + ";";
    const Case cases[] = {
        {"a;;b", {"a", "b"}},
        {"one;two", {"one", "two"}},
        {"", {}},
        {";;;", {}},
    };
    for (const Case& c : cases) {
        TlcEpConfig config;
        config.setList1(c.text);
        config.setList2("x");
        endpoint->init(nullptr, config, nullptr);
        ASSERT_EQ(endpoint->getListEntryCount(1), static_cast<int>(c.entries.size())) << c.text;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_STREQ(endpoint->getListEntry(1, static_cast<int>(i)), c.entries[i].c_str());
        }
        // The first index past the end must give null, not an empty string. For "a;;b" that is
        // index 2, because the gap between the semicolons makes no entry.
        EXPECT_EQ(endpoint->getListEntry(1, static_cast<int>(c.entries.size())), nullptr);
        EXPECT_STREQ(endpoint->getListEntry(2, 0), "x");
        endpoint->uninit();
    }
    TlcEpConfig config;
    config.setList1(twoHundred.c_str());  // cut to 1023 characters, still well over 128 entries
    endpoint->init(nullptr, config, nullptr);
    EXPECT_EQ(endpoint->getListEntryCount(1), 128);
    EXPECT_STREQ(endpoint->getListEntry(1, 127), "e127");
}

TEST_F(EndpointTest, OutgoingCallStartsOnAnEndpointThreadAndIsDisposed) {
    initWith(1);
    std::atomic<bool> onEndpointThread{false};
    // Set before the call is made, because the report may come on another thread as soon as
    // makeCall has queued its work.
    listener.onNewCallHook = [&](TlcCall*) {
        onEndpointThread.store(endpoint->isEndpointThread());
    };
    TlcAliasList remote;
    remote.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, "sip:bob@127.0.0.1"));
    TlcCall* call = endpoint->makeCall("sip:bob@127.0.0.1", nullptr, nullptr, "uu", nullptr,
                                       &remote, std::make_unique<TlcCallAppParams>(), nullptr);
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(call->isIncoming());
    EXPECT_STREQ(call->getRemoteAliasList().toString().c_str(), "SIP URI:\"sip:bob@127.0.0.1\"");
    // The listener is told of a call before the protocol starts it. Waiting for doStartCall
    // therefore also ensures that the listener trace and onEndpointThread are filled in when they
    // are read below.
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint->trace.count("doStartCall") == 1; }));
    EXPECT_EQ(listener.trace.lines(), std::vector<std::string>{"onNewCall params"});
    EXPECT_TRUE(onEndpointThread.load());
    // The caller display defaults to the configured SIP alias, the called one to empty.
    EXPECT_EQ(endpoint->trace.count("doStartCall sip:bob@127.0.0.1|alice||uu"), 1);

    // Returns the number of calls it asked to drop, here the single one. The drop itself happens
    // later, so the "doDrop 11" line is looked for only after the call count has reached zero.
    EXPECT_EQ(endpoint->dropAllCalls(TlcDropReason::UNDEFINED_REASON, UniStr()), 1);
    ASSERT_TRUE(waitForCallCount(0));
    EXPECT_EQ(endpoint->trace.count("doDrop 11"), 1);
    call->release();
}

TEST_F(EndpointTest, CallLimitRefusesIncomingButNotACallForAParent) {
    LogCapture capture(kEndpointLog, UniLogger::LEVEL_WARN);
    initWith(1);
    TlcCall* first = endpoint->makeCall("sip:a@127.0.0.1", "me", "you", nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_NE(first, nullptr);

    // The one slot is taken, so an incoming call and an outgoing one are both turned away with
    // null. Each path logs its own message, and each message must appear once.
    EXPECT_EQ(endpoint->createCall(nullptr, nullptr), nullptr);
    EXPECT_EQ(capture.count("max call reached 1, failed handling incoming call"), 1);

    EXPECT_EQ(endpoint->makeCall("sip:b@127.0.0.1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              nullptr);
    EXPECT_EQ(capture.count(std::string(endpoint->getName()) +
                            ": makeCall() FAILED. Reached max calls limit (1)."),
              1);

    // The last argument names the parent call, which lifts the limit for this call: the endpoint
    // then holds 2 calls with a limit of 1. Without it, the same request failed just above.
    TlcCall* transfer = endpoint->makeCall("sip:c@127.0.0.1", nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, first);
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(endpoint->getCallCount(), 2);
    UniRef<TlcCall> parent = transfer->getParentCall();
    EXPECT_EQ(parent.get(), first);
    // Gives up the extra reference to the first call before the calls are wound down, leaving only
    // the one that makeCall returned to be released at the end.
    parent.reset();

    endpoint->dropAllCalls(TlcDropReason::UNDEFINED_REASON, UniStr());
    ASSERT_TRUE(waitForCallCount(0));
    transfer->release();
    first->release();
}

TEST_F(EndpointTest, IncomingCallsReachTheListenerOrAreRefused) {
    LogCapture capture(kEndpointLog, UniLogger::LEVEL_WARN);
    initWith(4);
    TlcCall* incoming = endpoint->createCall(nullptr, nullptr);
    ASSERT_NE(incoming, nullptr);
    EXPECT_TRUE(incoming->isIncoming());
    // Besides checking the report, this wait keeps the first call clear of the switch below. Were
    // acceptCalls turned off before the report ran, the first call would be refused too.
    ASSERT_TRUE(
        test_wait::waitFor([&] { return listener.trace.count("onNewCall noparams") == 1; }));
    EXPECT_EQ(endpoint->trace.count("doStartCall"), 0);  // incoming calls are answered, not dialled

    // The listener refuses: the call is marked and dropped with INCONF (10).
    listener.acceptCalls.store(false);
    // The refusal comes from the listener on an endpoint thread, after createCall has returned.
    // The caller therefore still gets a call and must release it, unlike in the two failures
    // further down, which return null.
    TlcCall* refused = endpoint->createCall(nullptr, nullptr);
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint->trace.count("doDrop 10") == 1; }));
    EXPECT_TRUE(refused->isRefusedLocally());

    // The protocol cannot bind it: null, the call ends and is disposed.
    endpoint->bindCalls.store(false);
    EXPECT_EQ(endpoint->createCall(nullptr, nullptr), nullptr);
    EXPECT_EQ(
        capture.count("Underlying implementation reports an error, failed handling incoming call"),
        1);

    // The protocol cannot make one at all.
    endpoint->createCalls.store(false);
    EXPECT_EQ(endpoint->createCall(nullptr, nullptr), nullptr);
    EXPECT_EQ(capture.count("TlcEndpoint::createCall(): memory allocation failure (protocol=SIP)."),
              1);

    endpoint->dropAllCalls(TlcDropReason::UNDEFINED_REASON, UniStr());
    // Also covers the call that could not be bound: the test never got a pointer to it, so the
    // count reaching zero is the evidence that it was disposed.
    ASSERT_TRUE(waitForCallCount(0));
    refused->release();
    incoming->release();
}

// The listener is called without the endpoint's mutex: another thread may use
// the endpoint while a report runs.
TEST_F(EndpointTest, ListenerRunsWithoutTheEndpointMutex) {
    initWith(2);
    std::atomic<bool> otherThreadGotIn{false};
    std::atomic<bool> hookDone{false};
    listener.onNewCallHook = [&](TlcCall*) {
        // The attempt is made from a second thread, since the question is whether others are shut
        // out. The hook waits for it to finish, so the report is still in progress during the
        // whole attempt.
        auto other = std::async(std::launch::async, [&] {
            // Other endpoint threads take the mutex for moments; a report
            // made under it would keep it for the whole wait.
            otherThreadGotIn.store(test_wait::waitFor(
                [&] {
                    // A failed attempt is simply retried until the time is up, and a successful
                    // one unlocks at once so that the endpoint can carry on.
                    if (!endpoint->getEndpointMutex().tryLock()) return false;
                    endpoint->getEndpointMutex().unlock();
                    return true;
                },
                2000));
        });
        other.wait();
        hookDone.store(true);
    };
    TlcCall* call = endpoint->makeCall("sip:a@127.0.0.1", nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(call, nullptr);
    // The hook and the thread it starts write to locals of this test. Waiting for hookDone makes
    // the result final before it is read and keeps those locals alive while they are in use.
    ASSERT_TRUE(test_wait::waitFor([&] { return hookDone.load(); }));
    EXPECT_TRUE(otherThreadGotIn.load());
    endpoint->dropAllCalls(TlcDropReason::UNDEFINED_REASON, UniStr());
    ASSERT_TRUE(waitForCallCount(0));
    call->release();
}

TEST_F(EndpointTest, DisposingACallStillHeldLogsItsCount) {
    LogCapture capture(kEndpointLog, UniLogger::LEVEL_INFO);
    initWith(1);
    TlcCall* call = endpoint->makeCall("sip:a@127.0.0.1", nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(call, nullptr);
    endpoint->dropAllCalls(TlcDropReason::UNDEFINED_REASON, UniStr());
    ASSERT_TRUE(waitForCallCount(0));
    // The text stops before the number, so the wait accepts any count. The check after it then
    // asks for exactly 2 and prints the captured log if another value was written.
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "%s: Call %p not destroyed by disposeCall. RefCount: ", endpoint->getName(),
                  static_cast<void*>(call));
    // The call leaves the endpoint's count before this line is sure to have been logged, so
    // reaching zero calls is not enough to go on.
    ASSERT_TRUE(test_wait::waitFor([&] { return capture.has(expected); }));
    EXPECT_EQ(capture.count(std::string(expected) + "2"), 1) << capture.text();
    call->release();
}

// uninit gives up on a call that does not end after about 2 s and detaches
// it; the call goes on, and when it ends after the endpoint is gone it must
// not touch the endpoint (AddressSanitizer checks) nor the RTP endpoint it
// uses (it holds its own reference).
TEST_F(EndpointTest, UninitGivesUpOnCallsAndRegistrationsAfterTwoSeconds) {
    LogCapture capture(kEndpointLog, UniLogger::LEVEL_DEBUG);
    endpoint->realRtpEndpoint.store(true);
    endpoint->stubbornCalls.store(true);
    endpoint->stuckUnregister.store(true);
    initWith(1);
    // The counter is static and goes on counting across tests, so only the difference from this
    // starting value means anything.
    const int destroyedBefore = FakeCall::destroyed.load();
    auto* call = static_cast<FakeCall*>(endpoint->makeCall(
        "sip:a@127.0.0.1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(call, nullptr);
    // The call must really have started before uninit begins, or the shutdown would not be facing
    // an active call.
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint->trace.count("doStartCall") == 1; }));
    auto* client = new FakeRegClient(endpoint.get());
    endpoint->addRegClient(client);
    client->setRegistered(3600);

    const uint32_t startMs = clock.nowMs();
    uint32_t callsGaveUpMs = 0;
    // Runs during the polling pauses of uninit and notes the fake time at which the message was
    // first seen. Zero means not seen yet. The giving-up is noticed only at the next pause, which
    // is one reason why the upper limits below leave some room.
    endpoint->onPollSleep = [&] {
        if (callsGaveUpMs == 0 && capture.has("Giving up waiting for calls")) {
            callsGaveUpMs = clock.nowMs();
        }
    };
    // Giving up is not reported as a failure: the result is 0 although one call and one
    // registration never finished.
    EXPECT_EQ(endpoint->uninit(), 0);
    const std::string name = endpoint->getName();
    EXPECT_EQ(capture.count(name + ": Uninitializing endpoint with 1 active call."), 1);
    EXPECT_EQ(capture.count(name + ": Giving up waiting for calls to be dropped, 1 remaining."), 1);
    EXPECT_EQ(capture.count(name + ": Unregistering TlcRegClient["), 1);
    EXPECT_EQ(capture.count(name + ": Giving up waiting for stack to unregister TlcRegClient["), 1);
    EXPECT_EQ(endpoint->trace.count("doDrop 26"), 1);  // asked to drop: shutting down
    // Fake time: about 2 s for the calls, then about 2 s more for the registration.
    ASSERT_NE(callsGaveUpMs, 0u);
    // If startMs were 1000, the calls would have to be given up between 3000 and 3200 and uninit
    // would have to end between 5000 and 5300. The two waits run one after the other, so their
    // times add up.
    EXPECT_GE(callsGaveUpMs - startMs, 2000u);
    EXPECT_LE(callsGaveUpMs - startMs, 2200u);
    EXPECT_GE(clock.nowMs() - startMs, 4000u);
    EXPECT_LE(clock.nowMs() - startMs, 4300u);
    // The client ends up unregistered although the stack never confirmed it.
    EXPECT_EQ(client->getState(), TlcRegClient::UNREGISTERED);
    EXPECT_EQ(endpoint->trace.count("protocolUninit"), 1);
    EXPECT_EQ(endpoint->getCallCount(), 0);  // detached
    client->release();

    // The endpoint goes first; the call is still alive and ends afterwards.
    endpoint.reset();
    // Destroying the endpoint must not take the detached call with it; the test's reference keeps
    // the call alive.
    EXPECT_EQ(FakeCall::destroyed.load(), destroyedBefore);
    call->end();
    ASSERT_TRUE(test_wait::waitFor([&] { return call->getState() == TlcCallState::IDLE; }));
    // Once the call is idle, the test must hold the last reference, because the destroyed count is
    // expected to rise by one straight after this release.
    call->release();
    EXPECT_EQ(FakeCall::destroyed.load(), destroyedBefore + 1);
}

TEST_F(EndpointTest, RegistrationCommandsReachTheProtocolAndTheListener) {
    LogCapture capture(kEndpointLog, UniLogger::LEVEL_DEBUG);
    initWith(1);
    auto* client = new FakeRegClient(endpoint.get());
    endpoint->addRegClient(client);
    endpoint->addRegClient(client);  // kept once
    EXPECT_EQ(endpoint->getRegClientCount(), 1);

    endpoint->gkRegister(client);
    // The command is carried out later on an endpoint thread. Without this wait, registerOk could
    // change first and the registration meant to succeed would fail.
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint->trace.count("doRegister") == 1; }));
    endpoint->registerOk.store(false);
    endpoint->gkRegister(client);
    ASSERT_TRUE(
        test_wait::waitFor([&] { return capture.has("Registration failed for TlcRegClient["); }));
    endpoint->gkUnregister(client);
    ASSERT_TRUE(
        test_wait::waitFor([&] { return capture.has("Unregistration failed for TlcRegClient["); }));
    EXPECT_FALSE(client->isTimerStopped());  // the timer was deleted before unregistering

    DSocketAddr server;
    server.setFromIPString("127.0.0.1:5060");
    // This status change is posted, so its report has to be waited for. notifyRegistrationStatus
    // further down reports before it returns, and its trace line is checked at once. A null server
    // address shows up there as "none".
    endpoint->changeRegStatus(client, TlcRegClient::REGISTERED, &server, UniStr("200 OK"));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return listener.trace.count("onChangeRegStatus 2 127.0.0.1:5060 200 OK") == 1; }));
    EXPECT_EQ(client->getState(), TlcRegClient::REGISTERED);
    EXPECT_TRUE(capture.has(std::string(endpoint->getName()) +
                            ": posting REGISTERED status changeserver: 127.0.0.1:5060  (200 OK)."));

    endpoint->notifyRegistrationStatus(client, TlcRegClient::UNREGISTERED, nullptr, UniStr());
    EXPECT_EQ(listener.trace.count("onChangeRegStatus 4 none "), 1);
    endpoint->changeLocalPresenceStatus(client, 3, UniStr("busy"));
    endpoint->unregisterFromGatekeeper(client, 4);
    ASSERT_TRUE(test_wait::waitFor([&] {
        return endpoint->trace.count("doChangeLocalPresenceStatus 3 busy") == 1 &&
               endpoint->trace.count("doUnregisterFromGatekeeper 4") == 1;
    }));

    endpoint->removeRegClient(client);
    EXPECT_EQ(endpoint->getRegClientCount(), 0);
    // Only the reference from creating the client is left, so neither the list nor the commands
    // already carried out still hold one.
    EXPECT_EQ(client->getRefCount(), 1);
    client->release();
}

TEST_F(EndpointTest, PublicationsAndChatCommands) {
    initWith(1);
    // A publication naming a call that is not the endpoint's is not queued.
    ManualClock otherClock;
    FakeEndpoint other(otherClock);
    TlcEpConfig config;
    other.init(nullptr, config, nullptr);
    TlcCall* foreign = other.makeCall("sip:x@127.0.0.1", nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
    ASSERT_NE(foreign, nullptr);
    // The call belongs to the other endpoint, so the request is turned down at once with false.
    // Its text must not reach the trace, where the exact line is expected once, from the accepted
    // request below.
    EXPECT_FALSE(endpoint->sendPublish(UniStr("sip:p@127.0.0.1"), UniStr("presence"),
                                       UniBody("text/plain", "x"), foreign));
    other.dropAllCalls(TlcDropReason::UNDEFINED_REASON, UniStr());
    ASSERT_TRUE(test_wait::waitFor([&] { return other.getCallCount() == 0; }));
    foreign->release();
    other.uninit();

    EXPECT_TRUE(endpoint->sendPublish(UniStr("sip:p@127.0.0.1"), UniStr("presence"),
                                      UniBody("text/plain", "x"), nullptr));
    endpoint->sendPresenceNotification(UniStr("a"), UniStr("b"), UniStr("c"));
    const UniStr reason("no server");
    endpoint->postXmppSupportChange(false, &reason);
    endpoint->postXmppSupportChange(true, nullptr);
    endpoint->postXmppPayload(XMPP_receiveInstantMsg, std::make_unique<TlcXmppPayload>());
    endpoint->postXmppPayload(TlcEndpoint_xmppParticipantsChanged,
                              std::make_unique<TlcXmppPayload>());
    endpoint->postMethodContext(new MethodContext(TlcEndpointSIP_onNewSIPMessage));
    // Three publications are expected: the explicit one and one for each of the two support
    // changes.
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint->trace.count("doSendPublish") == 3; }));
    // This method was posted last. The checks below have no waits of their own and rely on
    // everything posted earlier having run by now, which holds because a limit of one call gives a
    // single endpoint thread.
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint->trace.count("executeMethod 12") == 1; }));
    EXPECT_EQ(endpoint->trace.count("doSendPublish sip:p@127.0.0.1|presence|text/plain|x|nocall"),
              1);
    EXPECT_EQ(endpoint->trace.count("doSendPresenceNotification abc"), 1);
    EXPECT_EQ(listener.trace.count("onXmppInstantMessage payload"), 1);
    EXPECT_EQ(listener.trace.count("onXmppParticipantsChanged payload"), 1);

    // The support change goes out as a JSON publication.
    int checked = 0;
    for (const std::string& line : endpoint->trace.lines()) {
        const std::string prefix =
            "doSendPublish |x-tavesh-contacts|application/json; charset=utf-8|";
        if (line.rfind(prefix, 0) != 0) continue;
        // Cuts the JSON out of the trace line by dropping the prefix and the 7 characters of
        // "|nocall" at the end.
        const std::string json = line.substr(prefix.size(), line.size() - prefix.size() - 7);
        JSON_object object;
        ASSERT_TRUE(object.fromString(UniStr(json.c_str()))) << json;
        EXPECT_STREQ(object.getString(UniStr("event")).c_str(), "xmppSupportChange");
        JSON_object* details = object.getObject(UniStr("details"));
        bool hasReason = false;
        const UniStr text = details->getString(UniStr("xmppFailureReason"), &hasReason);
        // Support was switched on with a null reason, so the reason key must be absent and
        // xmppSupport the only entry. The other publication must carry the reason text.
        if (details->getBool(UniStr("xmppSupport"))) {
            EXPECT_FALSE(hasReason);
            EXPECT_EQ(details->getCount(), 1);
        } else {
            EXPECT_STREQ(text.c_str(), "no server");
        }
        ++checked;
    }
    // Guards against a loop that matched no line and so checked nothing; both support changes must
    // have been seen.
    EXPECT_EQ(checked, 2);
}

}  // namespace

namespace {

// Counts each request and leaves the making of the socket to the base class, so callers still get
// a real one.
class CountingSocketFactory : public TlcSocketFactory {
public:
    DSocketUDP* createUDPSocket() override {
        made.fetch_add(1);
        return TlcSocketFactory::createUDPSocket();
    }
    std::atomic<int> made{0};
};

TEST(EndpointSocketFactory, TheCurrentFactoryMakesTheSockets) {
    DSocketUDP* plain = TlcSocketFactory::newUDPSocket();
    ASSERT_NE(plain, nullptr);
    plain->release();

    auto* counting = new CountingSocketFactory();
    TlcSocketFactory::setInstance(counting);
    TlcSocketFactory* current = TlcSocketFactory::getInstance();
    EXPECT_EQ(current, counting);
    // getInstance hands out a reference of its own, which must be returned here or the final
    // reference count would be 2.
    current->release();
    DSocketUDP* socket = TlcSocketFactory::newUDPSocket();
    ASSERT_NE(socket, nullptr);
    socket->release();
    // The first socket was made before this factory was installed, so only the second one counts.
    EXPECT_EQ(counting->made.load(), 1);
    // The current factory is static and outlives the test, so it is taken out again; otherwise
    // later tests in the same process would get their sockets through it.
    TlcSocketFactory::setInstance(nullptr);
    EXPECT_EQ(counting->getRefCount(), 1);  // the factory let its reference go
    counting->release();
}

}  // namespace
