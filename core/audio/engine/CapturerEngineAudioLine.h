#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/device/CapturerAudio.h"

class DecoderAudio;

// The RTP facts of the last block a line capturer delivered.
struct EngineLineHeader {
    uint16_t sequenceNumber = 0;
    uint8_t marker = 0;
    uint8_t payloadType = 0;
    uint32_t ssrc = 0;
    uint32_t timestamp = 0;
    int32_t sampleRate = 0;
    // The units of the timestamp: the sample rate, except for a codec whose
    // RTP clock differs from its output (G.722: 8000 Hz for 16000 Hz audio).
    int32_t rtpClockRate = 0;
    int32_t formatCode = 0;
    uint32_t receiveTimeMs = 0;
};

// The capturer through which decoded network audio enters the engine (class
// 7, implementation id 7): the audio medium feeds it every decoded packet
// with the packet's RTP header, under the medium's own lock, and makes a new
// one when the decoded rate changes.
class CapturerEngineAudioLine : public CapturerAudio {
public:
    static constexpr int kImplementationId = 7;
    static constexpr int kRtpHeaderBytes = 12;

    CapturerEngineAudioLine(const UniStr& name, int sampleRate);
    ~CapturerEngineAudioLine() override;

    const char* getClassName() override { return "CapturerEngineAudioLine"; }
    // False without a whole RTP fixed header (12 bytes); otherwise stores its
    // fields, the rate, format code and receive time, and dispatches the
    // samples to the listeners.
    bool feed(int16_t* samples, int count, const uint8_t* rtpPacket, int rtpLength, int formatCode,
              uint32_t receiveTimeMs);
    // The RTP clock of the packets fed from now on (0 or less: the sample
    // rate).
    void setRtpClockRate(int rate);
    // Held with a reference; null clears.
    void setDecoder(DecoderAudio* decoder);
    // With a reference for the caller, or null.
    DecoderAudio* getDecoder();
    EngineLineHeader getLastHeader();

    bool isOpen() override { return true; }
    bool start() override;
    bool pause() override;
    bool stop() override;
    int getState() override { return state_; }
    int getQuery0() override { return 0; }
    int getSupportedAudioFormatCount() override { return 1; }
    AudioFormat getSupportedAudioFormatAt(int index) override;
    bool setAudioFormat(const AudioFormat& format) override;
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(sampleRate_); }
    bool setMute(bool mute) override;
    bool isMuted() override { return false; }

private:
    const int sampleRate_;
    std::atomic<int> state_{STATE_STOPPED};
    std::mutex mutex_;
    EngineLineHeader header_;
    int rtpClockRate_ = 0;  // mutex_
    DecoderAudio* decoder_ = nullptr;
};
