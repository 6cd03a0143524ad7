#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/bridge/facade/SdkRoles.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/ConferenceEntry.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/LineModels.h"
#include "ui/bridge/records/MakeCallHelper.h"
#include "ui/state/DataManager.h"

namespace bridge {
class CoreListenerHandler;
class HistoryEntry;
class SdkManager;
}  // namespace bridge

namespace state {

// An alert sheet of the call manager on the main window: informational
// style; an empty default button is the standard single one; an empty
// alternate button is none.
struct CallAlert {
    QString messageText;
    QString informativeText;
    QString defaultButton;
    QString alternateButton;
};

// What the call manager asks of the application shell and its views: the
// video view's in-window flag and its alert sheets. `done` is called with
// whether the default button ended the sheet; a shell without a window
// shows nothing and never calls it.
class ConfManShellRole {
public:
    virtual ~ConfManShellRole() = default;
    virtual void setCallInWindowOn(bool /*on*/) {}
    virtual void showCallAlert(const CallAlert& /*alert*/, std::function<void(bool)> /*done*/) {}
};

// What it asks of the state singleton: the auto-resizing switch, the guest
// flag, and stopping the presentation before leaving for an incoming call.
class ConfManStateRole {
public:
    virtual ~ConfManStateRole() = default;
    virtual bool autoResizing() const { return false; }
    virtual bool zunGuest() const { return false; }
    virtual void stopPresentation() {}
};

// An observable object member: observers are told every assignment, with
// the object's identity (its address as a number, 0 for none) as value, and
// read the member itself.
template <class T>
class ObservableRef : public fnd::ObservableMember {
public:
    using Ref = std::shared_ptr<T>;
    ObservableRef(fnd::ObservableObject* owner, const char* name) : ObservableMember(owner, name) {}
    const Ref& get() const { return value_; }
    T* operator->() const { return value_.get(); }
    explicit operator bool() const { return value_ != nullptr; }
    void set(Ref value) {
        value_ = std::move(value);
        changed();
    }
    ObservableRef& operator=(Ref value) {
        set(std::move(value));
        return *this;
    }
    QVariant variant() const override {
        return QVariant::fromValue(reinterpret_cast<quintptr>(value_.get()));
    }

private:
    Ref value_;
};

// The counters of one list of calls, as the counter update works them out:
// the calls the views list, the counts, and the presenter.
struct CallCounts {
    std::vector<bridge::ParticipantEntry::Ref> calls;
    int connected = 0, video = 0, voice = 0, data = 0, terminating = 0, terminated = 0;
    int own = 0;
    bridge::ParticipantEntry::Ref presenter;
    // The counted entry that matches the dialing call (the last one), or none.
    bridge::ParticipantEntry::Ref dialingMatch;
};

// The counting rule: in a call of at most two entries outside a public room
// the user's own entry is left out (unless the list holds nothing else);
// otherwise every entry counts and the own entry leads the list.
CallCounts countCalls(const std::vector<bridge::ParticipantEntry::Ref>& participants,
                      bool publicRoom, const bridge::ParticipantEntry* dialing);

// The call manager: turns line 0 and the current conference into the call
// the views show (connected, media, calls and their counters, presenter,
// far-end camera control, the last call's duration), places calls, queues,
// answers and rejects incoming conference calls, shows failures and offers
// a call lost with the server for redial.
//
// Main thread only: the notifications it follows are delivered there, and
// its timers run on the main run loop (or the clock given).
class ConfMan : public fnd::ObservableObject,
                public StateCallsRole,
                public StateSignInCallsRole,
                public bridge::SdkCallsRole,
                public bridge::CallManagerRole {
public:
    static constexpr double LAST_CALL_DURATION_SECONDS = 60.0;
    static constexpr double REDIRECT_DELAY_SECONDS = 0.5;
    static constexpr const char* CALL_STATE_CHANGED = "CallStateChangedNotification";
    static constexpr const char* CONFERENCE_SWITCHED = "ConferenceSwitchedNotification";

    explicit ConfMan(fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter());
    ~ConfMan() override;

    // The facade that sends the commands; none: nothing is sent and every
    // dial is refused.
    void setFacade(bridge::SdkManager* facade) { facade_ = facade; }
    void setShellRole(ConfManShellRole* role) { shell_ = role; }
    void setStateRole(ConfManStateRole* role) { stateRole_ = role; }
    void setToneRole(StateToneRole* role) { tone_ = role; }
    // The timers' clock and the clock durations are measured on; none: the main one.
    void setClock(fnd::RunLoopClock* clock) { clock_ = clock; }

    // Empty lists, then the notification handlers in their order.
    void initialize();

    // --- lines, counters and call state -------------------------------------
    void handleLineChanged(const fnd::Notification& notification);
    void handleConferencesChanged(const fnd::Notification& notification);
    // The same by value: a line's snapshot; the dispatcher's view of the lines
    // and its current conference.
    void lineChanged(const bridge::LineModel::Snapshot& line);
    void conferencesChanged(bool line0Connected, bool line1Connected,
                            bridge::ConferenceEntry::Ref current);
    void updateCallCounters(const std::vector<bridge::ParticipantEntry::Ref>* participants);
    void handleLastCallDurationTimer();
    bool firstCallConnected() const;
    bridge::ParticipantEntry::Ref findCallByContact(const bridge::ContactEntry::Ref& contact) const;
    bool participating(const bridge::ContactEntry::Ref& contact) const;
    bool participating(const bridge::ContactEntry& contact) const override;
    bool isJoiningMeeting() const override;
    bool currentConferenceSupportsChat() const;
    bool currentConferenceSupportsRecording() const;
    bool currentConferenceIsRecording() const;
    bridge::ParticipantEntry::Ref currentConferenceRecordingParticipant() const;
    QString currentConferencePresenter() const;
    bool currentConferenceReceivingPresentation() const;
    bool currentConferenceSupportsPresentation() const;
    bool startRecording();
    void stopRecording();
    bool supportsMuteAll() const;
    bool allMuted() const;
    bool allOthersMuted() const;
    void muteAll(bool muted);
    void toggleMuteAll();
    bool supportsSelfMuteInAll() const;
    bool selfMutedInAll() const;
    void toggleSelfMuteInAll();
    void promoteToVoiceCall();
    void promoteToVideoCall();
    void terminate(const bridge::ParticipantEntry::Ref& call);
    void terminateSelf() override;
    bool canTerminateSome() const;
    double elapsedTime() const;

    // --- dialing ----------------------------------------------------------------
    void dialContactAsVideo(const bridge::ContactEntry::Ref& contact);
    void dialContactAsVideo(const bridge::ContactEntry::Ref& contact, const QString& context);
    void dialContactAsVoice(const bridge::ContactEntry::Ref& contact);
    void dialContactAsData(const bridge::ContactEntry::Ref& contact);
    void dialContactAsPresentTo(const bridge::ContactEntry::Ref& contact);
    bool dialContactAsVideoIfDialable(const bridge::ContactEntry::Ref& contact);
    bool dialContactAsVoiceIfDialable(const bridge::ContactEntry::Ref& contact);
    bool dialContactAsDataIfDialable(const bridge::ContactEntry::Ref& contact);
    bool dialContactAsPresentToIfDialable(const bridge::ContactEntry::Ref& contact);
    // A history entry dials its contact.
    bool dialContactAsVideoIfDialable(bridge::HistoryEntry& entry);
    bool dialContactAsVoiceIfDialable(bridge::HistoryEntry& entry);
    bool dialContactAsDataIfDialable(bridge::HistoryEntry& entry);
    bool dialContactAsPresentToIfDialable(bridge::HistoryEntry& entry);
    void dialNumberAsVideo(const QString& number) override;
    void dialNumberAsVoice(const QString& number) override;
    void dialNumberAsData(const QString& number);
    void dialNumberAsPresentTo(const QString& number);
    bool dialNumberAsVideoIfDialable(const QString& number);
    bool dialNumberAsVoiceIfDialable(const QString& number);
    bool dialNumberAsDataIfDialable(const QString& number);
    bool dialNumberAsPresentToIfDialable(const QString& number);
    bool isNumberDialable(const QString& number) const;
    bool isLastDialedTypeVideo() const { return lastDialedType.get() == "video"; }
    bool isLastDialedTypeVoice() const { return lastDialedType.get() == "voice"; }
    bool isLastDialedTypeData() const { return lastDialedType.get() == "data"; }
    bool isLastDialedTypePresentTo() const { return lastDialedType.get() == "presentTo"; }
    void dialContactAsLastDialedType(const bridge::ContactEntry::Ref& contact);
    void dialNumberAsLastDialedType(const QString& number);
    // The dial string in a URL: "user@host" when it has both; else the part
    // after the first colon up to the next one, without "//"; none for an
    // empty text, one without a colon, or nothing left after the colon.
    static QString dialStringFromURL(const QString& urlString);
    void dialURL(const QString& urlString);

    // --- incoming calls, answering, failures, redial, redirect --------------
    void handleConfSearchingStarted(const fnd::Notification& notification);
    void handleConfSearchingComplete(const fnd::Notification& notification);
    void handleConfResponse(const fnd::Notification& notification);
    void handleConfParticipantChanged(const fnd::Notification& notification);
    void handleCallFailed(const fnd::Notification& notification);
    void handleMakeCallRedirect(const fnd::Notification& notification);
    // The same by value.
    void confSearchingStarted(const bridge::ConferenceEntry::Ref& conference);
    void confSearchingComplete(const QString& conferenceID);
    void confResponse(qint64 resCode, const QString& command, const QString& displayName,
                      const bridge::ConferenceEntry::Ref& conference);
    void confParticipantChanged(const QString& type, const bridge::ParticipantEntry::Ref& entry);
    void callFailed(const QString& reason, const QString& redial);
    void makeCallRedirect(std::shared_ptr<const bridge::MakeCallHelper> redirect);
    void handleFailedCallRedial() override;
    void handleNextIncomingCall();
    void updateNumIncomingCalls();
    void redirectCallNow();
    void answer(const bridge::ParticipantEntry::Ref& call);
    void endAnswer();
    void answerFirstIncomingCall() override;
    void reject(const bridge::ParticipantEntry::Ref& call);
    void rejectFirstIncomingCall();
    void rejectIncomingCalls();
    void setDnd(bool on);
    void setFirstDialingCall(bridge::ParticipantEntry::Ref call);

    // The roles' questions.
    bool lineConnected() const override { return lineConnectedFlag.get(); }
    bool hasVideo() const override { return hasVideoFlag.get(); }
    int numDialingCalls() const override { return numDialingCallsCount.get(); }
    int numIncomingCalls() const override { return numIncomingCallsCount.get(); }
    QString currentConferenceID() const override;

    // --- observable state -------------------------------------------------------
    // Members whose names would clash with a role's question carry a suffix;
    // their keys are the plain names.
    fnd::Observable<bool> lineConnectedFlag{this, "lineConnected", false};
    fnd::Observable<bool> callEndable{this, "callEndable", false};
    fnd::Observable<bool> hasVideoFlag{this, "hasVideo", false};
    fnd::Observable<bool> hasAudio{this, "hasAudio", false};
    fnd::Observable<bool> hasPresentationRx{this, "hasPresentationRx", false};
    fnd::Observable<bool> hasPresentationTx{this, "hasPresentationTx", false};
    fnd::Observable<bool> hasH224Tx{this, "hasH224Tx", false};
    fnd::Observable<bool> presentationOnly{this, "presentationOnly", false};
    fnd::Observable<bool> supportsPresentation{this, "supportsPresentation", false};
    ObservableRef<const bridge::CoreMediaChannels> mediaChannels{this, "mediaChannels"};
    fnd::Observable<bool> badNetworkQuality{this, "badNetworkQuality", false};
    fnd::Observable<bool> badNetworkQualityDuringCall{this, "badNetworkQualityDuringCall", false};
    ObservableRef<bridge::ConferenceEntry> conference{this, "conference"};
    // Replaced whole at every counter update.
    std::vector<bridge::ParticipantEntry::Ref> calls;
    fnd::Observable<int> numTotalCalls{this, "numTotalCalls", 0};
    fnd::Observable<int> numConnectedCalls{this, "numConnectedCalls", 0};
    fnd::Observable<int> numPrevConnectedCalls{this, "numPrevConnectedCalls", 0};
    fnd::Observable<int> numVideoCalls{this, "numVideoCalls", 0};
    fnd::Observable<int> numVoiceCalls{this, "numVoiceCalls", 0};
    fnd::Observable<int> numDataCalls{this, "numDataCalls", 0};
    fnd::Observable<int> numTerminatingCalls{this, "numTerminatingCalls", 0};
    fnd::Observable<int> numTerminatedCalls{this, "numTerminatedCalls", 0};
    fnd::Observable<int> numDialingCallsCount{this, "numDialingCalls", 0};
    fnd::Observable<int> numIncomingCallsCount{this, "numIncomingCalls", 0};
    fnd::Observable<quint64> someCallStateChanged{this, "someCallStateChanged", 0};
    ObservableRef<bridge::ParticipantEntry> presentingParticipant{this, "presentingParticipant"};
    fnd::Observable<bool> hasFeccFar{this, "hasFeccFar", false};
    // When the call connected, and the same on the clock (durations).
    fnd::Observable<QDateTime> answeredTime{this, "answeredTime"};
    fnd::Observable<double> lastCallDuration{this, "lastCallDuration", 0.0};
    fnd::Observable<QString> lastCallDurationLabel{this, "lastCallDurationLabel"};
    std::unique_ptr<fnd::RunLoopTimer> lastCallDurationTimer;

    fnd::Observable<bool> dnd{this, "dnd", false};
    ObservableRef<bridge::ParticipantEntry> firstDialingCall{this, "firstDialingCall"};
    ObservableRef<bridge::ParticipantEntry> prevDialingCall{this, "prevDialingCall"};
    ObservableRef<bridge::ParticipantEntry> failedCall{this, "failedCall"};
    fnd::Observable<QString> failedCallRedial{this, "failedCallRedial"};
    ObservableRef<bridge::ContactEntry> lastDialedContact{this, "lastDialedContact"};
    fnd::Observable<QString> lastDialedType{this, "lastDialedType"};
    ObservableRef<bridge::ParticipantEntry> firstIncomingCall{this, "firstIncomingCall"};
    std::vector<bridge::ParticipantEntry::Ref> incomingCalls;
    ObservableRef<const bridge::MakeCallHelper> redirectInfo{this, "redirectInfo"};

    // The log lines, "<method> <message>", kept for the tests' reading too.
    static constexpr const char* LOG_LABEL = "-[ConfMan]";

private:
    void log(const char* method, const QString& message) const;
    void bonk();
    double now() const;
    bool dial(const bridge::ContactEntry::Ref& contact, const QString& channels,
              const QString& context, const char* type);
    using ContactDial = void (ConfMan::*)(const bridge::ContactEntry::Ref&);
    bool dialIfDialable(const bridge::ContactEntry::Ref& contact, ContactDial dial);
    void dialNumber(const QString& number, ContactDial dial);
    // The steps of a line change.
    void lineDialing(const bridge::LineModel::Snapshot& line);
    void lineConnectedStep(const bridge::LineModel::Snapshot& line, bool& changed);
    void lineTerminated();
    void copyMediaFlags(const bridge::LineModel::Snapshot& line, bool& changed);
    void updateCallInWindow();
    void showCallAlert(const CallAlert& alert, std::function<void(bool)> done);
    void showMergeFailure(qint64 code);
    bool dialingMatches(const bridge::ConferenceEntry::Ref& conference) const;
    void dialingFailed(const QString& reason);
    bool isPublicRoom() const;
    // An incoming call's conference: its own link, else the one held for it.
    bridge::ConferenceEntry::Ref roomOf(const bridge::ParticipantEntry::Ref& call) const;
    void pruneIncomingRooms();
    template <class T>
    static void setIfChanged(fnd::Observable<T>& member, const T& value, bool& changed) {
        if (member.get() == value) return;
        member = value;
        changed = true;
    }

    fnd::NotificationCenter& center_;
    fnd::NotificationObservations observations_;
    bridge::SdkManager* facade_ = nullptr;
    ConfManShellRole defaultShell_;
    ConfManStateRole defaultState_;
    StateToneRole defaultTone_;
    ConfManShellRole* shell_ = &defaultShell_;
    ConfManStateRole* stateRole_ = &defaultState_;
    StateToneRole* tone_ = &defaultTone_;
    fnd::RunLoopClock* clock_ = nullptr;
    double answeredAt_ = 0.0;
    // Participants hold their conference weakly, and a conference report
    // replaces the record: the shown and queued incoming calls keep theirs here.
    std::map<const bridge::ParticipantEntry*, bridge::ConferenceEntry::Ref> incomingRooms_;
    std::unique_ptr<fnd::RunLoopTimer> dndTimer_;
    std::unique_ptr<fnd::RunLoopTimer> redirectTimer_;
    // Whether this object still exists, for the queued switch notice.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace state
