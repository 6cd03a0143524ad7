/*
 * Parses a RIFF/WAVE header in the constructor and then serves the bytes of its data chunk as a
 * stream. The constructor walks the chunks until it has both format and data, and leaves the
 * source at the first sample. From then on readBytes() and seek() work between dataStart_ and
 * dataEnd_, which are source offsets; position_ is the read position and sourceOffset_ follows
 * where the source stands. When parsing fails, fail() drops the source, so later reads and seeks
 * answer -1.
 */
#include "codec/wav/DecoderWAV.h"

#include <algorithm>
#include <cstring>

#include "base/object/UniErrorCode.h"

namespace {

uint32_t wavLe32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would not fit when shifted by 24.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t wavLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr int kWavSkipChunk = 4096;

}  // namespace

DecoderWAV::DecoderWAV(Reader* source) : DecoderAudio(CLASS_WAV), source_(source) {
    if (source_ == nullptr) {
        setLastError(OPEN_ERROR);
        return;
    }
    // The reference is taken before the first possible fail(), which releases it.
    source_->addRef();
    if (source_->getLastError() != NO_ERROR) {
        fail(source_->getLastError());
        return;
    }
    uint8_t header[12];
    if (!readExact(header, 12)) {
        fail(END_OF_FILE);
        return;
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        fail(INVALID_CONTENT);
        return;
    }
    // Sizes in the file are unsigned 32-bit values; 64-bit arithmetic keeps the large ones from
    // turning negative or overflowing when added to an offset.
    const int64_t riffSize = wavLe32(header + 4);
    int64_t counted = 4;  // "WAVE"
    bool haveFormat = false;
    bool haveData = false;
    int error = NO_ERROR;
    while (!(haveFormat && haveData) && counted < riffSize) {
        if (source_->getLastError() != NO_ERROR) {
            error = source_->getLastError();
            break;
        }
        uint8_t chunk[8];
        if (!readExact(chunk, 8)) {
            error = END_OF_FILE;
            break;
        }
        counted += 8;
        const int64_t size = wavLe32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (haveData) {
                error = INVALID_CONTENT;
                break;
            }
            haveData = true;
            // The chunk header has just been read, so the source offset is that of the first
            // sample byte.
            dataStart_ = position_ = sourceOffset_;
            dataEnd_ = dataStart_ + size;
            // The format is still to come, so the samples must be passed over now and returned to
            // later, which only a seekable source allows.
            if (!haveFormat) {
                if (!source_->isSeekable()) {
                    error = INVALID_CONTENT;
                    break;
                }
                if (!skip(size)) {
                    error = END_OF_FILE;
                    break;
                }
            }
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFormat) {
                error = INVALID_CONTENT;
                break;
            }
            uint8_t format[kFormatBytes];
            // A chunk declared too short is bad content and is not read at all; one that is long
            // enough but cut off is an end of file.
            if (size < kFormatBytes || !readExact(format, kFormatBytes)) {
                error = size < kFormatBytes ? INVALID_CONTENT : END_OF_FILE;
                break;
            }
            counted += kFormatBytes;
            if (wavLe16(format) != kFormatPcm) {
                error = INVALID_CONTENT;
                break;
            }
            haveFormat = true;
            channels_ = static_cast<int16_t>(wavLe16(format + 2));
            sampleRate_ = static_cast<int32_t>(wavLe32(format + 4));
            bitsPerSample_ = static_cast<int16_t>(wavLe16(format + 14));
            // Steps over any extension, such as the two bytes of an 18-byte format chunk, so that
            // the next read starts at a chunk header.
            if (size > kFormatBytes && !skip(size - kFormatBytes)) {
                error = END_OF_FILE;
                break;
            }
        } else if (!skip(size)) {
            error = END_OF_FILE;
            break;
        }
    }
    // The walk can also end without an error because the RIFF size is used up; a missing chunk is
    // caught here.
    if (error == NO_ERROR && !(haveFormat && haveData)) error = INVALID_CONTENT;
    if (error != NO_ERROR) {
        fail(error);
        return;
    }
    // If the data chunk came first, the source now stands behind the format chunk and has to go
    // back. A source that cannot seek is already in place, as the walk stopped right after the
    // data header.
    if (source_->isSeekable()) {
        if (source_->seek(static_cast<long>(dataStart_), 0) < 0) {
            fail(source_->getLastError() != NO_ERROR ? source_->getLastError() : END_OF_FILE);
            return;
        }
        sourceOffset_ = dataStart_;
    }
}

