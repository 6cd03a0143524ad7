#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class UniLogger;

// What the sharing rules read and drive of one line: its stored sharing
// state, its call's media, the presentation channel, the line's standard
// video sharing, the screen grabber and the call events. The facade answers
// over the core (TaveshApplication's port); the tests use fakes.
class SharingPort {
public:
    virtual ~SharingPort() = default;
    // False for a line the core does not have.
    virtual bool hasLine(int line) = 0;
    // The stored state (0, empty, false for a missing line).
    virtual int getShareType(int line) = 0;
    virtual void setShareType(int line, int type) = 0;
    virtual UniStr getSharedWindowId(int line) = 0;
    virtual void setSharedWindowId(int line, const UniStr& id) = 0;
    virtual void setShareFlag(int line, bool grab) = 0;
    // Direction bits (1 receive, 2 send) of the call's media; 0 without.
    virtual int getVideoMediumState(int line) = 0;
    virtual int getH239MediumState(int line) = 0;
    virtual bool isPresentationOutOpen(int line) = 0;
    virtual bool isPresentationChannelSupported(int line) = 0;
    virtual void openPresentationChannel(int line) = 0;
    virtual void closePresentationChannel(int line) = 0;
    virtual bool isStandardVideoSharing(int line) = 0;
    // Switches it; on: the grabber's rate first set to 20 grabs a second.
    virtual bool setStandardVideoSharingOn(int line, bool on) = 0;
    // The line's video sending format follows the change.
    virtual void updateVideoCaptureFormat(int line, bool useCurrentFormat) = 0;
    virtual void setScreenGrabbing(bool grab, uint64_t windowId) = 0;
    // The call event as a call raises it (the core's reaction, then back
    // through the facade's entry).
    virtual void raiseCallEvent(int line, int event, int detail) = 0;
    // The application's own call event, and the share type notice.
    virtual void onCallEvent(int line, int event, int detail) = 0;
    virtual void onApplicationShareTypeChanged(int line, int type, bool enable) = 0;
};

// The two ways a line shares the screen (standard video sharing: the screen
// in place of the camera; or the presentation channel) and the call events
// that keep the choice consistent with the call's media.
//
// Threads: the channel's workers (commands) and the calls' threads (call
// events); nothing is locked across the port's calls, the port's targets
// lock themselves.
class ApplicationSharing {
public:
    static constexpr int TYPE_NONE = 0;
    static constexpr int TYPE_VIDEOSHARE = 1;
    static constexpr int TYPE_H239 = 2;
    // "NONE", "VIDEOSHARE", "H239"; "?" for another number.
    static const char* typeName(int type);
    // The window id's hexadecimal digits ("0x" allowed) as a number; 0 for
    // an empty or unreadable text (the whole screen).
    static uint64_t parseWindowId(const UniStr& id);

    ApplicationSharing(SharingPort& port, UniLogger* logger) : port_(port), logger_(logger) {}

    bool setApplicationShareType(int line, int type, bool enable);
    int getApplicationShareType(int line);
    bool setStandardVideoSharing(int line, bool enable, bool notify);
    bool startSharingApplication(int line, bool grab, const UniStr& windowId, bool useStoredType);
    UniStr getSharedWindowId(int line);
    void startScreenGrabbing(bool grab, const UniStr& windowId);
    void openPresentationChannel(int line);
    void closePresentationChannel(int line);
    // A call's event: the sharing follows it, then (unless the rule ends it
    // there) the application's onCallEvent.
    void notifyCallEvent(int line, int event, int detail);

private:
    SharingPort& port_;
    UniLogger* logger_;
};
