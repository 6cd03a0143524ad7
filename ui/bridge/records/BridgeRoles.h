#pragma once

#include <QtCore/QString>
#include <memory>

// What the records and the dispatchers ask of the layers above the bridge,
// one narrow role each: the facade's feature flags and account identity, the
// directory lookups, the facade's conference and call commands, the call
// manager's participation question, the state singleton's log line with
// the refusal tone, and the internet connection's reachability. The facade, the call manager and
// the state singleton implement them and install themselves; until then (and in tests) the defaults
// answer: flags off, no identity, nothing found, commands dropped, log lines to the interface log.
//
// Threads: the flags, the identity and the reachability are read on the
// delivery thread as well as on the main thread, so implementations answer
// from atomics; the
// directory lookups may be called from either thread (they take the
// monitor); the commands, participation and the refusal tone are main thread
// only. Install the roles before the core starts delivering.
namespace bridge {

class ContactEntry;

class FeatureFlagsRole {
public:
    virtual ~FeatureFlagsRole() = default;
    virtual bool supportsPresentToView() const { return false; }
    virtual bool supportsDataCalling() const { return false; }
    virtual bool supportsRecentsCollapsing() const { return false; }
    // The signed-in user's contact identifier and display name.
    virtual QString infoUserContactID() const { return QString(); }
    virtual QString infoDisplayName() const { return QString(); }
    // What a contact's displayed texts and dialing answers depend on.
    virtual bool supportsPresencesOnlyOnFavorites() const { return false; }
    virtual bool supportsChat() const { return false; }
    virtual bool supportsMeetingChat() const { return false; }
    virtual bool supportsModerator() const { return false; }
    virtual bool supportsLecturer() const { return false; }
    virtual bool supportsOutboundPSTN() const { return false; }
    // The last call placed was a presentation-only call.
    virtual bool lastDialedAsPresentation() const { return false; }
    virtual QString infoSipProxy() const { return QString(); }
    virtual QString infoClusterVoiceNumber() const { return QString(); }
    virtual QString infoVoiceNumbersURL() const { return QString(); }
    // Whether the text makes a URL (a malformed one is logged under the label).
    virtual bool goodURL(const QString& /*text*/, const QString& /*label*/) const { return false; }
};

// Whether the internet connection is reachable: the default route's
// reachability object reports a status other than 0. The program answers
// from the system's routing (ui/app); the default answers yes.
class NetworkReachabilityRole {
public:
    virtual ~NetworkReachabilityRole() = default;
    virtual bool isNetworkReachable() const { return true; }
};

class DirectoryRole {
public:
    virtual ~DirectoryRole() = default;
    virtual std::shared_ptr<ContactEntry> findContactByIDOrNumber(const QString& /*id*/,
                                                                  const QString& /*number*/) {
        return nullptr;
    }
    virtual std::shared_ptr<ContactEntry> findContactByNumber(const QString& /*number*/) {
        return nullptr;
    }
};

class ConferenceCommandsRole {
public:
    virtual ~ConferenceCommandsRole() = default;
    virtual void muteAll(const QString& /*conferenceID*/, bool /*muted*/) {}
    virtual void muteParticipant(const QString& /*participantID*/, const QString& /*conferenceID*/,
                                 bool /*muted*/) {}
    virtual void conferenceRemoveParticipant(const QString& /*conferenceID*/,
                                             const QString& /*participantID*/,
                                             const QString& /*displayName*/,
                                             bool /*skipResponse*/) {}
    virtual void endCall() {}
};

class CallManagerRole {
public:
    virtual ~CallManagerRole() = default;
    virtual bool participating(const ContactEntry& /*contact*/) const { return false; }
    // The identifier of the current conference; empty without one.
    virtual QString currentConferenceID() const { return QString(); }
    // Calls being dialled and ringing in; whether a line is connected; a
    // meeting is being joined.
    virtual int numDialingCalls() const { return 0; }
    virtual int numIncomingCalls() const { return 0; }
    virtual bool lineConnected() const { return false; }
    virtual bool isJoiningMeeting() const { return false; }
};

class StateLogRole {
public:
    virtual ~StateLogRole() = default;
    // `log:withArgs:`: the calling method's name, then the message.
    virtual void log(const char* method, const QString& message);
    virtual void bonk() {}
    // The state singleton's `zunAuthenticated`: the user is signed in.
    virtual bool zunAuthenticated() const { return false; }
    // The state singleton holds its chat list (none: nobody is available for
    // chat).
    virtual bool hasChatList() const { return false; }
};

// The installed roles; each null slot answers with its default.
class BridgeRoles {
public:
    static FeatureFlagsRole& flags();
    static DirectoryRole& directory();
    static ConferenceCommandsRole& conferences();
    static CallManagerRole& callManager();
    static StateLogRole& stateLog();
    static NetworkReachabilityRole& reachability();

    struct Set {
        FeatureFlagsRole* flags = nullptr;
        DirectoryRole* directory = nullptr;
        ConferenceCommandsRole* conferences = nullptr;
        CallManagerRole* callManager = nullptr;
        StateLogRole* stateLog = nullptr;
        NetworkReachabilityRole* reachability = nullptr;
    };
    // Replaces every slot (null: the default); returns the previous set.
    static Set install(const Set& roles);
    // Replaces the reachability slot alone; returns the previous role.
    static NetworkReachabilityRole* installReachability(NetworkReachabilityRole* role);
};

// The interface text for a key; the text itself until string tables are
// installed above the bridge.
QString localized(const QString& text);

}  // namespace bridge
