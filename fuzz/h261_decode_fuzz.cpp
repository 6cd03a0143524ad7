// Fuzz target of the H.261 decoder: the input is a raw H.261 stream, decoded
// picture by picture with the format learned from the stream.
// Invariants: every answer is a frame result code; a delivered picture fits a
// CIF I420 buffer (AddressSanitizer sees any overrun) and has a known size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzSupport.h"
#include "base/stream/BitReaderMem.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/DecoderH261QB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    auto* reader = new BitReaderMem(data, static_cast<int>(size));
    auto* decoder = new DecoderH261QB(reader, 0);
    reader->release();
    std::vector<uint8_t> out(352 * 288 * 3 / 2);
    for (int i = 0; i < 64; ++i) {
        const int r = decoder->getFrame(out.data(), PIXEL_FORMAT_I420);
        FUZZ_CHECK(r >= NF_NOT_IMPLEMENTED && r <= NF_SUCCESS);
        if (r == NF_SUCCESS) {
            FUZZ_CHECK((decoder->getWidth() == 176 && decoder->getHeight() == 144) ||
                       (decoder->getWidth() == 352 &&
                        (decoder->getHeight() == 288 || decoder->getHeight() == 240)));
        } else if (r != NF_NOT_YET_AVAILABLE) {
            break;
        }
    }
    decoder->release();
    return 0;
}
