#include "audio/engine/CapturerEngineAudioLine.h"

#include <algorithm>
#include <utility>

#include "codec/DecoderAudio.h"

CapturerEngineAudioLine::CapturerEngineAudioLine(const UniStr& name, int sampleRate)
    : CapturerAudioWithAEC(CLASS_MIXER_CAPTURER_AUDIO, name, kImplementationId),
      sampleRate_(sampleRate) {}

CapturerEngineAudioLine::~CapturerEngineAudioLine() = default;

bool CapturerEngineAudioLine::feed(int16_t* samples, int count, const RtpHeader& header,
                                   int formatCode, uint32_t receiveTimeMs, int concealedSamples,
                                   int wantedDepthMs) {
    if (header.payloadType > RtpHeader::PAYLOAD_TYPE_MASK) return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        header_.payloadType = header.payloadType;
        header_.marker = header.marker ? 1 : 0;
        header_.sequenceNumber = header.sequenceNumber;
        header_.timestamp = header.timestamp;
        header_.ssrc = header.ssrc;
        header_.clockRate = static_cast<uint32_t>(rtpClockRate_ > 0 ? rtpClockRate_ : sampleRate_);
        header_.arrivalMs = receiveTimeMs;
        header_.concealedSamples = static_cast<uint32_t>(std::max(0, concealedSamples));
        header_.wantedDepthMs = std::max(0, wantedDepthMs);
        formatCode_ = formatCode;
    }
    playoutAheadMs_.store(-1);
    if (samples != nullptr && count > 0) dispatchToListeners(samples, count * 2);
    return true;
}

void CapturerEngineAudioLine::notePlayoutAheadMs(int ms) {
    if (ms < 0) return;
    const int least = playoutAheadMs_.load();
    if (least < 0 || ms < least) playoutAheadMs_.store(ms);
}

void CapturerEngineAudioLine::setRtpClockRate(int rate) {
    std::lock_guard<std::mutex> guard(mutex_);
    rtpClockRate_ = rate;
}

void CapturerEngineAudioLine::setDecoder(DecoderAudio* decoder) {
    UniRef<DecoderAudio> old(decoder);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::swap(old, decoder_);
    }
    // The old decoder's reference goes outside the lock.
}

UniRef<DecoderAudio> CapturerEngineAudioLine::getDecoder() {
    std::lock_guard<std::mutex> guard(mutex_);
    return decoder_;
}

RtpInfo CapturerEngineAudioLine::getLastHeader() {
    std::lock_guard<std::mutex> guard(mutex_);
    return header_;
}

int CapturerEngineAudioLine::getLastFormatCode() {
    std::lock_guard<std::mutex> guard(mutex_);
    return formatCode_;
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
