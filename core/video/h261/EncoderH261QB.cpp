/*
 * Codes frames from a source into an H.261 stream and cuts it into RTP packets. encode() prepares
 * memory and repeats codePicture(), which fetches a frame, estimates motion against the last
 * reconstruction and handles each macroblock in turn: choose a type, transform and quantise, write
 * the bits, then rebuild the samples as a decoder will. All bits pass through one writer into
 * packet_, and emitPacket() sends them, carrying an unfinished byte into the next packet. reset()
 * must run before encode(), because it creates the stores and header fields used there. Stop and
 * intra requests take effect between pictures.
 */
#include "video/h261/EncoderH261QB.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "base/event/EvEvent.h"
#include "base/stream/Writer.h"
#include "base/sysinfo/CPULoadMon.h"
#include "base/time/MillisecondClock.h"
#include "codec/video/FrameProducer.h"
#include "rtp/packet/PacketRtp.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/H261Dct.h"
#include "video/h261/H261Huffman.h"

namespace {

// The 90 kHz RTP clock's ticks per source frame (30 a second) and per ms.
constexpr uint32_t kH261EncTimestampStep = 3000;
constexpr uint32_t kH261EncTicksPerMs = 90;
constexpr uint8_t kH261EncPayloadType = 31;
constexpr int32_t kH261EncPscValue = 16;  // 0000 0000 0000 0001 0000
// A block is sent only if its level magnitudes add up to more than this: levels 1 and -1 are
// dropped, a single 3 is kept.
constexpr int32_t kH261EncCodedThreshold = 2;
constexpr int kH261EncDx[H261_BLOCKS_PER_MB] = {0, 1, 0, 1, 0, 0};
constexpr int kH261EncDy[H261_BLOCKS_PER_MB] = {0, 0, 1, 1, 0, 0};

// Whether the levels' magnitudes add up to more than limit (the order of the
// levels does not matter; at most 64 x 127, so 16-bit sums do not wrap).
bool h261LevelSumAbove(const int16_t* levels, int32_t limit) {
    // Each 16-bit lane collects one column of the block, at most 8 x 127 = 1016.
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
        const __m128i sign = _mm_srai_epi16(l, 15);
        // Absolute value without a branch: for -3 the sign mask is -1, the XOR gives 2 and
        // subtracting -1 gives 3.
        sum = _mm_add_epi16(sum, _mm_sub_epi16(_mm_xor_si128(l, sign), sign));
    }
    // Adds neighbouring lanes into 32 bits; the two shuffles then fold four sums into one.
    sum = _mm_madd_epi16(sum, _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum) > limit;
}

// Bit i set when scan[i] is not zero.
uint64_t h261NonZeroMask(const int16_t* scan) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i a =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + i)), zero);
        const __m128i b =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + i + 8)), zero);
        // The saturating pack shrinks each 16-bit compare result to one byte, so the byte mask has
        // one bit per level. Set bits mean zero levels and are inverted below.
        const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << i;
    }
    return mask;
}

// Fields gathered into 32-bit writes: the writer sees the same bits in the
// same order, in fewer calls.
class H261PendingBits {
public:
    explicit H261PendingBits(BitWriter& writer) : writer_(writer) {}
    H261PendingBits(const H261PendingBits&) = delete;
    H261PendingBits& operator=(const H261PendingBits&) = delete;
    // Leftover bits go out on destruction, so the writer's bit position is behind by up to 31 bits
    // while an instance is alive.
    ~H261PendingBits() { flush(); }

    // value's low count bits (count 1..32).
    void put(uint32_t value, int count) {
        // Fewer than 32 bits are pending before a call, so at most 63 are held afterwards and the
        // 64-bit store loses none. A count of 32 has its own mask because shifting a 32-bit value
        // by 32 is undefined.
        bits_ = (bits_ << count) | (value & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1));
        count_ += count;
        total_ += count;
        if (count_ >= 32) {
            count_ -= 32;
            // The cast cuts off bits that were already written and still sit above the pending
            // ones.
            writer_.writeBits(static_cast<uint32_t>(bits_ >> count_), 32);
        }
    }
    void flush() {
        if (count_ > 0) writer_.writeBits(static_cast<uint32_t>(bits_), count_);
        count_ = 0;
    }
    int64_t total() const { return total_; }

private:
    BitWriter& writer_;
    uint64_t bits_ = 0;
    int count_ = 0;
    int64_t total_ = 0;
};

}  // namespace

EncoderH261QB::EncoderH261QB(FrameProducer* source, Writer* writer, EncoderListener* listener)
    : EncoderVideo(CLASS_H261), packet_(kRtpHeaderBytes + kPayloadCapacity + 4, 0) {
    // The payload is written directly behind the space for the headers, so a packet can be sent
    // from one buffer without copying. Bit 31 is the first bit of the writer's first word.
    bits_ = std::make_unique<BitWriterMem>(packet_.data() + kRtpHeaderBytes, 31, kPayloadCapacity);
    setSource(source);
    setWriter(writer);
    setListener(listener);
    gquant = mquant = kStartQuantiser;
    setMotionSearchRange(7);
}

