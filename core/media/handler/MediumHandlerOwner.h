#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "media/handler/CallEvents.h"

class CapSet;
struct CfgParams;
class MediumHandler;
class PacketQRVWriterV3;

// What a medium handler asks of the call it serves: the application's call
// handler, which creates one handler per negotiated medium and implements
// this; tests and tools implement it for a call they drive through call
// control directly.
//
// Lifetime: the owner outlives its handlers (it releases them when the call
// ends), so a handler keeps a plain pointer to it.
//
// Threads: the flags, masks, duration and recorders are read from any
// handler thread (the call thread for signalling, the RTP receive thread for
// packets, a handler's own send thread); the requests (bit-rate split,
// presentation end, flags to mark) come from the call thread. Call events and
// encryption notices go on to the core, which queues them.
class MediumHandlerOwner {
public:
    virtual ~MediumHandlerOwner() = default;

    // ---- the call ----
    virtual int getLineIndex() const = 0;
    virtual bool isCallConnected() const = 0;
    // The local hold ("%s: Setting hold to %s.").
    virtual bool isOnHold() const = 0;
    virtual bool isPresentationTokenOwned() const = 0;
    // False for a transfer or replacing call.
    virtual bool isPrimaryCall() const = 0;
    // Capability type masks of the media the call takes in and sends.
    virtual int getInputMediaTypes() const = 0;
    virtual int getOutputMediaTypes() const = 0;
    // Milliseconds since the call started, 0 before.
    virtual int64_t getCallDurationMs() const = 0;
    // The texts signalling learnt of the far end (may be empty).
    virtual UniStr getRemoteProductId() const = 0;
    virtual UniStr getRemoteVersionId() const = 0;

    // ---- the video media ----
    // Capability type masks of the presentation taken in and sent (the
    // people video uses the call's masks above).
    virtual int getPresentationInputTypes() const = 0;
    virtual int getPresentationOutputTypes() const = 0;
    // The video-format masks (CapabilityVideo's bits) configured for the
    // people video and for the presentation.
    virtual int getPeopleVideoFormats() const = 0;
    virtual int getPresentationVideoFormats() const = 0;
    // The video-format request protocol may be used with the far end.
    virtual bool isVrfoEnabled() const = 0;
    // The application's high-end video setting: 60 fps, the 4:3 table for
    // 4:3 cameras and the larger presentation formats.
    virtual bool isHighEndVideoEnabled() const = 0;
    // How long after its start a call ignores the processor load.
    virtual int getCpuAdaptationDelayMs() const = 0;
    // The encoder parameters are taken over by the application: the
    // handlers' automatic reactions to bit-rate limits and load stop.
    virtual bool isExclusiveEncoderControl() const = 0;
    // The configuration in force (the decoders' preferences).
    virtual CfgParams getCfgParams() const = 0;
    // Writers of the people video's or the presentation's received and sent
    // packets, with a reference for the caller, or null.
    virtual PacketQRVWriterV3* getVideoInputRecorder(bool presentation) = 0;
    virtual PacketQRVWriterV3* getVideoOutputRecorder(bool presentation) = 0;

    // ---- requests of the handlers (call thread) ----
    // A medium's sending started or stopped: share the output bit rate anew.
    virtual void distributeOutputBitrate() = 0;
    // The input set proposed again for a medium whose set was refused, with
    // a reference for the caller, or null.
    virtual CapSet* getCapSetForUnrecognisedInput(int mediumType) = 0;
    // The presentation could not go on: end it and report it as failed.
    virtual void endPresentationAsFailed() = 0;
    // A presentation output capability was proposed.
    virtual void setPresentationSwitch() = 0;
    // A handler proposed new capabilities; the call completes them.
    virtual void setCapabilitiesPending() = 0;

    // ---- the other handlers, each with a reference for the caller, or null ----
    virtual MediumHandler* getMediumHandlerA() = 0;
    virtual MediumHandler* getMediumHandlerV() = 0;
    virtual MediumHandler* getMediumHandlerH239() = 0;

    // ---- the recording of the call's audio, created on first use ----
    // Writers of the received and the sent packets, with a reference for the
    // caller, or null when the call is not recorded.
    virtual PacketQRVWriterV3* getInputRecorder() = 0;
    virtual PacketQRVWriterV3* getOutputRecorder() = 0;

    // ---- to the core ----
    // A call event of the line (detail 0 from the handlers).
    virtual void postCallEvent(int lineIndex, int event, int detail) = 0;
    // The encryption of a medium changed (the in-call lock icon).
    virtual void notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                                       int detail) = 0;
    // The far end's people video or presentation is decoded at a new size.
    virtual void notifyRemoteVideoSize(int lineIndex, bool presentation, int width, int height) = 0;
    // Conference metadata carried in a received video stream.
    virtual void notifyConferenceMetadata(int lineIndex, bool presentation, const UniStr& text) = 0;
};
