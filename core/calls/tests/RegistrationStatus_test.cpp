// The registration status as the application sees it: every registration
// state to its endpoint event and detail, the refresh and repeat rules, the
// tunnel detail, and the follow-ups after an unregistration.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "testsupport/LogCapture.h"

namespace {

using RS = RegistrationStatus;
using FollowUp = RS::FollowUp;

// States outside the known range, here 5 and -1, must still give a name, "UNKNOWN", and raise no
// event. State 0 has a name of its own but raises no event either.
TEST(RegistrationStatus, NamesEventsDetailsAndProtocolCodes) {
    struct Case {
        int state;
        const char* name;
        int event;
    };
    const Case cases[] = {
        {0, "CREATED", RS::EVENT_NONE},
        {1, "REGISTERING", RS::EVENT_REGISTERING},
        {2, "REGISTERED", RS::EVENT_REGISTERED},
        {3, "UNREGISTERING", RS::EVENT_UNREGISTERING},
        {4, "UNREGISTERED", RS::EVENT_UNREGISTERED},
        {5, "UNKNOWN", RS::EVENT_NONE},
        {-1, "UNKNOWN", RS::EVENT_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(RS::stateName(c.state), c.name) << c.state;
        EXPECT_EQ(RS::eventForState(c.state), c.event) << c.state;
    }
    // Each pair is the parsed index and the detail expected for it. Indexes just past either end,
    // 3 and -3, fall back to 0, the detail of index 0, so an unlisted index doesn't fail.
    const int details[][2] = {{-2, 2}, {-1, 1}, {0, 0}, {1, 4}, {2, 3}, {3, 0}, {-3, 0}};
    for (const auto& d : details) EXPECT_EQ(RS::detailForIndex(d[0]), d[1]) << d[0];
    EXPECT_EQ(RS::protocolCode(1), 1);
    EXPECT_EQ(RS::protocolCode(2), 16);
    EXPECT_EQ(RS::protocolCode(3), 0);
}

// One change fed to apply() and what it must give.
struct Step {
    int state;
    const char* verbose;
    // What the parse callback returns if apply() calls it. Where parsed is false, this value never
    // reaches the outcome.
    int parseIndex;
    bool report;
    // Event and detail are compared only when report is true; the zeros in unreported steps are
    // fillers.
    int event;
    int detail;
    FollowUp followUp;
    // Can differ from the state fed in: a REGISTERING with no text while REGISTERED leaves the
    // status at 2.
    int statusAfter;
    // The count of successes so far, not a flag for this step. It survives an unregistration, and
    // the choice of follow-up depends on it.
    unsigned successesAfter;
    bool parsed;
};

// Feeds all steps to one status object, so each row depends on what the rows before it left
// behind. Inserting or reordering rows changes what the later ones must expect.
void run(const char* name, const std::vector<Step>& steps, const RS::Context& context) {
    UniLogger* logger = UniLogger::getLogger("RegistrationStatusTest");
    RS status(logger);
    int n = 0;
    for (const Step& step : steps) {
        ++n;
        bool parsed = false;
        // The parser is passed as a callback so the test can see whether apply() asked for it at
        // all. A quiet refresh or a repeated state with no text must not parse.
        const RS::Outcome outcome = status.apply(step.state, step.verbose, context, [&] {
            parsed = true;
            return step.parseIndex;
        });
        const std::string where = std::string(name) + " step " + std::to_string(n);
        EXPECT_EQ(outcome.report, step.report) << where;
        if (step.report) {
            EXPECT_EQ(outcome.event, step.event) << where;
            EXPECT_EQ(outcome.detail, step.detail) << where;
        }
        EXPECT_EQ(outcome.followUp, step.followUp) << where;
        EXPECT_EQ(status.applicationStatus(), step.statusAfter) << where;
        EXPECT_EQ(status.successfulRegistrations(), step.successesAfter) << where;
        EXPECT_EQ(parsed, step.parsed) << where;
        // Without a parse the index must be 0, whatever the step holds in parseIndex.
        EXPECT_EQ(outcome.index, parsed ? step.parseIndex : 0) << where;
        // Presence goes out only for a REGISTERED that was parsed in a SIP context. The fourth
        // step of "register and refresh" is REGISTERED but not parsed, so it must not publish,
        // while the fifth, which carries text, must.
        EXPECT_EQ(outcome.publishPresence,
                  step.parsed && step.state == RS::STATE_REGISTERED && context.sip)
            << where;
    }
}

constexpr FollowUp NONE = FollowUp::NONE;

TEST(RegistrationStatus, FollowsTheRegistrationClient) {
    RS::Context sip;
    // REGISTERED reported before the granted time is known, then the refresh
    // the stack reports as REGISTERING and REGISTERED again with no text.
    run("register and refresh",
        {
            {1, "", 0, true, 2, 0, NONE, 1, 0, true},
            {2, "", 0, true, 3, 0, NONE, 2, 1, true},
            {1, "", 0, false, 0, 0, NONE, 2, 1, false},
            {2, "", 0, true, 3, 5, NONE, 2, 1, false},
            {2, "granted 3600", 0, true, 3, 0, NONE, 2, 2, true},
        },
        sip);
    // A local unregister (reason UNKNOWN) after successes, then a failure to
    // come back; the registrar's words become details.
    run("unregistration and failures",
        {
            {2, "", 0, true, 3, 0, NONE, 2, 1, true},
            {3, "", 0, true, 4, 0, NONE, 3, 1, true},
            {4, "UNKNOWN", 1, true, 1, 4, FollowUp::UNREGISTRATION, 4, 1, true},
            {4, "", 0, false, 0, 0, NONE, 4, 1, false},
            {4, "TCS_DROP", -1, true, 1, 1, FollowUp::UNREGISTRATION, 4, 1, true},
        },
        sip);
    // With no success counted, an UNREGISTERED yields REGISTRATION_FAILURE instead of
    // UNREGISTRATION. The second failure repeats state 4 but brings a text, so it is reported
    // again; its index 2 becomes detail 3.
    run("never registered",
        {
            {1, "", 0, true, 2, 0, NONE, 1, 0, true},
            {4, "403 Forbidden", -2, true, 1, 2, FollowUp::REGISTRATION_FAILURE, 4, 0, true},
            {4, "reset", 2, true, 1, 3, FollowUp::REGISTRATION_FAILURE, 4, 0, true},
        },
        sip);

    // In tunnel mode a REGISTERED whose index is 0 gets detail 6. A parsed index wins over that:
    // -2 in the second step gives detail 2.
    RS::Context tunnel;
    tunnel.tunnelMode = true;
    run("tunnel",
        {
            {2, "", 0, true, 3, 6, NONE, 2, 1, true},
            {2, "seized", -2, true, 3, 2, NONE, 2, 2, true},
        },
        tunnel);
    // Tunnel mode without SIP must not give the tunnel detail, so the same first step yields 0
    // here instead of 6.
    RS::Context emulated;
    emulated.sip = false;
    emulated.tunnelMode = true;
    run("emulated", {{2, "", 0, true, 3, 0, NONE, 2, 1, true}}, emulated);

    // No follow-up without a registrar, while uninitialising or after a redirect.
    for (int which = 0; which < 3; ++which) {
        // Each pass sets exactly one of the three conditions. The second step comes after one
        // success and would otherwise ask for UNREGISTRATION; it must still be reported as event
        // 1, only without the follow-up.
        RS::Context context;
        context.useRegistrar = which != 0;
        context.uninitializing = which == 1;
        context.redirectDetected = which == 2;
        run("no follow-up",
            {{2, "", 0, true, 3, 0, NONE, 2, 1, true}, {4, "x", 0, true, 1, 0, NONE, 4, 1, true}},
            context);
    }
}

TEST(RegistrationStatus, LogsAndResetsForInit) {
    UniLogger* logger = UniLogger::getLogger("RegistrationStatusLog");
    logger->setLevel(UniLogger::LEVEL_DEBUG);
    CapturingAppender appender;
    logger->addAppender(&appender);
    RS status(logger);
    RS::Context tunnel;
    tunnel.tunnelMode = true;
    // First success, from the initial UNREGISTERED. The next call is a refresh, so the status
    // stays REGISTERED, as the third captured line and the one after it show.
    status.apply(2, "", tunnel, [] { return 0; });
    status.apply(1, "", tunnel, [] { return 0; });
    // Index 1 maps to detail 4, which is logged as unexpected while REGISTERED. The text makes
    // this a counted success, hence numSuccessfulRegs=2 at the end.
    status.apply(2, "again", tunnel, [] { return 1; });
    status.apply(4, "", tunnel, [] { return 0; });
    // The appender lives on this stack frame, so the logger must let go of it before the test
    // returns.
    logger->removeAppender(&appender);
    EXPECT_EQ(appender.texts(),
              (std::vector<std::string>{
                  "onChangeRegStatus: REGISTERED [verboseMsg=\"\"]. Current application status: "
                  "UNREGISTERED",
                  "onChangeRegStatus: REGISTERING [verboseMsg=\"\"]. Current application status: "
                  "REGISTERED",
                  "Underlying stack is refreshing registration",
                  "onChangeRegStatus: REGISTERED [verboseMsg=\"again\"]. Current application "
                  "status: REGISTERED",
                  "Unexpected event detail 4, cur reg status 2.",
                  "onChangeRegStatus: UNREGISTERED [verboseMsg=\"\"]. Current application status: "
                  "REGISTERED",
                  "Unregistration event [numSuccessfulRegs=2]",
              }));
    EXPECT_STREQ(status.lastVerboseMessage().c_str(), "");
    EXPECT_EQ(status.successfulRegistrationsTotal(), 2);
    // The reset clears the count of the current run but keeps the total: 2 and 2 before, 0 and 2
    // after.
    status.resetForInit();
    EXPECT_EQ(status.applicationStatus(), RS::STATE_UNREGISTERED);
    EXPECT_EQ(status.successfulRegistrations(), 0u);
    EXPECT_EQ(status.successfulRegistrationsTotal(), 2);
}

}  // namespace
