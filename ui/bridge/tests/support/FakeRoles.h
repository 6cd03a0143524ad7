/*
 * One object plays five of the roles the bridge calls: it answers queries from fields the test
 * sets and turns commands into strings or counts. Construction installs it for the whole process
 * and destruction puts back the set it displaced. Instances therefore have to nest, the last one
 * made being the first destroyed. A test usually sets fields, runs bridge code and then compares
 * commands, logs or bonks.
 */
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/ContactEntry.h"

// QString in test messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Recording fakes of the roles above the bridge, installed for one test.
namespace bridge_test {

class FakeRoles : public bridge::FeatureFlagsRole,
                  public bridge::DirectoryRole,
                  public bridge::ConferenceCommandsRole,
                  public bridge::CallManagerRole,
                  public bridge::StateLogRole {
public:
    // The same object fills the five places of the set; install() hands back the set that was
    // active before.
    FakeRoles() { previous_ = bridge::BridgeRoles::install({this, this, this, this, this}); }
    ~FakeRoles() override { bridge::BridgeRoles::install(previous_); }

    bool supportsPresentToView() const override { return presentTo.load(); }
    bool supportsDataCalling() const override { return dataCalling.load(); }
    bool supportsRecentsCollapsing() const override { return collapsing.load(); }
    QString infoUserContactID() const override { return userID; }
    QString infoDisplayName() const override { return displayName; }

    // The directory: the handler's lookup when set, else the fixed list.
    bridge::ContactEntry::Ref findContactByIDOrNumber(const QString& id,
                                                      const QString& number) override {
        // A lookup that is set replaces the list entirely: its null result is final and the list
        // is not tried.
        if (lookup) return lookup(id, number);
        for (const auto& entry : directory) {
            // An empty id or number is skipped, so it cannot match an entry that lacks one. List
            // order decides: an earlier entry matching by number wins over a later one matching by
            // id.
            if ((!id.isEmpty() && entry->matchesID(id)) ||
                (!number.isEmpty() && entry->matchesNumber(number))) {
                return entry;
            }
        }
        return nullptr;
    }
    bridge::ContactEntry::Ref findContactByNumber(const QString& number) override {
        // Searches the list even when lookup is set, and leaves an empty number to
        // matchesNumber().
        for (const auto& entry : directory) {
            if (entry->matchesNumber(number)) return entry;
        }
        return nullptr;
    }

    void muteAll(const QString& id, bool muted) override {
        // The flag is written as a number: muting "c-1" records "muteAll c-1 1", unmuting it
        // "muteAll c-1 0".
        commands << QString("muteAll %1 %2").arg(id).arg(muted);
    }
    void muteParticipant(const QString& participant, const QString& conference,
                         bool muted) override {
        commands << QString("muteParticipant %1 %2 %3").arg(participant, conference).arg(muted);
    }
    void conferenceRemoveParticipant(const QString& conference, const QString& participant,
                                     const QString& name, bool skip) override {
        // The conference comes first here but second in muteParticipant, and the texts follow the
        // parameters: "remove c-1 p-1 Ann 0" against "muteParticipant p-1 c-1 1".
        commands << QString("remove %1 %2 %3 %4").arg(conference, participant, name).arg(skip);
    }
    void endCall() override { commands << "endCall"; }
    QString currentConferenceID() const override { return currentConference; }

    void log(const char* method, const QString& message) override {
        // Log lines may arrive from a delivery thread and the main thread together, and a
        // QStringList cannot take concurrent appends. The commands list has no such lock.
        std::lock_guard<std::mutex> guard(mutex_);
        logs << QString(method) + " " + message;
    }
    void bonk() override { ++bonks; }
    bool zunAuthenticated() const override { return signedIn.load(); }

    // Starts signed in, whereas FakeState::signedIn starts false; a test that uses both sets each
    // one separately.
    std::atomic<bool> signedIn{true};
    // Atomic, so a test can switch these while another thread reads them; set the plain fields
    // below before delivering messages.
    std::atomic<bool> presentTo{false}, dataCalling{false}, collapsing{false};
    QString userID = "me-1";
    QString displayName = "Mia";
    std::vector<bridge::ContactEntry::Ref> directory;
    std::function<bridge::ContactEntry::Ref(const QString&, const QString&)> lookup;
    QString currentConference;
    QStringList commands;
    QStringList logs;
    int bonks = 0;

private:
    std::mutex mutex_;
    bridge::BridgeRoles::Set previous_;
};

}  // namespace bridge_test
