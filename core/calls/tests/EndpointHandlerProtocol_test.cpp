// What the endpoint handler leaves to its protocol: a handler of a made-up
// protocol records the steps the base asks of it, and the base reports the
// registration with the protocol's code and name.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/tests/support/EndpointFixture.h"

namespace {

using namespace endpoint_fixture;

// The steps as lines: "configure", "create <max calls>", "register",
// "parse <state>", "failure <reason>", "unregistration <reason>",
// "stop timers", "destroy".
class StepHandler : public EndpointHandler {
public:
    // Every parse returns this value, so "failure 3" and "unregistration 3" in the expected steps
    // show that the base hands the parsed reason on to the hooks.
    static constexpr int kReason = 3;

    // kind_ is set only after the base constructor has run, and virtual calls made during that
    // constructor do not reach this class. The protocol kind is therefore available only from the
    // finished object.
    StepHandler(EndpointCore* core, LinesManager* lines, int kind)
        : EndpointHandler(core, lines, UniLogger::getLogger("EndpointHandlerStep"), nullptr),
          kind_(kind) {}

    int getProtocolType() const override { return kind_; }
    // Hands out a shared copy taken under the lock, so a caller's endpoint stays alive even if
    // destroyEndpoint resets the member meanwhile.
    std::shared_ptr<TlcEndpoint> getEndpoint() const override {
        std::lock_guard<std::mutex> guard(endpointMutex_);
        return endpoint_;
    }
    std::vector<std::string> steps() const {
        std::lock_guard<std::mutex> guard(stepsMutex_);
        return steps_;
    }

protected:
    // uninit has to run here, while the overrides and members of this class still exist; from the
    // base destructor, virtual calls would no longer reach them. Being protected, the destructor
    // also keeps outside code from deleting the handler directly.
    ~StepHandler() override { uninit(); }

    // The flag set here is read back through getConfiguration after init, which shows that the
    // base keeps what the protocol filled in.
    void configureProtocol(TlcEpConfig& config, const CfgParams&) override {
        step("configure");
        config.useRegistrar = true;
    }
    bool createEndpoint(const TlcEpConfig& config) override {
        step("create " + std::to_string(config.maxCalls));
        // Never initialised: the base only asks whether there is one.
        std::lock_guard<std::mutex> guard(endpointMutex_);
        endpoint_ = std::make_shared<TlcEndpointSIP>();
        return true;
    }
    // step takes and releases stepsMutex_ before endpointMutex_ is locked, as in createEndpoint,
    // so this class never holds both locks at once.
    void destroyEndpoint() override {
        step("destroy");
        std::lock_guard<std::mutex> guard(endpointMutex_);
        endpoint_.reset();
    }
    bool registerEndpoint() override {
        step("register");
        return true;
    }
    // There is no client to produce registration events, so the test feeds them in by calling
    // onChangeRegStatus itself.
    UniRef<TlcRegClient> getRegistrationClient() const override { return {}; }
    void stopRegistrationTimers() override { step("stop timers"); }
    int parseRegistrationEvent(int state, const UniStr&, bool, unsigned) override {
        step("parse " + std::to_string(state));
        return kReason;
    }
    void onRegistrationFailure(int reason) override { step("failure " + std::to_string(reason)); }
    void onUnregistration(int reason) override { step("unregistration " + std::to_string(reason)); }
    void onRegistrationRedirectRequest(const UniStr& host, int port) override {
        step(std::string("redirect ") + host.c_str() + ":" + std::to_string(port));
    }

private:
    void step(const std::string& line) {
        std::lock_guard<std::mutex> guard(stepsMutex_);
        steps_.push_back(line);
    }

    const int kind_;
    std::shared_ptr<TlcEndpoint> endpoint_;  // under endpointMutex_
    mutable std::mutex stepsMutex_;
    std::vector<std::string> steps_;  // under stepsMutex_
};

TEST(EndpointHandlerProtocol, TheBaseRunsTheProtocolsStepsAndReportsItsCode) {
    struct Case {
        int kind;
        const char* name;
        int code;
    };
    // The third row uses a kind the base has no name for: it is reported as "?" with code 0, yet
    // runs through the same steps as the others.
    for (const Case& row : {Case{EndpointHandler::PROTOCOL_SIP, "SIP", 1},
                            Case{EndpointHandler::PROTOCOL_EMU, "EMU", 16}, Case{9, "?", 0}}) {
        SCOPED_TRACE(row.name);
        // The handler keeps pointers to core and lines and calls uninit when destroyed, so it is
        // declared last: locals end in reverse order, and the handler goes while those objects
        // still exist.
        Trace trace;
        FakeCallCore calls(trace);
        calls.cfg.SIP_enablePresence = false;
        FakeEndpointCore core(trace, calls, 2);
        LinesManager lines(&calls, 2);
        auto handler = UniRef<StepHandler>::adopt(new StepHandler(&core, &lines, row.kind));
        EXPECT_STREQ(handler->getProtocolName(), row.name);

        ASSERT_TRUE(handler->init());
        EXPECT_TRUE(handler->getConfiguration().useRegistrar);
        using Status = RegistrationStatus;
        // The same state is sent before and after a successful registration, and the history
        // decides the hook: "refused" leads to onRegistrationFailure, "lost" to onUnregistration.
        handler->onChangeRegStatus(nullptr, Status::STATE_UNREGISTERED, nullptr, UniStr("refused"));
        handler->onChangeRegStatus(nullptr, Status::STATE_REGISTERED, nullptr, UniStr("ok"));
        handler->onChangeRegStatus(nullptr, Status::STATE_UNREGISTERED, nullptr, UniStr("lost"));
        handler->onRegistrationRedirect(UniStr("example.invalid"), 5070);
        // Only "ok" counts as a success, and losing the registration afterwards does not take the
        // count back.
        EXPECT_EQ(handler->getSuccessfulRegistrations(), 1u);
        EXPECT_TRUE(handler->uninit());
        // Once the endpoint is gone, uninit finds nothing to end.
        EXPECT_TRUE(handler->uninit());

        // The first four steps come from init. The parse numbers are the states as passed in, 4
        // for unregistered and 2 for registered, whereas the reports below number them 1 and 3.
        // The final "stop timers" is all that the second uninit adds.
        const std::vector<std::string> expectedSteps = {
            "stop timers",      "configure",
            "create 2",         "register",
            "parse 4",          "failure 3",
            "parse 2",          "parse 4",
            "unregistration 3", "redirect example.invalid:5070",
            "stop timers",      "destroy",
            "stop timers"};
        EXPECT_EQ(handler->steps(), expectedSteps);
        const std::string code = std::to_string(row.code);
        // A single "reg 6" although uninit ran twice: the repeated call reports nothing, and the
        // redirect leaves no report of its own either.
        const std::vector<std::string> expectedReports = {
            "reg 1 0 " + code + " 'refused'", "reg 3 0 " + code + " 'ok'",
            "reg 1 0 " + code + " 'lost'", "reg 6 0 " + code + " ''"};
        EXPECT_EQ(trace.lines(), expectedReports) << joined(trace);
    }
}

}  // namespace
