// Dotted versions compared part by part, and the gates a carrier server's
// reported versions pass through: too old, the Pellamor addressing, the
// media server's version reported or assumed, and the RFC 4796 presentation.
#include <gtest/gtest.h>

#include "net/http/HttpResponse.h"
#include "services/host/CoreResult.h"
#include "services/provisioning/ServerVersions.h"
#include "testsupport/LogCapture.h"

namespace {

TEST(ServerVersions, IsVersionGreater) {
    struct Case {
        const char* a;
        const char* b;
        bool greater;
    };
    const Case cases[] = {
        {"2.5.0", "2.4.9", true},     {"2.5.0", "2.5.0", false},
        {"2.5.0", "2.5", false},      {"2.5.0", "3.0.0", false},
        {"3.0.0", "3.0.0", false},    {"10.0.0", "9.9.9", true},
        {"9.16.0", "9.15.375", true}, {"1.2", "1.10", false},
        {"x.1", "0.0", true},         {"", "", false},
        {"1..2", "1.0.1", true},      {"2.5.0.1", "2.5.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isVersionGreater(UniStr(c.a), UniStr(c.b)), c.greater) << c.a << " > " << c.b;
    }
}

TEST(ServerVersions, AssumedQrvmsVersions) {
    struct Case {
        const char* server;
        const char* qrvms;
    };
    const Case cases[] = {
        {"1.0.9", "4.5.0"},
        {"1.1.0", "4.6.0"},
        {"2.0.0", "5.0.0"},
        {"2.9.9", "5.0.0"},
        {"3.1.0", "5.1.0"},
        {"4.0.0", "5.2.0"},
        {"7.0.0", "5.2.0"},
        // Another number of parts is never below a step.
        {"3.1", "5.2.0"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ServerVersionCheck::assumedQrvmsVersion(UniStr(c.server)).c_str(), c.qrvms)
            << c.server;
    }
}

HttpResponse replyWith(const char* tcs, const char* qrvms) {
    HttpResponse reply;
    reply.setResult(true);
    if (tcs != nullptr) reply.setValue("versionTCS", tcs);
    if (qrvms != nullptr) reply.setValue("versionQRVMS", qrvms);
    return reply;
}

TEST(ServerVersions, ReplyGates) {
    struct Case {
        const char* label;
        const char* tcs;    // null: absent
        const char* qrvms;  // null: absent
        bool pellamorService;
        bool userDefined;
        uint64_t result;
        bool pellamorMode;
        const char* qrvmsVersion;
        bool rfc4796;
        const char* logLine;
    };
    const Case cases[] = {
        {"no version", nullptr, nullptr, false, false, CoreResult::PROV_SERVER_TOO_OLD, false, "",
         true, "TCS: Server doesn't report its version."},
        {"empty version", "", nullptr, false, true, CoreResult::ERR_PROV_UNSUPPORTED_SERVER_RETRY,
         false, "", true, "TCS: Server reports an empty version."},
        {"2.4.9 too old", "2.4.9", nullptr, false, false, CoreResult::PROV_SERVER_TOO_OLD, false,
         "", true, "TCS: Provisioning failed, TCS Server version >= 2.5.0 is required"},
        {"2.4.9 too old, user list", "2.4.9", nullptr, false, true,
         CoreResult::ERR_PROV_UNSUPPORTED_SERVER_RETRY, false, "", true, "2.5.0 is required"},
        {"2.5.0 passes", "2.5.0", nullptr, false, false, 0, false, "", true,
         "TCS: Server reports its version = 2.5.0"},
        {"2.5 passes (parts differ)", "2.5", nullptr, false, false, 0, true, "5.2.0", false,
         "TCS: Server doesn't report its QRV.MS version, assuming 5.2.0."},
        {"pellamor service below 3.0.0", "2.6.0", "", true, false, 0, true, "5.0.0", true,
         "TCS: Server reports an empty QRV.MS version, assuming 5.0.0."},
        {"3.0.0 is Pellamor", "3.0.0", "5.2.0", false, false, 0, true, "5.2.0", false,
         "TCS: Server reports its QRV.MS version = 5.2.0"},
        {"3.1.0 without QRV.MS", "3.1.0", nullptr, false, false, 0, true, "5.1.0", true,
         "TCS: Switched to old RFC-4796 mode for SIP H.239 emulation."},
    };
    for (const Case& c : cases) {
        CapturingLogger log;
        const ServerVersionCheck check = ServerVersionCheck::of(
            replyWith(c.tcs, c.qrvms), c.pellamorService, c.userDefined, log.logger());
        EXPECT_EQ(check.result, c.result) << c.label;
        if (c.result == 0) {
            EXPECT_EQ(check.pellamorMode, c.pellamorMode) << c.label;
            EXPECT_STREQ(check.qrvmsVersion.c_str(), c.qrvmsVersion) << c.label;
            EXPECT_EQ(check.rfc4796Presentation, c.rfc4796) << c.label;
        }
        EXPECT_TRUE(log.has(c.logLine)) << c.label;
    }
}

}  // namespace
