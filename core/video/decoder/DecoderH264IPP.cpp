/*
 * Feeds NAL units from the parser to the kit decoder until one of them completes a picture,
 * carries SEI data or fails. The kit writes the picture through output_ into the caller's buffer,
 * and the same structure holds the size, type and time that the getters report. When the source
 * ends, the kit is called without input to hand over pictures it still holds, one per getFrame.
 */
#include "video/decoder/DecoderH264IPP.h"

#include <cstdlib>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "platform/umc_h264/UmcH264Decoder.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h264/ParserByteStreamH264.h"

namespace {

constexpr int kIppNalSei = 6;
constexpr int kIppNalSps = 7;
constexpr int kIppMaxWidth = 3840;
constexpr int kIppMaxHeight = 2176;

// Gives 0 when the unit starts without a start code; getFrame then skips just the header byte.
int ippStartCodeLength(const uint8_t* unit, int length) {
    if (length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) return 4;
    if (length >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) return 3;
    return 0;
}

}  // namespace

DecoderH264IPP::DecoderH264IPP(Reader* reader, int inputBufferSize)
    : output_(new umc::VideoData),
      inputBufferSize_(inputBufferSize),
      parser_(new ParserByteStreamH264(reader)),
      kitDecoder_(new umc::H264VideoDecoder) {
    logger_->debug("Entering DecoderH264IPP");
    // Below 8 bytes no buffer is made. That case and a failed malloc both show later, as
    // NF_OUT_OF_MEM_ERROR from getFrame.
    if (inputBufferSize_ >= 8)
        inputBuffer_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(inputBufferSize_)));
    if (kitDecoder_->Init(1) != umc::UMC_OK) {
        logger_->error("%s: Failed to initialize decoder.", getFullName().c_str());
    }
    logger_->debug("Leaving  DecoderH264IPP");
}

DecoderH264IPP::~DecoderH264IPP() {
    logger_->debug("Entering ~DecoderH264IPP");
    kitDecoder_.reset();
    parser_.reset();
    std::free(inputBuffer_);
    logger_->debug("Leaving  ~DecoderH264IPP");
}

int DecoderH264IPP::getSupportedPixelFormats() {
    return PIXEL_FORMAT_I420;
}

int DecoderH264IPP::getLastFrameType() {
    switch (output_->frameType) {
        case umc::I_PICTURE:
            return FRAME_TYPE_I;
        case umc::P_PICTURE:
            return FRAME_TYPE_P;
        case umc::B_PICTURE:
            return FRAME_TYPE_B;
        case umc::D_PICTURE:
            return FRAME_TYPE_D;
        default:
            return FRAME_TYPE_NONE;
    }
}

uint32_t DecoderH264IPP::getTimestamp() {
    // The kit's time is in seconds: 1.5 becomes 1500 ms. A negative time becomes 0, as the result
    // is unsigned.
    return output_->time < 0 ? 0u : static_cast<uint32_t>(output_->time * 1000.0);
}

int DecoderH264IPP::getWidth() {
    return output_->width;
}

int DecoderH264IPP::getHeight() {
    return output_->height;
}

int DecoderH264IPP::getFrame(uint8_t* buffer, int pixelFormat) {
    errorFlags = 0;
    // The mask test lets a combination containing I420 through; the exact comparison refuses it,
    // since one layout must be chosen.
    if ((pixelFormat & getSupportedPixelFormats()) == 0 || pixelFormat != PIXEL_FORMAT_I420) {
        return NF_UNSUPPORTED_FORMAT;
    }
    if (buffer == nullptr) return NF_SUCCESS;
    if (inputBuffer_ == nullptr) return NF_OUT_OF_MEM_ERROR;
    output_->buffer = buffer;
    // The capacity comes from the largest picture, not from the caller. Without a frame sizer the
    // buffer must therefore hold 3840 * 2176 * 3 / 2 = 12533760 bytes.
    output_->capacity = computeFrameSize(pixelFormat, kIppMaxWidth, kIppMaxHeight);
    if (hasFrameSizer() && !output_->reserve) {
        // Installed once. It reads output_->buffer when called, so later frames use the buffer of
        // their own call.
        output_->reserve = [this](int bytes) { return bufferForPicture(output_->buffer, bytes); };
    }
    output_->dataSize = 0;
    for (;;) {
        // Two bytes are kept back so that the guard bytes written after the longest unit still
        // fall inside the buffer.
        const int r = parser_->readNalUnit(inputBuffer_, inputBufferSize_ - 2, true);
        if (r == 0) return NF_NOT_YET_AVAILABLE;
        if (r == OUT_OF_MEMORY) return NF_OUT_OF_MEM_ERROR;
        if (r == END_OF_FILE) {
            output_->dataSize = 0;
            // No input asks the kit for a picture it still holds. Repeated calls empty it, and
            // NF_END_OF_STREAM follows once it has none left.
            return kitDecoder_->GetFrame(nullptr, 0, *output_) == umc::UMC_OK ? NF_SUCCESS
                                                                              : NF_END_OF_STREAM;
        }
        if (r < 0) return NF_GENERIC_ERROR;
        // The aspect ratio is updated from the parameter set before the kit is given the unit.
        if (parser_->getLastNalType() == kIppNalSps && parser_->hasSps()) {
            setPixelAspectRatio(pixelAspectRatioForSps(parser_->getSps()));
        }
        // Two guard bytes after the unit, outside its length.
        inputBuffer_[r] = 0xFF;
        inputBuffer_[r + 1] = 0x00;
        const umc::Status status = kitDecoder_->GetFrame(inputBuffer_, r, *output_);
        if (status == umc::UMC_ERR_NOT_ENOUGH_DATA) {
            // The unit was accepted but completed no picture, so the next one is read. An SEI unit
            // ends the call instead, because the next read would overwrite its bytes in
            // inputBuffer_.
            if (parser_->getLastNalType() != kIppNalSei) continue;
            // The SEI payload: after the start code and the header byte.
            const int skip = ippStartCodeLength(inputBuffer_, r) + 1;
            seiData_.clear();
            for (int i = skip; i < r; ++i) seiData_.add(inputBuffer_[i]);
            // No picture was written to the caller's buffer, and the zero size says so beside
            // NF_SUCCESS_SEI.
            output_->dataSize = 0;
            return NF_SUCCESS_SEI;
        }
        if (status == umc::UMC_OK) return NF_SUCCESS;
        if (status == umc::UMC_ERR_NOT_ENOUGH_BUFFER) {
            logger_->error("%s: Refusing a %dx%d picture: larger than the frame buffer.",
                           getFullName().c_str(), output_->width, output_->height);
        }
        return NF_CODEC_ERROR;
    }
}
