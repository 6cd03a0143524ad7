#include "devices/hid/ConferenceCamManager.h"

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "devicemodel/UniDevice.h"

ConferenceCamManager::ConferenceCamManager()
    : logger_(UniLogger::getLogger("ConferenceCamManager")) {}

ConferenceCamManager::~ConferenceCamManager() = default;

UniRef<ConferenceCamDevice> ConferenceCamManager::makeDevice(UniDevice* device) {
    (void)device;
    return UniRef<ConferenceCamDevice>();
}

void ConferenceCamManager::createDevice(UniDevice* device) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (findDevice(device)) return;
    UniRef<ConferenceCamDevice> made = makeDevice(device);
    if (!made) {
        logger_->info("Cannot create a ConferenceCamDevice for device %s \"%s\"",
                      UniDevice::classTypeName(device->getDeviceClass()),
                      device->getDeviceName().c_str());
        return;
    }
    devices_.push_back(std::move(made));
}

UniRef<ConferenceCamDevice> ConferenceCamManager::findDevice(UniDevice* device) {
    if (device == nullptr) return UniRef<ConferenceCamDevice>();
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (const UniRef<ConferenceCamDevice>& candidate : devices_) {
        if (candidate->getDeviceName() == device->getDeviceName()) return candidate;
    }
    return UniRef<ConferenceCamDevice>();
}

void ConferenceCamManager::removeDevice(ConferenceCamDevice* device) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = std::find_if(
        devices_.begin(), devices_.end(),
        [device](const UniRef<ConferenceCamDevice>& listed) { return listed.get() == device; });
    if (it == devices_.end()) return;
    devices_.erase(it);
}

void ConferenceCamManager::removeInvalidDevices() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logger_->debug("Removing invalid devices.");
    for (auto it = devices_.begin(); it != devices_.end();) {
        if ((*it)->isValid()) {
            ++it;
            continue;
        }
        it = devices_.erase(it);
    }
}

int ConferenceCamManager::getDeviceCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(devices_.size());
}
