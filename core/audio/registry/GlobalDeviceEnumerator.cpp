#include "audio/registry/GlobalDeviceEnumerator.h"

#include "audio/registry/UniEnumerator.h"

void DeviceEnumeratorTypeWrapper::addEnumerator(UniEnumerator* enumerator) {
    if (enumerator == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    enumerators_.push_back(enumerator);
}

void DeviceEnumeratorTypeWrapper::refresh() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (UniEnumerator* enumerator : enumerators_) enumerator->refresh();
}

UniStrList DeviceEnumeratorTypeWrapper::getDeviceNames() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    UniStrList names;
    for (UniEnumerator* enumerator : enumerators_) {
        const int count = enumerator->getCount();
        for (int j = 0; j < count; ++j) names.add(enumerator->getDeviceName(j));
    }
    return names;
}

void DeviceEnumeratorTypeWrapper::getDeviceInfos(std::vector<UniDeviceInfo>& infos) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    infos.clear();
    for (UniEnumerator* enumerator : enumerators_) {
        const int count = enumerator->getCount();
        for (int j = 0; j < count; ++j)
            infos.push_back({enumerator->getDeviceName(j), enumerator->getDeviceClass()});
    }
}

UniEnumerator* DeviceEnumeratorTypeWrapper::findEnumerator(const UniStr& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (UniEnumerator* enumerator : enumerators_) {
        if (enumerator->findDevice(name, -1) != -1) return enumerator;
    }
    return nullptr;
}

UniRef<UniDevice> DeviceEnumeratorTypeWrapper::createDevice(const UniStr& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    UniEnumerator* enumerator = findEnumerator(name);
    return enumerator == nullptr ? nullptr : enumerator->createDevice(name);
}

UniRef<UniDevice> DeviceEnumeratorTypeWrapper::createDeviceAt(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0) return nullptr;
    for (UniEnumerator* enumerator : enumerators_) {
        const int count = enumerator->getCount();
        if (index < count) return enumerator->createDeviceAt(index);
        index -= count;
    }
    return nullptr;
}

int DeviceEnumeratorTypeWrapper::getDeviceClassAt(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0) return 0;
    for (UniEnumerator* enumerator : enumerators_) {
        const int count = enumerator->getCount();
        if (index < count) return enumerator->getDeviceClass();
        index -= count;
    }
    return 0;
}

UniStr DeviceEnumeratorTypeWrapper::getDefaultDeviceName() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (UniEnumerator* enumerator : enumerators_) {
        UniStr name = enumerator->getDefaultDeviceName();
        if (name.length() > 0) return name;
    }
    return UniStr();
}

int DeviceEnumeratorTypeWrapper::findDevice(const UniStr& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    int before = 0;
    for (UniEnumerator* enumerator : enumerators_) {
        const int position = enumerator->findDevice(name, -1);
        if (position != -1) return before + position;
        before += enumerator->getCount();
    }
    return -1;
}

GlobalDeviceEnumerator* GlobalDeviceEnumerator::getInstance() {
    // Created on first use, never destroyed: back-ends may still ask during exit.
    static GlobalDeviceEnumerator* const instance = new GlobalDeviceEnumerator();
    return instance;
}

DeviceEnumeratorTypeWrapper* GlobalDeviceEnumerator::findWrapper(int category, int deviceClass) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (const auto& wrapper : wrappers_) {
        if (wrapper->getCategory() == category && wrapper->getDeviceClass() == deviceClass)
            return wrapper.get();
    }
    return nullptr;
}

void GlobalDeviceEnumerator::registerEnumerator(int category, int deviceClass,
                                                UniEnumerator* enumerator) {
    if (enumerator == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass);
    if (wrapper == nullptr) {
        wrappers_.push_back(std::make_unique<DeviceEnumeratorTypeWrapper>(category, deviceClass));
        wrapper = wrappers_.back().get();
    }
    wrapper->addEnumerator(enumerator);
}

void GlobalDeviceEnumerator::registerClassEnumerator(int deviceClass, UniEnumerator* enumerator) {
    registerEnumerator(CATEGORY_DEVICE, deviceClass, enumerator);
}

void GlobalDeviceEnumerator::registerCategoryEnumerator(int category, UniEnumerator* enumerator) {
    if (category == CATEGORY_DEVICE) return;
    registerEnumerator(category, 0, enumerator);
}

