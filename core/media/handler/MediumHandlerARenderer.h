#pragma once

#include <atomic>
#include <memory>

#include "audio/aec/AECHandlerHolder.h"
#include "base/object/Runnable.h"
#include "devicemodel/CapturerAudio.h"

class MediumHandlerA;
class UniThread;

// The renderer of a call's engine line: its thread pulls 10 ms of the mix for
// the far end at a time from the engine line (its listener) and hands each
// block to the audio handler, which encodes it. Late by more than 200 ms, it
// starts its schedule again from now rather than catching up.
//
// The handler outlives it (it releases the renderer, which stops and joins
// the thread, before it goes). The option is the mute flag: a muted block is
// handed on as silence.
class MediumHandlerARenderer : public RendererAudioWithAEC, public Runnable {
public:
    static constexpr int kImplementationId = 8;
    static constexpr int kBlockMs = 10;
    static constexpr uint32_t kMaxLateMs = 200;

    // Starts its thread at once.
    MediumHandlerARenderer(const UniStr& name, MediumHandlerA* handler, int sampleRate,
                           int lineIndex);
    ~MediumHandlerARenderer() override;

    const char* getClassName() override { return "MediumHandlerARenderer"; }
    bool isOpen() override { return true; }
    bool isEnabled() override { return true; }
    bool setEnabled(bool) override { return true; }
    AudioFormat getAudioFormat() override;
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool mute) override;
    bool isMuted() override { return muted_.load(); }
    int getSampleRate() const { return rate_; }
    // Stops and joins the thread (the destructor does it too).
    void stopThread();

    void run() override;

private:
    MediumHandlerA* handler_;
    const int rate_;
    std::atomic<bool> muted_{false};
    std::unique_ptr<UniThread> thread_;
};
