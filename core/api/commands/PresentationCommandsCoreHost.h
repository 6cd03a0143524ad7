/*
 * Declares the host that ties the presentation commands to the live application. The command
 * handlers know only the base interface, so they can run on another host as well. Objects of this
 * class hold two references and no state of their own, which makes one cheap to create for each
 * command.
 */
#pragma once

#include "api/commands/PresentationCommandsHost.h"

class TaveshApplicationJSON;
class TaveshCore;

// The presentation and recording commands' host over the application
// facade (sharing, notifications) and its core (lists, calls, recording).
class PresentationCommandsCoreHost : public PresentationCommandsHost {
public:
    // Both arguments are kept by reference and not owned, so they must outlive the host.
    PresentationCommandsCoreHost(TaveshApplicationJSON& application, TaveshCore& core)
        : application_(application), core_(core) {}

    // Adds to entries, which the caller passes in empty.
    bool presEntries(std::vector<PresEntry>& entries) override;
    CfgParams cfgParams() override;
    bool isPresentationChannelSupported(int line) override;
    bool canSendPresentation(int line) override;
    bool canSendVideo(int line) override;
    bool setApplicationShareType(int line, int type, bool enable) override;
    int getApplicationShareType(int line) override;
    bool startSharingApplication(int line, bool grab, const UniStr& windowId,
                                 bool useStoredType) override;
    bool showMainComposer(bool shown) override;
    bool requestVideoFormat(int line, int width, int height, bool presentation,
                            double fps) override;
    bool startRecordingCall(int line) override;
    bool stopRecordingCall(int line) override;
    int startPlayback(int recordingId) override;
    int startTranscoding(int recordingId, const UniStr& folder, const UniStr& file) override;
    int getWorkerIdForRecording(int recordingId) override;
    void stopRecordedCallWorker(int workerId) override;
    void postRecordedCallNotification(const char* event, int id, const char* status, int percentage,
                                      int error) override;
    bool remotePartyInfo(int line, JSON_object& info) override;
    bool processDebugString(int line, const UniStr& text) override;
    // exclusiveControl is written only when the answer is true.
    bool encoderControl(int line, bool presentation, bool take, bool& exclusiveControl) override;
    // frameRate, too, is written only on success; it is the encoder's rate after the change, in
    // pictures per second.
    bool applyEncoderParameters(int line, bool presentation, const JSON_object& params,
                                double& frameRate) override;
    bool readEncoderParameters(int line, bool presentation, JSON_object& result) override;
    void waitMs(int ms) override;

private:
    TaveshApplicationJSON& application_;
    TaveshCore& core_;
};