UniStrList GlobalDeviceEnumerator::getDeviceNames(int category, int deviceClass) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass);
    return wrapper == nullptr ? UniStrList() : wrapper->getDeviceNames();
}

UniStrList GlobalDeviceEnumerator::getDeviceNamesByClass(int deviceClass) {
    return getDeviceNames(CATEGORY_DEVICE, deviceClass);
}

UniStrList GlobalDeviceEnumerator::getDeviceNamesByCategory(int category) {
    if (category == CATEGORY_DEVICE) return UniStrList();
    return getDeviceNames(category, 0);
}

std::unique_ptr<std::vector<UniDeviceInfo>> GlobalDeviceEnumerator::getDeviceInfos(
    int category, int deviceClass) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass);
    if (wrapper == nullptr) return nullptr;
    auto infos = std::make_unique<std::vector<UniDeviceInfo>>();
    wrapper->getDeviceInfos(*infos);
    return infos;
}

std::unique_ptr<std::vector<UniDeviceInfo>> GlobalDeviceEnumerator::getDeviceInfosByCategory(
    int category) {
    if (category == CATEGORY_DEVICE) return nullptr;
    return getDeviceInfos(category, 0);
}

UniRef<UniDevice> GlobalDeviceEnumerator::createDevice(int category, int deviceClass,
                                                       const UniStr& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass);
    return wrapper == nullptr ? nullptr : wrapper->createDevice(name);
}

UniRef<UniDevice> GlobalDeviceEnumerator::createDeviceByClass(int deviceClass, const UniStr& name) {
    return createDevice(CATEGORY_DEVICE, deviceClass, name);
}

UniRef<UniDevice> GlobalDeviceEnumerator::createDeviceByCategory(int category, const UniStr& name) {
    if (category == CATEGORY_DEVICE) return nullptr;
    return createDevice(category, 0, name);
}

UniRef<UniDevice> GlobalDeviceEnumerator::createDeviceAt(int category, int deviceClass, int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass);
    return wrapper == nullptr ? nullptr : wrapper->createDeviceAt(index);
}

UniRef<UniDevice> GlobalDeviceEnumerator::createDeviceAtByClass(int deviceClass, int index) {
    return createDeviceAt(CATEGORY_DEVICE, deviceClass, index);
}

UniRef<UniDevice> GlobalDeviceEnumerator::createDeviceAtByCategory(int category, int index) {
    if (category == CATEGORY_DEVICE) return nullptr;
    return createDeviceAt(category, 0, index);
}

void GlobalDeviceEnumerator::refresh(int category, int deviceClass) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass))
        wrapper->refresh();
}

void GlobalDeviceEnumerator::refreshClass(int deviceClass) {
    refresh(CATEGORY_DEVICE, deviceClass);
}

void GlobalDeviceEnumerator::refreshCategory(int category) {
    if (category != CATEGORY_DEVICE) refresh(category, 0);
}

UniStr GlobalDeviceEnumerator::getDefaultDeviceName(int category, int deviceClass) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass);
    return wrapper == nullptr ? UniStr() : wrapper->getDefaultDeviceName();
}

UniStr GlobalDeviceEnumerator::getDefaultDeviceNameByClass(int deviceClass) {
    return getDefaultDeviceName(CATEGORY_DEVICE, deviceClass);
}

int GlobalDeviceEnumerator::getDeviceIndex(int category, int deviceClass, const UniStr& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, deviceClass);
    return wrapper == nullptr ? -1 : wrapper->findDevice(name);
}

int GlobalDeviceEnumerator::getDeviceIndexByClass(int deviceClass, const UniStr& name) {
    return getDeviceIndex(CATEGORY_DEVICE, deviceClass, name);
}

int GlobalDeviceEnumerator::getDeviceIndexByCategory(int category, const UniStr& name) {
    return getDeviceIndex(category, 0, name);
}

int GlobalDeviceEnumerator::getDeviceClassByCategory(int category, const UniStr& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    DeviceEnumeratorTypeWrapper* wrapper = findWrapper(category, 0);
    if (wrapper == nullptr) return 0;
    UniEnumerator* enumerator = wrapper->findEnumerator(name);
    return enumerator == nullptr ? 0 : enumerator->getDeviceClass();
}

const char* GlobalDeviceEnumerator::getCategoryName(int category) {
    switch (category) {
        case CATEGORY_DEVICE:
            return "Device";
        case CATEGORY_NOTIFICATION:
            return "Notification";
        default:
            return "Unknown";
    }
}
