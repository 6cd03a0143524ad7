#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/engine/LineJitterFactory.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "devicemodel/DeviceListeners.h"

class AECHandler;
class AudioJitterAbstract;
class CapturerAudio;
class MeasureRepo;
class MillisecondClock;
class RendererAudio;
class UniLogger;

// What a line needs of the engine it belongs to: the mix of what its
// capturer delivers, its echo canceller with its configuration and recording
// folders, and the clock its jitter buffers measure with. The engine
// implements it; the line knows no more of the engine than this.
class EngineAudioLineHost {
public:
    // Offers count samples of the source line's capturer to every other line.
    virtual void distribute(int source, CapturerAudio* capturer, const int16_t* samples,
                            int count) = 0;
    // A new handler for the line, or empty when the kind has none.
    virtual UniRef<AECHandler> createAECHandler(const UniStr& kind, int rate) = 0;
    virtual UniStr getAECConfigFolder() = 0;
    virtual UniStr getAECConfigFileName() = 0;
    virtual UniStr getAECRecordingFolder() = 0;
    // Null: the monotonic clock.
    virtual MillisecondClock* getClock() const = 0;

protected:
    ~EngineAudioLineHost() = default;
};

// One numbered line of the audio engine: at most one capturer (whatever it
// delivers goes to the engine for every other line) and at most one renderer
// (asked for samples, it gets the saturated mix of one jitter buffer per
// source line). Line 0 also hosts the echo-canceller handler between its
// microphone and loudspeaker.
//
// Threads: capture threads call mixInput through the engine (engine lock,
// then line lock); the renderer's thread fills blocks under the line lock;
// the owner's threads attach devices and AEC settings.
class EngineAudioLine : public virtual ListenerCapturer, public virtual ListenerRenderer {
public:
    static constexpr int kDefaultJitterMinDelayMs = 140;
    static constexpr int kDefaultAECRate = 32000;

    EngineAudioLine(EngineAudioLineHost* engine, int index);

    void setCapturer(CapturerAudio* capturer);
    void setRenderer(RendererAudio* renderer);
    // Shared with the caller; empty without one.
    UniRef<CapturerAudio> getCapturer();
    UniRef<RendererAudio> getRenderer();
    bool hasCapturer();
    bool hasRenderer();
    // The renderer's sample rate, -1 without one.
    int getRendererRate();
    void mixInput(int source, CapturerAudio* capturer, int rate, const int16_t* samples, int count);
    bool removeInput(int source);
    bool setAEC(bool enable, const UniStr& kind);
    bool isAECEnabled();
    void setAECOption(bool option);
    bool getAECOption();
    bool setAECCodec(int codecClass);
    void setAECRecording(bool on);
    bool isAECRecording();
    // The line's handler, shared with the caller; empty without one.
    UniRef<AECHandler> getAECHandler();
    void reset();

    void onCaptured(Capturer* capturer, void* data, int byteCount) override;
    bool onRenderedSamples(Renderer* renderer, void* samples, int byteLength, int flags) override;

    int getIndex() const { return index_; }
    int getJitterMinDelayMs();
    // Inputs present, and the one of a source (null when absent), for tests.
    int getInputCount();
    AudioJitterAbstract* getInput(int source);
    // The kind of jitter buffer the source's input was made for.
    LineJitterKind getInputKind(int source);
    // What the line played of network audio (its RTP inputs, each from its
    // first sound on) since it was made, in samples at the inputs' rates: all of it, what the
    // decoders or the buffers concealed of it, and the silence it played for want of samples.
    struct NetworkPlayout {
        int64_t played = 0;
        int64_t concealed = 0;
        int64_t silent = 0;
    };
    NetworkPlayout getNetworkPlayout();

protected:
    ~EngineAudioLine() override;

private:
    void updateAEC();
    void takeDownAEC();
    void clearInputs();

    UniLogger* logger_;
    EngineAudioLineHost* engine_;
    const int index_;
    MeasureRepo* repository_;
    std::recursive_mutex mutex_;
    UniRef<CapturerAudio> capturer_;
    UniRef<RendererAudio> renderer_;
    std::vector<int16_t> mixScratch_;
    std::vector<std::unique_ptr<AudioJitterAbstract>> inputs_;
    std::vector<LineJitterKind> inputKinds_;
    std::vector<bool> inputNetwork_;
    std::vector<bool> inputStarted_;
    int64_t networkPlayed_ = 0;  // mutex_, as the three below
    int64_t networkConcealed_ = 0;
    int64_t networkSilent_ = 0;
    UniRef<AECHandler> aec_;
    bool aecOption_ = false;
    bool aecEnabled_ = false;
    UniStr aecKind_;
    int jitterMinDelayMs_ = kDefaultJitterMinDelayMs;
};
