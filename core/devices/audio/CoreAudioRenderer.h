#pragma once

// The loudspeaker: plays 48000 Hz mono 16-bit PCM on one output device of the
// sound server (a PulseAudio playback stream with the media role "phone",
// behind platform/coreaudio's output queue). Each buffer the queue gives back
// is filled by the listeners (the engine's mix, read by the echo canceller as
// its reference), converted to the device rate when needed and queued again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/aec/AECHandlerHolder.h"
#include "base/math/UniRunningStats.h"
#include "base/object/Runnable.h"
#include "base/thread/UniSyncEvent.h"
#include "devicemodel/CapturerAudio.h"
#include "devices/audio/CoreAudioDevice.h"

class AECResetHandler;
class AudioResampler;
class CoreAudioDucking;
class MeasureRepo;
class UniThread;

class CoreAudioRenderer : public RendererAudioWithAEC,
                          public Runnable,
                          public CoreAudioDevice,
                          public coreaudio::OutputCallback {
public:
    static constexpr int kQueueBuffers = 15;
    static constexpr int kBlockSamples = 960;
    static constexpr int kBlockBytes = 1920;
    static constexpr int kBufferMs = 20;

    // backend: the device's own back-end; null for the process-wide one.
    CoreAudioRenderer(const UniStr& name, const char* uid, coreaudio::Backend* backend = nullptr);
    ~CoreAudioRenderer() override;

    const char* getClassName() override { return "CoreAudioRenderer"; }
    bool isOpen() override { return open_; }
    bool isEnabled() override { return started_; }
    bool setEnabled(bool enabled) override;
    void setAECHandler(AECHandler* handler) override;
    AudioFormat getAudioFormat() override;
    bool setAudioFormat(const AudioFormat& format) override;
    bool setMute(bool mute) override;
    bool isMuted() override { return muted_; }
    // The queued buffers of 20 ms each.
    int getOutputDelayMs() override { return kQueueBuffers * kBufferMs; }

    UniStr getDescription() override;
    void onProcessorOverload() override;
    void onNominalSampleRateChanged(double rate) override;
    void run() override;
    void setStopRequested(bool requested) override;
    void onBufferDone(coreaudio::OutputBuffer* buffer) override;

    bool hasResampler() const { return resampler_ != nullptr; }
    uint32_t getRendered() const { return rendered_; }
    uint32_t getBufferBytes() const { return bufferBytes_; }

protected:
    void beforeDestroy() override;

private:
    bool configureQueue(double rate);

    UniLogger* logger_;
    std::atomic<bool> open_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> muted_{false};
    std::atomic<bool> listenersDone_{
        false};  // a listener answered false: silence until the next enable
    UniThread* monitorThread_;
    std::recursive_mutex mutex_;
    UniSyncEvent wakeUp_;
    std::unique_ptr<coreaudio::OutputQueue> queue_;
    coreaudio::OutputBuffer* buffers_[kQueueBuffers] = {};
    uint32_t bufferBytes_ = 0;
    int16_t staging_[kBlockSamples] = {};
    std::atomic<uint32_t> lastCallbackMs_{0};
    std::unique_ptr<AudioResampler> resampler_;
    AECResetHandler* aecReset_;
    MeasureRepo* repository_;
    std::mutex statsMutex_;
    UniRunningStats cbPeriod_, cbElapsed_;
    std::atomic<uint32_t> rendered_{0};
    uint32_t lastRendered_ = 0xFFFFFFFFu;
    CoreAudioDucking* ducking_;
    bool shutDown_ = false;
};
