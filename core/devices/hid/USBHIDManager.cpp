#include "devices/hid/USBHIDManager.h"

#include <algorithm>

#include "devices/hid/USBHIDDeviceOSX.h"
#include "platform/iokit/HidRaw.h"

namespace {

std::mutex hidManagerMutex;
USBHIDManager* hidManager = nullptr;

// The first Usage Page and Usage before the first collection: the
// interface's primary usage.
void primaryUsage(const std::vector<uint8_t>& d, uint32_t* page, uint32_t* usage) {
    size_t at = 0;
    bool havePage = false, haveUsage = false;
    while (at < d.size() && !(havePage && haveUsage)) {
        const uint8_t prefix = d[at];
        if (prefix == 0xFE) {
            if (at + 1 >= d.size()) return;
            at += 3 + static_cast<size_t>(d[at + 1]);
            continue;
        }
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        const size_t size = kSizes[prefix & 3];
        if (size > d.size() - at - 1) return;
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(d[at + 1 + i]) << (8 * i);
        const int type = (prefix >> 2) & 3, tag = prefix >> 4;
        if (type == 0 && tag == 0xA) return;  // Collection
        if (type == 1 && tag == 0 && !havePage) *page = value & 0xFFFF, havePage = true;
        if (type == 2 && tag == 0 && !haveUsage) *usage = value & 0xFFFF, haveUsage = true;
        at += 1 + size;
    }
}

bool interfaceMatches(const iokit::HidInterfaceInfo& info, const HIDMatchCriteria& criteria,
                      uint32_t* page, uint32_t* usage) {
    // Kinds 1 to 4 and 8 must match (a later criterion of a kind replaces an
    // earlier one); kind 9 compares the upper 16 bits of the location.
    int wanted[9] = {};
    bool has[9] = {};
    for (int i = 0; i < criteria.count(); ++i) {
        const HIDMatchCriterion& c = criteria.at(i);
        if ((c.kind >= HIDMatchCriterion::VENDOR_ID && c.kind <= HIDMatchCriterion::USAGE) ||
            c.kind == HIDMatchCriterion::LOCATION_ID) {
            wanted[c.kind] = c.kind == HIDMatchCriterion::LOCATION_ID
                                 ? static_cast<int>(parseHexText(c.text))
                                 : c.number;
            has[c.kind] = true;
        }
    }
    primaryUsage(info.reportDescriptor, page, usage);
    const uint32_t values[9] = {0, info.vendorId,  info.productId, *page, *usage, 0, 0,
                                0, info.locationId};
    for (int kind : {1, 2, 3, 4, 8}) {
        if (has[kind] && static_cast<uint32_t>(wanted[kind]) != values[kind]) return false;
    }
    for (int i = 0; i < criteria.count(); ++i) {
        const HIDMatchCriterion& c = criteria.at(i);
        if (c.kind != HIDMatchCriterion::LOCATION_GROUP || c.text.empty()) continue;
        if (((info.locationId ^ static_cast<uint32_t>(parseHexText(c.text))) & 0xFFFF0000u) != 0)
            return false;
    }
    return true;
}

}  // namespace

UniRef<USBHIDManager> USBHIDManager::getInstance() {
    for (;;) {
        std::unique_lock<std::mutex> lock(hidManagerMutex);
        if (hidManager == nullptr) {
            hidManager = new USBHIDManagerOSX();
            return UniRef<USBHIDManager>::adopt(hidManager);
        }
        // By hand: whether the count was still alive decides whether the
        // reference may be kept, which a holder cannot ask.
        if (hidManager->addRef() > 1) return UniRef<USBHIDManager>::adopt(hidManager);
        // It was being destroyed: make a new one.
        hidManager = nullptr;
    }
}

USBHIDManager::~USBHIDManager() {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    for (USBHIDDevice* device : devices_) device->ReferencedObject::release();
    devices_.clear();
}

