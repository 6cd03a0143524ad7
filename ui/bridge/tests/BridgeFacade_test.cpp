/*
 * Drives a facade built by the test fixture from both ends: core answers and events are delivered
 * as JSON text, and sign-in, sign-out and settings calls are made on the facade itself. Results
 * are read back from the commands that were sent, the host's call list, the log lines and the
 * facade's keyed members. Each test makes its own facade, but the steps inside a test build on one
 * another, because flags, realm, number directory and sign-in attempt carry over from one delivery
 * to the next. Time moves only when a test advances the manual clock, so the restart after a
 * sign-out can be checked on either side of its delay.
 */
#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <thread>

#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FacadeFixture.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"

using namespace bridge;
using bridge_test::event;
using bridge_test::response;

using namespace bridge_test;

namespace {

// Computes the expected guest digest independently of the facade. The text is hashed as UTF-8 and
// written as lower-case hex, so a result is 32 characters long.
QString md5(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

}  // namespace

TEST(BridgeFacade, StartsTheCoreAndSetsTheStartFlags) {
    Facade f;
    // The fixture has already started the core by the time its constructor returns, so the three
    // host calls are there without any action by the test. The order counts: register comes
    // between init and start.
    EXPECT_EQ(f.host.calls, QStringList({"init", "register", "start"}));
    // Application IDs begin at 1, and the sign-out test below sees 2 after a restart.
    EXPECT_EQ(f.sdk->listenerCore().appID(), 1);
    const QStringList on = {"supportsViewVideosView",
                            "supportsCameraOnOffButton",
                            "supportsSSO",
                            "supportsVoiceCalling",
                            "supportsVoicePlusCallingMeetingsOnly",
                            "supportsRecentsCollapsing",
                            "supportsMeetingChat",
                            "supportsFavorites",
                            "supportsChat"};
    const QStringList off = {"supportsMeetingCreation",
                             "supportsModerator",
                             "supportsLecturer",
                             "supportsPresencesOnlyOnFavorites",
                             "supportsInboundPSTN",
                             "supportsOutboundPSTN",
                             "supportsRecording",
                             "supportsCoronerUpload",
                             "supportsSurveys",
                             "supportsVoicePlusCalling",
                             "supportsDataCalling",
                             "supportsPresentToView",
                             "supportsWindowPresenting",
                             "supportsContextualAutoResize",
                             "supportsOSContractsIngetration"};
    // Guards the two lists themselves: 9 flags on plus 15 off. A flag added to or dropped from a
    // list has to be counted here too.
    EXPECT_EQ(on.size() + off.size(), 24);
    for (const QString& key : on)
        EXPECT_TRUE(f.sdk->valueForKey(key).toBool()) << key.toStdString();
    for (const QString& key : off) {
        // The key is checked for existence first, since a misspelt or removed flag could otherwise
        // pass as one that is off.
        ASSERT_TRUE(f.sdk->hasKey(key)) << key.toStdString();
        EXPECT_FALSE(f.sdk->valueForKey(key).toBool()) << key.toStdString();
    }
    EXPECT_TRUE(f.sdk->supportsRecentsCollapsing());
}

TEST(BridgeFacade, GuestNamesAndMarkers) {
    // Has to equal the ID the facade puts into guest usernames. It enters both the expected
    // username and the text that is digested.
    const QString uuid = "0A1B2C3D-0000-4000-8000-00000000000F";
    // Pairs a stored display name with the marker expected at the end of the username. The name
    // itself is never sent. A marker runs from the first "_SRV_" or "_SRVIP_" up to the next
    // marker, so "Ann_SRV_a_SRV_b" gives "_SRV_a" and drops "_SRV_b".
    const struct {
        const char* displayName;
        const char* suffix;
    } rows[] = {
        {"", ""},
        {"Ann", ""},
        {"Ann_SRV_host", "_SRV_host"},
        {"Ann_SRVIP_host", "_SRVIP_host"},
        {"Ann_SRV_a_SRV_b", "_SRV_a"},
    };
    Facade f;
    f.state.guest = true;
    // The service asks for a server: the guest server goes with the sign-in.
    f.deliver(event(
        "authenticationNotification",
        R"j({"notification":"credentialNotValid","requiredAuthType":"tcs","isServerRequired":true})j"));
    // One event with isServerRequired set turns on both members, and they stay on for all five
    // sign-ins that follow.
    EXPECT_TRUE(f.sdk->serverRequired.get());
    EXPECT_TRUE(f.sdk->onpremMode.get());
    for (const auto& row : rows) {
        // The name is changed between sign-ins on the same facade, which shows that it is read
        // anew at each login. The password argument plays no part for a guest.
        f.defaults.setValue("zunGuestDisplayName", row.displayName);
        f.sdk->login("ignored");
    }
    const auto sent = f.sent("performAuthentication");
    // Stops the test if a sign-in is missing, because the loop below indexes the sent commands by
    // row.
    ASSERT_EQ(sent.size(), std::size(rows));
    // Lower-case hex of the digest over the name without its suffix.
    const QString digest = md5("__guest__" + uuid + SALT);
    ASSERT_EQ(digest.size(), 32);
    for (size_t i = 0; i < std::size(rows); ++i) {
        // The whole parameter object is compared, so an extra field fails as well. The digest is
        // the same in every row: only the username carries the suffix.
        const QJsonObject expected{{"username", "__guest__" + uuid + rows[i].suffix},
                                   {"authType", "tcs"},
                                   {"encpasswd", "E(" + digest + ")"},
                                   {"server", "guest.example"}};
        EXPECT_EQ(sent[i].value("params").toObject(), expected) << rows[i].displayName;
    }
    EXPECT_TRUE(f.state.statuses.empty());
}

TEST(BridgeFacade, GuestWithoutTheBuildSaltSendsNothing) {
    // A null string takes the place of the salt. The guest sign-in then ends before any command is
    // sent, and leaves one status, 28, and a log line as its only traces.
    Facade f{QString()};
    f.state.guest = true;
    f.sdk->login("ignored");
    EXPECT_TRUE(f.sent("performAuthentication").empty());
    EXPECT_EQ(f.state.statuses, std::vector<int>{28});
    EXPECT_TRUE(logged(f.roles, "no guest salt"));
    // A password sign-in does not need the salt.
    f.state.guest = false;
    f.sdk->login("pw");
    EXPECT_EQ(f.sent("performAuthentication").size(), 1u);
}

// Makes the same requests with the proxy disabled and then enabled on one facade, so that entry 0
// of each command is the form without a proxy and entry 1 the form with it.
TEST(BridgeFacade, SignInFormsWithAndWithoutProxy) {
    Facade f;
    f.sdk->login("pw 1");
    f.sdk->determineLoginTypes();
    f.sdk->ssoLogin();
    // Changed after the facade was built, so the proxy settings must be read for each request and
    // not kept from the start.
    f.shell.proxy["enabled"] = true;
    f.sdk->login("pw 2");
    f.sdk->determineLoginTypes();
    const auto auth = f.sent("performAuthentication");
    const auto types = f.sent("determineSupportedLogInTypes");
    const auto sso = f.sent("performSSOLogIn");
    ASSERT_EQ(auth.size(), 2u);
    ASSERT_EQ(types.size(), 2u);
    ASSERT_EQ(sso.size(), 1u);
    // No server asked for: none sent; no proxy while it is disabled.
    EXPECT_EQ(auth[0]["params"].toObject(),
              parsed(R"j({"username":"ann@example.com","authType":"tcs","encpasswd":"E(pw 1)"})j"));
    EXPECT_EQ(types[0]["params"].toObject(),
              parsed(R"j({"email":"ann@example.com","authType":"tcs"})j"));
    EXPECT_EQ(sso[0]["params"].toObject(), parsed(R"j({"email":"ann@example.com"})j"));
    // The nested E(D(...)) shows the path of the proxy secret: the stored value goes through D
    // first, and its result through E before it is sent. The port stays a number.
    const QJsonObject proxy = parsed(
        R"j({"host":"proxy.example","port":3128,"username":"pu","encpasswd":"E(D(SEALED-PROXY-SECRET))"})j");
    EXPECT_EQ(auth[1]["params"].toObject().value("httpProxy").toObject(), proxy);
    EXPECT_EQ(types[1]["params"].toObject().value("httpProxy").toObject(), proxy);
    // Log lines may describe the proxy but must not contain the stored secret. Every line is
    // searched for it, not only those about the proxy.
    int proxyLines = 0;
    for (const QString& line : f.roles.logs) {
        if (line.contains("proxy=")) ++proxyLines;
        EXPECT_FALSE(line.contains("SEALED-PROXY-SECRET")) << line.toStdString();
    }
    // Five requests were made, yet four proxy lines are expected, so the lines do not simply match
    // the number of requests.
    EXPECT_EQ(proxyLines, 4);
    EXPECT_TRUE(logged(f.roles, "proxy={\"enabled\":true,\"host\":\"proxy.example\""));
}

// Feeds four settings answers to one facade and compares every listed key after each. A key absent
// from a row's list must be off, so a flag set by an earlier row has to fall back when the next
// answer omits its setting: supportsFavorites is on after the second row and off after the third.
TEST(BridgeFacade, FlagsAfterCoreSettings) {
    // Outbound calls are listed as on in every row, even where enablePSTNOutboundCalls is false.
    // supportsWindowPresenting goes with either presentation preference, while supportsDataCalling
    // needs AS_CALL and supportsPresentToView needs AS_SCREENCAST. In the last row the legal URL
    // has a space in its host, so hasLegalURL stays off although a value was given.
    const struct {
        const char* name;
        const char* settings;
        QStringList on;
    } rows[] = {
        {"nothing set", R"j({"enablePSTNOutboundCalls":false})j", {"supportsOutboundPSTN"}},
        {"presentation as call",
         R"j({"presOnlyCallsPreference":"AS_CALL","favoritesEnabled":true})j",
         {"supportsOutboundPSTN", "supportsDataCalling", "supportsWindowPresenting",
          "supportsFavorites"}},
        {"presentation as screencast",
         R"j({"presOnlyCallsPreference":"AS_SCREENCAST","enableInstantMsg":true,"kioskMode":true})j",
         {"supportsOutboundPSTN", "supportsPresentToView", "supportsWindowPresenting",
          "supportsChat", "kioskMode"}},
        {"the rest",
         R"j({"enableMeetingCreation":true,"enableModeratorModeUI":true,"enableLecturerModeUI":true,
             "presenceOnlyOnFavorites":true,"clusterInboundPSTNCfg":{"primaryNumber":"+15550100"},
             "vcRecordingEnabled":true,"coronerUpload":true,"enableCollectSurvey":true,
             "voicePlusCallingEnabled":true,"onlineHelpURL":"https://help.example/x",
             "tplURL":"http://bad host/legal","manageAccountURL":"https://acct.example"})j",
         {"supportsOutboundPSTN", "supportsMeetingCreation", "supportsModerator",
          "supportsLecturer", "supportsPresencesOnlyOnFavorites", "supportsInboundPSTN",
          "supportsRecording", "supportsCoronerUpload", "supportsSurveys",
          "supportsVoicePlusCalling", "hasHelpURL", "hasManageAccountURL"}},
    };
    const QStringList keys = {"supportsMeetingCreation",
                              "supportsFavorites",
                              "supportsModerator",
                              "supportsLecturer",
                              "supportsPresencesOnlyOnFavorites",
                              "supportsInboundPSTN",
                              "supportsChat",
                              "supportsRecording",
                              "supportsCoronerUpload",
                              "supportsSurveys",
                              "kioskMode",
                              "supportsVoicePlusCalling",
                              "supportsDataCalling",
                              "supportsPresentToView",
                              "supportsOutboundPSTN",
                              "supportsWindowPresenting",
                              "hasUserInviteURL",
                              "hasManageAccountURL",
                              "hasChangePasswordURL",
                              "hasHelpURL",
                              "hasReleaseNotesURL",
                              "hasLegalURL",
                              "hasRecordingsURL"};
    Facade f;
    // Without this, BridgeRoles::flags() would still answer from the fixture's role, and the
    // comparisons with the facade's members would prove nothing.
    f.sdk->installFlagsRole();
    for (const auto& row : rows) {
        f.deliver(response("getCoreSettings",
                           (QByteArray(R"j({"coreSettings":)j") + row.settings + "}").constData()));
        for (const QString& key : keys) {
            EXPECT_EQ(f.sdk->valueForKey(key).toBool(), row.on.contains(key))
                << row.name << ": " << key.toStdString();
        }
        // The delivery thread's answers follow the members.
        const FeatureFlagsRole& role = BridgeRoles::flags();
        // Each answer is paired with the member key of the same name, so both can be held against
        // the same row.
        const std::pair<const char*, bool> answers[] = {
            {"supportsDataCalling", role.supportsDataCalling()},
            {"supportsPresentToView", role.supportsPresentToView()},
            {"supportsPresencesOnlyOnFavorites", role.supportsPresencesOnlyOnFavorites()},
            {"supportsChat", role.supportsChat()},
            {"supportsModerator", role.supportsModerator()},
            {"supportsLecturer", role.supportsLecturer()},
            {"supportsOutboundPSTN", role.supportsOutboundPSTN()},
        };
        for (const auto& [key, answer] : answers) {
            EXPECT_EQ(answer, row.on.contains(key)) << row.name << ": " << key;
        }
        // No row mentions these two, so they must keep their start value of true through all the
        // settings.
        EXPECT_TRUE(role.supportsMeetingChat());
        EXPECT_TRUE(role.supportsRecentsCollapsing());
    }
    const FeatureFlagsRole& role = BridgeRoles::flags();
    // Still the primaryNumber of the last row's clusterInboundPSTNCfg. This has to be read before
    // the next delivery, which carries no such setting.
    EXPECT_EQ(role.infoClusterVoiceNumber(), "+15550100");
    EXPECT_TRUE(role.goodURL("https://help.example/x", "infoHelpURL"));
    EXPECT_FALSE(role.goodURL("", "infoHelpURL"));
    f.deliver(response(
        "getCoreSettings",
        R"j({"coreSettings":{"sip_outboundProxy":"proxy.example","clusterInboundPSTNNumberListURL":"https://numbers.example","inCallLayoutConfiguration":"BottomRight"}})j"));
    EXPECT_EQ(role.infoSipProxy(), "proxy.example");
    EXPECT_EQ(role.infoVoiceNumbersURL(), "https://numbers.example");
    EXPECT_TRUE(logged(f.roles, "malformed URL infoLegalURL=http://bad host/legal"));
    // Flags that have no source keep their start values.
    EXPECT_TRUE(f.sdk->supportsSSO.get());
    EXPECT_FALSE(f.sdk->supportsContextualAutoResize.get());
}

TEST(BridgeFacade, InboundNumbers) {
    const char* valid = R"j([{"countryCode":"US","id":"1","phoneNumber":"+15550100"}])j";
    // Builds a settings answer in which the numbers are a JSON string that itself holds JSON text.
    // An undefined value leaves the key out altogether, which is a different case from an empty
    // string.
    const auto settings = [](const QJsonValue& numbers) {
        QJsonObject core{{"inCallLayoutConfiguration", "BottomRight"}};
        if (!numbers.isUndefined()) core.insert("pstnInboundPreferredNumbers", numbers);
        return QJsonDocument(QJsonObject{{"coreSettings", core}}).toJson(QJsonDocument::Compact);
    };
    Facade f;
    // The rows form a sequence on one facade and must keep their order. Unreadable text leaves the
    // earlier directory in place, while an empty or absent value removes it. The second valid row
    // is there so that the absent case has a directory to clear.
    const struct {
        const char* name;
        QJsonValue numbers;
        int count;  // -1: no directory
    } rows[] = {
        {"valid", QString(valid), 1},
        {"malformed keeps the previous", QString(R"j([{"id":"2"}])j"), 1},
        {"not JSON keeps the previous", QString("[{"), 1},
        {"empty clears", QString(""), -1},
        {"valid again", QString(valid), 1},
        {"absent clears", QJsonValue(QJsonValue::Undefined), -1},
    };
    for (const auto& row : rows) {
        f.deliver(response("getCoreSettings", settings(row.numbers).constData()));
        const InboundPreferredNumberDirectory* directory = f.sdk->inboundNumbersDirectory();
        if (row.count < 0) {
            EXPECT_EQ(directory, nullptr) << row.name;
        } else {
            ASSERT_NE(directory, nullptr) << row.name;
            EXPECT_EQ(directory->count(), row.count) << row.name;
            // Checking the number as well as the count shows that the first entry survived: the
            // malformed row also holds one entry, with id 2 and no phone number.
            EXPECT_EQ(directory->numberWithIndex(0), "+15550100") << row.name;
        }
    }
}

TEST(BridgeFacade, SignOutRestartsTheCoreAfterOneSecond) {
    Facade f;
    f.sdk->logout();
    ASSERT_EQ(f.sent("quit").size(), 1u);
    // The old core is taken down at once, within logout, and only the new start waits for the
    // clock.
    EXPECT_EQ(f.host.calls, QStringList({"init", "register", "start", "uninit"}));
    EXPECT_TRUE(f.sdk->restartPending());
    // No core in the gap: the command is lost.
    f.sdk->listenerCore().getContacts();
    EXPECT_EQ(f.host.lost, 1);
    EXPECT_TRUE(f.sent("getContacts").empty());
    // Stops just short of the delay. The next step brings the total to 1.01 seconds, which is past
    // it.
    f.clock.advance(0.99);
    EXPECT_EQ(f.host.calls.size(), 4);
    f.clock.advance(0.02);
    EXPECT_EQ(f.host.calls,
              QStringList({"init", "register", "start", "uninit", "init", "register", "start"}));
    EXPECT_FALSE(f.sdk->restartPending());
    EXPECT_EQ(f.sdk->listenerCore().appID(), 2);
    f.sdk->listenerCore().getContacts();
    const auto contacts = f.sent("getContacts");
    // Exactly one command arrived, so the one issued in the gap was dropped and not held back for
    // the new core. It carries the new application ID.
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0]["appID"].toInteger(), 2);
    EXPECT_TRUE(logged(f.roles, "SDK logout"));
}