EncoderH261QB::~EncoderH261QB() {
    stopRequest_ = true;
    // Removes this object from the monitor's listeners, so no event can reach it after
    // destruction.
    setCpuLoadTarget(0, loadMonitor_);
}

void EncoderH261QB::setCpuLoadTarget(int percent) {
    setCpuLoadTarget(percent, CPULoadMon::getInstance());
}

void EncoderH261QB::setCpuLoadTarget(int percent, EvEventProducer* monitor) {
    cpuLoadTarget_ = percent;
    // Registers once: a later call with another non-zero target changes only the target, and 0
    // unregisters.
    if (percent != 0 && loadMonitor_ == nullptr && monitor != nullptr) {
        loadMonitor_ = monitor;
        monitor->addListener(this);
    } else if (percent == 0 && loadMonitor_ != nullptr) {
        loadMonitor_->removeListener(this);
        loadMonitor_ = nullptr;
    }
}

void EncoderH261QB::onEvent(EvEvent* event) {
    // Read once, so that every comparison for this event uses the same target.
    const int target = cpuLoadTarget_;
    if (target == 0 || event == nullptr || event->getDescriptor() == nullptr ||
        event->getDescriptor()->getId() != CPULoadMonEvDesc::kId) {
        return;
    }
    const int load = event->getInt(0);
    std::printf("********EVENT: CPULOAD = %d\n", load);
    int32_t range = searchRange_;
    if (load < target) {
        // The range grows by 1 up to 15 and shrinks by 2, so load is shed faster than it is added:
        // 7 becomes 8 or 5. A range of 1 or 0 is not lowered, and a load equal to the target
        // changes nothing.
        if (range <= 14) ++range;
        searchRange_ = range;
        std::printf("**********EncoderH261QB: Search limit INC to %d\n", range);
    } else if (load > target) {
        if (range >= 2) range -= 2;
        searchRange_ = range;
        std::printf("**********EncoderH261QB: Search limit DEC to %d\n", range);
    }
    std::printf("**********EncoderH261QB: Quant %d\n", static_cast<int>(quantForLoad_));
}

unsigned EncoderH261QB::setBitrate(unsigned bps) {
    // Clamped first, since a larger unsigned rate would turn negative in the signed type.
    rc_.setBitrate(bps > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bps));
    return static_cast<unsigned>(rc_.bitrate());
}

int64_t EncoderH261QB::runningBits() const {
    // The unsigned 32-bit difference stays right when the position counter wraps between two cuts.
    return bitsBeforeCut_ +
           static_cast<uint32_t>(static_cast<uint32_t>(bits_->getBitPosition()) - countAtCut_);
}

double EncoderH261QB::setFrameRateAnswer(double fps) {
    if (fps > 0) {
        // Rates are fractions of 30000/1001 frames a second. 15 gives 1.998, rounded to a skip of
        // 2, and the answer is 14.985. A rate so high that it rounds to 0 leaves the old skip, and
        // 0 or less only asks for the current rate.
        double exact = 30000.0 / (fps * 1001.0);
        long skip = std::lrint(exact);  // ties to even
        if (skip > 0) rc_.setFrameSkip(static_cast<int32_t>(skip));
    }
    return 30000.0 / (rc_.frameSkip() * 1001.0);
}

bool EncoderH261QB::setSize(int width, int height) {
    // Only the format is stored here; header type and picture memory follow from it in reset() and
    // setUpFormat().
    if (width == 352 && height == 288) {
        format = H261_FORMAT_CIF;
    } else if (width == 352 && height == 240) {
        format = H261_FORMAT_SIF240;
    } else if (width == 176 && height == 144) {
        format = H261_FORMAT_QCIF;
    } else {
        return false;
    }
    return true;
}

bool EncoderH261QB::getSize(int* width, int* height) {
    H261FormatGeometry g{};
    if (!h261FormatGeometry(format, g)) return false;
    if (width != nullptr) *width = g.lumaWidth;
    if (height != nullptr) *height = g.lumaHeight;
    return true;
}

void EncoderH261QB::setMotionSearchRange(int range) {
    // The limit of 15 keeps vectors within the -16..15 that the vector code can express.
    searchRange_ = std::clamp(range, 0, 15);
}

bool EncoderH261QB::setQuantizer(int frameTypes, int q, int q2) {
    (void)frameTypes;
    (void)q;
    (void)q2;
    return false;
}

bool EncoderH261QB::stop() {
    if (!running_) return false;
    // Only a request: encode() looks at it after the current picture, so the stream does not stop
    // in mid-picture.
    stopRequest_ = true;
    return true;
}

int32_t EncoderH261QB::refreshCounter(int32_t gob, int32_t mb) const {
    size_t i = static_cast<size_t>(gob * H261_MBS_PER_GOB + mb);
    // -1 also before the first sequence, when no counters exist.
    return i < refresh_.size() ? refresh_[i] : -1;
}

