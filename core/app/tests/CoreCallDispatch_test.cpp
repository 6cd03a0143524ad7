/*
 * Drives the outgoing call's dispatch rule through tables of facts and compares what comes back.
 * The first table checks the operator comparison on its own, the second the whole decision, the
 * third the log lines that go with it. sipFacts gives most rows a common start with a SIP endpoint
 * present, and a row then changes just the facts it is about. No endpoint is opened: the facts and
 * a logger are the whole input, so a new rule can be tested by adding a row.
 */
#include "app/core/CoreCallDispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

namespace {

using Endpoint = CoreCallDispatch::Endpoint;
// A plain number is dispatched at kRegistered and also at kIdle; kRegistering is the status that
// the rows use for an endpoint not ready to call.
constexpr int kRegistered = 2;
constexpr int kRegistering = 1;
constexpr int kIdle = 4;

// An unlisted level comes back as its number, so a wrong level still shows in the failed
// comparison of lines.
std::string levelName(int level) {
    if (level == UniLogger::LEVEL_DEBUG) return "DEBUG";
    if (level == UniLogger::LEVEL_INFO) return "INFO";
    if (level == UniLogger::LEVEL_WARN) return "WARN";
    if (level == UniLogger::LEVEL_ERROR) return "ERROR";
    return std::to_string(level);
}

// Fields not set here keep the defaults of Facts. The rows count on those defaults letting a call
// through to SIP, so a changed default shows up here as failing rows.
CoreCallDispatch::Facts sipFacts(const char* destination, int status = kRegistered) {
    CoreCallDispatch::Facts facts;
    facts.destination = destination;
    facts.sipExists = true;
    facts.sipStatus = status;
    return facts;
}

// The outbound restriction: only the operator number passes, after a scheme
// or, for an operator that begins with "@", from the first "@" on.
TEST(CoreCallDispatch, OnlyTheOperatorIsCalledWhileOutboundCallsAreDisabled) {
    const struct {
        const char* dial;
        const char* operatorNumber;
        bool allowed;
    } cases[] = {
        {"5000", "5000", true},
        {"sip:5000", "5000", true},
        {"6000", "5000", false},
        {"sip:6000", "5000", false},
        {"", "5000", false},
        {"", "", true},
        {"sip:desk@operator.example", "@operator.example", true},
        {"desk@operator.example", "@operator.example", true},
        {"desk@other.example", "@operator.example", false},
        // A ":" behind the first "@" is no scheme: the whole text is compared.
        {"5000@host:5060", "5000@host:5060", true},
        {"5000@host:5060", "5060", false},
        {"sip:5000", "", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(CoreCallDispatch::isOperatorCall(UniStr(row.dial), UniStr(row.operatorNumber)),
                  row.allowed)
            << row.dial << " / " << row.operatorNumber;
    }
}

TEST(CoreCallDispatch, TheRuleDecidesEndpointDialStringAndRefusal) {
    // In these rows result 0 comes with the endpoint to use, 2 and 4 with none, and 5 with SIP
    // chosen but not registered. The dial string is expected on refusals too.
    struct Row {
        const char* name;
        CoreCallDispatch::Facts facts;
        int result;
        Endpoint endpoint;
        const char* dial;
        bool recover;
    };
    std::vector<Row> rows;
    // Outer blanks go and the scheme turns to lower case, while the rest keeps its case: the next
    // row expects "Bob@host" unchanged after "sips:".
    rows.push_back({"capital scheme", sipFacts("  SIP:bob@127.0.0.1 "), 0, Endpoint::SIP,
                    "sip:bob@127.0.0.1", false});
    rows.push_back(
        {"sips any case", sipFacts("SiPs:Bob@host"), 0, Endpoint::SIP, "sips:Bob@host", false});
    rows.push_back(
        {"plain number to SIP", sipFacts("1234", kIdle), 0, Endpoint::SIP, "1234", false});
    // No emulated endpoint: its scheme goes to SIP as any other text.
    rows.push_back({"emu without emulated endpoint", sipFacts("emu:1234"), 0, Endpoint::SIP,
                    "emu:1234", false});
    {
        CoreCallDispatch::Facts facts = sipFacts("emu:1234");
        facts.sipExists = false;
        rows.push_back({"emu, no endpoint at all", facts, 2, Endpoint::NONE, "emu:1234", false});
    }
    {
        // SIP is registered here as well, so it is the scheme that picks the emulated endpoint;
        // the dial string keeps its "emu:".
        CoreCallDispatch::Facts facts = sipFacts("emu:1234");
        facts.emuExists = true;
        facts.emuStatus = kRegistered;
        rows.push_back({"emu with emulated endpoint", facts, 0, Endpoint::EMU, "emu:1234", false});
    }
    {
        // One facts object serves four rows. Each push_back copies it, so later changes leave
        // earlier rows alone, but every row inherits what was set before it: keep the order, or
        // reset the fields.
        CoreCallDispatch::Facts facts = sipFacts("1234", kRegistering);
        rows.push_back(
            {"registering without registrar use", facts, 2, Endpoint::NONE, "1234", false});
        facts.sipUseRegistrar = true;
        rows.push_back({"registering with registrar", facts, 5, Endpoint::SIP, "1234", false});
        facts.sipUseRegistrar = false;
        // Carrier mode keeps SIP chosen and asks for recovery while an emulated endpoint exists;
        // without one, the next row falls back to result 2.
        facts.carrierServerMode = true;
        facts.emuExists = true;
        rows.push_back(
            {"carrier, unregistered, emulated present", facts, 5, Endpoint::SIP, "1234", true});
        facts.emuExists = false;
        rows.push_back(
            {"carrier, unregistered, no emulated", facts, 2, Endpoint::NONE, "1234", false});
    }
    {
        CoreCallDispatch::Facts facts = sipFacts("1234");
        facts.useSip = false;
        rows.push_back({"SIP switched off", facts, 2, Endpoint::NONE, "1234", false});
        facts.carrierServerMode = true;
        facts.emuExists = true;
        rows.push_back({"carrier overrides the switch", facts, 0, Endpoint::SIP, "1234", false});
    }
    {
        CoreCallDispatch::Facts facts = sipFacts("6000");
        facts.outboundCallsEnabled = false;
        facts.operatorNumber = "5000";
        rows.push_back({"outbound disabled", facts, 4, Endpoint::NONE, "6000", false});
        // The operator passes with its scheme, which is left out of the comparison but stays in
        // the dial string.
        facts.destination = "sip:5000";
        rows.push_back({"operator", facts, 0, Endpoint::SIP, "sip:5000", false});
    }
    UniLogger* logger = UniLogger::getLogger("TaveshCore");
    for (const Row& row : rows) {
        const CoreCallDispatch::Decision decision = CoreCallDispatch::decide(row.facts, logger);
        EXPECT_EQ(decision.result, row.result) << row.name;
        EXPECT_EQ(decision.endpoint, row.endpoint) << row.name;
        EXPECT_STREQ(decision.dialString.c_str(), row.dial) << row.name;
        EXPECT_EQ(decision.recoverRegistration, row.recover) << row.name;
    }
}

// One line per refusal, the resolution before the registration check.
TEST(CoreCallDispatch, EachOutcomeLogsItsLines) {
    const struct {
        CoreCallDispatch::Facts facts;
        std::vector<std::string> lines;
    } cases[] = {
        {sipFacts("SIP:bob@h"), {"INFO Outgoing call resolved to: \"sip:bob@h\" proto=SIP"}},
        {[] {
             CoreCallDispatch::Facts f = sipFacts("6000");
             f.outboundCallsEnabled = false;
             return f;
         }(),
         {"WARN Cannot make call: outbound calls are disabled"}},
        {sipFacts("1", kRegistering),
         {"DEBUG Won't use SIP endpoint (status not ok)",
          "ERROR Cannot dispatch outgoing call to any stack."}},
        {[] {
             // The same facts gave result 5 above: SIP is first turned down for its status, then
             // chosen by carrier mode, then refused as unregistered, hence three lines in that
             // order.
             CoreCallDispatch::Facts f = sipFacts("1", kRegistering);
             f.carrierServerMode = true;
             f.emuExists = true;
             return f;
         }(),
         {"DEBUG Won't use SIP endpoint (status not ok)",
          "INFO Outgoing call resolved to: \"1\" proto=SIP",
          "ERROR Cannot make call: endpoint SIP is not registered."}},
    };
    for (const auto& row : cases) {
        // A new capture for each row keeps one row's lines out of the next; comparing the whole
        // list also catches extra or reordered lines.
        CapturingLogger log("TaveshCore");
        CoreCallDispatch::decide(row.facts, log.logger());
        std::vector<std::string> lines;
        for (const CapturingAppender::Line& line : log.entries())
            lines.push_back(levelName(line.level) + " " + line.text);
        EXPECT_EQ(lines, row.lines);
    }
}

}  // namespace
