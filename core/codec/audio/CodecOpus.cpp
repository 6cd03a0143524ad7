/*
 * Wraps libopus for mono 16-bit voice: one class turns packets into PCM, the other PCM into
 * packets. Each constructor creates a libopus state, and a null state_ afterwards marks a failed
 * creation that the other methods test for before calling the library. On the decoding path,
 * decode() stores the packet length and output capacity in members, and decodeFrame() consumes
 * them for that one call. On the encoding side, the setters share one macro and the getters share
 * getValue(), so each option is a single control request on the live state.
 */
#include "codec/audio/CodecOpus.h"

#include <opus.h>

#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"

DecoderOpus::DecoderOpus(Reader* source) : CodecOpus(1), DecoderAudio(CLASS_OPUS), source_(source) {
    // This reference is balanced by uniReleaseAndClear() in the destructor, so the source outlives
    // the decoder's use of it.
    if (source_ != nullptr) source_->addRef();
    int error = OPUS_OK;
    state_ = opus_decoder_create(kSampleRate, 1, &error);
    if (error != OPUS_OK || state_ == nullptr) {
        // Destroying before clearing keeps a state returned together with an error from leaking;
        // null is then the sole sign of failure.
        if (state_ != nullptr) opus_decoder_destroy(state_);
        state_ = nullptr;
        status_ = EXTERNAL_LIB;
        logger_->error("%s: Failed to initialize decoder for %d Hz, %d channels (err=%d).",
                       getFullName().c_str(), kSampleRate, 1, error);
    }
}

DecoderOpus::~DecoderOpus() {
    if (state_ != nullptr) opus_decoder_destroy(state_);
    uniReleaseAndClear(source_);
}

bool DecoderOpus::reset() {
    if (state_ == nullptr) return false;
    const int error = opus_decoder_ctl(state_, OPUS_RESET_STATE);
    if (error != OPUS_OK) {
        logger_->error("%s: Failed to reset state (err=%d).", getFullName().c_str(), error);
        return false;
    }
    return true;
}

int DecoderOpus::getDurationMs() {
    if (source_ != nullptr && source_->hasDuration()) return source_->getDurationMs();
    return static_cast<int>(position_ / 1000);
}

int DecoderOpus::decode(const uint8_t* payload, int payloadBytes, int16_t* pcm,
                        int pcmCapacityBytes, bool fec) {
    payloadLength_ = payloadBytes;
    // Two bytes per mono sample, rounded down: 1920 bytes give 960 samples, and so do 1921. A zero
    // or negative capacity becomes 0.
    maxSamples_ = pcmCapacityBytes > 0 ? pcmCapacityBytes / 2 : 0;
    return decodeFrame(payload, pcm, fec);
}

// Relies on decode() having set the length and capacity just before. Called alone, it sees an
// empty packet and no room, which libopus rejects as a bad argument.
int DecoderOpus::decodeFrame(const uint8_t* packet, int16_t* pcm, bool fec) {
    status_ = NO_ERROR;
    int frameSize = maxSamples_;
    // A null packet forces length 0 whatever size was stored, so null and empty packets both take
    // the concealment path.
    const int length = packet != nullptr && payloadLength_ > 0 ? payloadLength_ : 0;
    // Cleared before the early returns, so that a failed call cannot leave its sizes behind for
    // the next one.
    payloadLength_ = 0;
    maxSamples_ = 0;
    if (state_ == nullptr) return status_ = EXTERNAL_LIB;
    if (pcm == nullptr) return status_ = ERROR_NULL_POINTER;
    // For a normal decode the frame size shrinks to what the packet holds: a 20 ms packet gives
    // 960 even if the buffer takes 5760. A longer packet keeps the capacity as its limit, and
    // libopus then reports an error instead of overrunning. A malformed packet yields a negative
    // count, which opus_decode also refuses. Redundancy and concealment skip this, because there
    // the capacity states how much audio to rebuild; it must be a multiple of 120 samples (2.5
    // ms).
    if (packet != nullptr && length > 0 && !fec) {
        const int packetSamples = opus_packet_get_nb_samples(packet, length, kSampleRate);
        if (packetSamples < frameSize) frameSize = packetSamples;
    }
    const int result =
        opus_decode(state_, length > 0 ? packet : nullptr, length, pcm, frameSize, fec ? 1 : 0);
    // libopus counts samples, callers count bytes: 960 samples return 1920.
    if (result >= 0) return 2 * result;
    status_ = CODEC_ERROR;
    logger_->error("%s: Failed to decode packet (err=%d).", getFullName().c_str(), result);
    return CODEC_ERROR;
}

