#include "audio/engine/CapturerEngineAudioLine.h"

#include <utility>

#include "audiocodec/DecoderAudio.h"

CapturerEngineAudioLine::CapturerEngineAudioLine(const UniStr& name, int sampleRate)
    : CapturerAudio(CLASS_MIXER_CAPTURER_AUDIO, name, kImplementationId), sampleRate_(sampleRate) {}

CapturerEngineAudioLine::~CapturerEngineAudioLine() {
    setDecoder(nullptr);
}

bool CapturerEngineAudioLine::feed(int16_t* samples, int count, const uint8_t* rtpPacket,
                                   int rtpLength, int formatCode, uint32_t receiveTimeMs) {
    if (rtpPacket == nullptr || rtpLength < kRtpHeaderBytes) return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        header_.marker = static_cast<uint8_t>(rtpPacket[1] >> 7);
        header_.payloadType = static_cast<uint8_t>(rtpPacket[1] & 0x7F);
        header_.sequenceNumber = static_cast<uint16_t>(rtpPacket[2] << 8 | rtpPacket[3]);
        header_.timestamp = static_cast<uint32_t>(rtpPacket[4]) << 24 |
                            static_cast<uint32_t>(rtpPacket[5]) << 16 |
                            static_cast<uint32_t>(rtpPacket[6]) << 8 | rtpPacket[7];
        header_.ssrc = static_cast<uint32_t>(rtpPacket[8]) << 24 |
                       static_cast<uint32_t>(rtpPacket[9]) << 16 |
                       static_cast<uint32_t>(rtpPacket[10]) << 8 | rtpPacket[11];
        header_.sampleRate = sampleRate_;
        header_.rtpClockRate = rtpClockRate_ > 0 ? rtpClockRate_ : sampleRate_;
        header_.formatCode = formatCode;
        header_.receiveTimeMs = receiveTimeMs;
    }
    if (samples != nullptr && count > 0) dispatchToListeners(samples, count * 2);
    return true;
}

void CapturerEngineAudioLine::setRtpClockRate(int rate) {
    std::lock_guard<std::mutex> guard(mutex_);
    rtpClockRate_ = rate;
}

void CapturerEngineAudioLine::setDecoder(DecoderAudio* decoder) {
    if (decoder != nullptr) decoder->addRef();
    DecoderAudio* old;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        old = std::exchange(decoder_, decoder);
    }
    if (old != nullptr) old->release();
}

DecoderAudio* CapturerEngineAudioLine::getDecoder() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (decoder_ != nullptr) decoder_->addRef();
    return decoder_;
}

EngineLineHeader CapturerEngineAudioLine::getLastHeader() {
    std::lock_guard<std::mutex> guard(mutex_);
    return header_;
}

bool CapturerEngineAudioLine::start() {
    state_ = STATE_STARTED;
    return true;
}

bool CapturerEngineAudioLine::pause() {
    state_ = STATE_PAUSED;
    return true;
}

bool CapturerEngineAudioLine::stop() {
    state_ = STATE_STOPPED;
    return true;
}

AudioFormat CapturerEngineAudioLine::getSupportedAudioFormatAt(int index) {
    (void)index;
    return getAudioFormat();
}

bool CapturerEngineAudioLine::setAudioFormat(const AudioFormat& format) {
    (void)format;
    return false;
}

bool CapturerEngineAudioLine::setMute(bool mute) {
    (void)mute;
    return false;
}
