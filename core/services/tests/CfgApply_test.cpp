// Applying new values: what setCfgParams re-initialises, which core events it
// posts and in what order, what a refusal leaves untouched, and the user
// settings and device names around it. The host records every request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "services/config/CfgApplyPlan.h"
#include "support/StoreFixture.h"
#include "testsupport/LogCapture.h"

namespace {

using Calls = std::vector<std::string>;

// A store on the manual fixture with SIP configured and used, and the
// host's record cleared.
TaveshCfg& openConfigured(StoreFixture& fixture) {
    TaveshCfg& store = fixture.open();
    CfgParams values = store.getCfgParams();
    values.SIP_alias = "alice@example.com";
    values.micDevice = "";
    EXPECT_EQ(store.setCfgParams(values, true, true, false), 0);
    fixture.host().clear();
    return store;
}

TEST(CfgApply, EventSequences) {
    struct Case {
        const char* label;
        void (*change)(CfgParams&);
        bool refuse;
        int result;
        Calls events;
    } cases[] = {
        {"microphone named again: audio only",
         [](CfgParams& p) { p.micDevice = "USB Mic"; },
         false,
         0,
         {}},
        {"RTP port with SIP in use",
         [](CfgParams& p) { p.RTPportLow = "5000"; },
         false,
         0,
         {"uninit_endpoint_sip", "init_endpoint_sip"}},
        {"RTP port refused", [](CfgParams& p) { p.RTPportLow = "5000"; }, true, 1, {}},
        {"rate refused", [](CfgParams& p) { p.RateUL = 512000; }, true, 1, {}},
        {"rate applied", [](CfgParams& p) { p.RateUL = 512000; }, false, 0, {}},
        {"SIP off", [](CfgParams& p) { p.enableSIP = false; }, false, 0, {"uninit_endpoint_sip"}},
        {"registrar changed",
         [](CfgParams& p) { p.SIP_registrar = "reg.example"; },
         false,
         0,
         {"init_endpoint_sip"}},
        {"tunnel on",
         [](CfgParams& p) { p.transit_enabled = true; },
         false,
         0,
         {"uninit_endpoint_sip", "init_realtunnelclient", "init_realtunnelclient"}},
        {"app switch only", [](CfgParams& p) { p.topmost = true; }, true, 0, {}},
    };
    for (const Case& c : cases) {
        StoreFixture fixture("manual.ini");
        TaveshCfg& store = openConfigured(fixture);
        const CfgParams before = store.getCfgParams();
        const std::string fileBefore = fixture.text();
        CfgParams values = before;
        c.change(values);
        EXPECT_EQ(store.setCfgParams(values, false, false, c.refuse), c.result) << c.label;
        EXPECT_EQ(fixture.host().events(), c.events) << c.label;
        if (c.result == 1) {
            EXPECT_TRUE(store.getCfgParams() == before) << c.label << ": nothing stored";
            EXPECT_EQ(fixture.text(), fileBefore) << c.label << ": nothing saved";
            EXPECT_TRUE(fixture.host().calls().empty()) << c.label;
        }
    }
}

TEST(CfgApply, SameMicrophoneReinitialisesAudioAlone) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = openConfigured(fixture);
    CfgParams values = store.getCfgParams();
    values.micDevice = "USB Mic";
    values.speakerDevice = "Speakers";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    fixture.host().clear();

    // The same values again: the names still count as changed, and the file
    // is written (replaced, so it is a new file).
    values = store.getCfgParams();
    EXPECT_EQ(store.getCfgParams().getChangeMask(values), CFG_CHANGED_AUDIO);
    struct stat before {};
    ASSERT_EQ(stat(fixture.path().c_str(), &before), 0);
    ASSERT_EQ(store.setCfgParams(values, false, false, false), 0);
    struct stat after {};
    ASSERT_EQ(stat(fixture.path().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(fixture.host().calls(), (Calls{"setLoginItem off", "initAudioCapture",
                                             "initAudioPlayback", "initNotifications"}));
    EXPECT_STREQ(store.getMicDevice().c_str(), "USB Mic");
    EXPECT_STREQ(store.getSpeakerDevice().c_str(), "Speakers");
    EXPECT_STREQ(store.getAecAlgorithm().c_str(), "") << "the in-use echo canceller follows";

    // Skipped audio: the names in use stay as they were.
    fixture.host().clear();
    values.micDevice = "Other Mic";
    ASSERT_EQ(store.setCfgParams(values, true, false, false), 0);
    EXPECT_EQ(fixture.host().calls(), (Calls{"setLoginItem off"}));
    EXPECT_STREQ(store.getMicDevice().c_str(), "USB Mic");
    EXPECT_STREQ(store.getCfgMicDevice().c_str(), "Other Mic");
}

TEST(CfgApply, RefusalWithoutSipStoresAndSaves) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = openConfigured(fixture);
    CfgParams values = store.getCfgParams();
    values.enableSIP = false;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    fixture.host().clear();

    values = store.getCfgParams();
    values.RTPportLow = "6000";
    EXPECT_EQ(store.setCfgParams(values, false, false, true), 0);
    EXPECT_STREQ(store.getCfgParams().RTPportLow.c_str(), "6000");
    EXPECT_EQ(fixture.key("curRTPportLow"), "6000");
    EXPECT_TRUE(fixture.host().events().empty());
}

TEST(CfgApply, RatesSetTheEndpointsCallRates) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = openConfigured(fixture);
    CfgParams values = store.getCfgParams();
    values.RateUL = 256000;
    values.RateDL = 512000;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.host().calls(),
              (Calls{"setLoginItem off", "setEndpointCallRates 512000/256000"}));
}

