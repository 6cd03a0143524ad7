#include "media/manager/ConferenceCamSlots.h"

#include "devices/hid/ConferenceCamControls.h"
#include "devices/hid/ConferenceCamManager.h"

ConferenceCamSlots::ConferenceCamSlots(UniRef<ConferenceCamManager> manager)
    : manager_(std::move(manager)) {}

ConferenceCamSlots::~ConferenceCamSlots() {
    releaseAll();
}

void ConferenceCamSlots::bind(Slot slot, UniDevice* device) {
    if ((conferenceCamControls.load() & CONFERENCE_CAM_CALL_BUTTONS) == 0) return;
    UniRef<ConferenceCamDevice> previous;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!manager_) return;
    previous = std::move(slots_[slot]);
    if (device != nullptr) {
        manager_->createDevice(device);
        slots_[slot] = manager_->findDevice(device);
    }
    if (previous) {
        bool held = false;
        for (const UniRef<ConferenceCamDevice>& kept : slots_) held = held || kept == previous;
        if (!held) manager_->removeDevice(previous.get());
    }
    manager_->removeInvalidDevices();
}

ConferenceCamDevice* ConferenceCamSlots::at(Slot slot) {
    std::lock_guard<std::mutex> guard(mutex_);
    return slots_[slot].get();
}

UniRef<ConferenceCamManager> ConferenceCamSlots::manager() {
    std::lock_guard<std::mutex> guard(mutex_);
    return manager_;
}

void ConferenceCamSlots::releaseAll() {
    UniRef<ConferenceCamManager> manager;
    UniRef<ConferenceCamDevice> units[kSlots];
    {
        std::lock_guard<std::mutex> guard(mutex_);
        manager = std::move(manager_);
        for (int i = 0; i < kSlots; ++i) units[i] = std::move(slots_[i]);
    }
    // The units before their manager, as they were taken.
    for (UniRef<ConferenceCamDevice>& unit : units) unit.reset();
}