void USBHIDManager::beforeDestroy() {
    std::lock_guard<std::mutex> lock(hidManagerMutex);
    if (hidManager == this) hidManager = nullptr;
}

int USBHIDManager::findDevices(std::vector<UniRef<USBHIDDevice>>* out,
                               const HIDMatchCriteria& criteria) {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    const size_t before = out->size();
    const int found = findPlatformDevices(out, criteria);
    for (size_t i = before; i < out->size(); ++i) {
        USBHIDDevice* device = (*out)[i].get();
        if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
            device->addRef();
            devices_.push_back(device);
        }
    }
    return found;
}

void USBHIDManager::removeDevice(USBHIDDevice* device) {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    const auto it = std::find(devices_.begin(), devices_.end(), device);
    if (it == devices_.end()) return;
    devices_.erase(it);
    device->ReferencedObject::release();
}

void USBHIDManager::addPresenceListener(USBHIDPresenceListener* listener,
                                        const HIDMatchCriteria& criteria) {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    if (listener == nullptr) return;
    removePresenceListener(listener);
    presenceListeners_.emplace_back(listener, criteria);
}

void USBHIDManager::removePresenceListener(USBHIDPresenceListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    std::erase_if(presenceListeners_,
                  [listener](const auto& entry) { return entry.first == listener; });
}

void USBHIDManager::interfaceArrived(const iokit::HidInterfaceInfo& info) {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    for (size_t i = 0; i < presenceListeners_.size(); ++i) {
        uint32_t page = 0, usage = 0;
        if (interfaceMatches(info, presenceListeners_[i].second, &page, &usage)) {
            presenceListeners_[i].first->onDeviceMatched(info.path);
        }
    }
}

void USBHIDManager::interfaceRemoved(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&path](USBHIDDevice* device) {
        return device->getPath() == path;
    });
    if (it != devices_.end()) {
        // The users' references keep the object until they release it; the
        // list lets go now so a later arrival on the node gets a fresh one.
        USBHIDDevice* device = *it;
        devices_.erase(it);
        device->interfaceRemoved();
        device->ReferencedObject::release();
    }
    for (size_t i = 0; i < presenceListeners_.size(); ++i)
        presenceListeners_[i].first->onDeviceRemoved(path);
}

int USBHIDManager::deviceCount() {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    return static_cast<int>(devices_.size());
}

UniRef<USBHIDDevice> USBHIDManager::listedDevice(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    for (USBHIDDevice* device : devices_) {
        if (device->getPath() == path) return UniRef<USBHIDDevice>(device);
    }
    return UniRef<USBHIDDevice>();
}

USBHIDManagerOSX::USBHIDManagerOSX() : backend_(iokit::getHidBackend()) {
    presenceWatch_ =
        backend_->watchPresence([this](bool added, const iokit::HidInterfaceInfo& info) {
            if (added) {
                interfaceArrived(info);
            } else {
                interfaceRemoved(info.path);
            }
        });
}

USBHIDManagerOSX::~USBHIDManagerOSX() {
    backend_->unwatchPresence(presenceWatch_);
}

int USBHIDManagerOSX::findPlatformDevices(std::vector<UniRef<USBHIDDevice>>* out,
                                          const HIDMatchCriteria& criteria) {
    int appended = 0;
    for (const iokit::HidInterfaceInfo& info : iokit::getHidBackend()->interfaces()) {
        uint32_t page = 0, usage = 0;
        if (!interfaceMatches(info, criteria, &page, &usage)) continue;
        UniRef<USBHIDDevice> device = listedDevice(info.path);
        if (!device) {
            std::unique_ptr<iokit::HidInterface> io = iokit::getHidBackend()->open(info.path);
            if (!io) continue;
            auto* made = new USBHIDDeviceOSX(this, info, std::move(io));
            made->usagePage = page;
            made->usage = usage;
            device = UniRef<USBHIDDevice>::adopt(made);
        }
        out->push_back(std::move(device));
        ++appended;
    }
    return appended;
}
