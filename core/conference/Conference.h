#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceCallerContext.h"
#include "conference/ConferenceHost.h"
#include "conference/ConferenceListener.h"
#include "conference/ConferencePendingCommand.h"
#include "conference/ConferenceRequest.h"
#include "conference/Participant.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"

class UniLogger;

// The client's picture of one conference that the conferencing service runs
// for the user, kept up to date from the service's "conference" objects
// (ConferenceNotification.cpp), and the nine commands the user may send it
// (ConferenceCommands.cpp).
//
// An update copies the conference's attributes, keeps one Participant per
// participant entry (created on first sight, removed when an entry no longer
// lists it), and records what changed as pending events: participants that
// joined, did not join or left, the self participant's search, layout and
// call leg, the recording. notifyListener then delivers them, followed by
// onConferenceUpdated.
//
// At most one command is in flight (ConferencePendingCommand); a second is
// refused with RES_ERROR_PENDING_COMMAND until the first is answered or runs
// out of kCommandTimeoutMs.
//
// Threads: updates, deliveries, sending and response handling run on the
// conference manager's thread only. The conference mutex (recursive) guards
// the listener, the fields and the participant lists and is held for the
// whole of an update; the look-ups and the text form take it, so other
// threads (JSON workers) may use them. Listener calls are made without it,
// with a reference taken under it. The command in flight belongs to the
// manager's thread alone.
class Conference : public ReferencedObject {
public:
    static constexpr const char* kLoggerName = "ConferenceManager";

    static constexpr int STATE_UNKNOWN = 0;
    static constexpr int STATE_ACTIVE = 1;

    static constexpr int RECORDING_STOPPED = 0;
    static constexpr int RECORDING_STARTING = 1;
    static constexpr int RECORDING_STARTED = 2;

    // What updateFromNotification tells the manager.
    static constexpr int OUTCOME_SELF_NEW = 0;         // a self participant; first update
    static constexpr int OUTCOME_SELF = 1;             // a self participant; updated before
    static constexpr int OUTCOME_NO_SELF = 2;          // no self participant: the conference ends
    static constexpr int OUTCOME_NO_SELF_CHAINED = 3;  // none, while a merge or migration runs

    // A command the service has not answered in this time is ended with
    // RES_ERROR_SEND_FAILURE, so that one lost response cannot block the
    // conference's later commands.
    static constexpr uint32_t kCommandTimeoutMs = 30000;

    Conference(ConferenceHost* host, const UniStrAbstract& id);

    const UniStr& getId() const { return id_; }
    UniLogger* getLogger() const { return logger_; }
    // The manager lets the conference go (it no longer lists it, or ends):
    // later operations are answered RES_ERROR_SEND_FAILURE at once and no
    // command goes out.
    void detachFromManager() { host_.store(nullptr, std::memory_order_release); }

    void setListener(ConferenceListener* listener);
    UniRef<ConferenceListener> getListener() const;

    // ---- notifications (manager's thread) ------------------------------------------
    // Applies one "conference" object; the outcome (OUTCOME_*).
    int updateFromNotification(const JSON_object& conference);
    // Delivers the pending events; membership events only when
    // reportMembership (a conference created by this notification reports
    // none for its first participants).
    void notifyListener(bool reportMembership);

    // ---- look-ups (any thread; results carry a reference) --------------------------
    UniRef<Participant> findSelfParticipant() const;
    UniRef<Participant> findParticipantById(const UniStrAbstract& id) const;
    // Null unless the conference records; then its first participant marked
    // as recording, or null.
    UniRef<Participant> findRecordingParticipant() const;
    UniStr getRecordingParticipantDialstring() const;
    UniStr getRecordingParticipantDisplayName() const;
    std::vector<UniRef<Participant>> snapshotParticipants() const;
    int getParticipantCount() const;

    // "Conference|id=..., state=..., dialstring=..., name=..., ext=...,
    // escalationEnabled=0, #part=N", and with participants one line per
    // participant.
    UniStr toString(bool withParticipants) const;

    static const char* stateName(int state);
    static const char* recordingStatusName(int status);
    static int recordingStatusFromText(const UniStrAbstract& text);
    static const char* resultName(int code) { return ConferenceResult::resultName(code); }