bool EncoderH261QB::reset() {
    errors_ = 0;
    init();
    gquant = mquant = kStartQuantiser;
    firstFrame = 0;
    frameCount = 0;
    intraRequest_ = false;
    // A new sequence has no earlier picture to predict from, so its first one must be intra.
    forceIntra_ = true;
    tr = 1;
    resetPacketiser();
    frame = std::make_unique<Frame>(H261_COMPONENTS);
    reference = std::make_unique<FrameStore>(H261_COMPONENTS);
    reconstruction = std::make_unique<FrameStore>(H261_COMPONENTS);
    huffmanBuildTables();
    if (format == H261_FORMAT_SIF240 || format == H261_FORMAT_CIF) {
        // Bit 0x04 announces the CIF source format and is clear for QCIF.
        ptype = 0x07;
    } else if (format == H261_FORMAT_QCIF) {
        ptype = 0x03;
    } else if (verbosity_ >= 1) {
        std::printf("DECODER: UNSUPPORTED IMAGE TYPE: %d\n", format);
    }
    if (format == H261_FORMAT_SIF240) {
        // SIF240 shares CIF's type bit and is recognised by this spare byte;
        // DecoderH261QB::formatFromHeader() looks for the same value.
        pei = 1;
        pspare = 140;
    }
    return true;
}

int EncoderH261QB::runSequence() {
    if (running_) return 0;
    reset();
    stopRequest_ = false;
    running_ = true;
    return encode(-1);
}

bool EncoderH261QB::setUpFormat() {
    H261FormatGeometry g{};
    if (!h261FormatGeometry(format, g) || !frame->setGeometry(format)) {
        if (verbosity_ >= 1) std::printf("Unknown ImageType: %d\n", format);
        setError(H261_ERR_UNKNOWN_IMAGE_TYPE);
        return false;
    }
    gobCount = g.groups;
    mbsPerGob = H261_MBS_PER_GOB;
    size_t lumaSize = static_cast<size_t>(g.lumaWidth) * g.lumaHeight;
    try {
        // I420 takes one and a half times the luma size: 352 x 288 gives 101376 luma bytes and
        // 152064 in total. The value 128 is neutral chroma.
        sourcePicture_.assign(lumaSize * 3 / 2, 128);
        refresh_.assign(static_cast<size_t>(g.groups * H261_MBS_PER_GOB), 0);
        frame->createComponents();
        reference->createComponents(*frame);
        reconstruction->createComponents(*frame);
    } catch (const std::bad_alloc&) {
        // Nothing is coded into memory that was not obtained.
        std::printf("ENCODER: out of memory at sequence set-up.\n");
        setError(H261_ERR_OUT_OF_MEM);
        sourcePicture_.clear();
        refresh_.clear();
        return false;
    }
    // Luma is set to 16, video black, so a picture coded before any frame was copied in is black.
    std::memset(sourcePicture_.data(), 16, lumaSize);
    reference->clear();
    reconstruction->clear();
    return true;
}

int EncoderH261QB::encode(int last) {
    lastFrame = last;
    running_ = true;
    int result = 1;
    if (!setUpFormat()) {
        // Nothing can be coded into a picture of unknown shape.
        running_ = false;
        stopRequest_ = false;
        return 0;
    }
    rc_.startSequence(gobCount);
    bitsBeforeCut_ = 0;
    quantInUse = gquant = mquant = rc_.startingQuantiser();
    quantForLoad_ = gquant;
    if (verbosity_ >= 1) std::printf("--- SEQ START\n");
    while (!stopRequest_) {
        int r = codePicture();
        if (r != 1) {
            result = r;
            break;
        }
        // The exchange takes and clears a request in one step: one made during this picture turns
        // the next into an intra picture, and only that one.
        forceIntra_ = intraRequest_.exchange(false);
        // A last frame of -1 means running until a stop request or until the source fails.
        if (!(lastFrame == -1 || frameCount < lastFrame)) break;
    }
    if (result == 1) {
        frameCount = std::min(frameCount, lastFrame + 1);
        tr = frameCount % 32;
        stampPicture(framesTaken_);
        // A header without groups closes the stream: a decoder that ends a picture on the next
        // start code can then finish the last one.
        writePictureHeader();
        emitPacket();
        if (verbosity_ >= 1) std::printf("--- SEQ END\n");
        if (verbosity_ >= 2) {
            std::printf("Bits for first frame: %d   Number of buffer overflows: %d\n",
                        static_cast<int>(rc_.firstPictureBits()), rc_.overflows());
        }
    }
    // The stream written so far ends in the byte the last packet shares with
    // the next: at the end of a sequence it goes out too (padded with zeros).
    if (sharedByte_ && writer_ != nullptr) {
        writer_->writeBytes(packet_.data() + kRtpHeaderBytes, 1);
        writer_->flush();
    }
    // Every end of a sequence, a failed frame fetch included, leaves the encoder
    // ready for the next runSequence().
    running_ = false;
    stopRequest_ = false;
    return result;
}

void EncoderH261QB::resetPacketiser() {
    sequence_ = 0;
    timestamp_ = 0;
    framesTaken_ = 0;
    clockStarted_ = false;
    startBit_ = 0;
    lastMb_ = -1;
    quantAtCut_ = 5;
    groupAtCut_ = 0;
    sharedByte_ = false;
    bitsBeforeCut_ = 0;
    std::memset(packet_.data(), 0, packet_.size());
    bits_->setBuffer(packet_.data() + kRtpHeaderBytes, 31, kPayloadCapacity);
    // Read after setBuffer(), because lengths are measured from the position the writer has at the
    // cut.
    countAtCut_ = static_cast<uint32_t>(bits_->getBitPosition());
}

