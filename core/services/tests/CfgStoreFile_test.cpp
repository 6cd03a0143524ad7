// The configuration store's file: construction (the "AEC_" clean-up), the
// keys of its section as load reads them and save writes them, protected
// secrets, the one-key accessors, and Python's configparser as the
// independent reader of every saved file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "services/config/CfgDebugText.h"
#include "services/config/CfgFileKeys.h"
#include "services/secret/ProtectedValues.h"
#include "support/StoreFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

const char* const kSecrets[] = {"s3cret-plain", "proxy-pass",  "tunnel-pass",
                                "access-plain", "login-bytes", "new-sip-pass"};
// The same in base64 (without padding, which depends on the neighbours).
const char* const kSecretsBase64[] = {"czNjcmV0LXBsYWlu", "cHJveHktcGFzcw",  "dHVubmVsLXBhc3M",
                                      "YWNjZXNzLXBsYWlu", "bG9naW4tYnl0ZXM", "bmV3LXNpcC1wYXNz"};

unsigned modeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0xffff;
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The section's keys read with CfgFileKeys alone, before any local address
// is chosen.
CfgParams loadKeys(const std::string& path, const CfgFileContext& context,
                   CfgStoreKeys* store = nullptr) {
    UniConfigSections file(false, UniStr(path.c_str()), nullptr, true, 1);
    ProtectedValues secrets(UniStr((path + ".key").c_str()), nullptr);
    CfgFileKeys keys(secrets, nullptr);
    CfgParams values;
    CfgStoreKeys ignored;
    keys.load(file, UniStr("QUENBIT"), context, values, store != nullptr ? *store : ignored);
    return values;
}

