#include "media/manager/TaveshMixerControl.h"

#include "base/logging/UniLogger.h"

namespace {

// A range value read as 32 bits: one with the top bit set counts as the
// largest positive value.
int rangeValue(int value) {
    return static_cast<uint32_t>(value) > static_cast<uint32_t>(TaveshMixerControl::kTopValue)
               ? TaveshMixerControl::kTopValue
               : value;
}

// The control's lock for one scope.
class ControlLock {
public:
    explicit ControlLock(MixerLControl* control) : control_(control) { control_->lock(); }
    ~ControlLock() { control_->unlock(); }
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

private:
    MixerLControl* control_;
};

}  // namespace

TaveshMixerControl::TaveshMixerControl(const char* name, TaveshMixerControlOwner* owner,
                                       MixerLControl* control, int kind, MixerAudio* mixer)
    : name_(name),
      owner_(owner),
      control_(control),
      kind_(kind),
      mixer_(mixer),
      logger_(UniLogger::getLogger("MediaManager")) {
    if (control_ == nullptr) return;
    init();
    {
        ControlLock guard(control_);
        if (MixerLCItem* item = control_->getItem(itemIndex_)) savedVolume_ = item->getValue();
    }
    if (mixer_) attach(mixer_.get());
}

TaveshMixerControl::~TaveshMixerControl() {
    if (control_ != nullptr) attach(nullptr);
}

bool TaveshMixerControl::init() {
    if (control_ == nullptr) return false;
    if (kind_ == KIND_LEVEL) {
        if (!control_->isSlider()) {
            logger_->error("MixerControl \"%s\": Init failed cause MixerLControl is not a slider.",
                           name_.c_str());
            return false;
        }
        min_ = rangeValue(control_->getMin());
        max_ = rangeValue(control_->getMax());
        step_ = rangeValue(control_->getStep());
        return true;
    }
    if (kind_ == KIND_MUTE) {
        min_ = 0;
        max_ = 1;
        step_ = 1;
        emulatedMute_ = false;
        if (control_->isSlider()) {
            emulatedMute_ = true;
            logger_->warn("MixerControl \"%s\": Emulating MUTE control with VOLUME control.",
                          name_.c_str());
            return true;
        }
        if (control_->isSwitch()) return true;
        logger_->error("MixerControl \"%s\": Control type is not compatible with a MUTE control.",
                       name_.c_str());
        return false;
    }
    return false;
}

bool TaveshMixerControl::setValue(int value) {
    if (control_ == nullptr) return false;
    ControlLock guard(control_);
    MixerLCItem* item = control_->getItem(itemIndex_);
    if (item == nullptr) return false;
    if (kind_ == KIND_LEVEL) {
        item->setValue(value, 1);
    } else if (kind_ == KIND_MUTE && emulatedMute_) {
        // The slider's minimum is the muted state; unmuting never lands on it,
        // or the unmuted device would still be silent.
        const int sliderMin = control_->getMin();
        if (value != 0) {
            savedVolume_ = item->getValue();
            item->setValue(sliderMin, 1);
        } else {
            if (savedVolume_ == sliderMin) savedVolume_ = sliderMin + 1;
            item->setValue(savedVolume_, 1);
        }
    } else if (kind_ == KIND_MUTE) {
        item->setBool(value != 0, 1);
    }
    return true;
}

int TaveshMixerControl::readValue(MixerLCItem* item) {
    if (kind_ == KIND_LEVEL) return item->getValue();
    if (kind_ == KIND_MUTE && emulatedMute_) return item->getValue() == control_->getMin() ? 1 : 0;
    if (kind_ == KIND_MUTE) return item->getBool() ? 1 : 0;
    return -1;
}

int TaveshMixerControl::getValue() {
    if (control_ == nullptr) return -1;
    ControlLock guard(control_);
    MixerLCItem* item = control_->getItem(itemIndex_);
    return item != nullptr ? readValue(item) : -1;
}

void TaveshMixerControl::onMixerChange(MixerLine* line, MixerLControl* control) {
    (void)line;
    if (control == nullptr || control != control_) return;
    if (getValue() != -1 && owner_ != nullptr) owner_->onMixerControlChanged(this);
}
