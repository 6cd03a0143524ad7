#pragma once

// The enumerators that make the sound server's devices visible by name:
// capture devices (sources, PulseAudio monitors included), playback devices
// (sinks) and the mixers of one direction. Index -1 creates a device on the
// server's default source or sink, which follows a change of the default.
// The lists hold the devices of every source (AudioDeviceSources), and each
// device or mixer made runs on the back-end of the source that listed it.

#include <vector>

#include "audio/registry/UniEnumerator.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrList.h"
#include "devices/audio/AudioDeviceSources.h"

class MixerAudioCA;
class UniLogger;

class MMEnumeratorCapturerAudioCA : public MMEnumeratorCapturerAudio {
public:
    static constexpr const char* kDefaultName = "CoreAudio Default Capture";
    MMEnumeratorCapturerAudioCA();
    UniStrList* enumerate() override;
    UniStr defaultName() override;
    UniRef<UniDevice> instantiate(int index) override;
    UniStr getUid(int index);

private:
    UniLogger* logger_;
    UniStrList uids_;
    std::vector<AudioDeviceSource> sources_;  // sources_[i] listed uids_[i]
};

class MMEnumeratorRendererAudioCA : public MMEnumeratorRendererAudio {
public:
    static constexpr const char* kDefaultName = "CoreAudio Default Playback";
    MMEnumeratorRendererAudioCA();
    UniStrList* enumerate() override;
    UniStr defaultName() override;
    UniRef<UniDevice> instantiate(int index) override;
    UniStr getUid(int index);

private:
    UniLogger* logger_;
    UniStrList uids_;
    std::vector<AudioDeviceSource> sources_;  // sources_[i] listed uids_[i]
};

class MMEnumeratorMixerAudioCA : public MMEnumeratorMixerAudio {
public:
    explicit MMEnumeratorMixerAudioCA(int mode);
    ~MMEnumeratorMixerAudioCA() override;
    UniStrList* enumerate() override;
    UniStr defaultName() override;
    UniRef<UniDevice> instantiate(int index) override;
    int getMixerCount();

private:
    void buildMixers();
    void releaseMixers();

    UniLogger* logger_;
    std::vector<UniRef<MixerAudioCA>> mixers_;
};
