#pragma once

// The enumerators that make the sound server's devices visible by name:
// capture devices (sources, PulseAudio monitors included), playback devices
// (sinks) and the mixers of one direction. Index -1 creates a device on the
// server's default source or sink, which follows a change of the default.

#include <vector>

#include "audio/registry/UniEnumerator.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrList.h"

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
