#include "codec/DecoderAudio.h"

#include "base/logging/UniLogger.h"

int DecoderAudio::decode(const uint8_t* payload, int payloadBytes, int16_t* pcm,
                         int pcmCapacityBytes, bool lost) {
    (void)lost;
    if (payload == nullptr || pcm == nullptr) return ERROR_NULL_POINTER;
    const int frameOut = getDecodedFrameSize();
    int consumed = 0;
    int written = 0;
    while (consumed < payloadBytes && pcmCapacityBytes - frameOut >= written) {
        // Only a frame that lies whole inside the payload is handed to the
        // codec: a frame cut short by the network would be read past the end.
        const int frameBytes = getFrameSize(payload + consumed);
        if (frameBytes < 1) break;
        if (frameBytes > payloadBytes - consumed) {
            logger_->warn("%s: Dropping a truncated frame: %d of its %d bytes in the payload.",
                          getFullName().c_str(), payloadBytes - consumed, frameBytes);
            if (written == 0) return ERROR_BAD_FRAME;
            break;
        }
        const int n = decodeFrame(payload + consumed, pcm + written / 2, false);
        if (n < 1) break;
        consumed += frameBytes;
        written += n & ~1;  // whole samples
    }
    return written;
}

int DecoderAudio::readBytes(void* dst, int len) {
    (void)dst;
    (void)len;
    return setLastError(NOT_IMPLEMENTED);
}
