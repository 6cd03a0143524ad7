// The dispatchers and the sync machines behind the real core in this
// process, standalone with the file devices, in the run's scratch home: the
// contacts machine syncs and loads the core's store, a saved contact comes
// back with its id and lands in the caches through the contact event, a
// refused save is reported as such.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "support/FakeRoles.h"
#include "support/Replay.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/sync/CoreRequestHandler.h"

using namespace bridge;

namespace {

bool waitFor(const std::function<bool()>& done) {
    return bridge_test::runEventsUntil(done, 20.0);
}

}  // namespace

TEST(BridgeDispatchLive, ContactsThroughTheRealCore) {
    bridge_test::FakeRoles roles;
    FileMediaDevices devices;
    const std::string media = bridge_test::scratchRoot() + "/media";
    QDir().mkpath(QString::fromStdString(media));
    std::string why;
    ASSERT_TRUE(devices.open(media + "/", &why)) << why;
    const QString ini = TaveshSDK::configurationFile();
    QDir().mkpath(QFileInfo(ini).path());
    QDir().mkpath(TaveshSDK::baseFolder());
    ASSERT_TRUE(TaveshSDK::initSDK());
    // Written after the hosting's start-up, which renames the section the
    // core still reads ([QUENBIT]) to [KORVANTA].
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\n"
                              "enableAEC=0\nautostart=0\nmicDevice=") +
                   FileMediaDevices::kMicrophone +
                   "\nspeakerDevice=" + FileMediaDevices::kLoudspeaker +
                   "\ncameraDevice=" + FileMediaDevices::kCamera + "\nringNotifications=[]\n");
    }
    auto facade = TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(facade);

    TaveshCoreListener listener;
    auto handler = std::make_shared<CoreListenerHandler>();
    listener.setDelegate(handler);
    CoreRequestHandler requests(listener, handler);
    std::vector<fnd::Notification> seen;
    fnd::NotificationObservations watch;
    watch.observe(QString(), nullptr, [&](const fnd::Notification& n) { seen.push_back(n); });
    const auto posted = [&](const QString& name) {
        return std::find_if(seen.begin(), seen.end(), [&](const fnd::Notification& n) {
                   return n.name == name;
               }) != seen.end();
    };
    const auto payloadOf = [&](const QString& name) {
        for (const auto& n : seen) {
            if (n.name == name) return n.userInfo.value(PAYLOAD_KEY);
        }
        return QVariant();
    };

    listener.setAppID(facade->registerListener(&listener));
    ASSERT_TRUE(facade->start());
    // The request handler answers the core's request for user settings.
    ASSERT_TRUE(waitFor([&] { return posted("RequestSetUserSettings"); }));

    // Once the core is up (as after a sign-in), the contacts machine: sync,
    // then load (status 4).
    TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
    ASSERT_TRUE(waitFor([&] { return channel->getState() == TaveshCoreJSONState::INITIALIZED; }))
        << TaveshCoreJSON::getStateName(channel->getState());
    handler->forceContactsResync();
    ASSERT_TRUE(waitFor([&] { return handler->getContactsStatus() == 4; }))
        << "status " << handler->getContactsStatus();

    listener.saveContact(
        QJsonObject{
            {"id", "bob1"}, {"name", "Bob"}, {"surname", "Baker"}, {"sip_id", "bob@127.0.0.1"}},
        QString());
    ASSERT_TRUE(waitFor([&] { return posted("RequestSaveContact"); }));
    const QString id = payloadOf("RequestSaveContact").toString();
    EXPECT_EQ(id, "bob1");

    // The core's contact event puts it in the caches.
    ASSERT_TRUE(waitFor([&] { return handler->getContactByID(id) != nullptr; }));
    const auto bob = handler->getContactByID(id);
    EXPECT_EQ(bob->displayableName(), "Bob Baker");
    EXPECT_EQ(handler->getContactByIDOrNumber(QString(), "sip:bob@127.0.0.1"), bob);

    // A second contact under the same key, not as an edit of the first: the
    // store refuses it.
    listener.saveContact(QJsonObject{{"id", "bob1"}, {"name", "Other"}, {"sip_id", "o@127.0.0.1"}},
                         QString());
    EXPECT_TRUE(waitFor([&] { return posted("RequestSaveContactFailed"); }));

    listener.quit();
    EXPECT_TRUE(waitFor([&] { return channel->isCoreUninitialized(); }));
    facade->stop();
    facade.reset();
    TaveshSDK::uninitSDK();
    devices.close();
}
