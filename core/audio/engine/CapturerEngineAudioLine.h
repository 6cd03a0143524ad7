#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/aec/AECHandlerHolder.h"
#include "base/object/UniRef.h"
#include "codec/jitter/AudioJitterAbstract.h"
#include "devicemodel/CapturerAudio.h"
#include "rtp/packet/RtpHeader.h"

class DecoderAudio;

// The capturer through which decoded network audio enters the engine (class
// 7, implementation id 7): the audio medium feeds it every decoded packet
// with the packet's RTP header, under the medium's own lock, and makes a new
// one when the decoded rate changes.
class CapturerEngineAudioLine : public CapturerAudioWithAEC {
public:
    static constexpr int kImplementationId = 7;

    CapturerEngineAudioLine(const UniStr& name, int sampleRate);
    ~CapturerEngineAudioLine() override;

    const char* getClassName() override { return "CapturerEngineAudioLine"; }
    // The header comes as the RTP session decoded it, never as bytes to
    // parse again. False for a header that was never decoded (no payload
    // type), the last block's record then unchanged; otherwise records the
    // header in the form the line's jitter buffer takes, with the RTP clock,
    // the receive time and the format code, and dispatches the samples to
    // the listeners.
    // concealedSamples: how many of the block's first samples the decoder
    // concealed (the line's buffer counts them as concealed).
    // wantedDepthMs: what the line's buffer should hold once the block is
    // in (RtpInfo::wantedDepthMs), 0 for none.
    bool feed(int16_t* samples, int count, const RtpHeader& header, int formatCode,
              uint32_t receiveTimeMs, int concealedSamples = 0, int wantedDepthMs = 0);
    // The RTP clock of the packets fed from now on (0 or less: the sample
    // rate).
    void setRtpClockRate(int rate);
    // Held with a reference; null clears.
    void setDecoder(DecoderAudio* decoder);
    // Shared with the caller; empty without one.
    UniRef<DecoderAudio> getDecoder();
    // The last block's header as the line hands it to its jitter buffer:
    // clockRate is the RTP clock (the sample rate unless set otherwise),
    // arrivalMs the receive time. All zero before the first block.
    RtpInfo getLastHeader();
    // The medium's format code of the last block (0 before the first).
    int getLastFormatCode();
    // How long the jitter buffers the last fed block went into last at their
    // playing pace (the least of them), in ms, as they said while it was
    // fed; -1 when none said (AudioJitterAbstract::getPlayoutAheadMs). The
    // lines note it from within feed, on the feeding thread.
    int getPlayoutAheadMs() const { return playoutAheadMs_.load(); }
    void notePlayoutAheadMs(int ms);

    bool isOpen() override { return true; }
    bool start() override;
    bool pause() override;
    bool stop() override;
    State getState() override { return state_; }
    int getQuery0() override { return 0; }
    int getSupportedAudioFormatCount() override { return 1; }
    AudioFormat getSupportedAudioFormatAt(int index) override;
    bool setAudioFormat(const AudioFormat& format) override;
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(sampleRate_); }
    bool setMute(bool mute) override;
    bool isMuted() override { return false; }

private:
    const int sampleRate_;
    std::atomic<State> state_{STATE_STOPPED};
    std::mutex mutex_;
    RtpInfo header_;                // mutex_
    int formatCode_ = 0;            // mutex_
    int rtpClockRate_ = 0;          // mutex_
    UniRef<DecoderAudio> decoder_;  // mutex_
    std::atomic<int> playoutAheadMs_{-1};
};
