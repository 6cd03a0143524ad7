/*
 * Answers the statistics sender from whatever parts the core holds at that moment. Each method
 * fetches the store or the lines anew and holds a shared reference while it reads, so a part
 * released in between gives an empty answer instead of a dangling one. Version, build number and
 * product name don't depend on those parts.
 */
#include "app/core/CoreStatisticsSenderHost.h"

#include "app/core/CoreParts.h"
#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "services/config/TaveshCfg.h"

UniStr CoreStatisticsSenderHost::getStatisticsFolder() {
    return UniStr(context_.paths.getPath(CorePaths::PATH_REPORT).getText());
}

// A snapshot: the store may be gone by the next call, which is why the getters below test for it
// again.
bool CoreStatisticsSenderHost::hasConfigStore() {
    return context_.parts.config.exists();
}

UniStr CoreStatisticsSenderHost::getCameraDeviceInUse() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getCameraDevice() : UniStr();
}

UniStr CoreStatisticsSenderHost::getMicDeviceInUse() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getMicDevice() : UniStr();
}

UniStr CoreStatisticsSenderHost::getSpeakerDeviceInUse() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getSpeakerDevice() : UniStr();
}

CfgParams CoreStatisticsSenderHost::getCfgParams() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    // A default-constructed CfgParams stands in for a missing store, so callers can't tell the two
    // apart from the values; hasConfigStore() answers that.
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

CfgParams CoreStatisticsSenderHost::getDefaultCfgParams() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getDefaultCfgParams() : CfgParams();
}

UniStr CoreStatisticsSenderHost::guessLocalAddress() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->GuessLocalAddress() : UniStr();
}

// Goes from the lines to the line's controller to its call handler, and gives up with false at the
// first one missing. The view is written after all three are found, so on false it keeps what the
// caller had in it.
bool CoreStatisticsSenderHost::getCall(int line, StatisticsCallView& call) {
    const std::shared_ptr<LinesManager> lines = context_.parts.lines.get();
    if (lines == nullptr) return false;
    const UniRef<LineController> controller = lines->getLineController(line);
    if (!controller) return false;
    const UniRef<CallHandler> handler = controller->getCallHandler();
    if (!handler) return false;
    call.callId = handler->getCallId();
    call.callerId = handler->getCallerId();
    call.calledId = handler->getCalledId();
    call.hasRemote = false;
    return true;
}

UniStr CoreStatisticsSenderHost::getVersion() {
    return TaveshCore::getVersion();
}

UniStr CoreStatisticsSenderHost::getClientName() {
    return context_.paths.getProductName();
}

UniStr CoreStatisticsSenderHost::getBuildNumber() {
    return TaveshCore::getBuildNumber();
}

bool CoreStatisticsSenderHost::prepareStatisticsRequest(HttpAction& request, UniStr& error) {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    // Without a store this returns false and leaves both the request and the error text untouched.
    return config != nullptr && config->prepareStatisticsRequest(request, error);
}
