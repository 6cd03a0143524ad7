// The conference camera's feed: line 0's call events and hold changes and
// the endpoints' registration go to the media manager's conference camera
// manager, which reads line 0's remote party and call time back through the
// call source the core gives it (cleared before the core goes).

#include "app/core/LineReference.h"
#include "app/core/TaveshCore.h"
#include "devices/hid/ConferenceCamManager.h"
#include "media/manager/MediaManager.h"

UniRef<ConferenceCamManager> TaveshCore::getConferenceCamManager() const {
    const UniRef<MediaManager> media = getMediaManager();
    if (!media) return UniRef<ConferenceCamManager>();
    return media->getConferenceCamManager();
}

void TaveshCore::tellConferenceCamCallEvent(int line, int event, int detail) {
    if (line != 0) return;
    const UniRef<ConferenceCamManager> cameras = getConferenceCamManager();
    if (!cameras) return;
    if (!conferenceCamSourceSet_.exchange(true)) {
        ConferenceCamCallState::CallSource source;
        source.remoteName = [this] {
            return line_reference::withCallHandler(
                getLinesManager().get(), 0, UniStr(),
                [](CallHandler& handler) { return handler.getRemoteInfo().display; });
        };
        source.remoteNumber = [this] {
            return line_reference::withCallHandler(
                getLinesManager().get(), 0, UniStr(),
                [](CallHandler& handler) { return handler.getRemoteInfo().id; });
        };
        source.callTimeMs = [this] { return getCallDuration(0); };
        cameras->setCallSource(source);
    }
    cameras->onCallEvent(line, event, detail);
}

void TaveshCore::tellConferenceCamHold(int line, bool onHold) {
    if (line != 0) return;
    if (const UniRef<ConferenceCamManager> cameras = getConferenceCamManager())
        cameras->onHoldChanged(line, onHold);
}

void TaveshCore::tellConferenceCamRegistration(int state, int endpointType) {
    if (const UniRef<ConferenceCamManager> cameras = getConferenceCamManager())
        cameras->onRegistrationStatus(state, endpointType);
}

void TaveshCore::clearConferenceCamSource() {
    if (!conferenceCamSourceSet_.exchange(false)) return;
    if (const UniRef<ConferenceCamManager> cameras = getConferenceCamManager())
        cameras->setCallSource(ConferenceCamCallState::CallSource());
}
