#pragma once

// The hardware volume and mute of one device in one direction (the sound
// server's sink or source volume and mute behind platform/coreaudio), as a
// mixer with one line and up to two controls (a 0-100 volume slider and a
// mute switch), each with one item. Changes made elsewhere (pactl, another
// mixer application) reach the mixer's change listeners. The mixer works on
// the back-end of the source its device was listed from (AudioDeviceSources).

#include <cstdint>
#include <string>
#include <vector>

#include "audio/mixer/MixerAudio.h"
#include "devices/audio/AudioDeviceSources.h"
#include "platform/coreaudio/CoreAudioBackend.h"

class MixerAudioCA;
class MixerLControlCA;

class MixerLCItemCA : public MixerLCItem {
public:
    MixerLCItemCA(MixerLControl* control, MixerAudioCA* mixer, bool isVolume)
        : MixerLCItem(control), mixer_(mixer), isVolume_(isVolume) {}
    int getType() override { return isVolume_ ? TYPE_LEVEL : TYPE_SWITCH; }
    UniStr getName() override { return UniStr("Unknown"); }
    int getValue() override;
    bool setValue(int value, int flag) override;
    bool getBool() override;
    bool setBool(bool on, int flag) override;

private:
    MixerAudioCA* mixer_;
    bool isVolume_;
};

class MixerLControlCA : public MixerLControl {
public:
    MixerLControlCA(MixerLine* line, MixerAudioCA* mixer, bool isVolume);
    ~MixerLControlCA() override;
    UniStr getName() override { return UniStr("CoreAudio Mixer Line Control"); }
    UniStr getDescription() override { return UniStr("CoreAudio Mixer Line Control"); }
    bool isSlider() override { return isVolume_; }
    bool isSwitch() override { return !isVolume_; }
    int getMin() override { return 0; }
    int getMax() override { return 100; }
    int getStep() override { return 1; }
    MixerLCItem* getItem(int index) override { return index == 0 ? item_ : nullptr; }
    int getType() override { return item_->getType(); }
    UniStr toString(bool detailed) override;
    bool selectLine(MixerLine* line) override {
        (void)line;
        return false;
    }

private:
    MixerAudioCA* mixer_;
    bool isVolume_;
    MixerLCItemCA* item_;
};

class MixerLineCA : public MixerLine {
public:
    MixerLineCA(MixerAudioCA* mixer, bool hasVolume, bool hasMute);
    ~MixerLineCA() override;
    UniStr getName() override { return UniStr("CoreAudio Mixer Line Device"); }
    int getType() override { return 1; }
    int getControlCount() override;
    MixerLControl* getControl(int index) override;
    MixerLControl* getVolumeControl() override { return controls_[volumeIndex_]; }
    MixerLControl* getMuteControl() override { return controls_[muteIndex_]; }
    MixerLControl* getMuxControl() override { return nullptr; }
    MixerLControl* getBoostControl() override { return nullptr; }
    UniStr toString(bool detailed) override;

private:
    MixerAudioCA* mixer_;
    MixerLControlCA* controls_[2] = {nullptr, nullptr};
    int volumeIndex_ = 0;
    int muteIndex_ = 1;
};

class MixerAudioCA : public MixerAudio, public coreaudio::PropertyListener {
public:
    // source: where the device was listed; the process-wide back-end by default.
    MixerAudioCA(int deviceClass, const UniStr& name, const char* uid, bool isInput,
                 const AudioDeviceSource& source = AudioDeviceSource());
    ~MixerAudioCA() override;

    const char* getClassName() override { return "MixerAudioCA"; }
    UniStr getName() override { return name_; }
    UniLogger* getLogger() override { return logger_; }
    int getSourceLineCount() override { return 0; }
    int getDestinationLineCount() override { return line_ != nullptr ? 1 : 0; }
    MixerLine* getDestinationLine(int index) override { return index == 0 ? line_ : nullptr; }
    MixerLine* getSourceLine(int index) override {
        (void)index;
        return nullptr;
    }
    MixerLine* getMicLine() override { return nullptr; }
    MixerLine* getWaveOutLine() override { return nullptr; }
    MixerLine* getRecordControlLine() override { return line_; }
    MixerLine* getPlayControlLine() override { return line_; }
    UniStr toString(bool detailed) override;

    bool getVolume(int* value);
    bool setVolume(int value);
    bool getMute(bool* muted);
    bool setMute(bool muted);
    UniStr getManufacturer();
    void onPropertiesChanged(const coreaudio::PropertyAddress* addresses, int count) override;

    const std::vector<uint32_t>& getVolumeChannels() const { return volumeChannels_; }
    const std::vector<uint32_t>& getMuteChannels() const { return muteChannels_; }
    const std::string& getUid() const { return uid_; }

private:
    const char* describe() const { return description_.c_str(); }

    coreaudio::Backend* backend() const { return source_.use(); }

    const AudioDeviceSource source_;
    std::string uid_;
    bool isInput_;
    UniStr name_;
    UniLogger* logger_;
    MixerLineCA* line_ = nullptr;
    std::vector<uint32_t> volumeChannels_;
    std::vector<uint32_t> muteChannels_;
    std::string description_;
};
