// Fuzz target of DecoderAVH264: a valid SPS and PPS (640 x 480 Baseline)
// followed by the input, cut into NAL units at every 00 00 01, pulled through
// the decoder into a consumer buffer of exactly one 3840 x 2176 I420 frame.
// Invariants: every answer is a frame result code; a delivered picture fits
// the buffer (AddressSanitizer sees any write past it); the decoder ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/stream/ReaderMem.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"

namespace {

// SPS and PPS of a 640 x 480 Baseline stream made by libx264 (ffmpeg
// -preset ultrafast -profile:v baseline), as the stream holds them; the seed
// corpus holds that stream's first pictures.
const uint8_t kParameterSets[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xc0, 0x16, 0xda,
                                  0x02, 0x80, 0xf6, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00,
                                  0x04, 0x00, 0x00, 0x03, 0x00, 0x78, 0x3c, 0x58, 0xba,
                                  0x80, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x0f, 0xc8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t>* const buffer = new std::vector<uint8_t>(
        static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, 3840, 2176)));
    std::string stream(reinterpret_cast<const char*>(kParameterSets), sizeof kParameterSets);
    stream.append(reinterpret_cast<const char*>(data), size);
    auto* reader = new ReaderMem(stream.data(), static_cast<long>(stream.size()));
    auto* decoder = new DecoderAVH264(reader, 0);
    reader->release();
    for (int i = 0; i < 2000; ++i) {
        const int r = decoder->getFrame(buffer->data(), PIXEL_FORMAT_I420);
        FUZZ_CHECK(r >= NF_NOT_IMPLEMENTED && r <= NF_SUCCESS_SEI);
        if (r == NF_SUCCESS) {
            const int bytes =
                computeFrameSize(PIXEL_FORMAT_I420, decoder->getWidth(), decoder->getHeight());
            FUZZ_CHECK(bytes > 0 && bytes <= static_cast<int>(buffer->size()));
        }
        if (r == NF_END_OF_STREAM || r == NF_CODEC_NOT_AVAILABLE) break;
    }
    decoder->release();
    return 0;
}