    // ---- fields (any thread; read under the mutex) ---------------------------------
    int getState() const;
    bool getIsActive() const;
    ParticipantState getSelfState() const;
    UniStr getDialstring() const;
    uint64_t getStartTimestamp() const;
    bool getCallEscalationEnabled() const;
    bool getRecordingEnabled() const;
    bool getIsPublicRoom() const;
    bool getKickEnabled() const;
    bool getMuteAllEnabled() const;
    bool getMuteAll() const;
    bool getIsRecording() const;
    int getRecordingStatus() const;
    int getPreviousRecordingStatus() const;
    UniStr getRecordingParticipantId() const;
    UniStr getRecordingUserUUID() const;
    UniStr getRecordingURL() const;
    UniStr getName() const;
    UniStr getDisplayName() const;
    UniStr getExtension() const;

    // ---- operations (any thread): each queues a request and returns; the
    // outcome comes through the listener's result callback -------------------------
    void addParticipant(const UniStrAbstract& dialString, ConferenceCallerContextPtr context);
    void removeParticipant(Participant* participant, ConferenceCallerContextPtr context);
    void startRecording(ConferenceCallerContextPtr context);
    void stopRecording(ConferenceCallerContextPtr context);
    void participantChangeLayout(Participant* participant, const UniStrAbstract& layoutName,
                                 ConferenceCallerContextPtr context);
    void muteParticipant(Participant* participant, bool muted, ConferenceCallerContextPtr context);
    void muteAll(bool muted, ConferenceCallerContextPtr context);
    void mergeWithActive(ConferenceCallerContextPtr context);
    void migrateFromActive(ConferenceCallerContextPtr context);

    // ---- send steps (manager's thread) --------------------------------------------
    void sendAddParticipant(const UniStr& dialString, ConferenceCallerContextPtr context);
    void sendRemoveParticipant(Participant* participant, ConferenceCallerContextPtr context);
    void sendStartRecording(ConferenceCallerContextPtr context);
    void sendStopRecording(ConferenceCallerContextPtr context);
    void sendParticipantChangeLayout(Participant* participant, const UniStr& layoutName,
                                     ConferenceCallerContextPtr context);
    void sendMuteParticipant(Participant* participant, bool muted,
                             ConferenceCallerContextPtr context);
    void sendMuteAll(bool muted, ConferenceCallerContextPtr context);
    void sendMergeWithActive(Conference* active, ConferenceCallerContextPtr context);
    void sendMigrateFromActive(Conference* active, ConferenceCallerContextPtr context);
    // A merge or migration invites our self participant into the active
    // conference: the participant, or null with the refusal reported when the
    // active conference or our own state does not allow it.
    UniRef<Participant> selfToInvite(ConferenceRequestKind kind, Conference* active,
                                     ConferenceCallerContextPtr& context);
    void inviteSelf(ConferenceRequestKind kind, const UniRef<Participant>& self,
                    ConferenceCallerContextPtr context);

    // ---- responses (manager's thread): the whole message, its "seqn", its
    // "resCode" -------------------------------------------------------------------------
    void processInviteResponse(const JSON_object& message, uint32_t seqn, int resCode);
    void processKickResponse(const JSON_object& message, uint32_t seqn, int resCode);
    void processStartRecordingResponse(const JSON_object& message, uint32_t seqn, int resCode);
    void processStopRecordingResponse(const JSON_object& message, uint32_t seqn, int resCode);
    void processChangeLayoutResponse(const JSON_object& message, uint32_t seqn, int resCode);
    void processMuteResponse(const JSON_object& message, uint32_t seqn, int resCode);
    void processMuteAllResponse(const JSON_object& message, uint32_t seqn, int resCode);

    // ---- the manager's bookkeeping of commands (manager's thread) -----------------
    // Answers a command request that will not run, with code, through the
    // result callback of its kind and with its own arguments.
    void answerUnprocessed(ConferenceRequest& request, int code);
    // Ends the command in flight with RES_ERROR_SEND_FAILURE when it was sent
    // at least kCommandTimeoutMs before now; true when it did.
    bool expireCommand(uint32_t nowMs);
    // Ends the command in flight with RES_ERROR_SEND_FAILURE whatever its age:
    // the manager lets the conference go, and no answer will reach it.
    void abandonCommand();
    bool hasCommandInFlight() const { return pending_.inFlight(); }
    ConferenceRequestKind getPendingKind() const { return pending_.kind; }
    uint32_t getPendingSeqN() const { return pending_.seqN; }
    int getPendingChained() const { return pending_.chained; }

private:
    ~Conference() override;

