#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoopClock.h"
#include "support/FakeRoles.h"
#include "support/Replay.h"
#include "ui/bridge/sync/CoreRequestHandler.h"

using namespace bridge;
using bridge_test::event;
using bridge_test::response;

namespace {

struct SyncFixture {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    fnd::ManualRunLoopClock clock;
    CoreRequestHandler requests{replay.listener, replay.handler, &clock};

    int count(const QString& name) const { return static_cast<int>(replay.names().count(name)); }
    bool logged(const QString& text) const {
        return std::any_of(roles.logs.begin(), roles.logs.end(),
                           [&](const QString& line) { return line.endsWith(text); });
    }
};

}  // namespace

TEST(BridgeSync, OncePerChangeAndResyncInProgress) {
    SyncFixture f;
    f.replay.handler->forceContactsResync();  // main thread: observed at once
    EXPECT_EQ(f.replay.takeSent(), QStringList({"syncContacts"}));
    EXPECT_EQ(f.replay.handler->getContactsStatus(), 1);
    f.replay.handler->postAboutHandler("NotificationContacts");
    EXPECT_TRUE(f.replay.takeSent().isEmpty());
    EXPECT_TRUE(f.logged("resync in progress"));
    // Signed out: ignored, the status left as it was.
    f.roles.signedIn = false;
    f.replay.handler->forceContactsResync();
    EXPECT_TRUE(f.replay.takeSent().isEmpty());
    EXPECT_EQ(f.replay.handler->getContactsStatus(), 0);
    // Only notifications about the cache count.
    f.roles.signedIn = true;
    f.replay.handler->post("NotificationContacts");
    EXPECT_TRUE(f.replay.takeSent().isEmpty());
    f.replay.handler->forceContactsResync();
    EXPECT_EQ(f.replay.takeSent(), QStringList({"syncContacts"}));
}

TEST(BridgeSync, FourFailuresGiveThreeRetriesAndOneAlert) {
    SyncFixture f;
    f.replay.handler->forceContactsResync();
    ASSERT_EQ(f.replay.takeSent(), QStringList({"syncContacts"}));
    for (int failure = 1; failure <= 4; ++failure) {
        SCOPED_TRACE(failure);
        f.replay.deliver(response("syncContacts", R"({"returnValue":false})"));
        if (failure == 4) break;
        EXPECT_EQ(f.requests.contactsResyncRetry(), failure);
        EXPECT_EQ(f.replay.handler->getContactsStatus(), 1);
        f.clock.advance(0.99);
        EXPECT_TRUE(f.replay.takeSent().isEmpty());
        f.clock.advance(0.01);
        EXPECT_EQ(f.replay.takeSent(), QStringList({"syncContacts"}));
    }
    f.replay.drain();  // the alert is queued after the handler returns
    EXPECT_EQ(f.count("RequestErrorInfoAlert"), 1);
    const auto error =
        f.replay.payloadOf("RequestErrorInfoAlert").value<std::shared_ptr<const ErrorInfo>>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorInfoType, 3);
    EXPECT_EQ(error->ErrorData, "");
    f.clock.advance(10);
    EXPECT_TRUE(f.replay.takeSent().isEmpty());
    EXPECT_EQ(f.replay.handler->getContactsStatus(), 3);
    EXPECT_TRUE(f.logged("failed to resync 3 times, post error message instead\n"));

    // A new change report starts again with the counter at 0.
    f.replay.handler->forceContactsResync();
    EXPECT_EQ(f.requests.contactsResyncRetry(), 0);
    EXPECT_EQ(f.replay.takeSent(), QStringList({"syncContacts"}));
}

TEST(BridgeSync, HistorySyncThenLoad) {
    SyncFixture f;
    f.replay.handler->forceHistoryResync();
    EXPECT_EQ(f.replay.takeSent(), QStringList({"syncHistory"}));
    f.replay.deliver(response("syncHistory", R"({"returnValue":true})"));
    EXPECT_EQ(f.replay.takeSent(), QStringList({"getHistory"}));
    f.replay.deliver(response("getHistory", R"({"history":[]})"));
    EXPECT_TRUE(f.replay.takeSent().isEmpty());
    EXPECT_TRUE(f.logged("data ready, loaded 0 history entries"));
    // The history machine's alert after four failures is of type 2.
    f.replay.handler->forceHistoryResync();
    f.replay.takeSent();
    for (int failure = 0; failure < 4; ++failure) {
        f.replay.deliver(response("syncHistory", R"({"returnValue":false})"));
        f.clock.advance(CoreRequestHandler::RETRY_DELAY);
    }
    f.replay.drain();
    EXPECT_EQ(f.replay.takeSent().size(), 3);
    const auto error =
        f.replay.payloadOf("RequestErrorInfoAlert").value<std::shared_ptr<const ErrorInfo>>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorInfoType, 2);
}

TEST(BridgeSync, CoreSettingsTwice) {
    SyncFixture f;
    f.replay.watchModels = true;
    for (int time = 0; time < 2; ++time) {
        f.replay.deliver(response(
            "getCoreSettings", R"({"coreSettings":{"inCallLayoutConfiguration":"BottomRight"}})"));
        f.replay.drain();
    }
    EXPECT_EQ(f.count("RequestRefreshViewCoreSettings"), 2);
    EXPECT_EQ(f.count("NotificationEndPoint"), 1);  // re-announced the first time only
    EXPECT_TRUE(f.requests.gotCoreSettings());
    // The reset's announcement has no object and asks no refresh.
    f.replay.clear();
    f.replay.handler->post("NotificationSetCoreSettings");
    f.replay.drain();
    EXPECT_EQ(f.count("RequestRefreshViewCoreSettings"), 0);
}

TEST(BridgeSync, UserSettingsAnswer) {
    SyncFixture f;
    f.replay.deliver(event("applicationNotification", R"({"notification":"requestUserSettings"})"));
    ASSERT_EQ(f.replay.takeSent(), QStringList({"setUserSettings"}));
    const QJsonObject params =
        f.replay.sentTexts.back().value("params").toObject().value("userSettings").toObject();
    EXPECT_EQ(params.value("enableInstantMsg"), QJsonValue(true));
    EXPECT_EQ(params.value("useInstantMsgEncryption"), QJsonValue(true));
    EXPECT_EQ(params.value("enablePresence"), QJsonValue(true));
    EXPECT_FALSE(params.value("language").toString().isEmpty());

    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("de.lproj"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("pt_BR.lproj"));
    const fnd::Bundle bundle(folder.path());
    EXPECT_EQ(CoreRequestHandler::userSettingsLanguage(bundle, {"fr-FR", "de-DE", "de"}), "de");
    EXPECT_EQ(CoreRequestHandler::userSettingsLanguage(bundle, {"pt-BR"}), "pt_BR");
    EXPECT_EQ(CoreRequestHandler::userSettingsLanguage(bundle, {"fr"}), "en");
}
