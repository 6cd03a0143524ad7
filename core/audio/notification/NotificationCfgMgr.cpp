/*
 * Parses a JSON array of ring choices into entries, keeps the valid ones as the configured list
 * and can write that list back as JSON. Resolving makes a second, active list with one new entry
 * per configured entry, in the same order, and looks device names up in the registry again.
 * Comparing the two lists by index shows whether that look-up still gave what is configured. One
 * recursive mutex guards both lists, and the methods that call each other take it again.
 */
#include "audio/notification/NotificationCfgMgr.h"

#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/UniDevice.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JsonSetStr.h"

NotificationCfgEntry::NotificationCfgEntry(GlobalDeviceEnumerator* registry,
                                           const UniStr& deviceName, const UniStr& classText,
                                           const UniStr& resourceName)
    : deviceName_(deviceName), resourceName_(resourceName) {
    // A device name overrides the class text. A name the registry does not know therefore gives an
    // invalid entry even beside a good class text, which is the case the fall back in load can
    // repair.
    if (deviceName.length() > 0) {
        deviceClass_ = registry != nullptr
                           ? registry->getDeviceClassByCategory(
                                 GlobalDeviceEnumerator::CATEGORY_NOTIFICATION, deviceName)
                           : 0;
    } else {
        deviceClass_ = UniDevice::classTypeFromName(classText.c_str());
    }
    valid_ = deviceClass_ != 0 && resourceName_.length() > 0;
}

// Takes the class as given, without asking the registry; load uses it for a default device it has
// just looked up.
NotificationCfgEntry::NotificationCfgEntry(const UniStr& deviceName, int deviceClass,
                                           const UniStr& resourceName)
    : deviceClass_(deviceClass),
      deviceName_(deviceName),
      resourceName_(resourceName),
      valid_(deviceClass != 0 && resourceName.length() > 0) {}

NotificationCfgMgr::NotificationCfgMgr(GlobalDeviceEnumerator* registry)
    : registry_(registry != nullptr ? registry : GlobalDeviceEnumerator::getInstance()),
      logger_(UniLogger::getLogger("NotificationCfgMgr")) {
    // Room to start with, not a limit.
    entries_.reserve(32);
}

NotificationCfgMgr::~NotificationCfgMgr() {
    clearEntries();
    clearActiveEntries();
}

// The flags combine: 5 falls back and logs, 3 counts what would be valid with fall backs but
// stores nothing. The active list is left alone in all cases, so it can differ from the configured
// one until resolveActive runs.
int NotificationCfgMgr::load(int flags, const UniStr& text,
                             std::vector<UniRef<NotificationCfgEntry>>* invalid) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const bool checkOnly = (flags & LOAD_CHECK_ONLY) != 0;
    // Done before the parsing, so a text that cannot be parsed leaves the configured list empty
    // rather than as it was.
    if (!checkOnly) clearEntries();
    JSON_array array;
    if (!array.fromString(text)) array.clear();
    int valid = 0;
    for (int i = 0; i < array.getCount(); ++i) {
        bool isObject = false;
        JSON_object* element = array.getObject(i, &isObject);
        UniStr device;
        UniStr classText;
        UniStr resource;
        bool classPresent = false;
        // An element that is not an object keeps the empty resource, which makes its entry
        // invalid; it is then logged and handed out like other invalid ones.
        if (isObject && element != nullptr) {
            device = element->getString(UniStr("device"));
            classText = element->getString(UniStr("deviceClass"), &classPresent);
            resource = element->getString(UniStr("resource"));
        }
        auto entry = UniRef<NotificationCfgEntry>::adopt(
            new NotificationCfgEntry(registry_, device, classText, resource));
        if (!entry->isValid()) {
            // The replacement text serves the log and also the class look-up of the fall back
            // below.
            if (classText.length() == 0) classText = "Unknown";
            if ((flags & LOAD_LOG) != 0) {
                logger_->warn(
                    "Invalid NotificationCfgEntry[%d]: deviceName=\"%s\", deviceClass=\"%s\", "
                    "resourceName=\"%s\".",
                    i, device.c_str(), classText.c_str(), resource.c_str());
            }
            // Needs the class key in the object, as the class is what selects the default device.
            if ((flags & LOAD_FALL_BACK) != 0 && classPresent) {
                const int deviceClass = UniDevice::classTypeFromName(classText.c_str());
                if (deviceClass != 0) {
                    const UniStr fallback = registry_->getDefaultDeviceNameByClass(deviceClass);
                    if (fallback.length() > 0) {
                        // Keeps the sound and changes the device: an unknown device with a good
                        // class and "ring.wav" becomes the default device of that class with
                        // "ring.wav". An entry that was invalid for its empty resource stays
                        // invalid.
                        entry = UniRef<NotificationCfgEntry>::adopt(
                            new NotificationCfgEntry(fallback, deviceClass, resource));
                    }
                }
                if ((flags & LOAD_LOG) != 0) {
                    if (entry->isValid()) {
                        logger_->warn(
                            "Falling back to: deviceName=\"%s\", deviceClass=\"%s\", "
                            "resourceName=\"%s\".",
                            entry->getDeviceName().c_str(),
                            UniDevice::classTypeName(entry->getDeviceClass()),
                            entry->getResourceName().c_str());
                    } else {
                        logger_->warn("Fall back failed.");
                    }
                }
            }
        }
        // Tested again after the fall back, so a repaired entry counts as valid and is not handed
        // out as invalid.
        if (entry->isValid()) {
            ++valid;
            if (!checkOnly) entries_.push_back(std::move(entry));
        } else if (invalid != nullptr) {
            // Appended also when just checking; what the vector held before stays in it.
            invalid->push_back(std::move(entry));
        }
    }
    return valid;
}