    // ---- notification steps (ConferenceNotification.cpp) ---------------------------
    void readAttributes(const JSON_object& conference);
    void checkSelf(Participant& self, const UniStr& previousLayoutName,
                   const std::vector<UniRef<ParticipantLayoutInfo>>& previousLayouts);
    void classifyTransition(Participant& participant, const JSON_array& removed);
    void sweep(const std::unordered_set<std::string_view>& seenIds, const JSON_array& removed);
    static void lookUpTermination(Participant& participant, const JSON_array& removed);
    // Takes the event list's entries out, last first.
    static std::vector<UniRef<Participant>> drainLifo(std::vector<UniRef<Participant>>& list);

    // ---- command steps (ConferenceCommands.cpp) ------------------------------------
    // Sends the command and records it in flight; false when it did not go
    // out (the command in flight is then cleared).
    bool sendTracked(JSON_object& command, ConferenceRequestKind kind,
                     ConferenceCallerContextPtr& context);
    // Reports code through the result callback of kind.
    void reportResult(ConferenceRequestKind kind, int code, ConferenceCallerContextPtr context,
                      const UniStr& dialString, Participant* participant);
    // The common front of the simple commands: false (and reported) when
    // another command is in flight.
    bool refusePending(ConferenceRequestKind kind, ConferenceCallerContextPtr& context,
                       const UniStr& dialString, Participant* participant);
    // Response matching: false (logged) for another kind or sequence number.
    bool matchesResponse(const char* commandName, bool kindMatches, uint32_t seqn);
    void finishCommand(int resCode);
    // Ends the command in flight with RES_ERROR_SEND_FAILURE (logged).
    void endCommandInFlight(const char* why);
    void continueMergeWithActive(int resCode);
    void continueMigrateFromActive(int resCode);
    // Sends the chained invite of a merge whose movers come into this
    // conference and makes it this conference's command in flight with the
    // caller's context: RES_OK; RES_ERROR_PENDING_COMMAND (nothing sent) when
    // this conference has a command of its own in flight;
    // RES_ERROR_SEND_FAILURE when it did not go out (the context stays).
    int takeChainedInvite(JSON_object& command, ConferenceCallerContextPtr& context);
    // A {"id", "context"} entry of the participant.
    static JSON_object participantEntry(const Participant& participant);
    void queue(ConferenceRequestPtr request);
    // The manager's send path, clock and active conference; 0, 0 and empty
    // once detached.
    uint32_t sendThroughHost(JSON_object& command);
    uint32_t hostNowMs();
    UniRef<Conference> activeConference();

    std::atomic<ConferenceHost*> host_;
    UniLogger* const logger_;
    const UniStr id_;

    mutable std::recursive_mutex mutex_;
    UniRef<ConferenceListener> listener_;

    int state_ = STATE_UNKNOWN;
    bool recordingStartedFlag_ = false;
    bool recordingStoppedFlag_ = false;
    bool recordingDidNotStartFlag_ = false;
    bool selfSearchingStartedFlag_ = false;
    bool selfSearchingCompletedFlag_ = false;
    bool selfLayoutInfoChangedFlag_ = false;
    bool selfServerCallLegIdChangedFlag_ = false;
    bool isActive_ = false;
    ParticipantState selfState_ = ParticipantState::STATE_UNKNOWN;
    UniStr dialstring_;
    uint64_t startTimestamp_ = 0;
    bool callEscalationEnabled_ = false;
    bool recordingEnabled_ = false;
    bool isPublicRoom_ = false;
    bool kickEnabled_ = false;
    bool muteAllEnabled_ = false;
    bool muteAll_ = false;
    bool isRecording_ = false;
    int recordingStatus_ = RECORDING_STOPPED;
    int previousRecordingStatus_ = RECORDING_STOPPED;
    UniStr recordingParticipantId_;
    UniStr recordingParticipantDialstring_;
    UniStr recordingParticipantDisplayName_;
    UniStr recordingUserUUID_;
    UniStr recordingURL_;
    UniStr name_;
    UniStr displayName_;
    UniStr extension_;
    std::vector<UniRef<Participant>> participants_;
    std::vector<UniRef<Participant>> joinedParticipants_;
    std::vector<UniRef<Participant>> didNotJoinParticipants_;
    std::vector<UniRef<Participant>> leftParticipants_;

    ConferencePendingCommand pending_;  // manager's thread only
};
