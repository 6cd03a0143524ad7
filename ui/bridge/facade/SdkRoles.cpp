/*
 * Supplies the default behaviour behind the facade's roles by forwarding to the process-wide
 * hosting. Starting and discarding the core go to static calls; the other host operations look the
 * core up anew each time and keep no pointer, so a discarded core is not used later. Where the
 * lookup finds nothing, the answer is -1, false or a null text, or the call does nothing.
 */
#include "ui/bridge/facade/SdkRoles.h"

#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplication.h"
#include "platform/foundation/Digest.h"
#include "ui/bridge/hosting/CoreHosting.h"

namespace bridge {

namespace {

// The hosting's running core, or null: asking the hosting for its shared
// core would make one.
TaveshCore* runningCore() {
    const auto hosted = TaveshSDK::getTaveshCoreSDK();
    const auto wrapper = hosted ? hosted->wrapper() : nullptr;
    TaveshCoreJSON* channel = wrapper ? wrapper->getCoreJSON() : nullptr;
    return channel ? channel->getCore() : nullptr;
}

}  // namespace

QString SdkStateRole::createUUID() const {
    return fnd::newUuidString();
}

bool SdkCoreHost::initSDK() {
    return TaveshSDK::initSDK();
}

bool SdkCoreHost::uninitSDK() {
    return TaveshSDK::uninitSDK();
}

int SdkCoreHost::registerListener(CoreDeliveryTarget* target) {
    const auto core = TaveshSDK::getTaveshCoreSDK();
    return core ? core->registerListener(target) : -1;
}

bool SdkCoreHost::start() {
    const auto core = TaveshSDK::getTaveshCoreSDK();
    return core && core->start();
}

QString SdkCoreHost::encryptString(const QString& text) {
    const auto core = TaveshSDK::getTaveshCoreSDK();
    return core ? core->encryptString(text) : QString();
}

QString SdkCoreHost::decryptString(const QString& text) {
    const auto core = TaveshSDK::getTaveshCoreSDK();
    return core ? core->decryptString(text) : QString();
}

bool SdkCoreHost::installUpdate(const QString& path) {
    TaveshCore* core = runningCore();
    // The cast gives null for an application of another type, so that case is refused like a
    // missing core.
    auto* application = core ? dynamic_cast<TaveshApplication*>(core->getApplication()) : nullptr;
    return application && application->installUpdate(UniStr(path.toUtf8().constData()));
}

void SdkCoreHost::setCallStatsListener(CallStatsMonitorListener* listener, int line) {
    if (TaveshCore* core = runningCore()) core->setCallStatsListener(listener, line);
}

void SdkCoreHost::removeCallStatsListener(CallStatsMonitorListener* listener, int line) {
    TaveshCore* core = runningCore();
    // The identity check protects a successor: if another listener has taken the line since,
    // removing the old one leaves it in place.
    if (core != nullptr && core->getCallStatsListener(line).get() == listener)
        core->setCallStatsListener(nullptr, line);
}

}  // namespace bridge
