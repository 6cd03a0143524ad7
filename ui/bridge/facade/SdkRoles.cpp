#include "ui/bridge/facade/SdkRoles.h"

#include "platform/foundation/Digest.h"
#include "ui/bridge/hosting/CoreHosting.h"

namespace bridge {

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

}  // namespace bridge
