#include "app/core/CoreMediaHost.h"

#include "app/core/CoreEventQueue.h"
#include "app/core/CoreParts.h"
#include "app/core/CorePaths.h"
#include "app/host/CoreApplication.h"
#include "base/file/ArcHandler.h"
#include "base/text/UniStrBuf.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "services/config/TaveshCfg.h"

CfgParams CoreMediaHost::getCfgParams() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

UniStr CoreMediaHost::getCameraDeviceInUse() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getCameraDevice() : UniStr();
}

// What the manager uses, kept by the store as its devices in use.
void CoreMediaHost::onMediaDevicesUsed(const CfgParams& used) {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    if (config == nullptr) return;
    config->setMicDevice(used.micDevice);
    config->setAecAlgorithm(used.aecAlgorithm);
    config->setSpeakerDevice(used.speakerDevice);
    config->setRingNotifications(used.ringNotifications);
    config->setCameraDevice(used.cameraDevice);
}

UniStr CoreMediaHost::getFilePath(const char* fileName) {
    UniStrBuf path;
    path.append(context_.paths.getPath(CorePaths::PATH_CFG).getText());
    path.append(fileName != nullptr ? fileName : "");
    return UniStr(path);
}

UniStr CoreMediaHost::getReportFolder() {
    return UniStr(context_.paths.getPath(CorePaths::PATH_REPORT).getText());
}

ArcHandler* CoreMediaHost::getResourceArchive() {
    if (context_.application == nullptr) return nullptr;
    return context_.application->getDefaultArcHandler().release();
}

UniStr CoreMediaHost::getProductName() {
    return context_.paths.getProductName();
}

int CoreMediaHost::getNumLines() {
    const std::shared_ptr<LinesManager> lines = context_.parts.lines.get();
    return lines != nullptr ? lines->getNumLines() : 0;
}

bool CoreMediaHost::isLineCallOnHold(int line) {
    const std::shared_ptr<LinesManager> lines = context_.parts.lines.get();
    if (lines == nullptr) return false;
    if (line < 0 || line >= kMaxLines) return false;
    const UniRef<LineController> controller = lines->getLineController(line);
    return controller && controller->hasPrimaryCall() && localHold_[line].load();
}

void CoreMediaHost::setLineLocalHold(int line, bool onHold) {
    if (line >= 0 && line < kMaxLines) localHold_[line].store(onHold);
}

void CoreMediaHost::postCoreEvent(int kind, const UniStr& text) {
    context_.events.post(kind, text);
}

#define CORE_MEDIA_FORWARD(call)                                         \
    do {                                                                 \
        if (context_.application != nullptr) context_.application->call; \
    } while (false)

void CoreMediaHost::onPTZStatus(bool supported) {
    CORE_MEDIA_FORWARD(onPTZStatus(supported));
}
void CoreMediaHost::onCameraPrivacyMode(bool on) {
    CORE_MEDIA_FORWARD(onCameraPrivacyMode(on));
}
void CoreMediaHost::onMicSignalPower(int peak) {
    CORE_MEDIA_FORWARD(onMicSignalPower(peak));
}
void CoreMediaHost::onMicLevel(int value) {
    CORE_MEDIA_FORWARD(onMicLevel(value));
}
void CoreMediaHost::onSpeakerLevel(int value) {
    CORE_MEDIA_FORWARD(onSpeakerLevel(value));
}
void CoreMediaHost::onMicBoost(int value) {
    CORE_MEDIA_FORWARD(onMicBoost(value));
}
void CoreMediaHost::onMicMuted(bool muted) {
    CORE_MEDIA_FORWARD(onMicMuted(muted));
}
void CoreMediaHost::onSpeakerMuted(bool muted) {
    CORE_MEDIA_FORWARD(onSpeakerMuted(muted));
}
void CoreMediaHost::onMicLevelRange(int min, int max, int step) {
    CORE_MEDIA_FORWARD(onMicLevelRange(min, max, step));
}
void CoreMediaHost::onSpeakerLevelRange(int min, int max, int step) {
    CORE_MEDIA_FORWARD(onSpeakerLevelRange(min, max, step));
}
void CoreMediaHost::onMicBoostRange(int min, int max, int step) {
    CORE_MEDIA_FORWARD(onMicBoostRange(min, max, step));
}

#undef CORE_MEDIA_FORWARD
