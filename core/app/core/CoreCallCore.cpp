/*
 * Connects lines and call handlers to the rest of the core. Reports coming from a line are passed
 * to the core object, the media manager or the application, and questions are answered from the
 * context's parts at the moment they are asked. Configuration, media manager, application and
 * calls logger may each be absent, and the methods that use them check for that or pass the bare
 * pointer on. Only a reference to the context is held, so the context must outlive this object.
 */
#include "app/core/CoreCallCore.h"

#include "app/core/CoreCallStatsSlots.h"
#include "app/core/CoreParts.h"
#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"
#include "datastore/callslog/CallsLogger.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"

// The text is dropped here: the core's own notification has no parameter for it.
void CoreCallCore::notifyCallEvent(int lineIndex, TlcCall* call, int event, int detail,
                                   const UniStr& /*text*/) {
    context_.core.notifyCallEvent(lineIndex, call, event, detail);
}

void CoreCallCore::onCallEvent(int lineIndex, int event, int detail) {
    context_.core.onCallEvent(lineIndex, event, detail);
}

void CoreCallCore::onCallHoldChanged(int lineIndex, bool onHold) {
    context_.core.onCallHoldChanged(lineIndex, onHold);
}

// The request is only logged; no transfer is started from here.
void CoreCallCore::onCallTransferRequest(int lineIndex, TlcCall* /*call*/, const UniStr& requester,
                                         const UniStr& target) {
    context_.logger->info("Line %d: transfer to \"%s\" asked by \"%s\"", lineIndex, target.c_str(),
                          requester.c_str());
}

void CoreCallCore::onCallRedirectRequest(int lineIndex, const UniStr& requester,
                                         const TlcAliasList& destinations) {
    // A stopping core's facade no longer offers the user a choice.
    if (context_.shutdown.isShuttingDown()) return;
    if (context_.application != nullptr) {
        // The two empty texts fill parameters for which a line's redirect request brings no
        // values.
        context_.application->onRedirectRequest(lineIndex, requester, destinations, UniStr(),
                                                UniStr());
    }
}

void CoreCallCore::notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                                         int detail) {
    context_.core.onMediaEncryptionChanged(lineIndex, mediumType, directions, suite, detail);
}

void CoreCallCore::notifyConferenceMetadata(int lineIndex, bool presentation, const UniStr& text) {
    context_.core.onConferenceMetadata(lineIndex, presentation, text);
}

void CoreCallCore::setLineAudioConnected(int lineIndex, bool connected) {
    // Told as the line takes a new call: it starts without local hold.
    if (connected) context_.core.getCoreMediaHost().setLineNewCall(lineIndex);
    const UniRef<MediaManager> manager = context_.parts.getMediaManager();
    if (manager) manager->setLineAudioConnected(lineIndex, connected);
}

// The manager outlives every call: the lines go before it.
MediumAudioLines* CoreCallCore::getMediumAudioLines() {
    // No reference goes with the pointer, so it is good only as long as the core's parts keep the
    // manager.
    return context_.parts.getMediaManager().get();
}

MediumVideoLines* CoreCallCore::getMediumVideoLines() {
    return context_.parts.getMediaManager().get();
}

CfgParams CoreCallCore::getCfgParams() const {
    // The local shared_ptr keeps this configuration alive until the values are read, even if the
    // holder is given another meanwhile.
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

bool CoreCallCore::isPellamorMode() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    // Before a configuration exists the mode counts as off.
    return config != nullptr && config->isPellamorMode();
}

UniStr CoreCallCore::getReportFolder() const {
    return UniStr(context_.paths.getPath(CorePaths::PATH_REPORT).getText());
}

CallStatsMonitorListener* CoreCallCore::getStatisticsListener(int lineIndex) {
    return context_.statsSlots.get(lineIndex).release();
}

UniDate CoreCallCore::getLocalTime() {
    return UniDate(true, UniDate::LAYOUT_DIGITS);
}

void CoreCallCore::addLogLine(LogLine* entry) {
    const UniRef<CallsLogger> log = context_.core.getCallsLogger();
    // Without a calls logger, or with a null entry, the call does nothing.
    if (log && entry != nullptr) log->addNotified(entry);
}
