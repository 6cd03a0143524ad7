#pragma once

#include <mutex>

#include "base/object/UniRef.h"

class ConferenceCamDevice;
class ConferenceCamManager;
class UniDevice;

// The conference cameras (speakerphone and camera units with call buttons)
// bound to the manager's microphone, speaker and camera: when a device of
// the manager changes, its slot is bound to the unit that device belongs
// to, and a unit no slot holds any more leaves the unit manager. Only while
// the call buttons are in use (conferenceCamControls).
//
// Threads: any caller; `mutex_` guards the unit manager and the slots; the
// units are let go outside it.
class ConferenceCamSlots {
public:
    enum Slot { MIC = 0, SPEAKER = 1, CAMERA = 2 };
    static constexpr int kSlots = 3;

    explicit ConferenceCamSlots(UniRef<ConferenceCamManager> manager);
    ~ConferenceCamSlots();

    // Binds the slot to the unit of device (null: to none).
    void bind(Slot slot, UniDevice* device);
    // The unit of a slot, as long as the slot keeps it (null: none).
    ConferenceCamDevice* at(Slot slot);
    UniRef<ConferenceCamManager> manager();
    // Lets go of the units and the unit manager.
    void releaseAll();

private:
    std::mutex mutex_;
    UniRef<ConferenceCamManager> manager_;       // mutex_
    UniRef<ConferenceCamDevice> slots_[kSlots];  // mutex_
};
