/*
 * Decodes H.263 pictures with a kit that fetches its input one byte at a time through
 * readByteEntry, and keeps the latest picture for copying and timing. Asking for size or frame
 * rate before the first getFrame decodes one picture ahead; it is parked in buffered_ and getFrame
 * delivers it first, so it is not lost. Pictures belong to the pool: takeFrame returns the
 * previous one when a new one arrives, and the destructor returns what is still held.
 */
#include "video/decoder/DecoderH263DR.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "platform/dr_h263/DrH263Codec.h"

namespace {

constexpr const char* kDrDecName = "DecoderH263DR";
// Between calls this class holds at most two of these frames, last_ and buffered_.
constexpr int kDrDecPoolFrames = 8;

struct DrDecErrorName {
    int bit;
    const char* name;
};

// Apart from 0, each value is a single bit. getErrorText compares whole values, so a combination
// of bits finds no entry and gives "?".
constexpr DrDecErrorName kDrDecErrorNames[] = {
    {0, "OK"},
    {1, "ERR_NO_PSC"},
    {2, "ERR_HDR"},
    {4, "ERR_IMB"},
    {8, "ERR_PMB"},
    {16, "ERR_GROUP"},
    {32, "ERR_GQUANT"},
    {64, "ERR_INTERNAL"},
    {128, "ERR_EOF"},
    {256, "ERR_MBA"},
    {512, "ERR_MBNUM"},
    {1024, "ERR_MTYPE"},
    {2048, "ERR_MQUANT"},
    {4096, "ERR_MVD"},
    {8192, "ERR_CBP"},
    {16384, "ERR_IB"},
    {32768, "ERR_PB"},
    {65536, "ERR_MVD_RANGE"},
    {131072, "ERR_MCBPC"},
    {262144, "ERR_4V"},
    {524288, "ERR_MCBPC_INTRA"},
    {1048576, "ERR_CBPY"},
    {2097152, "ERR_SAC_FIFO"},
    {4194304, "ERR_STREAM"},
    {8388608, "ERR_SKIP4GOB"},
    {16777216, "ERR_QUANT_RANGE"},
    {33554432, "ERR_ANNEX_COMB"},
    {67108864, "ERR_REF_FRAME"},
    {134217728, "ERR_MBYTE"},
    {268435456, "ERR_GOB_LOST"},
};

// Case matters: 'p' gives 8 and 'P' gives 32. An unknown letter gives 0, which differs from the -1
// that getFrame stores after a failed decode.
int drDecTypeBits(char letter) {
    switch (letter) {
        case 'i':
            return 1;
        case 'I':
            return 2;
        case 'p':
            return 8;
        case 'b':
            return 16;
        case 'P':
            return 32;
        case 'B':
            return 128;
        default:
            return 0;
    }
}

}  // namespace

DecoderH263DR::DecoderH263DR(Reader* reader) : reader_(reader) {
    logger_->debug("Entering DecoderH263DR");
    dr::GlobalSetup(2);
    pool_ = std::make_unique<dr::H263FramePool>(kDrDecPoolFrames);
    // The kit is given the pool's raw pointer and this object for its callback, so the pool is
    // created first and both must outlive the kit.
    kit_ = std::make_unique<dr::H263Decoder>(pool_.get(), &DecoderH263DR::readByteEntry, this);
    kit_->SetErrorRecoveryMode(1);
    logger_->debug("Leaving  DecoderH263DR");
}

DecoderH263DR::~DecoderH263DR() {
    logger_->debug("Entering ~DecoderH263DR");
    // The kit goes first because it refers to the pool and to this object. The held frames are
    // then returned while the pool still exists, and the reader goes once nothing can ask for
    // bytes.
    kit_.reset();
    pool_->Release(last_);
    pool_->Release(buffered_);
    pool_.reset();
    reader_.reset();
    logger_->debug("Leaving  ~DecoderH263DR");
}

int DecoderH263DR::readByteEntry(void* self) {
    Reader* reader = static_cast<DecoderH263DR*>(self)->reader_.get();
    if (reader == nullptr) return -1;
    uint8_t byte = 0;
    // A byte comes back as 0 to 255, so 0xFF is 255 and cannot be taken for the -1 that stands for
    // end, failure or a missing reader.
    return reader->readBytes(&byte, 1) == 1 ? byte : -1;
}

const char* DecoderH263DR::getErrorText(int code) {
    for (const DrDecErrorName& e : kDrDecErrorNames) {
        if (e.bit == code) return e.name;
    }
    return "?";
}

// Any non-negative result counts as success. The two named failures must be tested before the
// general -7.
int DecoderH263DR::mapKitResult(int kitResult) {
    if (kitResult >= 0) return 1;
    if (kitResult == dr::kDecNoMemory) return -2;
    if (kitResult == dr::kDecEndOfInput) return -1;
    return -7;
}

int DecoderH263DR::getLastFrameType() {
    return lastType_;
}

int DecoderH263DR::decodeNext(dr::H263DecodedFrame** frame) {
    // Set even when decoding fails: from then on the size queries stop decoding ahead and report
    // what is stored.
    firstFrame_ = true;
    return kit_->DecodeFrame(frame);
}

