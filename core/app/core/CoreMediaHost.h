#pragma once

#include <array>
#include <atomic>

#include "app/core/CoreContext.h"
#include "media/manager/MediaCoreHost.h"

// The core object's answers to its media manager: the configuration in force
// and its devices in use (the defaults before the store exists, or once it
// is gone), the core's files, report folder and resource archive, the lines
// and their hold flags, the core's event queue, and the application's level,
// mute and camera callbacks.
class CoreMediaHost : public MediaCoreHost {
public:
    explicit CoreMediaHost(CoreContext& context) : context_(context) {}

    CfgParams getCfgParams() override;
    UniStr getCameraDeviceInUse() override;
    void onMediaDevicesUsed(const CfgParams& used) override;
    UniStr getFilePath(const char* fileName) override;
    UniStr getReportFolder() override;
    ArcHandler* getResourceArchive() override;
    UniStr getProductName() override;
    int getNumLines() override;
    // The local hold the core asked of the line's present call. Read from
    // the lines' flags and the core's own record, never through the line's
    // lock: the media manager asks it for every line while one line, which
    // allocates its call, holds its own lock.
    bool isLineCallOnHold(int line) override;
    // Recorded by the core's hold operation; a new call of the line starts
    // without (setLineNewCall).
    void setLineLocalHold(int line, bool onHold);
    void setLineNewCall(int line) { setLineLocalHold(line, false); }
    void postCoreEvent(int kind, const UniStr& text) override;

    void onPTZStatus(bool supported) override;
    void onCameraPrivacyMode(bool on) override;
    void onMicSignalPower(int peak) override;
    void onMicLevel(int value) override;
    void onSpeakerLevel(int value) override;
    void onMicBoost(int value) override;
    void onMicMuted(bool muted) override;
    void onSpeakerMuted(bool muted) override;
    void onMicLevelRange(int min, int max, int step) override;
    void onSpeakerLevelRange(int min, int max, int step) override;
    void onMicBoostRange(int min, int max, int step) override;

private:
    static constexpr int kMaxLines = 16;

    CoreContext& context_;
    std::array<std::atomic<bool>, kMaxLines> localHold_{};
};