std::string peer(const std::string& args) {
    int status = -1;
    const std::string out = loopback_test::runCommand(
        "/usr/bin/python3 " UNI_TEST_SOURCE_DIR "/ini_peer.py " + args + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

TEST(CfgStoreFile, ConstructionDropsEchoCancellerSectionsOnce) {
    StoreFixture fixture("legacy.ini");
    LogCapture log("TaveshCfg", UniLogger::LEVEL_INFO);
    fixture.open();
    EXPECT_EQ(fixture.key("erle", "AEC_durav"), "<none>");
    EXPECT_EQ(fixture.key("theme", "General"), "dark");
    EXPECT_EQ(fixture.key("y", "Other"), "2");
    EXPECT_EQ(fixture.key("foreignKey"), "keep me");
    EXPECT_TRUE(log.has("Config file is \"" + fixture.path() + "\""));
    EXPECT_TRUE(log.has("Config section is \"QUENBIT\""));
    EXPECT_TRUE(log.has("Local IP addresses list: \"192.0.2.10\""));

    // Nothing left to drop: the file is not written again.
    const ino_t written = inodeOf(fixture.path());
    fixture.close();
    fixture.open();
    EXPECT_EQ(inodeOf(fixture.path()), written);
}

TEST(CfgStoreFile, LoadRulesOfTheSection) {
    StoreFixture fixture("legacy.ini");
    const CfgParams legacy = loadKeys(fixture.path(), {});
    EXPECT_STREQ(legacy.aecAlgorithm.c_str(), "durav") << "only a forced choice survives";
    EXPECT_EQ(legacy.denoiseValue, 0) << "a stored level above 0 loads as 0";
    EXPECT_TRUE(legacy.AutoSelectLocalInterface);
    EXPECT_STREQ(legacy.IPlocal.c_str(), "AUTO") << "kept until the address is chosen";
    EXPECT_STREQ(legacy.debug.c_str(),
                 "{\"VRFO\":{\"RX\":true,\"TX\":false},\"FEC\":{\"old\":false}}");
    EXPECT_EQ(conferenceCamControls.load(), CONFERENCE_CAM_CALL_BUTTONS);
    EXPECT_TRUE(legacy.topmost);
    EXPECT_TRUE(legacy.fullscreenOnCall);
    EXPECT_TRUE(legacy.disableScreensaver) << "a missing key gives on";
    EXPECT_STREQ(legacy.ringNotifications.c_str(), "[]");
    EXPECT_EQ(legacy.cameraCaptureNsPerFrame, 33333333);
    EXPECT_STREQ(legacy.SIP_displayName.c_str(), "alice@example.com") << "the alias just read";
    EXPECT_TRUE(legacy.SIP_forceRouting) << "set without carrier provisioning";
    EXPECT_FALSE(legacy.SIP_enablePresence);
    EXPECT_STREQ(legacy.RTPportLow.c_str(), "5000");
    EXPECT_STREQ(legacy.videoComposerBackgroundTopLeftColor.toRGBAHex().c_str(), "11223344");
    // H.264 receive only; OPUS's 7 is no direction code and changes nothing.
    EXPECT_EQ(legacy.capClassesRxPreference & Capability::TYPE_H264, Capability::TYPE_H264);
    EXPECT_EQ(legacy.capClassesTxPreference & Capability::TYPE_H264, 0);
    EXPECT_EQ(legacy.capClassesRxPreference & Capability::TYPE_OPUS, 0);
    // Formats take bits 0 and 1 of any number: QHD's 6 is send only.
    EXPECT_EQ(legacy.videoFormatsRxPreference & (CFG_VF_CIF4 | CFG_VF_QHD), CFG_VF_CIF4);
    EXPECT_EQ(legacy.videoFormatsTxPreference & (CFG_VF_CIF4 | CFG_VF_QHD),
              CFG_VF_CIF4 | CFG_VF_QHD);

    StoreFixture forcedFile("forced.ini");
    const CfgParams forced = loadKeys(forcedFile.path(), {});
    EXPECT_STREQ(forced.aecAlgorithm.c_str(), "webrtc-forced");
    EXPECT_EQ(forced.denoiseValue, 0);
    EXPECT_TRUE(forced.AutoSelectLocalInterface);
    EXPECT_STREQ(forced.IPlocal.c_str(), "0.0.0.0") << "the flag resets the address";
    EXPECT_STREQ(forced.debug.c_str(), CfgDebugText::DEFAULT_OBJECT) << "version 5 is unknown";
    EXPECT_STREQ(forced.videoComposerBackgroundTopLeftColor.toRGBAHex().c_str(), "0e3247ff")
        << "an empty colour keeps its value";
    EXPECT_EQ(conferenceCamControls.load(), 3);
    EXPECT_STREQ(forced.SIP_authPassword.c_str(), "plain-secret");
    EXPECT_TRUE(forced.disableAutoUpdate);
    EXPECT_FALSE(forced.UseSIP) << "read without carrier provisioning";

    CfgFileContext carrier;
    carrier.carrierProvisioning = true;
    CfgParams underCarrier = loadKeys(forcedFile.path(), carrier);
    EXPECT_TRUE(underCarrier.SIP_authPassword.isEmpty()) << "not read under carrier provisioning";
    EXPECT_FALSE(underCarrier.disableAutoUpdate);
    EXPECT_TRUE(underCarrier.SIP_forceRouting) << "read under carrier provisioning";

    StoreFixture manualFile("manual.ini");
    const CfgParams manual = loadKeys(manualFile.path(), {});
    EXPECT_FALSE(manual.AutoSelectLocalInterface);
    EXPECT_STREQ(manual.IPlocal.c_str(), "198.51.100.7");
    EXPECT_EQ(manual.denoiseValue, -1);
    EXPECT_STREQ(manual.debug.c_str(),
                 "{\"VRFO\":{\"RX\":false,\"TX\":true},\"FEC\":{\"old\":true}}");
}

TEST(CfgStoreFile, DebugTextVersions) {
    struct Case {
        const char* stored;
        const char* object;
    } cases[] = {
        {"", CfgDebugText::DEFAULT_OBJECT},
        {"{\"a\":1}", CfgDebugText::DEFAULT_OBJECT},  // no version
        {"3", CfgDebugText::DEFAULT_OBJECT},          // no object
        {"3{\"a\":true}", "{\"a\":true}"},
        {"2{\"FEC\":{\"new\":true},\"X\":{\"new\":true}}",
         "{\"FEC\":{\"old\":false},\"X\":{\"old\":false}}"},
        {"2{\"a\":true,\"FEC\":{}}", "{\"a\":true,\"FEC\":{}}"},  // nothing to migrate
        {"5{\"a\":1}", CfgDebugText::DEFAULT_OBJECT},
        {"x3{\"a\":1}", CfgDebugText::DEFAULT_OBJECT},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CfgDebugText::fromStored(UniStr(c.stored)).c_str(), c.object) << c.stored;
    }
    EXPECT_STREQ(CfgDebugText::toStored(UniStr("{}")).c_str(), "3{}");
}

TEST(CfgStoreFile, SaveRulesKeepForeignKeysAndSections) {
    StoreFixture fixture("legacy.ini");
    TaveshCfg& store = fixture.open();
    ASSERT_TRUE(store.load());
    CfgParams values = store.getCfgParams();
    values.fullscreenOnCall = false;
    values.noWebcamSlide = "";
    values.enableCfgCodecs = false;
    values.capClassesTxPreference &= ~Capability::TYPE_G722;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);

    EXPECT_EQ(fixture.key("fullscreenOnCall"), "<none>") << "removed when off";
    EXPECT_EQ(fixture.key("noWebcamSlide"), "<none>") << "removed when empty";
    EXPECT_EQ(fixture.key("foreignKey"), "keep me");
    EXPECT_EQ(fixture.key("theme", "General"), "dark");
    EXPECT_EQ(fixture.key("y", "Other"), "2");
    EXPECT_EQ(fixture.key("disable_CC3000e_ptz"), "1");
    EXPECT_EQ(fixture.key("disable_ConferenceCam"), "<none>");
    EXPECT_EQ(fixture.key("curIPlocal"), "auto");
    EXPECT_EQ(fixture.key("curAutoSelectLocalInterface"), "1");
    EXPECT_EQ(fixture.key("coronerPCMMaxSizeMB"), "<none>") << "never written";
    EXPECT_EQ(fixture.key("debug").substr(0, 2), "2{") << "written only in debug mode";
    EXPECT_EQ(fixture.key("curRateUL"), "<none>") << "only with high-end video";
    EXPECT_EQ(fixture.key("curH239VideoPercentage"), "<none>");
    EXPECT_EQ(fixture.key("curSIP_forceRouting"), "<none>") << "only under carrier provisioning";
    EXPECT_EQ(fixture.key("videoComposerBackgroundTopLeftColor"), "11223344");
    // Codec keys are written with the codec switch off, all fifteen and the
    // three presentation codecs; formats above 720p only with high-end video.
    EXPECT_EQ(fixture.key("curPreferenceCodec_G722"), "1");
    EXPECT_EQ(fixture.key("curPreferenceCodec_VP8"), "3");
    EXPECT_EQ(fixture.key("curPreferenceCodec_H239_H264"), "3");
    EXPECT_EQ(fixture.key("curPreferenceVideoFormat_720P"), "0");
    EXPECT_EQ(fixture.key("curPreferenceVideoFormat_1080P"), "<none>");
    EXPECT_EQ(fixture.key("curPreferenceCodec_H264_IPP"), "<none>");

    // With the codec switch off no codec key is read.
    {
        UniConfigSections file(false, UniStr(fixture.path().c_str()), nullptr, true, 1);
        file.setIntCC("QUENBIT", "curPreferenceCodec_G722", 3);
        ASSERT_TRUE(file.save());
    }
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.getCfgParams().capClassesTxPreference & Capability::TYPE_G722, 0);

    values = store.getCfgParams();
    values.debugMode = true;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.key("debug").substr(0, 2), "3{");
    EXPECT_EQ(fixture.key("curPreferenceCodec_H264_VDA"), "1");
}

