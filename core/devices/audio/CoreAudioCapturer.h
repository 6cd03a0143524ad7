#pragma once

// The microphone: records one input device of the sound server (a PulseAudio
// record stream behind platform/coreaudio) as mono 16-bit PCM at the device
// rate, converts it to 48000 Hz and hands it in 20-ms blocks (1920 bytes) to
// its listeners on a real-time thread of its own. A ring of 15 blocks
// decouples the server's callback from that thread; a full ring drops the
// block and asks for an echo-canceller reset, as does an overflow notice.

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
#include "devices/audio/OSXMMUtils.h"

class AECResetHandler;
class AudioResampler;
class UniThread;

class CoreAudioCapturerDiags : public Runnable {
public:
    CoreAudioCapturerDiags();
    ~CoreAudioCapturerDiags() override;
    void start();
    void stop();
    void run() override;
    void setStopRequested(bool requested) override;
    bool isRunning() const;

    // Written by the capturer's callback and driver loop, read by the report.
    std::atomic<uint32_t> lastCallbackMs{0};
    UniRunningStats cbPeriod, cbElapsed, buffersDepth;
    std::atomic<uint32_t> lastProcessMs{0};
    UniRunningStats processPeriod, processElapsed, buffersToProcess;
    std::atomic<uint32_t> overruns{0}, underruns{0};
    std::atomic<uint32_t> capturedIn{0}, capturedOut{0};
    uint32_t lastCapturedIn = 0xFFFFFFFFu, lastCapturedOut = 0xFFFFFFFFu;
    std::mutex statsMutex;  // guards the six statistics between their writers and the report

private:
    UniLogger* logger_;
    UniThread* thread_;
    UniSyncEvent wakeUp_;
};

class CoreAudioCapturer : public CapturerAudioWithAEC,
                          public Runnable,
                          public CoreAudioDevice,
                          public coreaudio::InputCallback {
public:
    static constexpr int kRingSlots = 15;
    static constexpr int kBlockSamples = 960;
    static constexpr int kBlockBytes = 1920;

    // backend: the device's own back-end; null for the process-wide one.
    CoreAudioCapturer(const UniStr& name, const char* uid, coreaudio::Backend* backend = nullptr);
    ~CoreAudioCapturer() override;

    const char* getClassName() override { return "CoreAudioCapturer"; }
    UniStr toString() override;
    bool isOpen() override;
    bool start() override;
    bool pause() override;
    bool stop() override;
    State getState() override;
    int getQuery0() override { return 0; }
    int getSupportedAudioFormatCount() override { return 1; }
    AudioFormat getSupportedAudioFormatAt(int index) override;
    bool setAudioFormat(const AudioFormat& format) override;
    AudioFormat getAudioFormat() override;
    void setAECHandler(AECHandler* handler) override;
    bool setMute(bool mute) override;
    bool isMuted() override { return false; }
    bool setOption(int value);
    int getOption() const { return option_; }

    UniStr getDescription() override;
    void onProcessorOverload() override;
    void run() override;
    void setStopRequested(bool requested) override;
    void onInput(const int16_t* samples, int frames) override;

    CoreAudioCapturerDiags& diags() { return diags_; }
    bool hasResampler() const { return resampler_ != nullptr; }
    // Wakes the driver thread as a callback does (a wake-up with nothing new counts an underrun).
    void signalDataReady() { dataReady_.signal(); }

protected:
    void beforeDestroy() override;

private:
    bool configure();
    bool changeState(State newState, const char* verb, const char* done);
    uint32_t ringDepth() const;

    UniLogger* logger_;
    UniStr deviceName_;
    std::recursive_mutex mutex_;
    std::atomic<bool> open_{false};
    std::atomic<State> state_{STATE_STOPPED};
    int option_ = 0;
    AudioStreamBasicDescription format_;
    std::unique_ptr<int16_t[]> ring_;  // kRingSlots blocks of kBlockSamples
    std::atomic<uint32_t> writeIndex_{0};
    std::atomic<uint32_t> readIndex_{0};
    std::unique_ptr<coreaudio::InputStream> stream_;
    std::unique_ptr<AudioResampler> resampler_;
    AECResetHandler* aecReset_;
    UniSyncEvent dataReady_;
    UniThread* driverThread_;
    CoreAudioCapturerDiags diags_;
    bool shutDown_ = false;
};
