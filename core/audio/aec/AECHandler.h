#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/container/FifoBufferMT.h"
#include "base/event/EvEventListener.h"
#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniSyncEvent.h"
#include "devicemodel/DeviceListeners.h"

class AECHandlerListener;
class AECRecordingFile;
class AudioJitterBuffer;
class AudioResampler;
class CapturerAudio;
class MeasureRepo;
class MillisecondClock;
class RendererAudio;
class UniLogger;
class UniThread;
class UniTimer;

// Sits between the capture and the playback device of an audio line and an
// echo-canceller engine: converts every captured and every rendered block to
// its own rate, cuts it into engine frames, passes each frame to the
// subclass's hooks (speaker frames to handle_preProcessFrame, microphone
// frames to handle_processFrame) and hands the processed audio back in place,
// in the device's format and size. Around that: a 100 ms volume timer, a
// saver thread that writes four raw recordings, and the target of the
// process-wide reset handler.
//
// Threads: the capture device's thread (capture path, capture lock only), the
// playback device's thread (render path, render lock only), the timer thread,
// the saver thread, the reset thread and the line's caller.
// Lock order: capture lock, render lock, recordings lock, then a subclass's.
// The listener's level calls are made with none of them held (the listener
// takes its own mixer locks, and device threads wait for ours while they
// hold their device).
class AECHandler : public EvEventListener,
                   public Runnable,
                   public virtual ListenerCapturer,
                   public virtual ListenerRenderer {
public:
    static constexpr int kVolumePeriodMs = 100;
    static constexpr uint32_t kGateOpenAfterMs = 1000;
    static constexpr int kSaverWaitMs = 200;
    static constexpr int kSaverPollMs = 50;
    static constexpr int kFlushEveryCycles = 5;
    static constexpr int kDefaultRate = 32000;

    // Thread names; the system sees at most 15 bytes of them.
    static constexpr const char* kSaverThreadName = "AECHandlerSaverThread";
    static constexpr const char* kVolumeTimerName = "AECHandler_VolumeController";

    // ListenerCapturer / ListenerRenderer forward to the virtual operations.
    void onCaptured(Capturer* capturer, void* data, int byteCount) override;
    void onRendererEnabled(Renderer* renderer) override;
    void onRendererDisabled(Renderer* renderer) override;
    bool onRenderedSamples(Renderer* renderer, void* samples, int byteLength, int flags) override;

    // Volume-timer event.
    void onEvent(EvEvent* event) override;
    // The base starts the volume timer; subclasses load their file first.
    virtual void configure(const UniStr& file);
    virtual void setCapturerAudio(CapturerAudio* capturer);
    virtual void setRendererAudio(RendererAudio* renderer);
    virtual void setAudioCodec(int codecClass);
    virtual void onNextCapturedBuffer(CapturerAudio* capturer, int16_t* samples, int byteCount);
    virtual bool onNextRenderedBuffer(RendererAudio* renderer, int16_t* samples, int byteCount);
    virtual void onRendererEnabledImpl(RendererAudio* renderer);
    virtual void onRendererDisabledImpl(RendererAudio* renderer);
    // getName, "@", the rate, "Hz".
    virtual UniStr toString();
    virtual const char* getName() = 0;
    // Bytes of one frame at the handler's rate.
    virtual int getFrameSizeBytes() = 0;
    int getFrameSizeSamples() { return getFrameSizeBytes() / 2; }
    int getFrameDurationMs() { return getFrameSizeBytes() * 500 / frequencyHz_; }
    // Asks the saver thread to truncate the recordings; subclasses extend it.
    virtual void reset();
    virtual void releaseDevices();

    void setEnabled(bool enable);
    bool isEnabled() const { return enabled_.load(); }
    void startRecordings(bool start);
    bool isRecording() const { return recordingsOn_.load(); }
    bool setRInFileName(const UniStr& name);
    bool setROutFileName(const UniStr& name);
    bool setSInFileName(const UniStr& name);
    bool setSOutFileName(const UniStr& name);

    int getFrequencyHz() const { return frequencyHz_; }
    int getCapturerFrameBytes() const { return capturerFrameBytes_; }
    int getRendererFrameBytes() const { return rendererFrameBytes_; }
    int getCodecClass() const { return codecClass_; }
    bool isGateOpen() const { return gateOpen_.load(); }
    bool hasCaptureResampler() const { return captureIn_ != nullptr; }
    // Available samples of the render delay buffer (0 without one).
    int getRenderDelaySamples();
    int getLastMicLevel() const { return lastMicLevel_; }
    int getLastSpeakerLevel() const { return lastSpeakerLevel_; }
    int getLastMicBoost() const { return lastMicBoost_; }

protected:
    // clock: null for the monotonic clock (the render gate's time).
    AECHandler(AECHandlerListener* listener, int frequencyHz, MillisecondClock* clock = nullptr);
    ~AECHandler() override;
    // Runs releaseDevices before the object dies.
    void beforeDestroy() override;

    virtual void applyConfiguration(bool enable) = 0;
    // True when the speaker frame was processed (in place).
    virtual bool handle_preProcessFrame(int16_t* frame) = 0;
    // True when the microphone frame was processed (in place).
    virtual bool handle_processFrame(int16_t* renderOutFrame, int16_t* micFrame) = 0;
    virtual bool onMicLevelChanged(int level);
    virtual bool onSpkrLevelChanged(int level);
    virtual bool onMicBoostChanged(int boost);
    virtual void computeLevels(int& micLevel, int& micBoost, int& speakerLevel) = 0;
    virtual bool onSaverTick() { return true; }
    void run() override;
    void setStopRequested(bool requested) override;

    // A subclass whose engine aligns the signals itself drops the delay buffer.
    void deleteRenderDelayBuffer();
    // The attached devices; they change only with both device locks held, so
    // either lock keeps them stable for a hook.
    CapturerAudio* getCapturerAudio() const { return capturer_.get(); }
    RendererAudio* getRendererAudio() const { return renderer_.get(); }
    UniLogger* logger_;

private:
    // Swaps the attached capturer or renderer (both locks held, dropped
    // around the old device's release), sets up resampling when its rate is
    // not the canceller's, and listens to the new one.
    template <typename Device>
    void attachDevice(Device* device, UniRef<Device>& slot, std::unique_ptr<AudioResampler>& in,
                      std::unique_ptr<AudioResampler>& out, int& frameBytes, const char* typeName,
                      const char* roleName);
    bool isRenderFeedReady();
    void clearGate();
    void discardRenderDelay();
    void feedFifo(FifoBufferMT& fifo, AudioResampler* resampler, const int16_t* samples, int count,
                  int16_t* scratch);
    void flushRecordings();
    void drainRecordings(char* buffer, int size);
    void createRecordingFifos();
    void resetRecordings();
    void writeRecording(FifoBufferMT* fifo, const void* frame, int bytes, const char* warning);
    bool setRecordingName(UniStr& slot, const UniStr& name);

    AECHandlerListener* listener_;
    const int frequencyHz_;
    UniRef<UniThread> saverThread_;
    MillisecondClock* clock_;
    MeasureRepo* repository_;
    UniRef<CapturerAudio> capturer_;
    UniRef<RendererAudio> renderer_;
    int codecClass_ = 0;
    std::atomic<bool> enabled_{false};
    std::unique_ptr<AudioJitterBuffer> renderDelay_;
    std::recursive_mutex renderMutex_;
    std::recursive_mutex captureMutex_;
    int lastMicLevel_ = 0;
    int lastSpeakerLevel_ = 0;
    int lastMicBoost_ = 0;
    int rendererFrameBytes_ = 0;
    int capturerFrameBytes_ = 0;
    FifoBufferMT nrbRInFifo_;
    FifoBufferMT nrbROutFifo_;
    std::unique_ptr<AudioResampler> renderIn_;
    std::unique_ptr<AudioResampler> renderOut_;
    std::unique_ptr<int16_t[]> renderFrame_;
    std::unique_ptr<int16_t[]> renderCopy_;
    std::unique_ptr<int16_t[]> renderScratch_;
    FifoBufferMT ncbSInFifo_;
    FifoBufferMT ncbSOutFifo_;
    std::unique_ptr<AudioResampler> captureIn_;
    std::unique_ptr<AudioResampler> captureOut_;
    std::unique_ptr<int16_t[]> captureFrame_;
    std::unique_ptr<int16_t[]> captureCopy_;
    std::unique_ptr<int16_t[]> renderOutFrame_;
    std::unique_ptr<int16_t[]> captureScratch_;
    std::unique_ptr<UniTimer> volumeTimer_;
    std::atomic<uint32_t> gateStartMs_{0};
    std::atomic<bool> gateOpen_{false};
    std::atomic<bool> rendererActive_{false};
    std::atomic<bool> captureActive_{false};
    std::unique_ptr<FifoBufferMT> writerRInFifo_;
    std::unique_ptr<FifoBufferMT> writerROutFifo_;
    std::unique_ptr<FifoBufferMT> writerSInFifo_;
    std::unique_ptr<FifoBufferMT> writerSOutFifo_;
    std::unique_ptr<AECRecordingFile> writerSIn_;
    std::unique_ptr<AECRecordingFile> writerSOut_;
    std::unique_ptr<AECRecordingFile> writerRIn_;
    std::unique_ptr<AECRecordingFile> writerROut_;
    UniStr rInName_;
    UniStr rOutName_;
    UniStr sInName_;
    UniStr sOutName_;
    std::atomic<bool> recordingsOn_{false};
    std::atomic<bool> recordingResetRequested_{false};
    UniSyncEvent saverSignal_;
    std::recursive_mutex recordingsMutex_;
    int saverCycles_ = 0;
};