TEST(CfgStoreFile, ConfigparserReadsEverySavedFile) {
    StoreFixture fixture("legacy.ini");
    TaveshCfg& store = fixture.open();
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.save());
    // What the peer reads equals what we read, key by key.
    UniConfigSections ours(false, UniStr(fixture.path().c_str()), nullptr, true, 1);
    const std::string dump = peer("dump " + fixture.path());
    int keys = 0;
    for (int s = 0; s < ours.getSectionCount(); ++s) {
        const UniStr section = ours.getSectionName(s);
        for (int k = 0; k < ours.getSectionKeyCount(section); ++k) {
            UniStr key, value;
            ours.getEntryAt(section, k, key, value);
            std::string json = "\"" + std::string(key.c_str()) + "\": \"";
            for (char c : std::string(value.c_str()))
                json += c == '"' ? std::string("\\\"") : std::string(1, c);
            json += "\"";
            EXPECT_NE(dump.find(json), std::string::npos) << json;
            ++keys;
        }
    }
    EXPECT_GT(keys, 60);

    // A section the peer adds survives our next save.
    peer("add " + fixture.path() + " PeerSection addedKey added-value");
    CfgParams values = store.getCfgParams();
    values.topmost = false;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.key("addedKey", "PeerSection"), "added-value");
    EXPECT_EQ(fixture.key("topmost"), "0");
    EXPECT_NE(peer("dump " + fixture.path()).find("\"addedKey\": \"added-value\""),
              std::string::npos);
}