// The camera command is tied to the change to signed out, and is sent only if the shell reports
// ready at that moment. Signing in sends nothing, ready or not.
TEST(BridgeFacade, CameraStopsOnSignOutOnlyWhenReady) {
    Facade f;
    f.state.signedIn = true;
    f.state.signedIn = false;  // not ready yet
    EXPECT_TRUE(f.sent("stopCapturerVideo").empty());
    f.shell.ready = true;
    f.state.signedIn = true;
    EXPECT_TRUE(f.sent("stopCapturerVideo").empty());
    f.state.signedIn = false;
    EXPECT_EQ(f.sent("stopCapturerVideo").size(), 1u);
    // Without a shell the answer is NO.
    f.sdk->setShellRole(nullptr);
    f.state.signedIn = false;
    EXPECT_EQ(f.sent("stopCapturerVideo").size(), 1u);
}

// Follows one account through several requests for credentials. A request counts as a refusal only
// if a sign-in was sent since the last one. The steps depend on each other, as the realm and the
// error carry over.
TEST(BridgeFacade, StandaloneSipSignIn) {
    Facade f;
    const char* request =
        R"j({"notification":"credentialNotValid","requiredAuthType":"SIP","realm":"kamailio.test"})j";
    f.deliver(event("authenticationNotification", request));
    // The core wrote "SIP" in capitals. The type is kept in lower case and sent in that form.
    EXPECT_EQ(f.sdk->jsonHandler()->getRequiredAuthTypeString(), "sip");
    // The core's first request is no refusal.
    EXPECT_EQ(f.sdk->jsonHandler()->getAuthError(), 0);
    f.sdk->login("pw");
    const auto sent = f.sent("performAuthentication");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0]["params"].toObject(),
        parsed(
            R"j({"username":"ann@example.com","authType":"sip","encpasswd":"E(pw)","realm":"kamailio.test"})j"));
    // The same request as before, but now after a login, so it means that the password was
    // refused: the error goes from 0 to 2.
    f.deliver(event("authenticationNotification", request));
    EXPECT_EQ(f.sdk->jsonHandler()->getAuthStatus(), 1);
    EXPECT_EQ(f.sdk->jsonHandler()->getAuthError(), 2);
    // A reason code given by the core wins; log-in types ask "sip" as well.
    f.sdk->login("pw");
    f.deliver(event(
        "authenticationNotification",
        R"j({"notification":"credentialNotValid","requiredAuthType":"sip","realm":"r2","errorReasonCode":"ACCOUNT_DISABLED"})j"));
    EXPECT_EQ(f.sdk->jsonHandler()->getAuthError(), 3);
    // That answer used the attempt up: asking again is no second refusal.
    f.deliver(
        event("authenticationNotification",
              R"j({"notification":"credentialNotValid","requiredAuthType":"sip","realm":"r2"})j"));
    // The value is still 3 from the disabled account. Had this request counted as a refusal, it
    // would have become 2.
    EXPECT_EQ(f.sdk->jsonHandler()->getAuthError(), 3);
    f.sdk->determineLoginTypes();
    const auto types = f.sent("determineSupportedLogInTypes");
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]["params"].toObject()["authType"].toString(), "sip");
    f.sdk->login("pw");
    // The realm of the latest request is used, not the kamailio.test of the first sign-in.
    EXPECT_EQ(f.sent("performAuthentication").back()["params"].toObject()["realm"].toString(),
              "r2");
    // Carrier accounts send no realm.
    f.deliver(event("authenticationNotification",
                    R"j({"notification":"credentialNotValid","requiredAuthType":"tcs"})j"));
    f.sdk->login("pw");
    // The realm r2 was stored earlier, so this shows that it is left out for the tcs type and not
    // merely missing.
    EXPECT_FALSE(f.sent("performAuthentication").back()["params"].toObject().contains("realm"));
}

// Roles are nested three deep: the outer fake, the fixture's own, then the facade. Each one that
// goes must put back the one before it, so they have to be taken down in reverse order.
TEST(BridgeFacade, FlagsRoleInstalledAndGivenBack) {
    bridge_test::FakeRoles outer;
    {
        Facade f;
        f.sdk->installFlagsRole();
        // The cast to the role's base type is needed because that base may lie at another address
        // than the facade object itself.
        EXPECT_EQ(&BridgeRoles::flags(), static_cast<FeatureFlagsRole*>(f.sdk.get()));
        EXPECT_TRUE(BridgeRoles::flags().supportsRecentsCollapsing());
        // The facade is destroyed before its fixture, so that the middle step, the return to the
        // fixture's role, can be seen.
        f.sdk.reset();
        EXPECT_EQ(&BridgeRoles::flags(), static_cast<FeatureFlagsRole*>(&f.roles));
    }
    EXPECT_EQ(&BridgeRoles::flags(), static_cast<FeatureFlagsRole*>(&outer));
}
