// What a registration report asks of the conferences and the chat service:
// only the SIP endpoint's, only in carrier-server configuration; the chat
// login's configuration and that no log line carries its secrets.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/core/CoreChatLogin.h"
#include "app/core/CoreRegistrationReaction.h"
#include "base/logging/UniLogger.h"
#include "conference/ConferenceManager.h"
#include "conference/tests/support/ConferenceTestSupport.h"
#include "net/tunnel/HttpTunnel.h"
#include "services/host/CoreIdentity.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"
#include "support/RecordingXmppManager.h"
#include "testsupport/LogCapture.h"

namespace {

std::string actions(const RegistrationReaction& r) {
    std::string text;
    if (r.terminateConferences) text += "end ";
    if (r.initializeConferences) text += "init ";
    if (r.chatLogin) text += "login ";
    if (r.chatLogout) text += "logout ";
    return text;
}

TEST(RegistrationReaction, OnlyTheCarrierSipRegistrationActs) {
    struct Row {
        const char* name;
        int state, subState, type;
        bool carrier, chat;
        const char* expected;
    };
    const Row rows[] = {
        {"unregistered", 1, 0, 1, true, true, "end logout "},
        {"registered", 3, 0, 1, true, true, "init login "},
        {"registered in tunnel mode", 3, 6, 1, true, true, "init login "},
        {"registered by the administrator", 3, 1, 1, true, true, ""},
        {"registered, seized", 3, 2, 1, true, true, ""},
        {"registered, refreshed", 3, 5, 1, true, true, ""},
        {"registered without chat service", 3, 0, 1, true, false, "init "},
        {"unregistering", 4, 0, 1, true, true, "logout "},
        {"final failure", 5, 0, 1, true, true, "logout "},
        {"uninit", 6, 0, 1, true, true, "logout "},
        {"registering", 2, 0, 1, true, true, ""},
        {"none", 0, 0, 1, true, true, ""},
        {"standalone", 3, 0, 1, false, true, ""},
        {"standalone unregistered", 1, 0, 1, false, true, ""},
        {"the other endpoint kind", 3, 0, 16, true, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(actions(RegistrationReaction::decide(row.state, row.subState, row.type,
                                                       row.carrier, row.chat)),
                  row.expected);
    }
}

TEST(CoreChatLogin, TheJidHasTheDomainOnlyWhenThereIsOne) {
    EXPECT_EQ(std::string(CoreChatLogin::makeJid(UniStr("1234"), UniStr()).c_str()), "1234");
    EXPECT_EQ(std::string(CoreChatLogin::makeJid(UniStr("1234"), UniStr("example.org")).c_str()),
              "1234@example.org");
}

TEST(CoreChatLogin, TheConfigurationComesFromTheProvisioning) {
    CfgParams values;
    values.extension = UniStr("1234");
    values.SIP_alias = UniStr("alice@carrier.example");
    values.xmppServerAddress = UniStr("xmpp.carrier.example");
    values.ppsServerAddress = UniStr("pps.carrier.example");
    values.SIP_useTLS = true;
    values.needTunnel = true;
    values.http_pwd = UniStr("proxy-secret");
    UserSettingsParams settings;
    settings.enableInstantMsg = false;
    settings.serverInstantMsg = true;
    HttpTunnel proxy;
    proxy.setProxy(true, "proxy.example", 3128, "puser", "proxy-secret");

    struct Row {
        const char* hashed;
        const char* token;
        const char* expected;
    };
    for (const Row& row : {Row{"hashed-secret", "token-secret", "hashed-secret"},
                           Row{"", "token-secret", "token-secret"}}) {
        values.hashedPassword = UniStr(row.hashed);
        const XmppManagerCfg cfg = CoreChatLogin::makeConfig(
            {values, settings, proxy, UniStr(row.token), UniStr("Tavesh")});
        EXPECT_EQ(std::string(cfg.password.c_str()), row.expected);
        EXPECT_EQ(std::string(cfg.jid.c_str()), "1234@carrier.example");
        EXPECT_EQ(std::string(cfg.srvAddr.c_str()), "xmpp.carrier.example");
        EXPECT_EQ(std::string(cfg.ppsAddr.c_str()), "pps.carrier.example");
        EXPECT_TRUE(cfg.TLS);
        EXPECT_TRUE(cfg.Tun);
        EXPECT_TRUE(cfg.HttpEn);
        EXPECT_EQ(std::string(cfg.httpAddr.c_str()), "proxy.example");
        EXPECT_EQ(cfg.httpPort, 3128);
        EXPECT_EQ(std::string(cfg.proxyUser.c_str()), "puser");
        EXPECT_EQ(std::string(cfg.proxyPassword.c_str()), "proxy-secret");
        EXPECT_TRUE(cfg.istant);
        EXPECT_EQ(std::string(cfg.softwareName.c_str()), "Tavesh");
        EXPECT_EQ(std::string(cfg.softwareVersion.c_str()), "9.15.375");
        EXPECT_EQ(std::string(cfg.softwareOS.c_str()), CoreIdentity::PLATFORM_KIND_NAME);
    }
}

// The reaction performed: the conference manager started with the
// configuration's version and ended; the chat login with the core as the
// reports' target, its log line free of every secret.
TEST(RegistrationReaction, ApplyDrivesTheConferencesAndTheChat) {
    ConferenceManager conferences;
    UniRef<conference_test::RecordingManagerListener> listener =
        UniRef<conference_test::RecordingManagerListener>::adopt(
            new conference_test::RecordingManagerListener());
    conferences.setListener(listener.get());
    RecordingXmppManager xmpp;
    LogCapture log({"TaveshCore"}, UniLogger::LEVEL_DEBUG);
    CoreChatLogin chat(log.logger());
    chat.setManager(&xmpp);

    CfgParams values;
    values.extension = UniStr("1234");
    values.hashedPassword = UniStr("hashed-secret");
    values.http_pwd = UniStr("proxy-secret");
    values.pdsAPIversion_conferencing = 2;
    UserSettingsParams settings;
    HttpTunnel proxy;
    proxy.setProxy(true, "proxy.example", 3128, "proxy-user", "proxy-secret");
    const ChatLoginInputs inputs{values, settings, proxy, UniStr("token-secret"), UniStr("T")};

    RegistrationReaction::decide(3, 1, 1, true, true).apply(&conferences, chat, inputs);
    EXPECT_EQ(conferences.getState(), ConferenceManager::STATE_UNKNOWN);
    EXPECT_TRUE(xmpp.logins.empty());

    RegistrationReaction::decide(3, 6, 1, true, true).apply(&conferences, chat, inputs);
    EXPECT_EQ(conferences.getState(), ConferenceManager::STATE_INITIALIZED);
    EXPECT_EQ(conferences.getServerApiVersion(), 2);
    ASSERT_EQ(xmpp.logins.size(), 1u);
    EXPECT_EQ(xmpp.targets[0], &chat);
    EXPECT_EQ(std::string(xmpp.logins[0].jid.c_str()), "1234");
    EXPECT_EQ(log.count("Logging in to the chat service: XmppManagerCfg: jid: 1234,"), 1);
    for (const char* secret : {"hashed-secret", "proxy-secret", "token-secret", "proxy-user"})
        EXPECT_EQ(log.count(secret), 0) << secret;

    RegistrationReaction::decide(1, 0, 1, true, true).apply(&conferences, chat, inputs);
    EXPECT_EQ(conferences.getState(), ConferenceManager::STATE_UNKNOWN);
    EXPECT_EQ(xmpp.logouts, 1);
    // A manager that does not exist is skipped.
    RegistrationReaction::decide(3, 0, 1, true, false).apply(nullptr, chat, inputs);
    EXPECT_EQ(xmpp.logins.size(), 1u);
    // Reports of the chat service are not taken: the payload stays.
    EXPECT_EQ(chat.postXmppReport(XmppReportTarget::XMPP_MESSAGES, nullptr), -1);
}

}  // namespace