int32_t EncoderH261QB::pendingPayloadBytes() const {
    uint32_t bitsIn = static_cast<uint32_t>(bits_->getBitPosition()) - countAtCut_;
    // Bits already occupied in the shared first byte count as well: with 3 of them and 10 new
    // bits, 13 bits need 2 bytes.
    return static_cast<int32_t>((bitsIn + static_cast<uint32_t>(startBit_) + 7) / 8);
}

// RTP header (12 bytes) and the H.261 payload header of RFC 4587:
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// |SBIT |EBIT |I|V| GOBN  |   MBAP  |  QUANT  |  HMVD   |  VMVD   |
void EncoderH261QB::emitPacket() {
    uint32_t running = static_cast<uint32_t>(bits_->getBitPosition());
    if (running < countAtCut_) std::printf("OVERFLOW !!!!!!!!\n");
    uint32_t bitsIn = running - countAtCut_;
    int32_t payloadBytes =
        static_cast<int32_t>((bitsIn + static_cast<uint32_t>(startBit_) + 7) / 8);
    // With startBit_ 3 and 10 new bits, 13 % 8 leaves 5 bits used in the last byte. EBIT is then 3
    // and the next packet starts with SBIT 5.
    int32_t e = static_cast<int32_t>((static_cast<uint32_t>(startBit_) + bitsIn) % 8);
    int32_t sbit = startBit_;
    int32_t ebit = e != 0 ? 8 - e : 0;
    startBit_ = e;
    // Holds only for the cut at a picture's end, where codePicture() sets both indexes one past
    // their last value.
    bool marker = gobIndex >= gobCount && mbIndex >= mbsPerGob;

    uint8_t* p = packet_.data();
    PacketRtp header(p, 12);
    header.setPayloadType(kH261EncPayloadType);
    header.setSequenceNumber(static_cast<uint16_t>(sequence_));
    header.setTimestamp(static_cast<uint32_t>(timestamp_));
    header.setMarker(marker);
    header.encode();
    uint32_t h = static_cast<uint32_t>(sbit) << 29 | static_cast<uint32_t>(ebit) << 26 | 1u << 24;
    // -1 means that the packet begins with a picture or group header. Nothing has to be predicted
    // across the cut then, and the fields stay 0.
    if (lastMb_ != -1) {
        uint32_t gobn = format == H261_FORMAT_QCIF ? 2 * groupAtCut_ + 1
                        : format == H261_FORMAT_CIF || format == H261_FORMAT_SIF240
                            ? groupAtCut_ + 1
                            : 0;
        // The values describe the state at the previous cut, where this packet begins, so a
        // receiver can continue after losing the packet before. Vectors are stored as 5-bit two's
        // complement: -3 becomes 29.
        h |= (gobn & 15u) << 20 | (static_cast<uint32_t>(lastMb_) & 31u) << 15 |
             (static_cast<uint32_t>(quantAtCut_) & 31u) << 10 |
             (static_cast<uint32_t>(prevMvX) & 31u) << 5 | (static_cast<uint32_t>(prevMvY) & 31u);
    }
    for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    ++sequence_;

    // Saved only after the header is built, since they describe the start of the next packet.
    lastMb_ = mbIndex;
    quantAtCut_ = gquant;
    groupAtCut_ = gobIndex;
    // After a group's last macroblock the next packet begins with a header.
    if (mbIndex == H261_MBS_PER_GOB - 1) lastMb_ = -1;

    // Has to come before the packet is handed out or its last byte is read, as the writer may
    // still hold bits.
    bits_->flush();
    if (listener_ != nullptr && listener_->onEncodedPacket(p, kRtpHeaderBytes + payloadBytes) != 0)
        stopRequest_ = true;
    if (writer_ != nullptr) {
        // The byte stream must not contain the shared byte twice. It is held back here and goes
        // out as the first byte of the next packet, while RTP receivers get it in both packets and
        // mask it by EBIT and SBIT.
        int32_t whole = payloadBytes - (ebit != 0 ? 1 : 0);
        if (whole > 0) writer_->writeBytes(p + kRtpHeaderBytes, whole);
        writer_->flush();
    }
    bitsBeforeCut_ += bitsIn;
    countAtCut_ = running;
    sharedByte_ = ebit != 0;
    // Saved before the buffer is cleared for the next packet.
    uint8_t shared = payloadBytes > 0 ? p[kRtpHeaderBytes + payloadBytes - 1] : 0;
    // The writer only touched the payload's bytes and the word after them; the
    // rest of the buffer is still clear.
    std::memset(p + kRtpHeaderBytes, 0,
                static_cast<size_t>(std::min(kPayloadCapacity, payloadBytes + 8)));
    if (sharedByte_) p[kRtpHeaderBytes] = shared;
    // Writing continues behind the bits already used: with startBit_ 5 the first new bit goes to
    // bit 26 of the word.
    bits_->setBuffer(p + kRtpHeaderBytes, 31 - startBit_, kPayloadCapacity);
    countAtCut_ = static_cast<uint32_t>(bits_->getBitPosition());
}

