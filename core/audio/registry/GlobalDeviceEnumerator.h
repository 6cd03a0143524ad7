#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

class UniDevice;
class UniEnumerator;

// A device name and the class of the enumerator that lists it.
struct UniDeviceInfo {
    UniStr name;
    int deviceClass = 0;
};

// The enumerators of one (category, device class) key, in registration
// order; position n is the n-th name of their lists laid end to end.
class DeviceEnumeratorTypeWrapper {
public:
    DeviceEnumeratorTypeWrapper(int category, int deviceClass)
        : category_(category), deviceClass_(deviceClass) {}
    virtual ~DeviceEnumeratorTypeWrapper() = default;

    int getCategory() const { return category_; }
    int getDeviceClass() const { return deviceClass_; }
    // Null ignored; the same enumerator twice is listed twice.
    void addEnumerator(UniEnumerator* enumerator);
    void refresh();
    UniStrList getDeviceNames();
    void getDeviceInfos(std::vector<UniDeviceInfo>& infos);
    UniRef<UniDevice> createDevice(const UniStr& name);
    UniRef<UniDevice> createDeviceAt(int index);
    int getDeviceClassAt(int index);
    UniStr getDefaultDeviceName();
    int findDevice(const UniStr& name);
    // The enumerator listing the name (first in order), or null.
    UniEnumerator* findEnumerator(const UniStr& name);

private:
    int category_;
    int deviceClass_;
    std::recursive_mutex mutex_;
    std::vector<UniEnumerator*> enumerators_;
};

// The registry of every enumerator of the process, keyed by category
// (0 "Device", 1 "Notification") and device class. It holds no references
// and deletes no enumerator. Lock order: registry, wrapper, enumerator; the
// registry lock is held across a whole lookup, creation or refresh.
class GlobalDeviceEnumerator {
public:
    static constexpr int CATEGORY_DEVICE = 0;
    static constexpr int CATEGORY_NOTIFICATION = 1;

    // The process-wide registry, created on first use.
    static GlobalDeviceEnumerator* getInstance();
    // Tests build registries of their own.
    GlobalDeviceEnumerator() = default;
    GlobalDeviceEnumerator(const GlobalDeviceEnumerator&) = delete;
    GlobalDeviceEnumerator& operator=(const GlobalDeviceEnumerator&) = delete;

    void registerEnumerator(int category, int deviceClass, UniEnumerator* enumerator);
    void registerClassEnumerator(int deviceClass, UniEnumerator* enumerator);
    // Category 0 is refused.
    void registerCategoryEnumerator(int category, UniEnumerator* enumerator);

    UniStrList getDeviceNames(int category, int deviceClass);
    UniStrList getDeviceNamesByClass(int deviceClass);
    UniStrList getDeviceNamesByCategory(int category);
    // Null when there is no wrapper (and for category 0 in the category form).
    std::unique_ptr<std::vector<UniDeviceInfo>> getDeviceInfos(int category, int deviceClass);
    std::unique_ptr<std::vector<UniDeviceInfo>> getDeviceInfosByCategory(int category);
    // The device for the caller, or empty.
    UniRef<UniDevice> createDevice(int category, int deviceClass, const UniStr& name);
    UniRef<UniDevice> createDeviceByClass(int deviceClass, const UniStr& name);
    UniRef<UniDevice> createDeviceByCategory(int category, const UniStr& name);
    UniRef<UniDevice> createDeviceAt(int category, int deviceClass, int index);
    UniRef<UniDevice> createDeviceAtByClass(int deviceClass, int index);
    UniRef<UniDevice> createDeviceAtByCategory(int category, int index);
    void refresh(int category, int deviceClass);
    void refreshClass(int deviceClass);
    void refreshCategory(int category);
    UniStr getDefaultDeviceName(int category, int deviceClass);
    UniStr getDefaultDeviceNameByClass(int deviceClass);
    int getDeviceIndex(int category, int deviceClass, const UniStr& name);
    int getDeviceIndexByClass(int deviceClass, const UniStr& name);
    int getDeviceIndexByCategory(int category, const UniStr& name);
    // The class of the enumerator of (category, 0) that lists the name; 0 when none.
    int getDeviceClassByCategory(int category, const UniStr& name);
    DeviceEnumeratorTypeWrapper* findWrapper(int category, int deviceClass);
    static const char* getCategoryName(int category);

private:
    std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<DeviceEnumeratorTypeWrapper>> wrappers_;
};
