#pragma once

#include "base/object/ReferencedObject.h"

class JSON_object;
class UniStrAbstract;

// The in-call interface drawn into the call's video, as the channel and the
// facade's callbacks drive it: window placement, the head-up display, button
// labels that follow hold, recording and mute, the encryption icon, the
// conference layout and who controls the local camera. Reference counted:
// the channel keeps at most one and hands it out with a reference added.
//
// No drawing implementation exists yet and nothing installs one into the
// channel; the tests install a recording fake.
//
// Threads: called from the JSON workers (settings commands) and from the
// core's threads (the facade's callbacks); an implementation locks as it
// needs.
class OnCallGuiHandler : public virtual ReferencedObject {
public:
    // Keeps the in-call video window ("VCOMP_MAIN") above other windows, or
    // stops doing so; nothing when that composer does not exist.
    virtual void setTopmost(bool topmost) = 0;
    // Shows or hides the head-up display (only while the main composer is of
    // the windowed kind).
    virtual void showHUD(bool show) = 0;
    // The picture-in-picture positions of the main composer; false when the
    // composer is missing or not of the windowed kind.
    virtual bool setPipPositions(const UniStrAbstract& left, const UniStrAbstract& right,
                                 const UniStrAbstract& top, const UniStrAbstract& bottom) = 0;
    // The line's hold button reads "Resume Call" while on hold, else "Hold Call".
    virtual void setCallOnHold(int line, bool onHold) = 0;
    // The record button reads "Stop Recording" while recording, else "Record Call".
    virtual void setRecording(int line, bool recording) = 0;
    // "Mic (On)" or "Mic (Off)".
    virtual void setMicrophoneOn(bool on) = 0;
    // "Spk (On)" or "Spk (Off)".
    virtual void setSpeakerOn(bool on) = 0;
    // "Cam (Off)" while privacy is on, else "Cam (On)".
    virtual void setCameraPrivacy(bool on) = 0;
    // Refreshes the encryption icon of lines 0 to 2; other lines are ignored.
    virtual void updateEncryptionIcon(int line) = 0;
    // Conference metadata for the layout of the line's in-call video.
    virtual void setConferenceMetadata(int line, bool presentation,
                                       const JSON_object& metadata) = 0;
    // Whether the local camera is controlled here (true) or by the far end.
    virtual void setLocalPTZControl(bool local) = 0;
    // When set, the handler's next cycle starts video capture again and
    // clears the flag (after the machine woke up).
    virtual void setRestartAfterWake(bool restart) = 0;

protected:
    ~OnCallGuiHandler() override = default;
};
