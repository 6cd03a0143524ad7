#include "devices/audio/MMEnumeratorsCA.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/audio/MixerAudioCA.h"
#include "devices/audio/OSXMMUtils.h"
#include "platform/coreaudio/CoreAudioBackend.h"

MMEnumeratorCapturerAudioCA::MMEnumeratorCapturerAudioCA()
    : MMEnumeratorCapturerAudio(UniStr("CoreAudio")),
      logger_(UniLogger::getLogger("libquenbitmm.MMEnumeratorCapturerAudio.CA")) {
    refresh();
}

UniStrList* MMEnumeratorCapturerAudioCA::enumerate() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    OSXMMUtils::enumerateDevices(true, logger_, names_, uids_, &sources_);
    return new UniStrList(names_);
}

UniStr MMEnumeratorCapturerAudioCA::defaultName() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return names_.isEmpty() ? UniStr() : names_.get(0);
}

UniStr MMEnumeratorCapturerAudioCA::getUid(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return index >= 0 && index < uids_.size() ? uids_.get(index) : UniStr();
}

UniRef<UniDevice> MMEnumeratorCapturerAudioCA::instantiate(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0)
        return UniRef<UniDevice>::adopt(
            new CoreAudioCapturer(UniStr(kDefaultName), coreaudio::kDefaultInputUid));
    const bool listed = index < names_.size() && index < uids_.size() &&
                        static_cast<size_t>(index) < sources_.size();
    return UniRef<UniDevice>::adopt(new CoreAudioCapturer(
        listed ? names_.get(index) : UniStr(), listed ? uids_.get(index).c_str() : "",
        listed ? sources_[static_cast<size_t>(index)].backend : nullptr));
}

MMEnumeratorRendererAudioCA::MMEnumeratorRendererAudioCA()
    : MMEnumeratorRendererAudio(UniStr("CoreAudio")),
      logger_(UniLogger::getLogger("libquenbitmm.MMEnumeratorRendererAudio.CA")) {
    refresh();
}

UniStrList* MMEnumeratorRendererAudioCA::enumerate() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    OSXMMUtils::enumerateDevices(false, logger_, names_, uids_, &sources_);
    return new UniStrList(names_);
}

UniStr MMEnumeratorRendererAudioCA::defaultName() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return names_.isEmpty() ? UniStr() : names_.get(0);
}

UniStr MMEnumeratorRendererAudioCA::getUid(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return index >= 0 && index < uids_.size() ? uids_.get(index) : UniStr();
}

UniRef<UniDevice> MMEnumeratorRendererAudioCA::instantiate(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0)
        return UniRef<UniDevice>::adopt(
            new CoreAudioRenderer(UniStr(kDefaultName), coreaudio::kDefaultOutputUid));
    const bool listed = index < names_.size() && index < uids_.size() &&
                        static_cast<size_t>(index) < sources_.size();
    return UniRef<UniDevice>::adopt(new CoreAudioRenderer(
        listed ? names_.get(index) : UniStr(), listed ? uids_.get(index).c_str() : "",
        listed ? sources_[static_cast<size_t>(index)].backend : nullptr));
}

MMEnumeratorMixerAudioCA::MMEnumeratorMixerAudioCA(int mode)
    : MMEnumeratorMixerAudio(mode == 1),
      logger_(UniLogger::getLogger("libquenbitmm.MMEnumeratorMixerAudio.CA")) {
    buildMixers();
}

MMEnumeratorMixerAudioCA::~MMEnumeratorMixerAudioCA() {
    releaseMixers();
}

void MMEnumeratorMixerAudioCA::releaseMixers() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    mixers_.clear();
}

// A device list with a nameless device builds no mixer at all, although the
// name list is filled.
void MMEnumeratorMixerAudioCA::buildMixers() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const bool isInput = !isPlayback();
    UniStrList uids;
    std::vector<AudioDeviceSource> sources;
    if (!OSXMMUtils::enumerateDevices(isInput, logger_, names_, uids, &sources)) return;
    for (int i = 0; i < names_.size(); ++i) {
        mixers_.push_back(UniRef<MixerAudioCA>::adopt(new MixerAudioCA(
            isInput ? UniDevice::CLASS_MIXER_CAPTURER_AUDIO : UniDevice::CLASS_MIXER_RENDERER_AUDIO,
            names_.get(i), uids.get(i).c_str(), isInput, sources[static_cast<size_t>(i)])));
    }
}

UniStrList* MMEnumeratorMixerAudioCA::enumerate() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    releaseMixers();
    buildMixers();
    auto* names = new UniStrList();
    for (const UniRef<MixerAudioCA>& mixer : mixers_) names->add(mixer->getName());
    return names;
}

UniStr MMEnumeratorMixerAudioCA::defaultName() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return names_.isEmpty() ? UniStr() : names_.get(0);
}

UniRef<UniDevice> MMEnumeratorMixerAudioCA::instantiate(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0 || index >= static_cast<int>(mixers_.size())) return nullptr;
    return mixers_[static_cast<size_t>(index)];
}

int MMEnumeratorMixerAudioCA::getMixerCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(mixers_.size());
}
