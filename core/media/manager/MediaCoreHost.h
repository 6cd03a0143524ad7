#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "settings/CfgParams.h"

class ArcHandler;
class ConferenceCamManager;
class PTZControllerInterface;

// What the media manager asks of the core object that owns it, and the
// application callbacks it raises. The core implements it (tests and tools
// record what they are asked): the configuration, its files and folders, the
// resource archive, the lines and their calls, the core's event queue and the
// notifications the application sends on as JSON events.
//
// Threads: the manager calls it from whichever thread runs the manager's
// operation (settings, calls, the microphone's capture thread for the signal
// power, the mixers' watch thread for levels and mutes), and makes the
// application callbacks with none of its locks held: a host may call the
// manager back from the callback, or hand the event to another thread that
// does and wait for it.
class MediaCoreHost {
public:
    // The core event whose handling calls MediaManager::releaseFinishedPlayers
    // on the core's own thread.
    static constexpr int CORE_EVENT_NOTIFICATION_STOPPED = 8;

    virtual ~MediaCoreHost() = default;

    // ---- the core (core object, configuration store) ----
    // A copy of the configuration in force.
    virtual CfgParams getCfgParams() = 0;
    // The camera the configuration store says is in use.
    virtual UniStr getCameraDeviceInUse() { return getCfgParams().cameraDevice; }
    // The devices and ring notifications the manager actually uses, for the
    // configuration store to keep.
    virtual void onMediaDevicesUsed(const CfgParams& used) { (void)used; }
    // The full path of a core file of that name ("aec.ini").
    virtual UniStr getFilePath(const char* fileName) = 0;
    // The report folder (echo-canceller recordings).
    virtual UniStr getReportFolder() = 0;
    // The application's default resource archive with a reference for the
    // caller, or null when there is none.
    virtual ArcHandler* getResourceArchive() = 0;
    virtual UniStr getProductName() { return UniStr("Tavesh"); }
    virtual int getNumLines() = 0;
    // The local-hold flag of the line's call; false without a call.
    virtual bool isLineCallOnHold(int line) = 0;
    virtual bool isHighEndVideoEnabled() { return false; }
    // Queues a core event; the core handles it later on its own thread.
    virtual void postCoreEvent(int kind, const UniStr& text) = 0;
    // The conference-camera manager the media manager keeps (one reference
    // for it); the plain one knows no camera kind.
    virtual ConferenceCamManager* createConferenceCamManager();
    // A new camera was taken: the core re-applies which side owns its PTZ
    // control, and connects the camera's PTZ controller.
    virtual void applyLocalPTZControl() {}
    virtual void connectPTZController(PTZControllerInterface* controller) { (void)controller; }

    // ---- application callbacks (JSON events) ----
    virtual void onPTZStatus(bool supported) { (void)supported; }  // "PTZStatus"
    virtual void onCameraPrivacyMode(bool on) { (void)on; }   // "cameraPrivacyModeNotification"
    virtual void onMicSignalPower(int peak) { (void)peak; }   // "micSignalPowerNotification"
    virtual void onMicLevel(int value) { (void)value; }       // "micLevelNotification"
    virtual void onSpeakerLevel(int value) { (void)value; }   // "speakerLevelNotification"
    virtual void onMicBoost(int value) { (void)value; }       // "micBoostNotification"
    virtual void onMicMuted(bool muted) { (void)muted; }      // "micMutedNotification"
    virtual void onSpeakerMuted(bool muted) { (void)muted; }  // "speakerMutedNotification"
    virtual void onMicLevelRange(int min, int max, int step) { (void)min, (void)max, (void)step; }
    virtual void onSpeakerLevelRange(int min, int max, int step) {
        (void)min, (void)max, (void)step;
    }
    virtual void onMicBoostRange(int min, int max, int step) { (void)min, (void)max, (void)step; }

    // ---- sounds ----
    // A notification sound started playing on the device (the ringing of an
    // incoming call on each notification device, the remote ringing on the
    // speaker, any sound played), once the operation that started it has let
    // the manager's locks go.
    virtual void onNotificationStarted(const UniStr& resource, const UniStr& deviceName) {
        (void)resource, (void)deviceName;
    }
};