void DecoderH263DR::bufferFirstFrame() {
    if (firstFrame_ || haveBuffered_) return;
    int result = dr::kDecNoPicture;
    dr::H263DecodedFrame* frame = nullptr;
    // Skips failed attempts until a picture arrives. The end of input and lack of memory stop the
    // loop, since trying again would not get past them.
    do {
        result = decodeNext(&frame);
    } while (frame == nullptr && result < 0 && result != dr::kDecEndOfInput &&
             result != dr::kDecNoMemory);
    if (frame == nullptr) {
        logger_->error("%s: Error buffering first frame.", kDrDecName);
        // Undoes what decodeNext set, so the next query tries again. Until a picture is found the
        // size is answered as 704 x 576.
        firstFrame_ = false;
        width_ = 704;
        height_ = 576;
        return;
    }
    // The frame stays out of the pool until getFrame takes it over or the destructor releases it.
    buffered_ = frame;
    bufferedResult_ = result;
    haveBuffered_ = true;
    width_ = frame->width;
    height_ = frame->height;
    frameRate_ = static_cast<double>(frame->info.clockFrequency) / frame->info.clockDivisor;
}

int DecoderH263DR::getWidth() {
    if (!firstFrame_) bufferFirstFrame();
    return width_;
}

int DecoderH263DR::getHeight() {
    if (!firstFrame_) bufferFirstFrame();
    return height_;
}

double DecoderH263DR::getFrameRate() {
    if (!firstFrame_) bufferFirstFrame();
    // Before the first getFrame the parked picture is the one that carries a clock. A clock of
    // 30000 with divisor 1001 gives 29.97003, the value also used when the divisor is not
    // positive.
    const dr::H263DecodedFrame* f = haveBuffered_ ? buffered_ : last_;
    if (f == nullptr) return frameRate_;
    if (f->info.clockDivisor <= 0) return 29.97003;
    return static_cast<double>(f->info.clockFrequency) / f->info.clockDivisor;
}

double DecoderH263DR::getFrameDuration() const {
    if (last_ == nullptr || last_->info.clockFrequency <= 0) return 33.366667;
    // The inverse of the frame rate, in milliseconds: 1000 * 1001 / 30000 = 33.366667, which is
    // also the default above.
    return 1000.0 * last_->info.clockDivisor / last_->info.clockFrequency;
}

int DecoderH263DR::getTemporalReferencePeriod() const {
    if (last_ == nullptr) return 0;
    return last_->info.extendedTemporalReference ? 1024 : 256;
}

bool DecoderH263DR::copyCurrentPicture(uint8_t* buffer, int pixelFormat) {
    if (pixelFormat != 16 || buffer == nullptr || last_ == nullptr) return false;
    const int w = last_->width;
    const int h = last_->height;
    uint8_t* out = buffer;
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? h : h / 2;
        const int cols = p == 0 ? w : w / 2;
        for (int y = 0; y < rows; ++y) {
            // The kit's rows may be wider than the picture, so they are copied one by one and
            // packed. A 176 x 144 picture takes 25344 + 2 * 6336 = 38016 bytes, the size getFrame
            // asks bufferForPicture for.
            std::memcpy(out, last_->planes[p] + static_cast<long>(y) * last_->pitches[p],
                        static_cast<size_t>(cols));
            out += cols;
        }
    }
    return true;
}

int DecoderH263DR::getFrame(uint8_t* buffer, int pixelFormat) {
    errorFlags = 0;
    dr::H263DecodedFrame* frame = nullptr;
    int result = 0;
    if (haveBuffered_) {
        frame = buffered_;
        result = bufferedResult_;
        // Ownership moves to the local frame; leaving the pointer would make the destructor
        // release the same picture a second time.
        buffered_ = nullptr;
        haveBuffered_ = false;
    } else {
        result = decodeNext(&frame);
    }
    if (result < 0) {
        lastType_ = -1;
        return mapKitResult(result);
    }
    ++framesDecoded_;
    if (frame == nullptr) return -7;
    // A picture with error bits is still delivered, with the bits passed on to the caller.
    errorFlags = static_cast<uint32_t>(frame->errorBits);
    // Has to come before the copy, which reads last_ and its size.
    takeFrame(frame);
    if (buffer != nullptr && pixelFormat == 16 && last_ != nullptr) {
        const int w = last_->width;
        const int h = last_->height;
        // The answer replaces the caller's buffer. If it is null the copy is skipped, yet the
        // picture has been taken over and the call returns 1.
        buffer = bufferForPicture(buffer, w * h + 2 * ((w / 2) * (h / 2)));
    }
    // The overlay is drawn on the copy, so the picture in last_ stays as decoded.
    if (buffer != nullptr && copyCurrentPicture(buffer, pixelFormat) && (xray1_ || xray2_))
        dr::H263Decoder::DrawOverlay(buffer, width_, height_, xray2_ ? 2 : 1, xray1_);
    return 1;
}

void DecoderH263DR::takeFrame(dr::H263DecodedFrame* frame) {
    const dr::H263PictureInfo& info = frame->info;
    lastType_ = drDecTypeBits(info.typeLetter());
    // The top bit records plusType for isExtendedPictureType; getAnnexes masks it off.
    pictureOptions_ = info.annexes | (info.plusType ? 0x80000000u : 0u);
    width_ = frame->width;
    height_ = frame->height;
    pool_->Release(last_);
    last_ = frame;
    previousTr_ = currentTr_;
    currentTr_ = info.temporalReference;
    // The first picture has no predecessor and leaves the time at 0.
    if (previousTr_ >= 0) {
        int difference = currentTr_ - previousTr_;
        // The reference counts modulo the period: from 250 to 4 is -246, and adding 256 gives 10
        // ticks, about 333.7 ms at the default tick. last_ is already the new picture here, so
        // period and tick length come from its header.
        if (difference < 0) difference += getTemporalReferencePeriod();
        presentationTime_ += difference * getFrameDuration();
    }
}
