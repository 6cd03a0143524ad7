// The admission table for every state, over every name of the command table
// and of the core proxy, in three spellings; the state names; and one info
// line per check through the channel.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/channel/TaveshCoreJSONAdmission.h"
#include "api/channel/TaveshCoreJSONState.h"
#include "api/commands/JSONCommandTable.h"
#include "api/json/TaveshCoreJSON.h"
#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

namespace {

using S = TaveshCoreJSONState;

// Written out by hand, so a name added to the proxy is tested only once it is added here too.
// allNames() merges this list into a set, so a name that also stands elsewhere, such as
// getListOfLocalIp in admittedIn(), is tested once.
const char* const kProxyNames[] = {"getNumLines",
                                   "answerCall",
                                   "getPasswordRecoveryURL",
                                   "setVersionToSkip",
                                   "getUpdateVersion",
                                   "getListOfLocalIp",
                                   "getListOfMACAddresses",
                                   "setCurrentBestVideoCaptureSize",
                                   "getOperatingSystemPlatform",
                                   "getOperatingSystemVersion",
                                   "getMinSupportedOS",
                                   "getWhiteLabelProductCompany",
                                   "getWhiteLabelSkinProductName",
                                   "getWhiteLabelSkinName",
                                   "getWhiteLabelProductName"};

// The base that admittedIn() extends for most states. Expectations are looked up by exact
// spelling, so if two sources wrote one command in different letter case, it would enter
// allNames() twice and one of the entries would expect a refusal.
const std::set<std::string> kBasic = {"getAppInfo", "setAppGuiPosition", "setCoreTranslations",
                                      "getCoreTranslations", "quit"};

// Both sets are taken by value, so kBasic and the sets built from it stay unchanged. Names already
// in the base are simply not inserted again.
std::set<std::string> with(std::set<std::string> base, std::set<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
}

// The admitted names of each state, written out from the table.
std::set<std::string> admittedIn(S state) {
    // Shared by both update states; the conditional one differs only by skipUpdate.
    const auto forced = with(kBasic, {"performUpdate", "stopUpdate", "getApplicationSettings",
                                      "setApplicationSettings", "startCoroner", "stopCoroner"});
    const auto userSettings =
        with(kBasic, {"setUserSettings", "getApplicationSettings", "setApplicationSettings",
                      "startCoroner", "stopCoroner"});
    // The 5 basic names plus 23 more make 28; TCS_AUTHENTICATED adds performAuthentication and so
    // expects 29.
    const auto missing = with(kBasic, {"setUserSettings",
                                       "getAudioCaptureDevices",
                                       "getAudioPlaybackDevices",
                                       "getNotificationDevices",
                                       "getVideoCaptureDevices",
                                       "setSpeakerLevel",
                                       "setAudioNotificationPlaybackDeviceLevel",
                                       "setMicLevel",
                                       "getSpeakerLevel",
                                       "getAudioNotificationPlaybackDeviceLevel",
                                       "getMicLevel",
                                       "enableMicSignalPowerNotification",
                                       "openVideoCaptureDriverSettings",
                                       "showVideoComposer",
                                       "startNotificationPlayback",
                                       "getListOfLocalIp",
                                       "getVideoCaptureDeviceFormats",
                                       "setCoreSettings",
                                       "getCoreSettings",
                                       "setApplicationSettings",
                                       "getApplicationSettings",
                                       "startCoroner",
                                       "stopCoroner"});
    switch (state) {
        case S::UNINITIALIZED:
        case S::QUIT_ASAP:
            return kBasic;
        case S::WAITING_FORCED_UPDATE_CONFIRM:
            return forced;
        case S::WAITING_CONDITIONAL_UPDATE_CONFIRM:
            return with(forced, {"skipUpdate"});
        case S::WAITING_USERSETTINGS:
            return userSettings;
        case S::WAITING_TCS_CREDENTIALS:
            return with(userSettings, {"performAuthentication", "determineSupportedLoginTypes",
                                       "performSSOLogIn"});
        // Not built on kBasic: of the basic names only quit remains, so even getAppInfo is refused
        // while the login runs.
        case S::WAITING_FOR_SSO_LOGIN_TO_COMPLETE:
            return {"quit", "processLogInServerInteractionResult", "startCoroner", "stopCoroner"};
        case S::MISSING_MANDATORY_CONFIGURATION:
            return missing;
        case S::TCS_AUTHENTICATED:
            return with(missing, {"performAuthentication"});
        // INITIALIZED and QUITTING both end here. For QUITTING the empty set is the real
        // expectation, with quit refused as well; for INITIALIZED the caller replaces it with a
        // list of refusals.
        default:
            return {};
    }
}

// The set removes duplicates between the three sources, so its size counts distinct spellings.
std::set<std::string> allNames() {
    std::set<std::string> names(kProxyNames, kProxyNames + std::size(kProxyNames));
    for (const CommandRow& row : JSONCommandTable::standardRows())
        names.insert(std::string(row.name));
    // Names of the admission table that are no command of the table or the proxy.
    for (S state : {S::MISSING_MANDATORY_CONFIGURATION, S::WAITING_CONDITIONAL_UPDATE_CONFIRM,
                    S::WAITING_TCS_CREDENTIALS, S::WAITING_FOR_SSO_LOGIN_TO_COMPLETE}) {
        // These four states cover the names of all the others: the basic and user-settings names
        // lie within the missing-configuration set, the forced-update names within the conditional
        // one, and performAuthentication comes with the credentials state. A new state with names
        // of its own has to join the list.
        for (const std::string& name : admittedIn(state)) names.insert(name);
    }
    return names;
}

std::string upper(std::string s) {
    // The cast to unsigned char matters because std::toupper is undefined for a negative char
    // value other than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(ChannelAdmission, EveryStateEveryNameInEveryCase) {
    const std::set<std::string> names = allNames();
    // A lower bound, so that a command table that came back empty or shortened stops the test here
    // instead of letting the loops pass over too few names.
    ASSERT_GE(names.size(), 106u);
    // INITIALIZED is described the other way round from the other states: these three names are
    // refused and every other collected name is expected to pass.
    const std::set<std::string> refusedWhenInitialized = {
        "determineSupportedLoginTypes", "performSSOLogIn", "processLogInServerInteractionResult"};
    // Relies on the states being numbered from 0 without gaps.
    for (int s = 0; s < kTaveshCoreJSONStateCount; ++s) {
        const S state = static_cast<S>(s);
        const std::set<std::string> admitted = admittedIn(state);
        for (const std::string& name : names) {
            bool expected = admitted.count(name) > 0;
            // Replaces the empty set's answer. For makeCall the count is 0, so true is expected;
            // for performSSOLogIn it is 1, so false.
            if (state == S::INITIALIZED) expected = refusedWhenInitialized.count(name) == 0;
            // The expectation is found once, under the listed spelling, and must hold for all
            // three, which is what makes the check independent of letter case.
            for (const std::string& spelling : {name, upper(name), lower(name)}) {
                EXPECT_EQ(isCommandAdmitted(state, spelling), expected)
                    << taveshCoreJSONStateName(state) << " " << spelling;
            }
        }
        // Only whole names count.
        if (state != S::INITIALIZED) {
            // The trailing space must not be trimmed, nor quit matched as a prefix. INITIALIZED is
            // left out because its expectation is a list of refusals that holds neither string.
            EXPECT_FALSE(isCommandAdmitted(state, "quit "));
            EXPECT_FALSE(isCommandAdmitted(state, ""));
        }
    }
    // One past the last state and one before the first: a value outside the range admits nothing,
    // not even quit.
    EXPECT_FALSE(isCommandAdmitted(static_cast<S>(kTaveshCoreJSONStateCount), "quit"));
    EXPECT_FALSE(isCommandAdmitted(static_cast<S>(-1), "quit"));
}

TEST(ChannelAdmission, EdgeCasesOfTheTable) {
    EXPECT_TRUE(isCommandAdmitted(S::UNINITIALIZED, "getAppInfo"));
    EXPECT_FALSE(isCommandAdmitted(S::UNINITIALIZED, "makeCall"));
    EXPECT_TRUE(isCommandAdmitted(S::WAITING_CONDITIONAL_UPDATE_CONFIRM, "skipUpdate"));
    EXPECT_FALSE(isCommandAdmitted(S::WAITING_FORCED_UPDATE_CONFIRM, "skipUpdate"));
    EXPECT_FALSE(isCommandAdmitted(S::INITIALIZED, "performSSOLogIn"));
    // The refusals ignore letter case too; an exact comparison would let this spelling through.
    EXPECT_FALSE(isCommandAdmitted(S::INITIALIZED, "PERFORMSSOLOGIN"));
    EXPECT_FALSE(isCommandAdmitted(S::WAITING_FOR_SSO_LOGIN_TO_COMPLETE, "getAppInfo"));
    EXPECT_FALSE(isCommandAdmitted(S::QUIT_ASAP, "getCoreSettings"));
    EXPECT_FALSE(isCommandAdmitted(S::QUITTING, "quit"));
    // The interface's spelling of row 19 names the same command.
    EXPECT_TRUE(isCommandAdmitted(S::WAITING_TCS_CREDENTIALS, "determineSupportedLogInTypes"));
}

TEST(ChannelAdmission, StateNames) {
    // Listed in the order of the enum's values, since the loop below uses the state's number as
    // index.
    const char* const expected[] = {"UNINITIALIZED",
                                    "WAITING_FORCED_UPDATE_CONFIRM",
                                    "WAITING_CONDITIONAL_UPDATE_CONFIRM",
                                    "WAITING_USERSETTINGS",
                                    "WAITING_TCS_CREDENTIALS",
                                    "WAITING_FOR_SSO_LOGIN_TO_COMPLETE",
                                    "TCS_AUTHENTICATED",
                                    "MISSING_MANDATORY_CONFIGURATION",
                                    "INITIALIZED",
                                    "QUIT_ASAP",
                                    "QUITTING"};
    // Has to be an ASSERT: with fewer names than states the loop would read past the end of the
    // array.
    ASSERT_EQ(std::size(expected), static_cast<size_t>(kTaveshCoreJSONStateCount));
    for (int s = 0; s < kTaveshCoreJSONStateCount; ++s) {
        EXPECT_STREQ(taveshCoreJSONStateName(static_cast<S>(s)), expected[s]);
    }
    // 11 is the first value after QUITTING, which is 10, so this literal must grow when a state is
    // added.
    EXPECT_STREQ(taveshCoreJSONStateName(static_cast<S>(11)), "UNKNOWN");
    EXPECT_STREQ(taveshCoreJSONStateName(static_cast<S>(-1)), "UNKNOWN");
}

TEST(ChannelAdmission, OneInfoLinePerCheckAndStateChangesLogged) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    // Made with no workers and no facade; canProcessCommand and setState are called directly on
    // the test's thread.
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 0, "Tavesh", nullptr);
    EXPECT_TRUE(channel.canProcessCommand(UniStr("getAppInfo")));
    EXPECT_FALSE(channel.canProcessCommand(UniStr("makeCall")));
    // The searched text stops before the command name, so it matches both the admitted and the
    // refused check. Counting comes before setState because the text also contains the state.
    EXPECT_EQ(log.count("TaveshCoreJSON::canProcessCommand state=(UNINITIALIZED) command=(",
                        UniLogger::LEVEL_INFO),
              2);
    channel.setState(S::INITIALIZED);
    EXPECT_EQ(
        log.count("Changing state from UNINITIALIZED to INITIALIZED.", UniLogger::LEVEL_DEBUG), 1);
    EXPECT_EQ(channel.getState(), S::INITIALIZED);
}