void EncoderH261QB::stampPicture(uint32_t sourceFrame) {
    // The frames skipped before a picture (for the frame rate or by the rate
    // control) are time that passed: one step a picture whatever the skip ran
    // the stream's clock slow, and a receiver took the growing gap between
    // arrival and timestamp for queueing delay.
    if (stampClock_ == nullptr) {
        // Without a clock, time follows the count of source frames, skipped ones included: frame 4
        // is stamped 12000.
        timestamp_ = sourceFrame * kH261EncTimestampStep;
        return;
    }
    const uint32_t now = stampClock_->nowMs();
    if (!clockStarted_) {
        clockStartMs_ = now;
        clockStarted_ = true;
    }
    // The first picture is stamped 0 and one taken 100 ms later 9000.
    timestamp_ = (now - clockStartMs_) * kH261EncTicksPerMs;
}

void EncoderH261QB::writePictureHeader() {
    // 20 bits: the 16-bit start code and group number 0 in one write. The header is 32 bits long,
    // or 41 with the spare byte.
    bits_->writeBits(kH261EncPscValue, 20);
    bits_->writeBits(static_cast<unsigned>(tr), 5);
    bits_->writeBits(static_cast<unsigned>(ptype), 6);
    if (pei) {
        bits_->writeBits(1, 1);
        bits_->writeBits(static_cast<unsigned>(pspare), 8);
    }
    bits_->writeBits(0, 1);
}

int EncoderH261QB::codePicture() {
    // The picture starts a packet, so no state from the previous picture may appear in its payload
    // header.
    lastMb_ = -1;
    groupAtCut_ = 0;
    // With a skip of 3, two frames are fetched into nothing and the third is coded. Any result
    // other than 1 ends the sequence.
    for (int i = 1; i < rc_.frameSkip(); ++i) {
        int r = EncoderVideo::source_ != nullptr
                    ? EncoderVideo::source_->getFrame(nullptr, PIXEL_FORMAT_I420)
                    : -1;
        if (r != 1) return r;
        ++framesTaken_;
    }
    FrameProducer* src = EncoderVideo::source_;
    if (src == nullptr) return NF_GENERIC_ERROR;
    int r;
    // A larger frame would not fit sourcePicture_, so it is fetched without a copy and the
    // buffer's earlier contents are coded again.
    if (src->getWidth() > frame->geometry[0].width ||
        src->getHeight() > frame->geometry[0].height) {
        r = src->getFrame(nullptr, PIXEL_FORMAT_I420);
    } else {
        r = src->getFrame(sourcePicture_.data(), PIXEL_FORMAT_I420);
    }
    if (r != 1) return r;
    ++framesTaken_;
    stampPicture(framesTaken_ - 1);
    if (verbosity_ >= 1) std::printf("--- Frame: %d\n", frameCount);
    const uint8_t* p = sourcePicture_.data();
    // The planes lie one behind the other in the source buffer, in component order.
    for (int c = 0; c < H261_COMPONENTS; ++c) {
        ImgMem& m = frame->components[c]->mem;
        std::memcpy(m.data(), p, static_cast<size_t>(m.length()));
        p += m.length();
    }
    // The first picture has an empty reference and is intra, so a search would be wasted. Later
    // searches use the reconstructed picture, the same samples a decoder predicts from.
    if (frameCount != firstFrame) {
        estimateMotion(reference->components[0]->mem, frame->components[0]->mem, searchRange_,
                       *motion_);
    }
    // The 5-bit picture number counts skipped frames too, because frameCount advances by the skip.
    tr = frameCount % 32;
    writePictureHeader();
    bool firstPicture = frameCount == firstFrame;
    gquant = rc_.groupQuantiser(firstPicture);
    quantForLoad_ = gquant;
    stats_ = PictureStats{};
    for (int32_t g = 0; g < gobCount; ++g) codeGroup(g);
    // MBA stuffing (11 bits, allowed after a coded macroblock) until the picture
    // ends on a byte boundary: the next picture's first packet then has SBIT 0.
    // RFC 4587 would allow any SBIT there, but receivers such as FFmpeg only
    // start a picture on a packet with SBIT 0 and drop the whole picture
    // otherwise. At most 77 bits a picture.
    while ((static_cast<uint32_t>(startBit_) + static_cast<uint32_t>(bits_->getBitPosition()) -
            countAtCut_) %
               8 !=
           0) {
        // Each code moves the bit count by 11, which is 3 modulo 8: with 5 bits in the last byte
        // one code is enough (16), with 3 it takes seven (80).
        stats_.headerBits += huffmanEncode(H261_MBA_STUFFING, huffEncMba, *bits_);
    }
    // The end-of-picture cut carries the marker.
    gobIndex = gobCount;
    mbIndex = mbsPerGob;
    emitPacket();
    rc_.endPicture(runningBits(), firstPicture);
    if (verbosity_ >= 2) {
        std::printf("Total bits=%8d, Last frame bits=%8d\n", static_cast<int>(runningBits()),
                    static_cast<int>(rc_.lastPictureBits()));
    }
    if (verbosity_ >= 3) printPictureStatistics();
    // The picture just rebuilt becomes the next reference. The old one can be reused without
    // clearing, since every macroblock of a picture is written again.
    std::swap(reference, reconstruction);
    if (verbosity_ >= 1) std::printf("END frame %d\n", frameCount);
    gobIndex = 0;
    // Matches the fetch loop of the next picture, which drops frameSkip() - 1 frames before it
    // takes one.
    frameCount += rc_.frameSkip();
    return 1;
}

