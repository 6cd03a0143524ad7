#pragma once

#include <vector>

#include "base/text/UniStr.h"
#include "settings/CfgParams.h"

class JSON_object;

// What the presentation and recording commands ask of the facade and the
// core: the shareable windows, the sharing operations of a line, the main
// composer's window, the far end's video format, and the call recording
// and recorded-call workers. PresentationCommandsCoreHost answers over the
// application facade and its core; the tests use fakes.
//
// Threads: a channel worker under the channel mutex.
struct PresEntry {
    UniStr id;
    UniStr name;
};

class PresentationCommandsHost {
public:
    virtual ~PresentationCommandsHost() = default;

    // False while application sharing is disabled (nothing is made then);
    // else the list, made on first use with its refresh (re)started.
    virtual bool presEntries(std::vector<PresEntry>& entries) = 0;
    virtual CfgParams cfgParams() = 0;
    virtual bool isPresentationChannelSupported(int line) = 0;
    virtual bool canSendPresentation(int line) = 0;
    virtual bool canSendVideo(int line) = 0;
    virtual bool setApplicationShareType(int line, int type, bool enable) = 0;
    virtual int getApplicationShareType(int line) = 0;
    virtual bool startSharingApplication(int line, bool grab, const UniStr& windowId,
                                         bool useStoredType) = 0;
    // False when there is no such composer.
    virtual bool showMainComposer(bool shown) = 0;
    // False without the line's call (or its medium).
    virtual bool requestVideoFormat(int line, int width, int height, bool presentation,
                                    double fps) = 0;
    virtual bool startRecordingCall(int line) = 0;
    virtual bool stopRecordingCall(int line) = 0;
    // A worker's id, or a negative error code (-1: no such recording).
    virtual int startPlayback(int recordingId) = 0;
    virtual int startTranscoding(int recordingId, const UniStr& folder, const UniStr& file) = 0;
    // The worker of that recording, -1 when none; stopping -1 does nothing.
    virtual int getWorkerIdForRecording(int recordingId) = 0;
    virtual void stopRecordedCallWorker(int workerId) = 0;
    // The facade's worker event ("playbackRecordedCallNotification" or
    // "transcodingRecordedCallNotification").
    virtual void postRecordedCallNotification(const char* event, int id, const char* status,
                                              int percentage, int error) = 0;

    // The line's remote party into info; false without the line's call.
    virtual bool remotePartyInfo(int line, JSON_object& info) = 0;
    // The debug text to the line's call; false without one.
    virtual bool processDebugString(int line, const UniStr& text) = 0;

    // The encoder-parameter commands, on the line's people-video or
    // presentation medium. exclusiveControl: the medium's flag, set first
    // when take (it is never cleared); false without the call or medium.
    virtual bool encoderControl(int line, bool presentation, bool take, bool& exclusiveControl) = 0;
    // The medium's encoder takes params; frameRate is its rate. False
    // without an encoder.
    virtual bool applyEncoderParameters(int line, bool presentation, const JSON_object& params,
                                        double& frameRate) = 0;
    // The encoder's parameters into result; false without an encoder.
    virtual bool readEncoderParameters(int line, bool presentation, JSON_object& result) = 0;
    // The channel worker waits (the encoder takes its new parameters).
    virtual void waitMs(int ms) = 0;
};
