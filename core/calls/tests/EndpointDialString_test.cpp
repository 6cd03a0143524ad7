// Outgoing calls' dial strings: the checks before a call is placed, the
// encoding for the service, the bare IPv4 refusal and the standalone
// user-part markers, with the record that travels with the call.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointDialString.h"
#include "testsupport/LogCapture.h"

namespace {

using DS = EndpointDialString;

// CARRIER is the mode with neither flag set: contextFor gives STANDALONE and PELLAMOR one flag
// each and leaves both false for it.
enum Mode { CARRIER, STANDALONE, PELLAMOR };

DialStringContext contextFor(Mode mode, int protocolKind = 1) {
    DialStringContext context;
    context.standaloneMode = mode == STANDALONE;
    context.pellamorMode = mode == PELLAMOR;
    context.protocolKind = protocolKind;
    context.protocolName = protocolKind == 1 ? "SIP" : protocolKind == 2 ? "EMU" : "?";
    context.sipAlias = "alice@10.0.0.9";
    context.registrarPort = "5070";
    return context;
}

TEST(EndpointDialString, PreparesTheAddressTheStackDials) {
    struct Case {
        Mode mode;
        int protocolKind;
        const char* dial;
        int result;
        const char* dialled;
        // Null marks a row for which no record may be made; the loop then checks the result alone
        // and ignores dialled.
        const char* recordEncoded;
    };
    const Case cases[] = {
        // Standalone markers: "##" first, else "**"; the user part moves in front of the host.
        {STANDALONE, 1, "10.0.0.5##1001", 0, "1001@10.0.0.5", "10.0.0.5##1001"},
        {STANDALONE, 1, "10.0.0.5**7", 0, "7@10.0.0.5", "10.0.0.5**7"},
        {STANDALONE, 1, "sip:10.0.0.5**7;transport=tcp", 0, "sip:7@10.0.0.5;transport=tcp",
         "sip:10.0.0.5**7;transport=tcp"},
        {STANDALONE, 1, "SIPS:host.example##42", 0, "SIPS:42@host.example",
         "SIPS:host.example##42"},
        {STANDALONE, 1, "sips:h**1##2", 0, "sips:2@h**1", "sips:h**1##2"},
        // Another protocol inserts behind its own name only.
        {STANDALONE, 2, "EMU:rec##5", 0, "EMU:5@rec", "EMU:rec##5"},
        {STANDALONE, 2, "sip:rec##5", 0, "5@sip:rec", "sip:rec##5"},
        // A dial string with "@" keeps its marker; carrier mode never expands.
        {STANDALONE, 1, "bob@10.0.0.5##1001", 0, "bob@10.0.0.5##1001", "bob@10.0.0.5##1001"},
        {CARRIER, 1, "10.0.0.5##1001", 0, "10.0.0.5##1001", "10.0.0.5##1001"},
        {CARRIER, 1, "bob@10.0.0.5##1001", 0, "bob@10.0.0.5##1001", "bob@10.0.0.5##1001"},
        {STANDALONE, 1, "sip:bob@example.com", 0, "sip:bob@example.com", "sip:bob@example.com"},
        // The service's encoding: own domain cut (any case, also with the registrar port).
        {PELLAMOR, 1, "bob@10.0.0.9", 0, "bob", "bob"},
        {PELLAMOR, 1, "Bob@10.0.0.9", 0, "Bob", "Bob"},
        {PELLAMOR, 1, "bob@10.0.0.9:5070", 0, "bob", "bob"},
        {PELLAMOR, 1, "bob@10.0.0.9:5060", 0, "bob%4010.0.0.9%3a5060", "bob%4010.0.0.9%3a5060"},
        {PELLAMOR, 1, "bob@other.example", 0, "bob%40other.example", "bob%40other.example"},
        {PELLAMOR, 1, "room 12", 0, "room%2012", "room%2012"},
        {PELLAMOR, 1, "a*b-c.d_e", 0, "a*b-c.d_e", "a*b-c.d_e"},
        // The emulated protocol is never encoded.
        {PELLAMOR, 2, "bob@10.0.0.9", 0, "bob@10.0.0.9", "bob@10.0.0.9"},
        // Bare IPv4 addresses are refused while "enableCallIP" is off (below).
        {CARRIER, 1, "10.1.2.3", 0, "10.1.2.3", "10.1.2.3"},
        {CARRIER, 1, "", DS::RESULT_EMPTY_DIAL_STRING, "", nullptr},
    };
    for (const Case& c : cases) {
        const PreparedCall prepared =
            DS::prepare(contextFor(c.mode, c.protocolKind), 1, c.dial, nullptr, nullptr);
        EXPECT_EQ(prepared.result, c.result) << c.dial;
        if (c.recordEncoded == nullptr) {
            EXPECT_EQ(prepared.parameters, nullptr) << c.dial;
            continue;
        }
        EXPECT_STREQ(prepared.dialled.c_str(), c.dialled) << c.dial;
        // The lines below dereference the record, so a missing one has to end the test here; the
        // rows after it are then not run.
        ASSERT_NE(prepared.parameters, nullptr) << c.dial;
        EXPECT_STREQ(prepared.parameters->encodedDialString.c_str(), c.recordEncoded) << c.dial;
        // The record holds the user's own text in every mode, also where the encoded form differs:
        // "room 12" stays beside "room%2012".
        EXPECT_STREQ(prepared.parameters->userDialString.c_str(), c.dial) << c.dial;
        EXPECT_EQ(prepared.parameters->line, 1);
    }
}

// Each row is put to isIPv4Address directly and then to prepare, so that the check and the refusal
// built on it cannot drift apart.
TEST(EndpointDialString, RefusesBareIPv4WithoutCallIP) {
    struct Case {
        const char* dial;
        bool ipv4;
    };
    // Only a whole string of four decimal parts, each at most 255, counts as an address. A port, a
    // scheme, a user part, an empty part or a fifth part makes it an ordinary dial string.
    const Case cases[] = {
        {"10.1.2.3", true},       {"0.0.0.0", true},       {"255.255.255.255", true},
        {"256.1.2.3", false},     {"10.1.2", false},       {"10.1.2.3.4", false},
        {"10.1.2.3:5060", false}, {"sip:10.1.2.3", false}, {"1001@10.1.2.3", false},
        {"10..2.3", false},       {"1000.1.2.3", false},   {"a.b.c.d", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DS::isIPv4Address(c.dial), c.ipv4) << c.dial;
        DialStringContext context = contextFor(CARRIER);
        context.enableCallIP = false;
        const PreparedCall refused = DS::prepare(context, -1, c.dial, nullptr, nullptr);
        EXPECT_EQ(refused.result, c.ipv4 ? DS::RESULT_IPV4_REFUSED : DS::RESULT_READY) << c.dial;
        EXPECT_EQ(refused.parameters == nullptr, c.ipv4) << c.dial;
    }
    // The check reads the encoded form: the service's own domain cut leaves a bare address.
    DialStringContext context = contextFor(PELLAMOR);
    context.enableCallIP = false;
    context.sipAlias = "alice@example.com";
    EXPECT_EQ(DS::prepare(context, -1, "10.1.2.3@example.com", nullptr, nullptr).result,
              DS::RESULT_IPV4_REFUSED);
}

TEST(EndpointDialString, ChecksComeFirstAndLimitsTravelWithTheCall) {
    DialStringContext context = contextFor(STANDALONE);
    context.hasEndpoint = false;
    // Both faults are present here, an empty string and no endpoint, so the result pins the order:
    // the dial string is checked before the endpoint.
    EXPECT_EQ(DS::prepare(context, 0, "", nullptr, nullptr).result, DS::RESULT_EMPTY_DIAL_STRING);
    EXPECT_EQ(DS::prepare(context, 0, "bob", nullptr, nullptr).result, DS::RESULT_NO_ENDPOINT);

    context.hasEndpoint = true;
    // All ten values differ, so an entry that is dropped or swapped on its way into the record
    // shows up by its index.
    const int32_t limits[10] = {256000, 128000, 7, 8, 9, 10, 11, 12, 13, 14};
    const PreparedCall withLimits = DS::prepare(context, 1, "bob", limits, nullptr);
    ASSERT_NE(withLimits.parameters, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(withLimits.parameters->mediaLimits[i], limits[i]) << i;
    const PreparedCall without = DS::prepare(context, -1, "bob", nullptr, nullptr);
    ASSERT_NE(without.parameters, nullptr);
    EXPECT_EQ(without.parameters->line, -1);
    // Without limits each entry is -1, so an absent request can be told from a real value.
    for (int32_t limit : without.parameters->mediaLimits) EXPECT_EQ(limit, -1);
}

TEST(EndpointDialString, LogsTheCallAndTheServiceEncoding) {
    // The level and the appender must be in place before the first prepare, since the test expects
    // both of its messages to be captured.
    UniLogger* logger = UniLogger::getLogger("EndpointDialStringTest");
    logger->setLevel(UniLogger::LEVEL_DEBUG);
    CapturingAppender appender;
    logger->addAppender(&appender);
    DS::prepare(contextFor(PELLAMOR), -1, "bob@other.example", nullptr, logger);
    DS::prepare(contextFor(CARRIER), -1, "carol", nullptr, logger);
    // The logger was given the address of a local object, so it has to be detached before that
    // object ends. The captured texts can still be read afterwards.
    logger->removeAppender(&appender);
    // Comparing the full list also proves an absence: "carol" in carrier mode gives one line, with
    // no message about an encoding.
    EXPECT_EQ(appender.texts(),
              (std::vector<std::string>{
                  "Outgoing call to \"bob@other.example\"",
                  "User dial string \"bob@other.example\" encoded as: \"bob%40other.example\"",
                  "Outgoing call to \"carol\""}));
}

}  // namespace
