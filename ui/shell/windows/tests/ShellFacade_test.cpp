// The facade role over the real facade: its flags as the windows read them,
// its URLs, and the update answers as the command texts the core receives
// (the core host records them; the installer sees only the path handed over).

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "support/WindowsFixture.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/shell/windows/SdkManagerShellFacade.h"

namespace {

// Plays the core for the facade under test. The sink in the test records a text only while running
// is true, and start() is the only place that sets it, so the expected command list also shows
// that the core was started.
struct RecordingHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override {
        running = false;
        return true;
    }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override {
        running = true;
        return true;
    }
    bool installUpdate(const QString& path) override {
        installs << path;
        return true;
    }
    bool running = false;
    QStringList texts, installs;
};

TEST(ShellFacade, FlagsUrlsAndUpdateAnswersReachTheFacade) {
    windows_test::WindowsObjects objects;
    // Declared before sdk and therefore destroyed after it, so the seam pointer and the sink's
    // reference to host stay valid while sdk is torn down.
    RecordingHost host;
    bridge::SdkManager::Seams seams;
    seams.defaults = objects.defaults.get();
    seams.host = &host;
    seams.clock = &objects.clock;
    seams.guestSalt = QString("salt");
    bridge::SdkManager sdk(seams);
    sdk.listenerCore().setSink([&](const QByteArray& text) {
        if (host.running) host.texts << QString::fromUtf8(text);
    });
    sdk.initialize();
    shell::SdkManagerShellFacade facade(sdk);
    EXPECT_EQ(facade.observable(), &sdk);

    EXPECT_FALSE(facade.supportsContextualAutoResize()) << "never set";
    sdk.supportsSSO = true;
    sdk.onpremMode = true;
    sdk.serverRequired = true;
    sdk.supportsVoicePlusCallingMeetingsOnly = true;
    EXPECT_TRUE(facade.supportsSSO());
    EXPECT_TRUE(facade.onpremMode());
    EXPECT_TRUE(facade.serverRequired());
    EXPECT_TRUE(facade.supportsVoicePlusCallingMeetingsOnly());
    EXPECT_TRUE(facade.makeURL("https://example.com/notes", "notes"));
    EXPECT_FALSE(facade.makeURL("", "notes"));

    // Drops what initialize() may have sent, so the exact comparison below covers the four update
    // answers alone.
    host.texts.clear();
    facade.startUpdate();
    facade.remindUpdateLater();
    facade.skipUpdate("2.0");
    facade.stopUpdate();
    QStringList commands;
    for (const QString& text : host.texts) {
        // Each text is reduced to its command and compact params. A missing params object also
        // reads as "{}", and skipUpdate("2.0") becomes skipUpdate {"version":"2.0"}.
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        commands << object.value("command").toString() + " " +
                        QString::fromUtf8(QJsonDocument(object.value("params").toObject())
                                              .toJson(QJsonDocument::Compact));
    }
    // Reminding and skipping share one command name; the version parameter alone tells them apart.
    EXPECT_EQ(commands, (QStringList{"performUpdate {}", "skipUpdate {}",
                                     "skipUpdate {\"version\":\"2.0\"}", "stopUpdate {}"}));
    EXPECT_FALSE(facade.installUpdateWithFile("")) << "an empty path is not handed over";
    EXPECT_TRUE(facade.installUpdateWithFile("/var/cache/korvanta/updates/k.deb"));
    // A single entry shows that the empty path was turned down before the host, which records
    // every path it gets.
    EXPECT_EQ(host.installs, QStringList{"/var/cache/korvanta/updates/k.deb"});
}

}  // namespace
