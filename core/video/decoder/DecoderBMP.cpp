/*
 * Reads the two headers of a bitmap in the constructor, then decodes the pixel rows on the first
 * getFrame that needs them and hands the picture out until the frame limit is reached. The source
 * is read once, front to back, so headers must be consumed before pixels, and a cache keeps the
 * native pixels for repeated frames and conversions. A width_ or height_ below zero means there is
 * no usable picture: a failed header read leaves both at -1, a failed decode puts them back there,
 * and getFrame then answers NF_CODEC_ERROR.
 */
#include "video/decoder/DecoderBMP.h"

#include <climits>
#include <cstring>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/image/FrameConverter.h"

namespace {

constexpr int kBmpFileHeaderSize = 14;
constexpr int kBmpInfoHeaderSize = 40;
// 14 + 40 = 54: the rows are read straight after the two headers, and readHeader subtracts this
// from the source length to see how many bytes are left for them.
constexpr int kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize;
// The file's bytes are 0x42, 0x4D; read low byte first they give 0x42 | 0x4D << 8 = 0x4D42.
constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"

UniLogger* bmpLogger() {
    static UniLogger* const logger = UniLogger::getLogger("Decoder.BMP");
    return logger;
}

// The bytes are widened to unsigned before shifting, so a set top bit never moves into the sign of
// an int. The final cast brings negative values back: FE FF FF FF gives -2, which is how a
// negative height is recognised.
int32_t bmpLe32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

// The result lies in 0 to 65535, so a 16-bit field never comes out negative.
int bmpLe16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// Reads exactly n bytes unless the source ends; the count read.
int bmpReadFully(Reader* reader, uint8_t* to, int n) {
    int got = 0;
    while (got < n) {
        const int r = reader->readBytes(to + got, n - got);
        // A short read is continued, while zero or a negative answer ends the loop. Callers see
        // end and failure alike, as a count below n.
        if (r <= 0) break;
        got += r;
    }
    return got;
}

}  // namespace

DecoderBMP::DecoderBMP(Reader* source, int frameLimit)
    : DecoderVideo(CLASS_BMP), frameLimit_(frameLimit < 0 ? 0 : frameLimit), source_(source) {
    // Taken before any byte is consumed. Without a source the length stays at -1, and a negative
    // length switches off the file-size check in readHeader.
    if (source_ != nullptr) sourceSize_ = source_->getSize();
    // The result is not kept: callers learn of a failure from errorFlags. A virtual call inside a
    // constructor runs this class's readHeader, even when a subclass overrides it.
    readHeader(source_.get());
}

DecoderBMP::~DecoderBMP() = default;

// The argument is the flag's value, not its bit position: 16 names the dimensions error. Two flags
// combined, such as 16 | 128, match no case and give "?".
const char* DecoderBMP::getErrorFlagName(int bit) {
    switch (bit) {
        case 0:
            return "No error";
        case 1:
            return "Reader error";
        case 2:
            return "Invalid BMP file header";
        case 4:
            return "Not a BMP image";
        case 8:
            return "Invalid BMP info header";
        case 16:
            return "Invalid width or height";
        case 32:
            return "Unsupported compression format";
        case 64:
            return "Unsupported color format";
        case 128:
            return "Unexpected end of stream";
        default:
            return "?";
    }
}

