// The client API's reply rules (the request index) and version names, and the
// update check: the standalone request, the gates of the required and the
// latest version, builds at the same version and the version the user skips.
#include <gtest/gtest.h>

#include "log/json/JSON_array.h"
#include "services/clientapi/ClientApiRequests.h"
#include "services/clientapi/UpdateCheck.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/CoreResult.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningState.h"
#include "support/ScriptedRunner.h"
#include "support/StoreFixture.h"
#include "support/TestCarrierCertificate.h"
#include "testsupport/LogCapture.h"

namespace {

TEST(ClientApi, ReplyIndexRules) {
    struct Case {
        const char* label;
        HttpResponse reply;
        const char* index;  // in
        bool ok;
        const char* indexOut;
        const char* error;
    };
    const Case cases[] = {
        {"new index takes the reply's", ScriptedRunner::ok({{"index", "42"}}), "_new_", true, "42",
         ""},
        {"any index takes the reply's", ScriptedRunner::ok({{"index", "9"}}), "-1", true, "9", ""},
        {"the same index", ScriptedRunner::ok({{"index", "7"}}), "7", true, "7", ""},
        {"another index", ScriptedRunner::ok({{"index", "8"}}), "7", false, "7",
         "Index \"7\" in the response must be the same as the one passed in the request"},
        {"no index in the reply", ScriptedRunner::ok(), "7", false, "7",
         "Index not specified in the response"},
        {"no request index", ScriptedRunner::ok({{"index", "8"}}), "", true, "", ""},
        {"server error", ScriptedRunner::error({{"errorCode", "403"}, {"errorDescription", "No"}}),
         "", false, "", "Server Error 403: No."},
        {"no connection", ScriptedRunner::unreachable(), "_new_", false, "_new_",
         "Cannot contact server"},
    };
    for (const Case& c : cases) {
        UniStr index(c.index);
        UniStr error;
        EXPECT_EQ(ClientApiRequests::checkReply(c.reply, index, error), c.ok) << c.label;
        EXPECT_STREQ(index.c_str(), c.indexOut) << c.label;
        EXPECT_STREQ(error.c_str(), c.error) << c.label;
    }
}

TEST(ClientApi, SendAddsTheIndexAndPrepareNeedsTheCertificate) {
    ProvisioningState state;
    state.update([](ProvisioningValues& v) {
        v.clientApiUrl = "https://192.0.2.7/TaveshCarrierServer/useragentapi?token=t1";
        v.registeredServer = "192.0.2.7";
        v.registeredServerName = "tcs.example";
        v.userLogin = "alice@example.com";
    });
    ConnectionSettings connection;
    ScriptedRunner runner;
    runner.answer("api=contactSave", ScriptedRunner::ok({{"index", "12"}}));

    CarrierCertificate certificate(testCarrierCertificatePem(), nullptr);
    ASSERT_TRUE(certificate.isValid());
    ClientApiRequests requests(state, certificate, connection, runner);
    HttpAction request;
    UniStr error;
    ASSERT_TRUE(requests.prepareClientApiRequest(UniStr("contactSave"), request, error));
    UniStr index("_new_");
    HttpResponse reply;
    EXPECT_TRUE(requests.sendClientApiRequest(request, index, reply, error)) << error.c_str();
    EXPECT_STREQ(index.c_str(), "12");
    ASSERT_EQ(runner.sent().size(), 1u);
    EXPECT_EQ(runner.sent()[0].url,
              "https://192.0.2.7:443/TaveshCarrierServer/useragentapi?token=t1&api=contactSave&"
              "userLogin=alice%40example.com&index=_new_");
    // The address's certificate must carry the name it was found for.
    EXPECT_EQ(runner.sent()[0].peerName, "tcs.example");
    EXPECT_TRUE(runner.sent()[0].certificate);

    // Without a carrier certificate nothing is prepared.
    CarrierCertificate none(UniStr(), nullptr);
    ClientApiRequests withoutCertificate(state, none, connection, runner);
    HttpAction refused;
    EXPECT_FALSE(withoutCertificate.prepareClientApiRequest(UniStr("contactSave"), refused, error));
    EXPECT_STREQ(error.c_str(), "Cannot set the TCS certificate.");
    // Without a statistics URL there is nothing to prepare, and no error.
    error = UniStr();
    EXPECT_FALSE(requests.prepareStatisticsRequest(refused, error));
    EXPECT_TRUE(error.isEmpty());
}

TEST(ClientApi, VersionNames) {
    EXPECT_STREQ(ClientApiVersions::getApiVersionName(14).c_str(), "v1.14");
    EXPECT_STREQ(ClientApiVersions::getApiVersionName(1).c_str(), "v1.1");
    EXPECT_STREQ(ClientApiVersions::getApiVersionName(15).c_str(), "v1.0");
    EXPECT_STREQ(ClientApiVersions::getApiVersionName(0).c_str(), "v1.0");
    EXPECT_EQ(ClientApiVersions::getApiVersionNumber(UniStr("v1.10")), 10);
    EXPECT_EQ(ClientApiVersions::getApiVersionNumber(UniStr("v1.0")), 0);
    EXPECT_EQ(ClientApiVersions::getApiVersionNumber(UniStr("v1.15")), 0);
    EXPECT_EQ(ClientApiVersions::getApiVersionNumber(UniStr("V1.2")), 0);
    JSON_array names;
    ASSERT_TRUE(names.fromString(UniStr("[\"v1.2\",\"v1.10\",\"x\"]")));
    EXPECT_EQ(ClientApiVersions::getMaxApiVersion(names), 10);
    JSON_array empty;
    EXPECT_EQ(ClientApiVersions::getMaxApiVersion(empty), 0);
}

struct UpdateCase {
    const char* label;
    bool carrier;
    bool enabled;
    const char* latest;
    const char* build;
    const char* required;
    const char* skip;
    uint64_t result;
    bool offered;  // versionToSkip is read only for an offered update
};

TEST(ClientApi, CheckForUpdate) {
    const UpdateCase cases[] = {
        {"not enabled", false, false, "9.16.0", "", "0", "", 0, false},
        {"same version, newer build", false, true, "9.15.375", "380", "0", "",
         CoreResult::ERR_UPDATE_CONDITIONAL, true},
        {"newer build, skipped", false, true, "9.15.375", "380", "0", "9.15.375", 0, true},
        {"same build", false, true, "9.15.375", "375", "0", "", 0, false},
        {"required forces, even when skipped", false, true, "9.16.0", "", "9.16.0", "9.16.0",
         CoreResult::ERR_UPDATE_FORCED, false},
        {"required of other parts never forces", false, true, "0", "", "9.16", "", 0, false},
        {"newer version", true, true, "9.16.1", "", "", "", CoreResult::ERR_UPDATE_CONDITIONAL,
         true},
        {"older version", true, true, "9.14.0", "", "", "", 0, false},
        {"no latest", true, true, "", "", "", "", 0, false},
    };
    for (const UpdateCase& c : cases) {
        ProvisioningState state;
        ConnectionSettings connection;
        ScriptedRunner runner;
        CapturingLogger log;
        runner.answer("update.example:443/check",
                      ScriptedRunner::ok({{"latestAvailableVersion", c.latest},
                                          {"latestAvailableBuild", c.build},
                                          {"minimumRequiredVersion", c.required},
                                          {"updateFileUrl", "https://update.example/t.deb"}}));
        if (c.carrier) {
            state.update([&](ProvisioningValues& v) {
                v.latestVersion = c.latest;
                v.requiredVersion = c.required;
            });
        }
        UpdateCheck check(state, connection, runner, log.logger());
        UpdateCheck::Inputs in{
            c.carrier, "https://update.example/check", c.enabled, "9.15.375", "375", "Linux"};
        int skipsRead = 0;
        EXPECT_EQ(check.checkForUpdate(in,
                                       [&] {
                                           ++skipsRead;
                                           return UniStr(c.skip);
                                       }),
                  c.result)
            << c.label;
        if (!c.carrier) {
            ASSERT_EQ(runner.sent().size(), 1u) << c.label;
            EXPECT_EQ(runner.sent()[0].url,
                      "https://update.example:443/check?v=9.15.375-b375&platform=Linux")
                << c.label;
            EXPECT_STREQ(state.get().updateFileUrl.c_str(), "https://update.example/t.deb");
        } else {
            EXPECT_TRUE(runner.sent().empty()) << c.label;
        }
        EXPECT_EQ(skipsRead > 0, c.offered) << c.label;
    }
}

TEST(ClientApi, UpdateInformationOverHttpsOnly) {
    ProvisioningState state;
    ConnectionSettings connection;
    ScriptedRunner runner;
    CapturingLogger log;
    runner.answer("update.example", ScriptedRunner::ok({{"latestAvailableVersion", "99.0.0"}}));
    UpdateCheck check(state, connection, runner, log.logger());
    UpdateCheck::Inputs in{false, "http://update.example/check", true, "9.15.375", "375", "Linux"};
    EXPECT_EQ(check.checkForUpdate(in, [] { return UniStr(); }), 0u);
    EXPECT_TRUE(runner.sent().empty());
    EXPECT_TRUE(log.has("only https is asked"));

    // A failed request is no update.
    in.upgradeUrl = "https://down.example/check";
    EXPECT_EQ(check.checkForUpdate(in, [] { return UniStr(); }), 0u);
    EXPECT_TRUE(
        log.has("Failed to get valid server autoupdate data from https://down.example/check"));
}

// The store's side: the skipped version lives in the file's section, and the
// autostart refresh clears the deferral and applies the setting.
TEST(ClientApi, VersionToSkipAndAutostartThroughTheStore) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& cfg = fixture.open();
    EXPECT_TRUE(cfg.getVersionToSkip().isEmpty());
    ASSERT_TRUE(cfg.setVersionToSkip(UniStr("9.16.0")));
    EXPECT_EQ(fixture.key("versionToSkip"), "9.16.0");
    EXPECT_STREQ(cfg.getVersionToSkip().c_str(), "9.16.0");

    cfg.setDeferAutostart(true);
    fixture.host().clear();
    cfg.refreshAutostart();
    EXPECT_FALSE(cfg.isDeferAutostart());
    EXPECT_EQ(fixture.host().calls(), std::vector<std::string>{"setLoginItem off"});
}

}  // namespace