int DecoderOpus::getLastPacketDuration() {
    if (state_ == nullptr) return -1;
    opus_int32 samples = 0;
    if (opus_decoder_ctl(state_, OPUS_GET_LAST_PACKET_DURATION(&samples)) != OPUS_OK) return -1;
    // Counted at 48000 Hz, so 20 ms reads as 960.
    return samples;
}

EncoderOpus::EncoderOpus(int mode, int bitrate, int sampleRate)
    : CodecOpus(mode), EncoderAudio(CLASS_OPUS) {
    int error = OPUS_OK;
    state_ = opus_encoder_create(sampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || state_ == nullptr) {
        if (state_ != nullptr) opus_encoder_destroy(state_);
        state_ = nullptr;
        logger_->error("%s: Failed to initialize encoder for %d Hz, %d channels (err=%d).",
                       getFullName().c_str(), sampleRate, 1, error);
        // Leaves before the default settings, which need a live state.
        return;
    }
    // The results of these three requests are not checked here; a refusal is logged by the setter
    // and the encoder stays usable with the libopus value.
    setMaxBitrate(bitrate);
    setVBR(false);
    setDTX(false);
}

EncoderOpus::~EncoderOpus() {
    if (state_ != nullptr) opus_encoder_destroy(state_);
}

bool EncoderOpus::reset() {
    if (state_ == nullptr) return false;
    const int error = opus_encoder_ctl(state_, OPUS_RESET_STATE);
    if (error != OPUS_OK) {
        logger_->error("%s: Failed to reset state (err=%d).", getFullName().c_str(), error);
        return false;
    }
    return true;
}

int EncoderOpus::encode(const int16_t* pcm, uint8_t* out, int ms) {
    if (state_ == nullptr) return EXTERNAL_LIB;
    // The rate is read back from libopus, so it matches the one given at creation: 48000 / 1000 *
    // 20 = 960 samples, and pcm must hold that many. libopus accepts only its own frame durations,
    // so an ms of 15 ends in a negative result.
    const int samples = (getSampleRate() / 1000) * ms;
    const int result = opus_encode(state_, pcm, samples, out, kMaxPacketBytes);
    if (result < 0) {
        logger_->error("%s: Failed to encode data (samples=%d) (err=%d).", getFullName().c_str(),
                       samples, result);
    }
    return result;
}

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// Each setter is one request; the macros of opus_defines.h check the
// argument's type, so every call is written out.
#define UNI_OPUS_SET(request, value, ...)                           \
    do {                                                            \
        if (state_ == nullptr) return false;                        \
        const int error = opus_encoder_ctl(state_, request(value)); \
        if (error == OPUS_OK) return true;                          \
        logger_->error(__VA_ARGS__, error);                         \
        return false;                                               \
    } while (0)

// The macro returns on both paths, so nothing follows it. It appends the libopus error as the last
// log argument, which is why each format string must end with the err placeholder.
bool EncoderOpus::setMaxBitrate(int bps) {
    UNI_OPUS_SET(OPUS_SET_BITRATE, bps, "%s: Failed to change max bitrate to %d (err=%d).",
                 getFullName().c_str(), bps);
}

// Disabling this selects constant bitrate, the constructor's choice.
bool EncoderOpus::setVBR(bool enable) {
    UNI_OPUS_SET(OPUS_SET_VBR, enable ? 1 : 0, "%s: Failed to set (enable=%s) VBR (err=%d).",
                 getFullName().c_str(), boolText(enable));
}