// Writes the resolved values, not the loaded text: an entry that fell back appears with its
// default device, and a class text overridden by a device name appears as the class of that
// device.
UniStr NotificationCfgMgr::toJson() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    JSON_array array;
    for (const UniRef<NotificationCfgEntry>& entry : entries_) {
        JSON_object object;
        jsonSetStr(&object, "device", entry->getDeviceName().c_str());
        jsonSetStr(&object, "deviceClass", UniDevice::classTypeName(entry->getDeviceClass()));
        jsonSetStr(&object, "resource", entry->getResourceName().c_str());
        array.add(object);
    }
    return array.toString();
}

int NotificationCfgMgr::getEntryCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(entries_.size());
}

// The reference is taken under the lock, so the entry stays alive for the caller even if the list
// is cleared right afterwards.
UniRef<NotificationCfgEntry> NotificationCfgMgr::getEntry(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0 || index >= static_cast<int>(entries_.size())) return nullptr;
    return entries_[static_cast<size_t>(index)];
}

UniRef<NotificationCfgEntry> NotificationCfgMgr::replaceEntry(int index,
                                                              NotificationCfgEntry* entry) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (entry == nullptr || index < 0 || index >= static_cast<int>(entries_.size())) return nullptr;
    UniRef<NotificationCfgEntry> old(entry);
    // The new entry takes the old one's place, so the indexes of the others do not move. The
    // active list is not touched, and isActiveUpToDate can tell the difference.
    std::swap(old, entries_[static_cast<size_t>(index)]);
    return old;
}

UniRef<NotificationCfgEntry> NotificationCfgMgr::findEntryByClass(int deviceClass) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Class 0 stands for no class, so it finds nothing. With several entries of one class the
    // first in list order is the answer.
    if (deviceClass == 0) return nullptr;
    for (const UniRef<NotificationCfgEntry>& entry : entries_) {
        if (entry->getDeviceClass() == deviceClass) return entry;
    }
    return nullptr;
}

void NotificationCfgMgr::resolveActive() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    clearActiveEntries();
    active_ = std::make_unique<std::vector<UniRef<NotificationCfgEntry>>>();
    active_->reserve(entries_.empty() ? 32 : entries_.size());
    for (const UniRef<NotificationCfgEntry>& entry : entries_) {
        // An entry that no longer resolves is kept, though invalid. Leaving it out would shift the
        // later ones and break the comparison by index in isActiveUpToDate.
        active_->push_back(UniRef<NotificationCfgEntry>::adopt(new NotificationCfgEntry(
            registry_, entry->getDeviceName(), UniStr(), entry->getResourceName())));
    }
}

// Compares against the last resolveActive and does not ask the registry itself. If a device was
// missing then, its active entry has class 0 while the configured one still has its class, and the
// answer is false.
bool NotificationCfgMgr::isActiveUpToDate() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (active_ == nullptr || active_->size() != entries_.size()) return false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const NotificationCfgEntry* a = entries_[i].get();
        const NotificationCfgEntry* b = (*active_)[i].get();
        if (!a->getDeviceName().equals(b->getDeviceName().c_str()) ||
            a->getDeviceClass() != b->getDeviceClass() ||
            !a->getResourceName().equals(b->getResourceName().c_str())) {
            return false;
        }
    }
    return true;
}

// Answers 0 for no list as well as for an empty one; hasActiveList tells them apart.
int NotificationCfgMgr::getActiveEntryCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return active_ == nullptr ? 0 : static_cast<int>(active_->size());
}

// The entry may be invalid, since resolveActive keeps unresolved ones; isValid tells.
UniRef<NotificationCfgEntry> NotificationCfgMgr::getActiveEntry(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (active_ == nullptr || index < 0 || index >= static_cast<int>(active_->size()))
        return nullptr;
    return (*active_)[static_cast<size_t>(index)];
}

// Takes the lock again when load calls it, which is why the mutex is recursive.
void NotificationCfgMgr::clearEntries() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    entries_.clear();
}

void NotificationCfgMgr::clearActiveEntries() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Drops the list itself rather than emptying it, so hasActiveList answers false afterwards.
    active_.reset();
}

bool NotificationCfgMgr::hasActiveList() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return active_ != nullptr;
}