void EncoderH261QB::printPictureStatistics() const {
    const PictureStats& s = stats_;
    const int32_t* c = s.coefficientBits;
    std::printf("MB Attribute bits: %6d  MV bits: %6d   EOB bits: %6d\n", s.headerBits, s.mvBits,
                s.eobBits);
    std::printf("Y bits: %7d  U bits: %7d  V bits: %7d  Total bits: %7d\n", c[0], c[1], c[2],
                static_cast<int>(rc_.lastPictureBits()));
    // At least 1, so that an empty picture does not divide by zero.
    const double mbs = s.macroblocks > 0 ? s.macroblocks : 1;
    // Prints the mean quantiser per macroblock, then the mean numbers of non-zero and zero levels
    // per block. 384 is 6 blocks of 64 levels.
    std::printf("MV StepSize: %f  MV NumberNonZero: %f  MV NumberZero: %f\n", s.quantSum / mbs,
                s.nonZero / (mbs * 6), (s.macroblocks * 384.0 - s.nonZero) / (mbs * 6));
    const struct {
        const char* label;
        const int32_t* counts;
    } rows[] = {{"Code MType: ", nullptr},
                {"Macro Freq: ", s.perMtype},
                {"Y     Freq: ", s.lumaBlocks},
                {"UV    Freq: ", s.chromaBlocks}};
    for (const auto& row : rows) {
        std::printf("%s", row.label);
        // The first row has no counts and prints the type numbers as column heads.
        for (int t = 0; t < 10; ++t) std::printf("%5d", row.counts != nullptr ? row.counts[t] : t);
        std::printf("\n");
    }
}

void EncoderH261QB::codeGroup(int32_t g) {
    gobIndex = g;
    gn = format == H261_FORMAT_QCIF ? 2 * g + 1 : g + 1;
    bits_->writeBits(1, 16);
    bits_->writeBits(static_cast<unsigned>(gn), 4);
    bits_->writeBits(static_cast<unsigned>(gquant), 5);
    bits_->writeBits(0, 1);
    // Predictors restart with each group, as they do in a decoder, so a group can be decoded
    // without the one before it.
    prevMbIndex = -1;
    prevMtype = 0;
    mtype = 0;
    prevMvX = prevMvY = 0;
    for (int32_t mb = 0; mb < H261_MBS_PER_GOB; ++mb) {
        mbIndex = mb;
        decideMacroblock(g, mb);
        rc_.checkOverflow(g, mb, runningBits());
        codeMacroblock(g, mb);
        // Cuts fall between macroblocks only, so a payload can exceed maxPayload_ by part of the
        // last macroblock.
        if (pendingPayloadBytes() >= maxPayload_) emitPacket();
    }
}

void EncoderH261QB::decideMacroblock(int32_t g, int32_t mb) {
    uint8_t& counter = refresh_[static_cast<size_t>(g * H261_MBS_PER_GOB + mb)];
    mvX = mvY = 0;
    if (forceIntra_) {
        // Type 0 is intra.
        mtype = 0;
    } else if (frameCount >= 2) {
        // A macroblock has one 8x8 block in a chroma plane, so that block's index serves as the
        // macroblock's index in the motion results.
        int32_t i = frame->components[1]->getBlockIndex(format, g, mb, 0, 0);
        const H261MotionResults& m = *motion_;
        // Mean absolute difference per luma sample, over the 256 samples of a macroblock.
        double u0 = m.zeroSad[i] / 256.0;
        double ub = m.bestSad[i] / 256.0;
        // The match is poor and the reference area has no more variance than the error, so
        // prediction would gain little.
        if (m.matchError[i] >= 64 && m.referenceVariance[i] <= m.matchError[i]) {
            // A vector is used only if it pays: the best match must be at least a factor 1.1
            // better than no motion, and twice as good when the difference is already below 3.
            // Means of 4 and 3.5 choose motion, as 3.5 is below 3.64; 2 and 1.2 do not.
            mtype = 0;
        } else if (u0 < 1 || ub > u0 / 1.1 || (u0 < 3 && ub > u0 * 0.5)) {
            mtype = 2;
        } else {
            // Both types carry a vector and levels; 8 also puts the prediction through the loop
            // filter.
            mtype = m.matchError[i] > 5 ? 8 : 5;
            mvX = m.mvX[i];
            mvY = m.mvY[i];
        }
    } else if (frameCount == 1) {
        // Stagger the later refreshes: 131, 130, ..., 0, 131, ... in raster order.
        int32_t i = g * H261_MBS_PER_GOB + mb;
        // No type is chosen in this branch, so the intra type set at the group's start stands.
        // Without the stagger all counters would run out in the same picture and cause a burst of
        // intra macroblocks.
        counter = static_cast<uint8_t>(kRefreshLimit - i % (kRefreshLimit + 1));
    }
    // Intra coding at regular intervals stops differences between encoder and decoder from adding
    // up. The test comes last so that it overrides the choices above, and only this path restarts
    // the counter.
    if (counter > kRefreshLimit) {
        mtype = 0;
        counter = 0;
    }
}

