/*
 * Runs the call manager on a real SdkManager and catches what comes out at its edges, so a test
 * can act on calls and then read the results. Commands travel from calls through the facade to the
 * sink, which appends them to texts; sent() and commandNames() parse them from there. Requests to
 * the shell, state and tone roles land in the recording structs, and call-state notifications in
 * changes. The free functions at the end build the input: channel sets go into participants,
 * participants into a room, and line snapshots stand for single calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/ConfMan.h"

// The call manager over a facade whose core is a recording channel, with
// recording roles, its own notification centre and a manual clock.
namespace confman_test {

// Keeps no record: the start, init and uninit calls report success and the listener gets a fixed
// number, so SdkManager can initialize without a core.
struct RecordingHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override { return true; }
};

// Alerts and ends grow together, so ends[i] is the answer callback of alerts[i]. An alert stays
// open until the test calls it with true or false.
struct RecordingShell : state::ConfManShellRole {
    void setCallInWindowOn(bool on) override { inWindow.push_back(on); }
    void showCallAlert(const state::CallAlert& alert, std::function<void(bool)> done) override {
        alerts.push_back(alert);
        ends.push_back(std::move(done));
    }
    std::vector<bool> inWindow;
    std::vector<state::CallAlert> alerts;
    std::vector<std::function<void(bool)>> ends;
};

// resizing and guest are answers the test may change at any point, since they are read on each
// call; presentationStops is the result.
struct RecordingState : state::ConfManStateRole {
    bool autoResizing() const override { return resizing; }
    bool zunGuest() const override { return guest; }
    void stopPresentation() override { ++presentationStops; }
    bool resizing = false, guest = false;
    int presentationStops = 0;
};

struct Tone : state::StateToneRole {
    void bonk() override { ++bonks; }
    int bonks = 0;
};

struct Rig {
    Rig() : defaults("confman", folder.filePath("config")) {
        defaults.setValue("zunUsername", "ann@example.com");
        bridge::SdkManager::Seams seams;
        seams.defaults = &defaults;
        seams.host = &host;
        seams.clock = &clock;
        seams.guestSalt = QString("Qz7-x.K");
        sdk = std::make_unique<bridge::SdkManager>(seams);
        // The sink is in place before initialize(), so the start-up commands land in texts too.
        // They are cleared right after, and a test sees only what was sent later.
        sdk->listenerCore().setSink(
            [this](const QByteArray& text) { texts.push_back(text.toStdString()); });
        sdk->initialize();
        texts.clear();
        // Facade, roles and clock are connected before calls.initialize(), so they are available
        // to it.
        calls.setFacade(sdk.get());
        calls.setShellRole(&shell);
        calls.setStateRole(&state);
        calls.setToneRole(&tone);
        calls.setClock(&clock);
        calls.initialize();
        // Installing an empty set serves to get the current one back. It is kept for the
        // destructor, and a copy with three roles replaced is installed, which leaves the other
        // roles as they were.
        bridge::BridgeRoles::Set roles = bridge::BridgeRoles::install({});
        previous = roles;
        roles.callManager = &calls;
        roles.flags = sdk.get();
        roles.conferences = sdk.get();
        bridge::BridgeRoles::install(roles);
        center.addObserver(this, state::ConfMan::CALL_STATE_CHANGED, nullptr,
                           [this](const fnd::Notification& n) { changes.push_back(n.userInfo); });
    }
    ~Rig() {
        // The bridge roles outlive this object, so the former set is put back before calls and sdk
        // are destroyed; otherwise the next test would find pointers to dead objects.
        center.removeObserver(this);
        bridge::BridgeRoles::install(previous);
    }
    // The commands sent, each text read by python3's json module.
    std::vector<QJsonObject> sent() const {
        // One line is expected for each text. The checks are not fatal: a line starting with ERROR
        // fails the test but still adds an empty object, so the later commands keep their
        // positions.
        const std::vector<std::string> read = python_json::canonical(texts);
        EXPECT_EQ(read.size(), texts.size()) << "python3 did not read the texts";
        std::vector<QJsonObject> out;
        for (const std::string& line : read) {
            EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
            out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        }
        return out;
    }
    QStringList commandNames() const {
        QStringList names;
        // Parses the whole of texts again on each call. A command without a name gives an empty
        // entry rather than being skipped.
        for (const QJsonObject& command : sent()) names << command.value("command").toString();
        return names;
    }

    // Declaration order matters: defaults is built from a path in folder, and sdk holds pointers
    // to defaults, host and clock, so it is declared after them and destroyed first.
    QTemporaryDir folder;
    fnd::UserDefaults defaults;
    fnd::ManualRunLoopClock clock;
    RecordingHost host;
    std::unique_ptr<bridge::SdkManager> sdk;
    std::vector<std::string> texts;
    fnd::NotificationCenter center;
    state::ConfMan calls{center};
    RecordingShell shell;
    RecordingState state;
    Tone tone;
    bridge::BridgeRoles::Set previous;
    std::vector<QVariantMap> changes;
};

// Channel sets as the core names them.
inline QJsonObject videoChannels(bool presenting = false, const char* h224 = "") {
    return {{"Audio", "RX,TX"},
            {"Video", "RX,TX"},
            {"H239", presenting ? "RX" : "INACTIVE"},
            {"H224", h224}};
}
inline QJsonObject voiceChannels() {
    // Has no H224 key, unlike videoChannels(), where the key is present even with the default
    // argument.
    return {{"Audio", "RX,TX"}, {"Video", "DISABLED"}, {"H239", "DISABLED"}};
}
inline QJsonObject dataChannels() {
    return {{"Audio", "DISABLED"}, {"Video", "DISABLED"}, {"H239", "TX"}};
}

inline QJsonObject participant(const char* id, bool self, const char* status = "CONNECTED",
                               QJsonObject channels = videoChannels()) {
    return {{"id", id},
            {"displayName", QString("Name %1").arg(id)},
            {"dialstring", QString("sip:%1@vc.example").arg(id)},
            {"status", status},
            {"isSelf", self},
            {"mediaChannels", channels}};
}

inline bridge::ConferenceEntry::Ref room(const char* id, std::vector<QJsonObject> participants,
                                         QJsonObject extra = {}) {
    QJsonArray list;
    for (const QJsonObject& p : participants) list.append(p);
    // The extra keys go in first and the fixed ones overwrite them, so extra can add keys but
    // cannot replace the id, the participants or isActive.
    QJsonObject dictionary = extra;
    dictionary.insert("id", id);
    dictionary.insert("isActive", true);
    dictionary.insert("participants", list);
    return bridge::ConferenceEntry::withDictionary(dictionary);
}

inline bridge::LineModel::Snapshot line(int status, int subType = 0) {
    bridge::LineModel::Snapshot snapshot;
    snapshot.lineStatus = status;
    snapshot.lineStatusSubType = subType;
    snapshot.dialString = "sip:bob@vc.example";
    return snapshot;
}

inline bridge::LineModel::Snapshot connectedVideoLine(bool h224Tx = false) {
    auto snapshot = line(bridge::LineModel::CONNECTED);
    // These flags describe the same media as the RX,TX strings of videoChannels() below; change
    // them together.
    snapshot.hasAudioRx = snapshot.hasAudioTx = true;
    snapshot.hasVideoRx = snapshot.hasVideoTx = true;
    snapshot.hasDataTx = h224Tx;
    snapshot.mediaChannels = std::make_shared<const bridge::CoreMediaChannels>(videoChannels());
    return snapshot;
}

}  // namespace confman_test