// Consumes the 54 header bytes in order and stores the size last, so a false return leaves width_
// and height_ as they were. An unsupported compression or bit count does not fail here; it is
// refused when pixels are asked for.
bool DecoderBMP::readHeader(Reader* reader) {
    if (reader == nullptr || reader->getLastError() != 0) {
        errorFlags |= ERROR_READER;
        bmpLogger()->error("Cannot read BMP data.");
        return false;
    }
    uint8_t fileHeader[kBmpFileHeaderSize];
    if (bmpReadFully(reader, fileHeader, kBmpFileHeaderSize) < kBmpFileHeaderSize) {
        errorFlags |= ERROR_FILE_HEADER;
        bmpLogger()->error("Invalid file header size.");
        return false;
    }
    if (bmpLe16(fileHeader) != kBmpSignature) {
        errorFlags |= ERROR_NOT_BMP;
        bmpLogger()->error("Not a BMP image.");
        return false;
    }
    uint8_t info[kBmpInfoHeaderSize];
    if (bmpReadFully(reader, info, kBmpInfoHeaderSize) < kBmpInfoHeaderSize) {
        errorFlags |= ERROR_INFO_HEADER;
        bmpLogger()->error("Invalid info header size.");
        return false;
    }
    // The field offsets below and the fixed pixel offset hold for the 40-byte header alone, so a
    // header of another size is refused.
    if (bmpLe32(info) != kBmpInfoHeaderSize) {
        errorFlags |= ERROR_INFO_HEADER;
        bmpLogger()->error("Invalid info header.");
        return false;
    }
    // Offsets count from the start of the info header: info + 4 is byte 18 of the file.
    const int32_t w = bmpLe32(info + 4);
    const int32_t h = bmpLe32(info + 8);
    bitCount_ = bmpLe16(info + 14);
    compression_ = bmpLe32(info + 16);
    // Every size computed later (frame sizes up to 4 bytes per pixel, the
    // padded rows) must stay inside 32 bits, and a source of known length must
    // hold the pixel rows: a header that promises more is refused here. Both
    // sides are 31-bit numbers, so their product fits 64 bits; anything
    // multiplied further is compared only once the frame is known to fit.
    if (w > 0 && h > 0) {
        // The product is formed in 64 bits, as two large 32-bit sides would overflow an int. The
        // limit is INT_MAX / 4 = 536870911 pixels: 30000 x 20000 is 600000000 and is refused.
        const int64_t pixels = static_cast<int64_t>(w) * h;
        const bool tooLarge = pixels > INT_MAX / 4;
        const bool nativeFormat =
            compression_ == 0 && (bitCount_ == 16 || bitCount_ == 24 || bitCount_ == 32);
        // Not too large: the padded rows are at most 4 w + 3 bytes each.
        const int64_t rowBytes = ((static_cast<int64_t>(w) * (bitCount_ / 8)) + 3) & ~int64_t{3};
        // rowBytes rounds up to a multiple of four: 5 pixels at 24 bits are 15 bytes, and (15 + 3)
        // & ~3 = 16. Two such rows need 32 bytes, so a source shorter than 54 + 32 = 86 is
        // refused. The test is skipped when the length is unknown or the format is one
        // decodePixels rejects.
        const bool beyondFile = !tooLarge && sourceSize_ >= 0 && nativeFormat &&
                                rowBytes * h > sourceSize_ - kBmpPixelOffset;
        if (tooLarge || beyondFile) {
            errorFlags |= ERROR_DIMENSIONS;
            bmpLogger()->error(
                "Invalid image dimensions %d x %d: %s.", w, h,
                tooLarge ? "the frame size overflows" : "the pixel data does not fit the file");
            return false;
        }
    }
    // Zero and negative sizes also get here, since the checks above cover positive ones. A
    // negative side makes getFrame answer NF_CODEC_ERROR; a zero side gives an empty picture.
    width_ = w;
    height_ = h;
    return true;
}

int DecoderBMP::getNativePixelFormat() {
    switch (bitCount_) {
        case 16:
            return PIXEL_FORMAT_RGB16;
        case 24:
            return PIXEL_FORMAT_RGB24;
        case 32:
            return PIXEL_FORMAT_RGB32;
        default:
            return 0;
    }
}

// Writes the rows top to bottom and without padding, so destination must hold width_ * height_ *
// bitCount_ / 8 bytes. The reader has to stand at the first pixel row, where readHeader leaves it.
bool DecoderBMP::decodePixels(Reader* reader, uint8_t* destination) {
    if (width_ < 0 || height_ < 0) {
        errorFlags |= ERROR_DIMENSIONS;
        bmpLogger()->error("Cannot decode: Invalid image dimensions.");
        return false;
    }
    if (compression_ != 0) {
        errorFlags |= ERROR_COMPRESSION;
        bmpLogger()->error("Cannot decode: Unsupported compression format.");
        return false;
    }
    if (bitCount_ != 16 && bitCount_ != 24 && bitCount_ != 32) {
        errorFlags |= ERROR_COLOR_FORMAT;
        bmpLogger()->error("Cannot decode: Unsupported color format.");
        return false;
    }
    // readHeader refused every frame over 32 bits; the rows written below are
    // held to that bound where the bytes go, whatever set the sizes.
    const int64_t rowBytes64 = static_cast<int64_t>(width_) * (bitCount_ / 8);
    // Dividing the limit by the height avoids a product that could overflow; the height_ > 0 test
    // keeps the division from hitting zero.
    if (height_ > 0 && rowBytes64 > INT_MAX / height_) {
        errorFlags |= ERROR_DIMENSIONS;
        bmpLogger()->error("Cannot decode: Invalid image dimensions %d x %d.", width_, height_);
        return false;
    }
    const int rowBytes = static_cast<int>(rowBytes64);
    // 15 bytes per row give 4 - 3 = 1 byte of padding. The outer % 4 turns the 4 that a row of 16
    // would give into 0.
    const int padding = (4 - rowBytes % 4) % 4;
    uint8_t pad[4];
    // The stream holds the bottom row first, so the first row read goes to the highest offset:
    // with three rows, to row 2.
    for (int row = height_ - 1; row >= 0; --row) {
        uint8_t* to = destination + static_cast<int64_t>(row) * rowBytes;
        if (bmpReadFully(reader, to, rowBytes) < rowBytes) {
            errorFlags |= ERROR_END_OF_STREAM;
            bmpLogger()->warn("Decode error: Unexpected end of stream.");
            // A truncated picture counts as decoded: getFrame delivers it, and ERROR_END_OF_STREAM
            // tells the caller that it is incomplete.
            return true;
        }
        // The padding has to be consumed or the next row would start too early. A short read here
        // needs no check, as the next row's read reports it and nothing follows the last row.
        if (padding > 0) bmpReadFully(reader, pad, padding);
    }
    return true;
}

