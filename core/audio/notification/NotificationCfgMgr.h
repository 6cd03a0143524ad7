#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class GlobalDeviceEnumerator;
class UniLogger;

// One ring-notification choice: device, device class and sound resource.
// Immutable; valid when the class is not 0 and the resource is not empty.
class NotificationCfgEntry : public ReferencedObject {
public:
    // From text: with a device name the class is that of the notification
    // enumerator listing it (0 when none does); without one, the class text's.
    NotificationCfgEntry(GlobalDeviceEnumerator* registry, const UniStr& deviceName,
                         const UniStr& classText, const UniStr& resourceName);
    NotificationCfgEntry(const UniStr& deviceName, int deviceClass, const UniStr& resourceName);

    int getDeviceClass() const { return deviceClass_; }
    const UniStr& getDeviceName() const { return deviceName_; }
    const UniStr& getResourceName() const { return resourceName_; }
    bool isValid() const { return valid_; }

private:
    int deviceClass_;
    UniStr deviceName_;
    UniStr resourceName_;
    bool valid_;
};

// The ring-notification setting ("ringNotifications"): a JSON array of
// {"device", "deviceClass", "resource"} objects parsed into entries, checked
// against the devices present, and an active list re-resolved whenever
// ringing starts. Lock order: this manager, then the registry.
class NotificationCfgMgr {
public:
    static constexpr int LOAD_FALL_BACK = 1;
    static constexpr int LOAD_CHECK_ONLY = 2;
    static constexpr int LOAD_LOG = 4;

    // registry null: the process-wide one.
    explicit NotificationCfgMgr(GlobalDeviceEnumerator* registry = nullptr);
    virtual ~NotificationCfgMgr();
    NotificationCfgMgr(const NotificationCfgMgr&) = delete;
    NotificationCfgMgr& operator=(const NotificationCfgMgr&) = delete;

    // The count of valid entries; invalid ones are handed to invalid when
    // given.
    int load(int flags, const UniStr& text, std::vector<UniRef<NotificationCfgEntry>>* invalid);
    UniStr toJson();
    int getEntryCount();
    // Shared with the caller; empty out of range.
    UniRef<NotificationCfgEntry> getEntry(int index);
    // The entry replaced, handed to the caller; empty (and nothing replaced)
    // for a null entry or an index out of range.
    UniRef<NotificationCfgEntry> replaceEntry(int index, NotificationCfgEntry* entry);
    UniRef<NotificationCfgEntry> findEntryByClass(int deviceClass);
    void resolveActive();
    bool isActiveUpToDate();
    int getActiveEntryCount();
    UniRef<NotificationCfgEntry> getActiveEntry(int index);
    void clearEntries();
    void clearActiveEntries();
    bool hasActiveList();

private:
    GlobalDeviceEnumerator* registry_;
    UniLogger* logger_;
    std::recursive_mutex mutex_;
    std::vector<UniRef<NotificationCfgEntry>> entries_;
    // None until ringing first resolves it, and after clearActiveEntries.
    std::unique_ptr<std::vector<UniRef<NotificationCfgEntry>>> active_;
};
