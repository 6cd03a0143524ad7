// Fuzz target of the camera MJPEG path: the input is one captured frame,
// handed to DecoderMJPEG with a reported size taken from its first two bytes.
// Invariants: a frame that decodes leaves an I420 image of its real size,
// never larger than 3840 x 2176; a failed decode answers false.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "video/decoder/DecoderMJPEG.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static DecoderMJPEG* const decoder = new DecoderMJPEG();
    const int width = 16 * (1 + data[0] % 120);
    const int height = 16 * (1 + data[1] % 68);
    if (decoder->decode(data + 2, static_cast<int>(size - 2), width, height, PIXEL_FORMAT_MJPG)) {
        UniImgBuffer* image = decoder->getImage();
        FUZZ_CHECK(image->width >= 2 && image->width <= 3840 && image->height >= 2 &&
                   image->height <= 2176);
        FUZZ_CHECK(image->frameBytes ==
                   computeFrameSize(PIXEL_FORMAT_I420, image->width, image->height));
        FUZZ_CHECK(image->frameBytes <= image->getCapacity());
    }
    return 0;
}
