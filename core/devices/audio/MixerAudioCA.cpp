#include "devices/audio/MixerAudioCA.h"

#include <cstdio>

#include "base/logging/UniLogger.h"

int MixerLCItemCA::getValue() {
    if (isVolume_) {
        int value = 0;
        return mixer_->getVolume(&value) ? value : 0;
    }
    bool muted = false;
    return mixer_->getMute(&muted) && muted ? 1 : 0;
}

bool MixerLCItemCA::setValue(int value, int flag) {
    (void)flag;
    return isVolume_ ? mixer_->setVolume(value) : mixer_->setMute(value != 0);
}

bool MixerLCItemCA::getBool() {
    if (isVolume_) {
        int value = 0;
        return mixer_->getVolume(&value) && value != 0;
    }
    bool muted = false;
    return mixer_->getMute(&muted) && muted;
}

bool MixerLCItemCA::setBool(bool on, int flag) {
    (void)flag;
    if (isVolume_) return mixer_->setVolume(on ? getControl()->getMax() : getControl()->getMin());
    return mixer_->setMute(on);
}

MixerLControlCA::MixerLControlCA(MixerLine* line, MixerAudioCA* mixer, bool isVolume)
    : MixerLControl(line, 0),
      mixer_(mixer),
      isVolume_(isVolume),
      item_(new MixerLCItemCA(this, mixer, isVolume)) {}

MixerLControlCA::~MixerLControlCA() {
    delete item_;
}

UniStr MixerLControlCA::toString(bool detailed) {
    (void)detailed;
    UniStr text("MixerLControlCA \"");
    text += getDescription();
    text += "\" dev=";
    text += mixer_->toString(false);
    return text;
}

MixerLineCA::MixerLineCA(MixerAudioCA* mixer, bool hasVolume, bool hasMute)
    : MixerLine(mixer, 1), mixer_(mixer) {
    if (hasVolume) {
        controls_[0] = new MixerLControlCA(this, mixer, true);
        controls_[1] = hasMute ? new MixerLControlCA(this, mixer, false) : nullptr;
        volumeIndex_ = 0;
        muteIndex_ = 1;
    } else {
        controls_[0] = hasMute ? new MixerLControlCA(this, mixer, false) : nullptr;
        volumeIndex_ = 1;
        muteIndex_ = 0;
    }
}

MixerLineCA::~MixerLineCA() {
    delete controls_[0];
    delete controls_[1];
}

int MixerLineCA::getControlCount() {
    return (controls_[0] != nullptr ? 1 : 0) + (controls_[1] != nullptr ? 1 : 0);
}

MixerLControl* MixerLineCA::getControl(int index) {
    return index == 0 || index == 1 ? controls_[index] : nullptr;
}

UniStr MixerLineCA::toString(bool detailed) {
    UniStr text("MixerLineCA \"");
    text += getName();
    text += "\"";
    if (detailed) {
        text += " [device=";
        text += mixer_->toString(false);
        text += "]";
    }
    return text;
}

MixerAudioCA::MixerAudioCA(int deviceClass, const UniStr& name, const char* uid, bool isInput,
                           const AudioDeviceSource& source)
    : MixerAudio(deviceClass, name, false),
      source_(source),
      uid_(uid != nullptr ? uid : ""),
      isInput_(isInput),
      name_(name),
      logger_(UniLogger::getLogger("libquenbitmm.MixerAudio.CA")),
      description_(std::string(name.c_str()) + (isInput ? " [IN]" : " [OUT]")) {
    coreaudio::Backend* backend = this->backend();
    uint32_t channels = 0;
    if (backend->getChannelCount(uid_, isInput_, &channels) == coreaudio::kOk) {
        logger_->debug("%s has %d channels", describe(), static_cast<int>(channels));
    } else {
        channels = 0;
    }
    const bool volumeFixed = isInput_ && source_.fixedInputVolume;
    if (volumeFixed) {
        logger_->debug("%s keeps the volume its source has", describe());
    } else if (backend->isVolumeSettable(uid_, isInput_, 0)) {
        volumeChannels_.push_back(0);
        logger_->debug("%s uses master volume controller", describe());
    } else {
        for (uint32_t element = 1; element <= channels; ++element) {
            if (!backend->isVolumeSettable(uid_, isInput_, element)) continue;
            volumeChannels_.push_back(element);
            logger_->debug("%s uses volume channel %d", describe(), static_cast<int>(element));
        }
    }
    if (backend->isMuteSettable(uid_, isInput_, 0)) {
        muteChannels_.push_back(0);
        logger_->debug("%s uses master mute controller", describe());
    } else {
        for (uint32_t element = 1; element <= channels; ++element) {
            if (!backend->isMuteSettable(uid_, isInput_, element)) continue;
            muteChannels_.push_back(element);
            logger_->debug("%s uses mute channel %d", describe(), static_cast<int>(element));
        }
    }
    const int volumes = static_cast<int>(volumeChannels_.size());
    const int mutes = static_cast<int>(muteChannels_.size());
    logger_->debug("%s has %d volume channel%s and %d mute channel%s", describe(), volumes,
                   volumes > 1 ? "s" : "", mutes, mutes > 1 ? "s" : "");
    // The line exists before the first notice can arrive.
    if (volumes > 0 || mutes > 0) line_ = new MixerLineCA(this, volumes > 0, mutes > 0);
    for (uint32_t element : volumeChannels_) {
        const int status = backend->addPropertyListener(uid_, isInput_, coreaudio::Property::Volume,
                                                        element, this);
        if (status != coreaudio::kOk) {
            logger_->error("%s : failed to add volume change listener for channel %d: %x",
                           describe(), static_cast<int>(element), static_cast<unsigned>(status));
        }
    }
    for (uint32_t element : muteChannels_) {
        const int status =
            backend->addPropertyListener(uid_, isInput_, coreaudio::Property::Mute, element, this);
        if (status != coreaudio::kOk) {
            logger_->error("%s : failed to add mute change listener for channel %d: %x", describe(),
                           static_cast<int>(element), static_cast<unsigned>(status));
        }
    }
}

