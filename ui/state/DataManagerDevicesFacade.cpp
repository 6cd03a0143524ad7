// The facade's side of the device choice: each command goes to SdkManager,
// which drops it while the user is signed out.
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/DataManagerDevices.h"

namespace state {

void FacadeDevicesRole::setCameraPreference(const QString& uniqueID, const QString& name) {
    sdk_.setCameraPreference(uniqueID, name);
}

void FacadeDevicesRole::setMicPreference(const QString& id, const QString& name) {
    sdk_.setMicPreference(id, name);
}

void FacadeDevicesRole::getMicLevel() {
    sdk_.getMicLevel();
}

void FacadeDevicesRole::setOutPreference(const QString& id, const QString& name) {
    sdk_.setOutPreference(id, name);
}

void FacadeDevicesRole::setSpeakerLevel(int percent) {
    sdk_.setSpeakerLevel(percent);
}

void FacadeDevicesRole::setSpeakerMuted(bool muted) {
    sdk_.setSpeakerMuted(muted);
}

}  // namespace state