TEST(CfgApply, SipOffAndOnAgain) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = openConfigured(fixture);
    CfgParams values = store.getCfgParams();
    values.enableSIP = false;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_FALSE(store.getCfgParams().UseSIP);
    EXPECT_FALSE(store.getCfgParams().enableCfgSIP);
    EXPECT_EQ(fixture.host().events(), (Calls{"uninit_endpoint_sip"}));

    fixture.host().clear();
    values = store.getCfgParams();
    values.enableSIP = true;
    values.enableCfgSIP = true;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_TRUE(store.getCfgParams().UseSIP);
    EXPECT_EQ(fixture.host().events(), (Calls{"init_endpoint_sip"}));
}

TEST(CfgApply, TunnelOnAndOff) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = openConfigured(fixture);
    CfgParams values = store.getCfgParams();
    values.transit_enabled = true;
    values.transit_serverAddress = "gw.example";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.host().events(),
              (Calls{"uninit_endpoint_sip", "init_realtunnelclient", "init_realtunnelclient"}));
    fixture.host().clear();
    values.transit_enabled = false;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.host().events(),
              (Calls{"uninit_realtunnelclient", "init_endpoint_sip", "uninit_realtunnelclient"}));
}

TEST(CfgApply, CameraReopenedOrItsFormatChosenAgain) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = openConfigured(fixture);

    // A new camera: the video subsystem opens it and every line takes its
    // format; a camera that fails to open leaves none in use.
    CfgParams values = store.getCfgParams();
    values.cameraDevice = "Front";
    ASSERT_EQ(store.setCfgParams(values, true, false, false), 0);
    EXPECT_EQ(fixture.host().calls(),
              (Calls{"setLoginItem off", "reinitVideoSubsystem cam=Front",
                     "applyCaptureFormatToLine 0 camera", "applyCaptureFormatToLine 1 camera"}));
    EXPECT_STREQ(store.getCameraDevice().c_str(), "Front");
    fixture.host().clear();
    fixture.host().videoOpens = false;
    values.cameraDevice = "Broken";
    ASSERT_EQ(store.setCfgParams(values, true, false, false), 0);
    EXPECT_TRUE(store.getCameraDevice().isEmpty());

    // Video skipped, the largest send size changed, no capture format of its
    // own: the camera's format is chosen again for the new size.
    fixture.host().clear();
    values.videoFormatsTxPreference = CFG_VF_BASIC;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.host().calls(),
              (Calls{"setLoginItem off", "selectVideoCaptureFormat 352x288@33333333"}));
}

TEST(CfgApply, AutostartFollowsUnlessDeferred) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = openConfigured(fixture);
    LogCapture log("TaveshCfg", UniLogger::LEVEL_INFO);
    CfgParams values = store.getCfgParams();
    values.autostart = true;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.host().calls(), (Calls{"setLoginItem on"}));
    EXPECT_TRUE(log.has("Application autostart set to enabled"));

    fixture.host().clear();
    store.setDeferAutostart(true);
    values.autostart = false;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_TRUE(fixture.host().calls().empty());
    EXPECT_FALSE(store.getCfgParams().autostart);
}

TEST(CfgApply, PlanOfChanges) {
    CfgParams current;
    current.SIP_alias = "a@b";
    CfgParams next = current;
    next.RTPportHigh = "6000";
    next.normalize();
    CfgApplyPlan plan = CfgApplyPlan::of(current, next);
    EXPECT_EQ(plan.mask, CFG_CHANGED_NET);
    EXPECT_TRUE(plan.portsChanged);
    EXPECT_TRUE(plan.sipRestart);
    EXPECT_TRUE(plan.refusedWhen(true));
    EXPECT_FALSE(plan.refusedWhen(false));

    next = current;
    next.cameraCaptureWidth = 640;  // incomplete, cleared by normalisation
    next.videoFormatsTxEnabled = CFG_VF_BASIC;
    next.normalize();
    plan = CfgApplyPlan::of(current, next);
    EXPECT_TRUE(plan.reselectCameraFormat);
    EXPECT_FALSE(plan.sipRestart);
}

TEST(CfgApply, UserSettingsAndStackCheck) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = fixture.open();
    LogCapture log("TaveshCfg", UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(store.hasUserSettings());
    UserSettingsParams settings;
    settings.enablePresence = true;
    EXPECT_TRUE(store.setUserSettings(settings));
    EXPECT_TRUE(store.hasUserSettings());
    EXPECT_TRUE(store.getUserSettings().enablePresence);
    EXPECT_TRUE(log.has("Setting new user setting: UserSettings@"));

    // The default alias "username" counts as configured.
    EXPECT_EQ(store.checkStackConfiguration(), 0);
    EXPECT_TRUE(log.has("SIP is correctly configured"));
    CfgParams values = store.getCfgParams();
    values.SIP_alias = "";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(store.checkStackConfiguration(), TaveshCfg::RESULT_NO_STACK);
    EXPECT_EQ(log.count("SIP is not correctly configured.", UniLogger::LEVEL_ERROR), 1);
    EXPECT_TRUE(log.has("No stacks initialized."));
}

}  // namespace
