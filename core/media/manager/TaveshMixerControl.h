#pragma once

#include <cstdint>

#include "audio/mixer/MixerAudio.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class TaveshMixerControl;
class UniLogger;

// Who hears a wrapped control change (the media manager).
class TaveshMixerControlOwner {
public:
    virtual ~TaveshMixerControlOwner() = default;
    virtual void onMixerControlChanged(TaveshMixerControl* control) = 0;
};

// One control of a hardware audio mixer ("CapLevel", "CapMute", "CapBoost",
// "ConferencePlayLevel", "ConferencePlayMute") seen as one integer: a level
// is the slider's value; a mute is 0 or 1, emulated with the volume slider
// (minimum = muted) when the device has no mute switch. Changes the mixer
// reports for this control reach the owner.
//
// Threads: the owner calls setValue and getValue under its mixer mutex; the
// mixer's change notices arrive on the device layer's watch thread. Every
// access to the control's item is made under the control's own lock. The
// destructor leaves the mixer's listeners first, which waits for a notice in
// progress, so no notice reaches a wrapper being destroyed.
class TaveshMixerControl : public MixerAudioChangeListener {
public:
    static constexpr int KIND_LEVEL = 0;
    static constexpr int KIND_MUTE = 1;
    static constexpr int32_t kTopValue = 2147483647;

    // A null control makes an inert wrapper: getValue -1, setValue false,
    // no listener registration.
    TaveshMixerControl(const char* name, TaveshMixerControlOwner* owner, MixerLControl* control,
                       int kind, MixerAudio* mixer);
    ~TaveshMixerControl() override;

    virtual void onMixerChange(MixerLine* line, MixerLControl* control) override;
    // True when the control suits the kind; sets the range.
    virtual bool init();
    bool setValue(int value);
    int getValue();

    const UniStr& getName() const { return name_; }
    MixerLControl* getControl() const { return control_; }
    int getKind() const { return kind_; }
    int getMin() const { return min_; }
    int getMax() const { return max_; }
    int getStep() const { return step_; }
    bool isEmulatedMute() const { return emulatedMute_; }

private:
    // Under the control's lock.
    int readValue(MixerLCItem* item);

    UniStr name_;
    TaveshMixerControlOwner* owner_;
    MixerLControl* control_;
    int kind_;
    UniRef<MixerAudio> mixer_;
    UniLogger* logger_;
    int itemIndex_ = 0;
    int min_ = 0;
    int max_ = 0;
    int step_ = 0;
    bool emulatedMute_ = false;
    int savedVolume_ = 0;
};
