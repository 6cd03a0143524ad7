#include "devices/hid/ConferenceCamManager.h"

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "devicemodel/UniDevice.h"

ConferenceCamManager::ConferenceCamManager()
    : logger_(UniLogger::getLogger("ConferenceCamManager")) {}

ConferenceCamManager::~ConferenceCamManager() {
    for (ConferenceCamDevice* device : devices_) device->release();
}

ConferenceCamDevice* ConferenceCamManager::makeDevice(UniDevice* device) {
    (void)device;
    return nullptr;
}

void ConferenceCamManager::createDevice(UniDevice* device) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (ConferenceCamDevice* existing = findDevice(device)) {
        existing->release();
        return;
    }
    ConferenceCamDevice* made = makeDevice(device);
    if (made == nullptr) {
        logger_->info("Cannot create a ConferenceCamDevice for device %s \"%s\"",
                      UniDevice::classTypeName(device->getDeviceClass()),
                      device->getDeviceName().c_str());
        return;
    }
    devices_.push_back(made);
}

ConferenceCamDevice* ConferenceCamManager::findDevice(UniDevice* device) {
    if (device == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (ConferenceCamDevice* candidate : devices_) {
        if (candidate->getDeviceName() == device->getDeviceName()) {
            candidate->addRef();
            return candidate;
        }
    }
    return nullptr;
}

void ConferenceCamManager::removeDevice(ConferenceCamDevice* device) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = std::find(devices_.begin(), devices_.end(), device);
    if (it == devices_.end()) return;
    devices_.erase(it);
    device->release();
}

void ConferenceCamManager::removeInvalidDevices() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logger_->debug("Removing invalid devices.");
    for (auto it = devices_.begin(); it != devices_.end();) {
        if ((*it)->isValid()) {
            ++it;
            continue;
        }
        (*it)->release();
        it = devices_.erase(it);
    }
}

int ConferenceCamManager::getDeviceCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(devices_.size());
}