DecoderWAV::~DecoderWAV() {
    uniReleaseAndClear(source_);
}

void DecoderWAV::fail(int error) {
    setLastError(error);
    channels_ = -1;
    bitsPerSample_ = -1;
    sampleRate_ = -1;
    dataStart_ = 0;
    position_ = 0;
    dataEnd_ = -1;
    uniReleaseAndClear(source_);
}

// Repeats short reads until n bytes have arrived. sourceOffset_ moves only on full success, so
// after false it no longer matches the source and parsing has to be given up.
bool DecoderWAV::readExact(void* buffer, int n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int done = 0;
    while (done < n) {
        const int got = source_->readBytes(bytes + done, n - done);
        if (got <= 0) return false;
        done += got;
    }
    sourceOffset_ += n;
    return true;
}

bool DecoderWAV::skip(int64_t n) {
    if (n <= 0) return true;
    if (source_->isSeekable()) {
        if (source_->seek(static_cast<long>(sourceOffset_ + n), 0) < 0) return false;
        sourceOffset_ += n;
        return true;
    }
    // Without seeking, the bytes are read and thrown away in pieces: 10000 become 4096, 4096 and
    // 1808.
    uint8_t sink[kWavSkipChunk];
    while (n > 0) {
        const int want = static_cast<int>(std::min<int64_t>(n, kWavSkipChunk));
        if (!readExact(sink, want)) return false;
        n -= want;
    }
    return true;
}

bool DecoderWAV::isSeekable() {
    return source_ != nullptr && source_->isSeekable();
}

long DecoderWAV::seek(long offset, int whence) {
    if (!isSeekable()) return -1;
    int64_t base;
    switch (whence) {
        case 0:
            base = dataStart_;
            break;
        case 1:
            base = position_;
            break;
        case 2:
            base = dataEnd_;
            break;
        default:
            return -1;
    }
    const int64_t target = base + offset;
    // The end is a valid target. With samples from 44 to 1044, seek(-100, 2) goes to 944 and
    // answers 900. A refused or failed seek leaves position_ as it was.
    if (target < dataStart_ || target > dataEnd_) return -1;
    const long result = source_->seek(static_cast<long>(target), 0);
    if (result < 0) {
        setLastError(source_->getLastError());
        return result;
    }
    position_ = sourceOffset_ = target;
    return static_cast<long>(target - dataStart_);
}

int DecoderWAV::readBytes(void* dst, int len) {
    if (source_ == nullptr) return -1;
    if (position_ >= dataEnd_) return setLastError(END_OF_FILE);
    // The read is cut at the end of the data chunk, so chunks stored after it never come out as
    // samples.
    const int want = static_cast<int>(std::min<int64_t>(len, dataEnd_ - position_));
    if (want <= 0) return 0;
    const int got = source_->readBytes(dst, want);
    if (got < 0) return setLastError(source_->getLastError());
    position_ += got;
    sourceOffset_ += got;
    return got;
}

int64_t DecoderWAV::getTimestamp() {
    // The rate is -1 after fail(), and a file can declare 0; neither may reach the division.
    if (sampleRate_ <= 0) return 0;
    return (position_ - dataStart_) * 1000 / sampleRate_;
}

int DecoderWAV::getFrameSize(const uint8_t* frame) {
    (void)frame;
    return -1;
}

int DecoderWAV::decode(const uint8_t* payload, int payloadBytes, int16_t* pcm, int pcmCapacityBytes,
                       bool lost) {
    (void)payload, (void)payloadBytes, (void)pcm, (void)pcmCapacityBytes, (void)lost;
    return -1;
}

int DecoderWAV::decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) {
    (void)lost;
    if (frame == nullptr || pcm == nullptr) return ERROR_NULL_POINTER;
    // Copies a fixed 16 bytes, so frame must hold that many and pcm needs room for eight samples.
    std::memcpy(pcm, frame, 16);
    return 16;
}
