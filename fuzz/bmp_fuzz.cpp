// Fuzz target of DecoderBMP: the input is a bitmap file; every pixel format
// the decoder offers is asked for, twice, into a buffer of exactly that
// format's frame size for the size the header gives.
// Invariants: a header whose frame would not fit 32 bits is refused; a
// delivered frame fits its buffer (AddressSanitizer sees any overrun).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/stream/ReaderMem.h"
#include "video/decoder/DecoderBMP.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const int formats[] = {PIXEL_FORMAT_RGB24, PIXEL_FORMAT_RGB32, PIXEL_FORMAT_I420,
                           PIXEL_FORMAT_I420A, PIXEL_FORMAT_RGB16};
    for (int format : formats) {
        auto* reader = new ReaderMem(data, static_cast<long>(size));
        auto* bmp = new DecoderBMP(reader, 2);
        reader->release();
        const int bytes = computeFrameSize(format, bmp->getWidth(), bmp->getHeight());
        if (bmp->getWidth() > 0 && bmp->getHeight() > 0) {
            // Two 31-bit sides: their product fits 64 bits, four times it may not.
            FUZZ_CHECK(static_cast<int64_t>(bmp->getWidth()) * bmp->getHeight() <= INT32_MAX / 4);
        }
        if (bytes > 0 && bytes <= (4 << 20)) {
            std::vector<uint8_t> out(static_cast<size_t>(bytes));
            for (int i = 0; i < 2; ++i) {
                const int r = bmp->getFrame(out.data(), format);
                FUZZ_CHECK(r >= NF_NOT_IMPLEMENTED && r <= NF_SUCCESS);
            }
        }
        bmp->release();
    }
    return 0;
}