void EncoderH261QB::transformBlocks(const H261MtypeProperties& t) {
    const H261Prediction kind = h261PredictionOf(t);
    for (int b = 0; b < H261_BLOCKS_PER_MB; ++b) {
        // Types without levels leave blocks_ as it is; codeMacroblock() clears those blocks
        // itself.
        if (!t.coefficients) continue;
        int c = b < 4 ? 0 : b - 3;
        ImgComponent* cur = frame->components[c];
        cur->setBlockPosition(format, gobIndex, mbIndex, kH261EncDx[b], kH261EncDy[b]);
        ImgComponent* ref = reference->components[c];
        if (kind != H261Prediction::None)
            ref->setBlockPosition(format, gobIndex, mbIndex, kH261EncDx[b], kH261EncDy[b]);
        if (!h261LoadResidual(temp_, *cur, ref, kind, mvX, mvY, c > 0)) {
            // The transform and both quantisers leave a block of zeros as it is.
            h261ZeroBlock(blocks_[b]);
            continue;
        }
        h261ForwardDct(temp_, blocks_[b]);
        t.intra ? quantiseIntraBlock(blocks_[b], quantInUse)
                : quantiseInterBlock(blocks_[b], quantInUse);
    }
}

void EncoderH261QB::codeMacroblock(int32_t g, int32_t mb) {
    quantInUse = gquant;
    transformBlocks(h261Mtype(mtype));
    if (h261Mtype(mtype).cbp) {
        cbp = 0;
        for (int b = 0; b < H261_BLOCKS_PER_MB; ++b) {
            if (h261LevelSumAbove(blocks_[b], kH261EncCodedThreshold)) cbp |= h261CbpBit(b);
        }
        // No block is worth sending, so the type changes to the one with a vector but no levels,
        // keeping the loop filter choice. A type 2 macroblock then sends a zero vector.
        if (cbp == 0) {
            mtype = h261Mtype(mtype).fil ? 7 : 4;
            transformBlocks(h261Mtype(mtype));
        }
    } else {
        cbp = 63;
    }
    const H261MtypeProperties& t = h261Mtype(mtype);
    const H261Prediction kind = h261PredictionOf(t);
    if (!t.cbp) cbp = t.coefficients ? 63 : 0;
    // Counts transmissions since the last refresh; decideMacroblock() compares it with the limit
    // in the next picture.
    ++refresh_[static_cast<size_t>(g * H261_MBS_PER_GOB + mb)];
    // Written only now, because both the type and the block pattern could still change above.
    writeMacroblockHeader(t);
    for (int b = 0; b < H261_BLOCKS_PER_MB; ++b) {
        bool coded = t.coefficients && (cbp & h261CbpBit(b)) != 0;
        int c = b < 4 ? 0 : b - 3;
        if (coded) {
            zigzagScan(blocks_[b], scans_[b]);
            writeBlock(scans_[b], t.intra, c);
            ++(c == 0 ? stats_.lumaBlocks : stats_.chromaBlocks)[mtype];
        }
        // Reconstruction, as the decoder will see it: blocks_[b] still holds
        // the levels of a coded block in raster order.
        int16_t* block = blocks_[b];
        // The block may hold small levels that fell under the threshold. A decoder never gets
        // them, so they must not enter the reconstruction either.
        if (!coded) {
            h261ZeroBlock(block);
        } else if (h261ReconstructLevels(block, quantInUse, t.intra)) {
            h261InverseDct(block, block);
        } else {
            // Only the first level: every sample of the transform is one value.
            const int16_t flat = h261InverseDctOfDc(block[0]);
            for (int i = 0; i < 64; ++i) block[i] = flat;
        }
        ImgComponent* rec = reconstruction->components[c];
        rec->setBlockPosition(format, gobIndex, mbIndex, kH261EncDx[b], kH261EncDy[b]);
        ImgComponent* ref = reference->components[c];
        if (kind != H261Prediction::None)
            ref->setBlockPosition(format, gobIndex, mbIndex, kH261EncDx[b], kH261EncDy[b]);
        // Built from the same prediction and levels a decoder uses, so both references stay equal
        // from picture to picture.
        h261StoreReconstructed(*rec, ref, kind, mvX, mvY, c > 0, block);
    }
    ++stats_.macroblocks;
    stats_.quantSum += quantInUse;
    if (mtype >= 0 && mtype <= 9) {
        ++stats_.perMtype[mtype];
    } else if (verbosity_ >= 1) {
        std::printf("Illegal MType: %d\n", mtype);
    }
}