TEST(CfgStoreFile, SecretsStayProtectedAtRest) {
    StoreFixture fixture("legacy.ini");
    LogCapture log("TaveshCfg", UniLogger::LEVEL_DEBUG);
    TaveshCfg& store = fixture.open();
    ASSERT_TRUE(store.load());
    EXPECT_STREQ(store.getCfgParams().SIP_authPassword.c_str(), "s3cret-plain");
    EXPECT_STREQ(store.getCfgParams().http_pwd.c_str(), "proxy-pass");
    EXPECT_STREQ(store.getCfgParams().transit_pwd.c_str(), "tunnel-pass");
    EXPECT_STREQ(store.getAccessPassword().c_str(), "access-plain");
    EXPECT_EQ(store.getLoginData().view(), "login-bytes");

    CfgParams values = store.getCfgParams();
    values.SIP_authPassword = "new-sip-pass";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    ASSERT_TRUE(store.setLoginData(UniStr("login-bytes")));
    ASSERT_TRUE(store.save());

    const std::string text = fixture.text();
    for (const char* secret : kSecrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
    }
    for (const char* secret : kSecretsBase64) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
    }
    for (const char* key :
         {"curSIP_authPassword", "http_pwd", "transit_pwd", "cfg_access_password", "loginData"}) {
        EXPECT_EQ(fixture.key(key).rfind(ProtectedValues::MARKER, 0), 0u) << key;
    }
    EXPECT_EQ(modeOf(fixture.keyPath()), 0600u);
    EXPECT_EQ(modeOf(fixture.folder()), 0700u);
    EXPECT_EQ(modeOf(fixture.path()), 0600u);

    // Another store on the same files reads them back.
    fixture.close();
    TaveshCfg& again = fixture.open();
    ASSERT_TRUE(again.load());
    EXPECT_STREQ(again.getCfgParams().SIP_authPassword.c_str(), "new-sip-pass");
    EXPECT_STREQ(again.getCfgParams().transit_pwd.c_str(), "tunnel-pass");
    EXPECT_STREQ(again.getAccessPassword().c_str(), "access-plain");
    EXPECT_EQ(again.getLoginData().view(), "login-bytes");

    // Without the key file they read as empty, with a warning naming the key.
    fixture.close();
    ASSERT_EQ(unlink(fixture.keyPath().c_str()), 0);
    LogCapture warnings("TaveshCfg", UniLogger::LEVEL_WARN);
    TaveshCfg& keyless = fixture.open();
    ASSERT_TRUE(keyless.load());
    EXPECT_TRUE(keyless.getCfgParams().http_pwd.isEmpty());
    EXPECT_TRUE(keyless.getCfgParams().SIP_authPassword.isEmpty());
    EXPECT_EQ(warnings.count("\"http_pwd\""), 1);
    EXPECT_EQ(warnings.count("\"curSIP_authPassword\""), 1);
    EXPECT_EQ(warnings.text().find("new-sip-pass"), std::string::npos);
}

