/*
 * Builds an SdkManager over in-process fakes and lets a test push core messages in and read the
 * resulting commands back. Facade::deliver passes a message to the manager's listener on a
 * separate thread and then drains the main queue. Text sent by the listener goes through the sink
 * into RecordingHost, which keeps it only between start and uninitSDK. Facade::sent parses that
 * record and picks out one command. The manager holds pointers to the fakes, so it has to be
 * destroyed before them.
 */
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <memory>
#include <optional>
#include <thread>

#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FakeRoles.h"
#include "support/Replay.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/facade/SdkManager.h"

// The facade over a recording host, recording roles and a manual clock, with
// the user defaults in the run's scratch home.
namespace bridge_test {

using bridge::CoreDeliveryTarget;
using bridge::SdkCoreHost;
using bridge::SdkManager;
using bridge::SdkShellRole;
using bridge::SdkStateRole;

// A core host that records its calls and keeps what the builder sends while
// a core runs; a text sent with no core is counted as lost.
struct RecordingHost : SdkCoreHost {
    // Does not set running: texts sent between initSDK and start still count as lost.
    bool initSDK() override {
        calls << "init";
        return true;
    }
    bool uninitSDK() override {
        calls << "uninit";
        running = false;
        return true;
    }
    int registerListener(CoreDeliveryTarget*) override {
        calls << "register";
        // Ids start at 1, and a repeated registration gets a new one.
        return ++appIDs;
    }
    bool start() override {
        calls << "start";
        running = true;
        return true;
    }
    // The cipher of a running core; none without one.
    QString encryptString(const QString& text) override {
        return running ? "E(" + text + ")" : QString();
    }
    QString decryptString(const QString& text) override {
        return running ? "D(" + text + ")" : QString();
    }
    bool installUpdate(const QString& path) override {
        // The attempt is recorded even with no core running; just the return value tells the two
        // cases apart.
        calls << "install " + path;
        return running;
    }
    void deliver(const QByteArray& text) {
        if (running) {
            texts.push_back(text);
        } else {
            ++lost;
        }
    }
    QStringList calls;
    bool running = false;
    int appIDs = 0, lost = 0;
    std::vector<QByteArray> texts;
};

struct FakeState : fnd::ObservableObject, SdkStateRole {
    // The role is its own observed object, so a change of signedIn is announced by the same object
    // that answers zunAuthenticated().
    fnd::ObservableObject* observedState() override { return this; }
    bool zunGuest() const override { return guest; }
    QString zunGuestServer() const override { return "guest.example"; }
    QString createUUID() const override { return "0A1B2C3D-0000-4000-8000-00000000000F"; }
    void setZunAuthStatus(int status) override { statuses.push_back(status); }
    bool zunAuthenticated() const override { return signedIn.get(); }
    bool activeApp() const override { return active; }
    QString selectedOutDevice() const override { return "Desk speaker"; }
    // Observed by the facade under the state's key.
    fnd::Observable<bool> signedIn{this, "zunAuthenticated", false};
    bool guest = false, active = false;
    std::vector<int> statuses;
};

struct FakeShell : SdkShellRole {
    bool adReady() const override { return ready; }
    QVariantMap configuredWebProxy() const override { return proxy; }
    void showAlertSheet(const QString& message, const QString& informative) override {
        // One entry per alert: "Failed" with "Try again" is stored as "Failed / Try again".
        alerts << message + " / " + informative;
    }
    void muteVideo(bool muted) override { videoMutes.push_back(muted); }
    bool ready = false;
    QStringList alerts;
    std::vector<bool> videoMutes;
    // Filled in but switched off, so a test turns the proxy on by changing "enabled" alone.
    QVariantMap proxy{{"enabled", false},
                      {"host", "proxy.example"},
                      {"port", "3128"},
                      {"username", "pu"},
                      {"password", "SEALED-PROXY-SECRET"}};
};

struct FakeCalls : bridge::SdkCallsRole {
    bool hasVideo() const override { return video; }
    bool video = false;
};

inline constexpr const char* SALT = "Qz7-x.K";

struct Facade {
    // A salt of std::nullopt is handed on as it is, which lets a test run the manager with no
    // guest salt.
    explicit Facade(std::optional<QString> salt = QString(SALT))
        : folder(QString::fromStdString(bridge_test::scratchRoot()) + "/facade-defaults"),
          defaults("facade", folder) {
        // The account is stored before the manager exists, so reads during its construction or
        // initialize() find it.
        defaults.setValue("zunUsername", "ann@example.com");
        defaults.setValue("zunServer", "vc.example");
        SdkManager::Seams seams;
        // The seams take addresses of this object's members, and the sink below captures this, so
        // a Facade must stay where it was built.
        seams.defaults = &defaults;
        seams.host = &host;
        seams.clock = &clock;
        seams.guestSalt = salt;
        sdk = std::make_unique<SdkManager>(seams);
        sdk->setStateRole(&state);
        sdk->setShellRole(&shell);
        sdk->setCallsRole(&calls);
        // Sink and cipher are in place before initialize(), so what it sends is already recorded
        // or counted as lost.
        sdk->listenerCore().setSink([this](const QByteArray& text) { host.deliver(text); });
        // The cipher marks text instead of reversing itself: "hi" encrypts to "E(hi)", and
        // decrypting that gives "D(E(hi))", which shows the passes a text went through.
        sdk->listenerCore().setCipher([](const QString& t) { return "E(" + t + ")"; },
                                      [](const QString& t) { return "D(" + t + ")"; });
        sdk->initialize();
        bridge_test::Replay::drain();
    }
    ~Facade() {
        // The manager goes first, while the fakes and the folder it works with still exist.
        sdk.reset();
        QDir(folder).removeRecursively();
    }
    // Delivered on a thread of its own, as the core's pump delivers.
    void deliver(const bridge_test::Message& message) {
        std::thread pump([&] {
            if (message.isEvent) {
                sdk->listenerCore().onEvent(message.name, message.json);
            } else {
                sdk->listenerCore().onResponse(message.name, message.json);
            }
        });
        // The join keeps the captured reference to message valid and makes the thread's writes
        // visible before the queue is drained.
        pump.join();
        bridge_test::Replay::drain();
    }
    // The commands sent with that name, each as python3's json module read it.
    std::vector<QJsonObject> sent(const QString& command) const {
        // The whole record is converted in one batch and filtered afterwards, so an unreadable
        // text fails the test even when another command was asked for.
        std::vector<std::string> texts;
        for (const QByteArray& text : host.texts) texts.push_back(text.toStdString());
        const std::vector<std::string> read = python_json::canonical(texts);
        EXPECT_EQ(read.size(), texts.size()) << "python3 did not read the texts";
        std::vector<QJsonObject> out;
        for (const std::string& line : read) {
            // Searching backwards from position 0 can match just at the start: 0 means the line
            // begins with ERROR, while an ERROR further in gives npos and passes.
            EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
            const QJsonObject object =
                QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (object.value("command").toString() == command) out.push_back(object);
        }
        return out;
    }
    // Order matters here: folder is initialised before defaults, which is built from it, and sdk
    // comes last because it points to the members above.
    QString folder;
    fnd::UserDefaults defaults;
    fnd::ManualRunLoopClock clock;
    RecordingHost host;
    FakeState state;
    FakeShell shell;
    FakeCalls calls;
    bridge_test::FakeRoles roles;
    std::unique_ptr<SdkManager> sdk;
};

inline QJsonObject parsed(const char* text) {
    // Text that is not a JSON object gives an empty object, with no failure reported.
    return QJsonDocument::fromJson(text).object();
}

inline bool logged(const FakeRoles& roles, const QString& part) {
    // Reads the list without the lock that FakeRoles::log takes, so call it once the threads that
    // log have finished.
    for (const QString& line : roles.logs) {
        if (line.contains(part)) return true;
    }
    return false;
}

}  // namespace bridge_test