void EncoderH261QB::writeMacroblockHeader(const H261MtypeProperties& t) {
    const int64_t start = bits_->getBitPosition();
    // 1 for every macroblock, since none is skipped and the group starts at -1.
    int32_t diff = mbIndex - prevMbIndex;
    bool mbaCoded = huffmanEncode(diff, huffEncMba, *bits_) != 0;
    bool mtypeCoded = huffmanEncode(mtype, huffEncMtype, *bits_) != 0;
    if (!mbaCoded || !mtypeCoded) {
        setError(H261_ERR_ENC_HUFF_UNDEF);
        if (verbosity_ >= 1) std::printf("WARNING: Empty Huffman code.\n");
    }
    if (t.mquant) bits_->writeBits(static_cast<unsigned>(mquant), 5);
    int64_t mvBits = 0;
    if (t.mc) {
        // The same condition as in DecoderH261QB::readMacroblockHeader(); if the two differed,
        // vectors would be read wrongly.
        bool predicted =
            h261Mtype(prevMtype).mc && diff == 1 && mbIndex != 0 && mbIndex != 11 && mbIndex != 22;
        int32_t dx = predicted ? mvX - prevMvX : mvX;
        int32_t dy = predicted ? mvY - prevMvY : mvY;
        const int64_t mvStart = bits_->getBitPosition();
        // Differences are sent modulo 32. From -10 to 12 the difference 22 is sent; the decoder
        // reads it as -10, gets -20 and adds 32 to reach 12.
        bool xCoded = huffmanEncode(dx & 31, huffEncMvd, *bits_) != 0;
        bool yCoded = huffmanEncode(dy & 31, huffEncMvd, *bits_) != 0;
        if ((!xCoded || !yCoded) && verbosity_ >= 1)
            std::printf("WARNING: Error encoding motion vectors.\n");
        mvBits = bits_->getBitPosition() - mvStart;
        prevMvX = mvX;
        prevMvY = mvY;
    } else {
        prevMvX = prevMvY = 0;
    }
    if (t.cbp && huffmanEncode(cbp, huffEncCbp, *bits_) == 0) {
        setError(H261_ERR_ENC_HUFF_CBP);
        if (verbosity_ >= 1) std::printf("WARNING: Error encoding CBP.\n");
    }
    stats_.mvBits += static_cast<int32_t>(mvBits);
    // Vector bits are counted separately, so they are taken out here.
    stats_.headerBits += static_cast<int32_t>(bits_->getBitPosition() - start - mvBits);
    prevMbIndex = mbIndex;
    prevMtype = mtype;
}

void EncoderH261QB::writeBlock(const int16_t* scan, bool intra, int component) {
    H261PendingBits out(*bits_);
    int pos = 0;
    if (intra) {
        int32_t l = scan[0];
        // DC codes are limited to 1..254, and 128 is sent as 255: level 0 becomes 1 and 300
        // becomes 254.
        int32_t dc = l < 2 ? 1 : l == 128 ? 255 : l > 254 ? 254 : l;
        out.put(static_cast<uint32_t>(dc), 8);
        if (l != 0) ++stats_.nonZero;
        pos = 1;
    }
    bool first = !intra;
    uint32_t code = 0;
    // The non-zero levels from pos on, one bit each: the runs are the gaps.
    uint64_t levels = h261NonZeroMask(scan) & (~uint64_t{0} << pos);
    int next = pos;  // the first position of the current run
    while (levels != 0) {
        pos = __builtin_ctzll(levels);
        // Clears the lowest set bit, the level being handled now.
        levels &= levels - 1;
        const int run = pos - next;
        next = pos + 1;
        int32_t level = scan[pos];
        // The same packing the decoder takes apart: a run of 2 and level -4 give 516, with the
        // sign sent separately.
        int32_t value = run * 256 + std::abs(level);
        const HuffmanEncTable& table = first ? huffEncTcoeffFirst : huffEncTcoeff;
        // The order matters: run and magnitude are checked before the table is indexed, which
        // keeps the index at 26 * 256 + 15 = 6671 or less. A pair that happens to equal the escape
        // value must be escaped as well.
        bool escape = std::abs(level) > 15 || run > 26 || value == H261_TCOEFF_ESCAPE ||
                      table.lengths[value] <= 0;
        if (!escape) {
            // The code and its sign bit.
            const int length = huffmanLookup(value, table, &code);
            out.put(code << 1 | (level < 0 ? 1u : 0u), length + 1);
        } else {
            const int length = huffmanLookup(H261_TCOEFF_ESCAPE, huffEncTcoeff, &code);
            out.put(code, length);
            // 6 bits of run and 8 bits of two's complement level in one write: a run of 30 and
            // level -2 give 30 and 0xFE.
            out.put(static_cast<uint32_t>(run) << 8 | (static_cast<uint32_t>(level) & 0xFFu), 14);
        }
        first = false;
        ++stats_.nonZero;
    }
    // An inter block is coded only for its levels: none means a wrong CBP.
    if (first && verbosity_ >= 1) std::printf("CBP has no coefficients.\n");
    // Taken from out and not from the writer, which has not yet received the pending bits.
    const int64_t beforeEob = out.total();
    const int eob = huffmanLookup(H261_TCOEFF_EOB, huffEncTcoeff, &code);
    if (eob > 0) out.put(code, eob);
    stats_.eobBits += eob;
    stats_.coefficientBits[component] += static_cast<int32_t>(beforeEob);
}
