#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/ParticipantLayoutInfo.h"
#include "conference/ParticipantTypes.h"
#include "log/json/JSON_object.h"

class Conference;
class UniLogger;

// One member of a conference, as the service last reported it in the
// "participants" array of a conference object:
//
//   {"id": "p1", "dialstring": "contact:self", "status": "CONNECTED",
//    "isLocalDevice": true, "isRinging": false, "isEncrypted": true, "isGuest": false,
//    "mute": false, "muteEnabled": true, "userUUID": "...", "displayName": "...",
//    "endpointDescription": "...", "PDS_API_version": 2, "protocol": "SIP",
//    "platform": "OSX", "callConnectedTimestamp": "1700000000000",
//    "callDisconnectedTimestamp": "0", "invitedByParticipantId": "...",
//    "serverCallLegID": "...", "context": {...}, "currentLayoutName": "...",
//    "availableLayouts": [{"name": "...", "description": "..."}],
//    "mediaChannels": {"Audio": "RX,TX", "Video": "RX", "H239": "INACTIVE", "H224": "TX"}}
//
// updateFromJSON reads the members in that order (the conference has read
// "id"); a member of another JSON type counts as missing and takes its
// fallback: most members become empty or false, "protocol", "platform", the
// timestamps, "status", "serverCallLegID", "context" and "mediaChannels" keep
// their last value. A missing "dialstring" or "status" is logged (WARN).
//
// The participant whose dial string is "contact:self" (any case) stands for
// the local user.
//
// Threads: the conference updates its participants on the conference
// manager's thread, inside its own mutex; readers on other threads go
// through the conference, whose reads take that mutex (the plain fields have
// no lock of their own). The participant's mutex guards only its back
// pointer and the layout list.
class Participant : public ReferencedObject {
public:
    Participant(Conference* conference, const UniStrAbstract& id, UniLogger* logger);

    void updateFromJSON(const JSON_object& participant);

    // A snapshot of the layouts, each with a reference of the caller's.
    std::vector<UniRef<ParticipantLayoutInfo>> getAvailableLayouts() const;
    // The conference that lists the participant (reference added), or null
    // once the conference has let it go.
    UniRef<Conference> getConference() const;
    // Called by the conference when it drops the participant from its lists
    // or goes away: getConference answers null from then on.
    void detachFromConference();

    void setTermination(TerminationReason reason, const UniStrAbstract& contextText);
    void setRecording(bool flag) { isRecording_ = flag; }

    MediaDirection getAudioDirection() const { return directionOf("Audio"); }
    MediaDirection getVideoDirection() const { return directionOf("Video"); }
    MediaDirection getH239Direction() const { return directionOf("H239"); }
    MediaDirection getH224Direction() const { return directionOf("H224"); }

    // "Participant|id=..., state=..., ..., localDevice=0, " (one line).
    UniStr toString() const;

    // The dial string "contact:self" in any case.
    bool isSelf() const;

    // ---- the fields as last reported -------------------------------------------
    const UniStr& getId() const { return id_; }
    const UniStr& getUserUUID() const { return userUUID_; }
    const UniStr& getDisplayName() const { return displayName_; }
    const UniStr& getDialstring() const { return dialstring_; }
    const UniStr& getLastValidDialstring() const { return lastValidDialstring_; }
    ParticipantProtocol getProtocol() const { return protocol_; }
    ParticipantState getState() const { return state_; }
    ParticipantState getPrevState() const { return prevState_; }
    ParticipantPlatform getPlatform() const { return platform_; }
    const UniStr& getEndpointDescription() const { return endpointDescription_; }
    int32_t getPdsApiVersion() const { return pdsApiVersion_; }
    bool getIsRinging() const { return isRinging_; }
    bool getIsLocalDevice() const { return isLocalDevice_; }
    bool getIsGuest() const { return isGuest_; }
    bool getIsRecording() const { return isRecording_; }
    bool getMute() const { return mute_; }
    bool getMuteEnabled() const { return muteEnabled_; }
    const UniStr& getInvitedByParticipantId() const { return invitedByParticipantId_; }
    const UniStr& getCurrentLayoutName() const { return currentLayoutName_; }
    uint64_t getCallConnectedTimestamp() const { return callConnectedTimestamp_; }
    uint64_t getCallDisconnectedTimestamp() const { return callDisconnectedTimestamp_; }
    const JSON_object& getContext() const { return context_; }
    ParticipantEncryption getEncryption() const { return encryption_; }
    const UniStr& getTerminationReasonContext() const { return terminationReasonContext_; }
    TerminationReason getTerminationReason() const { return terminationReason_; }
    const UniStr& getServerCallLegID() const { return serverCallLegID_; }
    const UniStr& getPreviousServerCallLegID() const { return previousServerCallLegID_; }
    const JSON_object& getMediaChannels() const { return mediaChannels_; }
    int getAvailableLayoutCount() const;

private:
    ~Participant() override = default;

    void readLayouts(const JSON_object& participant);
    MediaDirection directionOf(const char* medium) const;

    Conference* conference_;  // not counted; null once detached (mutex_)
    UniLogger* logger_;
    mutable std::mutex mutex_;  // conference_ and availableLayouts_

    const UniStr id_;
    UniStr userUUID_;
    UniStr displayName_;
    UniStr dialstring_;
    UniStr lastValidDialstring_;
    ParticipantProtocol protocol_ = ParticipantProtocol::PROTOCOL_UNKNOWN;
    ParticipantState state_ = ParticipantState::STATE_UNKNOWN;
    ParticipantState prevState_ = ParticipantState::STATE_UNKNOWN;
    ParticipantPlatform platform_ = ParticipantPlatform::PLATFORM_UNKNOWN;
    UniStr endpointDescription_;
    int32_t pdsApiVersion_ = 0;
    bool isRinging_ = false;
    bool isLocalDevice_ = false;
    bool isGuest_ = false;
    bool isRecording_ = false;
    bool mute_ = false;
    bool muteEnabled_ = false;
    UniStr invitedByParticipantId_;
    UniStr currentLayoutName_;
    std::vector<UniRef<ParticipantLayoutInfo>> availableLayouts_;  // mutex_
    uint64_t callConnectedTimestamp_ = 0;
    uint64_t callDisconnectedTimestamp_ = 0;
    JSON_object context_;
    ParticipantEncryption encryption_ = ParticipantEncryption::ENCRYPTION_UNKNOWN;
    UniStr terminationReasonContext_;
    TerminationReason terminationReason_ = TerminationReason::UNKNOWN;
    UniStr serverCallLegID_;
    UniStr previousServerCallLegID_;
    JSON_object mediaChannels_;
};