MixerAudioCA::~MixerAudioCA() {
    coreaudio::Backend* backend = this->backend();
    for (uint32_t element : muteChannels_) {
        backend->removePropertyListener(uid_, isInput_, coreaudio::Property::Mute, element, this);
    }
    for (uint32_t element : volumeChannels_) {
        backend->removePropertyListener(uid_, isInput_, coreaudio::Property::Volume, element, this);
    }
    // No notice reaches the line from here on; the base detaches the listeners.
    detachAllListeners();
    delete line_;
    line_ = nullptr;
}

bool MixerAudioCA::getVolume(int* value) {
    *value = 0;
    if (volumeChannels_.empty()) return false;
    coreaudio::Backend* backend = this->backend();
    float sum = 0;
    const int count = static_cast<int>(volumeChannels_.size());
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        float scalar = 0;
        const int status = backend->getVolume(uid_, isInput_, volumeChannels_[i], &scalar);
        if (status != coreaudio::kOk) {
            logger_->error("%s : Failed to get volume info %d/%d: chn=%u error=%d", describe(), i,
                           count, volumeChannels_[i], status);
            ok = false;
            continue;
        }
        sum += scalar;
    }
    if (!ok) return false;
    *value = static_cast<int>(sum / static_cast<float>(count) * 100.0f + 0.5f);
    return true;
}

bool MixerAudioCA::setVolume(int value) {
    if (volumeChannels_.empty()) return false;
    coreaudio::Backend* backend = this->backend();
    const float scalar = static_cast<float>(value) / 100.0f;
    const int count = static_cast<int>(volumeChannels_.size());
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const int status = backend->setVolume(uid_, isInput_, volumeChannels_[i], scalar);
        if (status != coreaudio::kOk) {
            logger_->error("%s : Failed to set volume info %d/%d: chn=%u error=%d", describe(), i,
                           count, volumeChannels_[i], status);
            ok = false;
        }
    }
    return ok;
}

bool MixerAudioCA::getMute(bool* muted) {
    *muted = false;
    if (muteChannels_.empty()) return false;
    coreaudio::Backend* backend = this->backend();
    uint32_t all = 1;
    const int count = static_cast<int>(muteChannels_.size());
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        uint32_t value = 0;
        const int status = backend->getMute(uid_, isInput_, muteChannels_[i], &value);
        if (status != coreaudio::kOk) {
            logger_->error("%s : Failed to get mute info %d/%d: chn=%u error=%d", describe(), i,
                           count, muteChannels_[i], status);
            ok = false;
            continue;
        }
        all &= value;
    }
    if (!ok) return false;
    *muted = all != 0;
    return true;
}

bool MixerAudioCA::setMute(bool muted) {
    if (muteChannels_.empty()) return false;
    coreaudio::Backend* backend = this->backend();
    const int count = static_cast<int>(muteChannels_.size());
    for (int i = 0; i < count; ++i) {
        const int status = backend->setMute(uid_, isInput_, muteChannels_[i], muted ? 1 : 0);
        if (status != coreaudio::kOk) {
            logger_->error("%s : Failed to set mute info %d/%d: chn=%u error=%d", describe(), i,
                           count, muteChannels_[i], status);
            return false;
        }
    }
    return true;
}

UniStr MixerAudioCA::getManufacturer() {
    std::string text;
    const int status = backend()->getManufacturer(uid_, isInput_, &text);
    if (status != coreaudio::kOk || text.empty()) {
        logger_->error("%s : Unable to get manufacture ID : %x", describe(),
                       static_cast<unsigned>(status));
        return UniStr("Unknown");
    }
    return UniStr(text.c_str());
}

UniStr MixerAudioCA::toString(bool detailed) {
    UniStr text("MixerAudioCA \"");
    text += getName();
    text += "\"";
    if (!detailed) return text;
    text += " [manuf_id=";
    text += getManufacturer();
    text += " deviceID=";
    text += uid_.c_str();
    text += " isInput=";
    text += isInput_ ? "1" : "0";
    text += " Volume=";
    if (volumeChannels_.empty()) {
        text += "No";
    } else {
        text += "Yes(chn=";
        for (size_t i = 0; i < volumeChannels_.size(); ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%s%u", i > 0 ? "," : "", volumeChannels_[i]);
            text += number;
        }
        text += ")";
    }
    text += " Mute=";
    text += muteChannels_.empty() ? "No" : "Yes";
    char counts[64];
    std::snprintf(counts, sizeof counts, " num_srcl=%d num_dstl=%d]", getSourceLineCount(),
                  getDestinationLineCount());
    text += counts;
    return text;
}

void MixerAudioCA::onPropertiesChanged(const coreaudio::PropertyAddress* addresses, int count) {
    if (addresses == nullptr || line_ == nullptr) return;
    for (int i = 0; i < count; ++i) {
        int index;
        if (addresses[i].selector == coreaudio::Property::Volume) {
            index = 0;
        } else if (addresses[i].selector == coreaudio::Property::Mute) {
            index = 1;
        } else {
            continue;
        }
        notifyChange(line_, line_->getControl(index));
    }
}