TEST(CfgStoreFile, CarrierPasswordIsWrittenEmpty) {
    DeploymentSettings carrier;
    carrier.carrierProvisioning = true;
    StoreFixture fixture("forced.ini", carrier);
    TaveshCfg& store = fixture.open();
    store.resetCurrentToDefaults();
    ASSERT_TRUE(store.load());
    EXPECT_TRUE(store.getCfgParams().SIP_authPassword.isEmpty());
    CfgParams values = store.getCfgParams();
    values.SIP_authPassword = "provisioned";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_EQ(fixture.key("curSIP_authPassword"), "");
    EXPECT_EQ(fixture.key("curSIP_forceRouting"), "1");
    EXPECT_EQ(fixture.text().find("provisioned"), std::string::npos);
}

TEST(CfgStoreFile, OneKeyAccessors) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = fixture.open();
    EXPECT_TRUE(store.getLoginUser().isEmpty());
    ASSERT_TRUE(store.setLoginUser(UniStr("alice")));
    EXPECT_STREQ(store.getLoginUser().c_str(), "alice");
    EXPECT_EQ(fixture.key("loginUser"), "alice");
    ASSERT_TRUE(store.setLoginUser(UniStr()));
    EXPECT_EQ(fixture.key("loginUser"), "<none>") << "an empty value removes the key";

    ASSERT_TRUE(store.setLastUserTCS(UniStr("tcs1.example;tcs2.example")));
    EXPECT_EQ(fixture.key("lastUserTCS"), "tcs1.example;tcs2.example");
    {
        UniConfigSections file(false, UniStr(fixture.path().c_str()), nullptr, true, 1);
        file.setStringCCC("QUENBIT", "lastUserTCS", "changed.example");
        ASSERT_TRUE(file.save());
    }
    EXPECT_STREQ(store.getLastUserTCS().c_str(), "tcs1.example;tcs2.example") << "cached";
    EXPECT_TRUE(store.hasCameraDeviceKey() == false);

    ASSERT_TRUE(store.setLoginData(UniStr("\x01\xff\x80 bytes")));
    EXPECT_EQ(store.getLoginData().view(), "\x01\xff\x80 bytes");
    ASSERT_TRUE(store.setLoginData(UniStr()));
    EXPECT_EQ(fixture.key("loginData"), "<none>");
}

TEST(CfgStoreFile, WithoutTheFileNothingIsWritten) {
    StoreFixture fixture(nullptr);
    TaveshCfg& store = fixture.open();
    const CfgParams before = store.getCfgParams();
    EXPECT_FALSE(store.load());
    EXPECT_TRUE(store.getCfgParams() == before);
    EXPECT_FALSE(store.save());
    EXPECT_FALSE(store.setLoginUser(UniStr("alice")));
    EXPECT_TRUE(store.getLoginUser().isEmpty());
    EXPECT_FALSE(store.hasCameraDeviceKey());
    EXPECT_EQ(access(fixture.path().c_str(), F_OK), -1) << "the store never creates the file";
}

}  // namespace