bool EncoderOpus::setDTX(bool enable) {
    UNI_OPUS_SET(OPUS_SET_DTX, enable ? 1 : 0, "%s: Failed to set (enable=%s) DTX (err=%d).",
                 getFullName().c_str(), boolText(enable));
}

// Fixes the audio bandwidth, whereas setMaxBandwidth() only caps what libopus picks by itself.
// Both expect OPUS_BANDWIDTH_ constants, not Hz.
bool EncoderOpus::setBandwidth(int bandwidth) {
    UNI_OPUS_SET(OPUS_SET_BANDWIDTH, bandwidth, "%s: Failed to change bandwidth to %d (err=%d).",
                 getFullName().c_str(), bandwidth);
}

bool EncoderOpus::setMaxBandwidth(int bandwidth) {
    UNI_OPUS_SET(OPUS_SET_MAX_BANDWIDTH, bandwidth,
                 "%s: Failed to change max bandwidth to %d (err=%d).", getFullName().c_str(),
                 bandwidth);
}

bool EncoderOpus::setSignal(int signal) {
    UNI_OPUS_SET(OPUS_SET_SIGNAL, signal, "%s: Failed to change signal to %d (err=%d).",
                 getFullName().c_str(), signal);
}

// libopus refuses a different application once a frame has been encoded, so call this before the
// first encode() or after reset().
bool EncoderOpus::setApplication(int application) {
    UNI_OPUS_SET(OPUS_SET_APPLICATION, application,
                 "%s: Failed to set (value=%d) application rc (err=%d).", getFullName().c_str(),
                 application);
}

// Has no effect on the packets while the expected loss is 0; pair it with setPacketLossPerc().
bool EncoderOpus::setInbandFEC(bool enable) {
    UNI_OPUS_SET(OPUS_SET_INBAND_FEC, enable ? 1 : 0,
                 "%s: Failed to set (enable=%s) INBAND_FEC (err=%d).", getFullName().c_str(),
                 boolText(enable));
}

// libopus takes 0 to 100; other values are refused and return false.
bool EncoderOpus::setPacketLossPerc(int percent) {
    UNI_OPUS_SET(OPUS_SET_PACKET_LOSS_PERC, percent,
                 "%s: Failed to set (value=%d) packet loss perc (err=%d).", getFullName().c_str(),
                 percent);
}

// The accepted range is 0 to 10.
bool EncoderOpus::setComplexity(int complexity) {
    UNI_OPUS_SET(OPUS_SET_COMPLEXITY, complexity,
                 "%s: Failed to set (value=%d) encoder complexity (err=%d).", getFullName().c_str(),
                 complexity);
}

#undef UNI_OPUS_SET

// A failed query and a genuine 0 look the same to the caller, for instance an expected packet loss
// of 0.
int EncoderOpus::getValue(int request) {
    if (state_ == nullptr) return 0;
    opus_int32 value = 0;
    // The getters all take one opus_int32*; the request code selects the value.
    if (opus_encoder_ctl(state_, request, &value) != OPUS_OK) return 0;
    return value;
}

int EncoderOpus::getSampleRate() {
    return getValue(OPUS_GET_SAMPLE_RATE_REQUEST);
}
int EncoderOpus::getBitrate() {
    return getValue(OPUS_GET_BITRATE_REQUEST);
}
int EncoderOpus::getPacketLossPerc() {
    return getValue(OPUS_GET_PACKET_LOSS_PERC_REQUEST);
}
int EncoderOpus::getComplexity() {
    return getValue(OPUS_GET_COMPLEXITY_REQUEST);
}
bool EncoderOpus::isInbandFEC() {
    return getValue(OPUS_GET_INBAND_FEC_REQUEST) == 1;
}
bool EncoderOpus::isVBR() {
    return getValue(OPUS_GET_VBR_REQUEST) == 1;
}
bool EncoderOpus::isDTX() {
    return getValue(OPUS_GET_DTX_REQUEST) == 1;
}