int DecoderBMP::getFrame(uint8_t* buffer, int pixelFormat) {
    if (width_ < 0 || height_ < 0) return NF_CODEC_ERROR;
    // A null buffer succeeds before anything is decoded or counted.
    if (buffer == nullptr) return NF_SUCCESS;
    if (frameLimit_ > 0 && framesDelivered_ >= frameLimit_) return NF_END_OF_STREAM;
    if ((pixelFormat & getSupportedPixelFormats()) == 0 ||
        pixelFormatBitsPerPixel(pixelFormat) == 0) {
        return NF_UNSUPPORTED_FORMAT;
    }
    const int native = getNativePixelFormat();
    if (native == 0) return NF_CODEC_ERROR;
    const int nativeBytes = computeFrameSize(native, width_, height_);
    // A single native frame can be decoded straight into the caller's buffer. In the other cases
    // the pixels must outlive this call or be converted, so they go to the cache.
    const bool direct = pixelFormat == native && frameLimit_ == 1;
    uint8_t* target = buffer;
    if (!direct) {
        if (cache_ == nullptr) {
            cache_ = UniRef<UniBuffer>::adopt(new UniBuffer(nativeBytes));
            if (nativeBytes > 0 && cache_->getLength() < nativeBytes) {
                // The short buffer is dropped and decodePending_ is still true, so a later call
                // can try the allocation again before any pixel is read.
                cache_.reset();
                return NF_OUT_OF_MEM_ERROR;
            }
        }
        target = cache_->getData();
    }
    if (decodePending_) {
        // Cleared before the attempt, because a failed decode may have consumed part of the source
        // and cannot be repeated.
        decodePending_ = false;
        if (!decodePixels(source_.get(), target)) {
            width_ = height_ = -1;
            return NF_CODEC_ERROR;
        }
    }
    if (pixelFormat == native) {
        if (!direct && nativeBytes > 0)
            std::memcpy(buffer, cache_->getData(), static_cast<size_t>(nativeBytes));
    } else {
        // The cache is filled here, as direct requires the native format.
        const uint8_t* src = cache_->getData();
        const int w = width_;
        const int h = height_;
        const int64_t n = static_cast<int64_t>(w) * h;
        // Stays false for a pair without a converter, such as an RGB16 source asked for as I420.
        bool ok = false;
        if (native == PIXEL_FORMAT_RGB32 && pixelFormat == PIXEL_FORMAT_RGB24) {
            ok = FrameConverter::bgraToBGR24(src, buffer, w, h);
        } else if (native == PIXEL_FORMAT_RGB32 && pixelFormat == PIXEL_FORMAT_I420A) {
            ok = FrameConverter::bgraToI420A(src, buffer, w, h, false);
        } else if (native == PIXEL_FORMAT_RGB32 && pixelFormat == PIXEL_FORMAT_I420) {
            ok = FrameConverter::bgraToI420(src, buffer, w, h, false);
        } else if (native == PIXEL_FORMAT_RGB24 && pixelFormat == PIXEL_FORMAT_RGB32) {
            ok = FrameConverter::bgr24ToBGRA(src, buffer, w, h, 255, 1);
        } else if (native == PIXEL_FORMAT_RGB24 && pixelFormat == PIXEL_FORMAT_I420A) {
            ok = FrameConverter::bgr24ToI420(src, buffer, w, h, false);
            // The source has no alpha, so everything after the Y, U and V planes is set to 255.
            // For 4 x 2 pixels n is 8: the 10 bytes from offset 12.
            if (ok) std::memset(buffer + n + n / 2, 255, static_cast<size_t>(n + n / 4));
        } else if (native == PIXEL_FORMAT_RGB24 && pixelFormat == PIXEL_FORMAT_I420) {
            ok = FrameConverter::bgr24ToI420(src, buffer, w, h, false);
        }
        if (!ok) {
            bmpLogger()->error("Color space conversion from %s to %s failed",
                               pixelFormatName(native), pixelFormatName(pixelFormat));
            return NF_UNSUPPORTED_FORMAT;
        }
    }
    // Reached on success alone, so refused or failed calls do not use up the frame limit.
    ++framesDelivered_;
    return NF_SUCCESS;
}
