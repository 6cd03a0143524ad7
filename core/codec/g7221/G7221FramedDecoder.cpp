#include "codec/g7221/G7221FramedDecoder.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"

namespace {
constexpr int kFrameMs = 20;
}

G7221FramedDecoder::G7221FramedDecoder(int codecClass, Reader* source, MillisecondClock* clock)
    : DecoderAudioByteOrderDependent(codecClass, clock), source_(source) {
    if (source_ != nullptr) source_->addRef();
    pcmFrame_ = new (std::nothrow) uint8_t[kMaxDecodedBytes];
}

G7221FramedDecoder::~G7221FramedDecoder() {
    uniReleaseAndClear(source_);
    delete[] pcmFrame_;
}

int G7221FramedDecoder::decode(const uint8_t* payload, int payloadBytes, int16_t* pcm,
                               int pcmCapacityBytes, bool lost) {
    (void)lost;  // a lost packet is concealed through decodeFrame(..., true)
    if (payload == nullptr || pcm == nullptr) return ERROR_NULL_POINTER;
    if (payloadBytes < 1) return 0;
    const int frameBytes = codedFrameBytes();
    if (frameBytes < 1) return INVALID_PARAMS;
    const int frameOut = getDecodedFrameSize();
    int consumed = 0;
    int written = 0;
    while (pcmCapacityBytes - frameOut >= written) {
        if (frameBytes > payloadBytes - consumed) {
            logger_->warn("%s: Dropping a truncated frame: %d of its %d bytes in the payload.",
                          getFullName().c_str(), payloadBytes - consumed, frameBytes);
            if (written == 0) return ERROR_BAD_FRAME;
            break;
        }
        bool frameError = false;
        if (decodeFrameDetectingByteOrder(payload + consumed, pcm + written / 2, &frameError)) {
            char text[128];
            std::snprintf(text, sizeof(text), switchWarning(),
                          isByteOrderSwapped() ? "SWAPPED" : "STANDARD");
            logger_->warn("%s: %s", getFullName().c_str(), text);
        }
        // A frame bad in both orders still counts: its PCM is the concealment.
        consumed += frameBytes;
        written += frameOut;
        if (consumed >= payloadBytes) break;
    }
    return written;
}

int G7221FramedDecoder::readBytes(void* dst, int len) {
    if (source_ == nullptr || pcmFrame_ == nullptr) return setLastError(NOT_IMPLEMENTED);
    if (dst == nullptr || len <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    int copied = 0;
    int stored = NO_ERROR;
    while (len > 0) {
        if (unread_ > 0) {
            const int take = len < unread_ ? len : unread_;
            std::memcpy(out + copied, pcmFrame_ + readPosition_, static_cast<size_t>(take));
            readPosition_ += take;
            unread_ -= take;
            copied += take;
            len -= take;
            continue;
        }
        const int frameBytes = codedFrameBytes();
        if (frameBytes < 1) {
            stored = INVALID_PARAMS;
            break;
        }
        const int got = source_->readBytes(coded_, frameBytes);
        if (got < frameBytes) {
            stored = source_->getLastError();
            break;
        }
        if (decodeFrame(coded_, reinterpret_cast<int16_t*>(pcmFrame_), false) < 0) {
            stored = INVALID_CONTENT;
            break;
        }
        ++framesDecoded_;
        readPosition_ = 0;
        unread_ = getDecodedFrameSize();
    }
    if (copied == 0) return setLastError(stored);
    setLastError(NO_ERROR);
    return copied;
}

int G7221FramedDecoder::getDurationMs() {
    if (source_ != nullptr && source_->hasDuration()) return source_->getDurationMs();
    return framesDecoded_ > 0 ? (framesDecoded_ - 1) * kFrameMs : 0;
}
