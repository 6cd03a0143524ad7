/*
 * Bytes pulled from a Reader pass through a four-byte sliding window that finds start codes, and
 * each finished unit is copied to the caller and parsed on the way out. Control runs from
 * readAccessUnit through readNalUnit to readStreamUnit, or to nextAggregatedUnit while an
 * aggregate is being split. Parsing leaves its results in shared members: the last unit type, the
 * current and previous slice headers and the parameter set tables. readAccessUnit consults those
 * members right after each read, so they must describe the unit just returned. Scan and gathering
 * state live in the object, which lets a call that found no data be continued by the next one.
 */
#include "video/h264/ParserByteStreamH264.h"

#include <algorithm>
#include <cstring>

#include "base/object/UniErrorCode.h"
#include "base/stream/Reader.h"
#include "rtp/h264/H264RtpDepacketizer.h"

namespace {

constexpr int kNalSliceNonIdr = 1;
constexpr int kNalSliceIdr = 5;
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalStapA = 24;
// Copying n bytes from offset 4 - n gives a start code of n bytes: n = 3 yields 00 00 01, n = 4
// the whole array, n = 0 nothing.
constexpr uint8_t kStartCode4[4] = {0, 0, 0, 1};

// Indexed directly by the five-bit unit type, so it has to keep exactly 32 entries in type order.
const char* const kNalTypeNames[32] = {
    "UNSPECIFIED", "SLICE_NON_IDR", "SLICE_A",    "SLICE_B",    "SLICE_C",    "SLICE_IDR",
    "SLICE_SEI",   "SET_SEQ",       "SET_PIC",    "AU_DEL",     "END_SEQ",    "END_STM",
    "FIL_DATA",    "SET_SEQ_EXT",   "RESERVED0E", "RESERVED0F", "RESERVED10", "RESERVED11",
    "RESERVED12",  "SLICE_AUX",     "RESERVED14", "RESERVED15", "RESERVED16", "RESERVED17",
    "UNSPEC18",    "UNSPEC19",      "UNSPEC1A",   "UNSPEC1B",   "UNSPEC1C",   "UNSPEC1D",
    "UNSPEC1E",    "UNSPEC1F",
};

// Length of a leading start code (3 or 4), 0 without one.
int leadingStartCode(const uint8_t* unit, int length) {
    if (length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) return 4;
    if (length >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) return 3;
    return 0;
}

// Whether the slice just read starts a new primary picture (7.4.1.2.4).
bool startsNewPicture(const H264RBSP_Slice& a, const H264RBSP_Slice& b, const H264RBSP_SPS* sps) {
    // Here a is the slice just read and b the one before it; any one difference is enough to start
    // a picture.
    if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
        a.field_pic_flag != b.field_pic_flag) {
        return true;
    }
    if (a.field_pic_flag && b.field_pic_flag && a.bottom_field_flag != b.bottom_field_flag)
        return true;
    // What counts is whether the value is zero, not the value itself: 2 against 3 stays in the
    // same picture, 0 against 2 starts a new one.
    if ((a.nal_ref_idc == 0) != (b.nal_ref_idc == 0)) return true;
    // The order count fields are compared under the count type that carries them. Without an SPS
    // both tests are skipped and the remaining fields decide.
    if (sps != nullptr && sps->pic_order_cnt_type == 0 &&
        (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
         a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom)) {
        return true;
    }
    if (sps != nullptr && sps->pic_order_cnt_type == 1 &&
        (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] ||
         a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1])) {
        return true;
    }
    const bool idrA = a.nal_unit_type == kNalSliceIdr;
    const bool idrB = b.nal_unit_type == kNalSliceIdr;
    if (idrA != idrB) return true;
    // Two IDR pictures in a row can agree in every field above, so their idr_pic_id has to tell
    // them apart.
    return idrA && idrB && a.idr_pic_id != b.idr_pic_id;
}

// (minus1 + 1) x 16 less twice each positive crop offset. Bounded fields keep
// every term far inside 32 bits; the sum is still taken in 64.
int h264CodedSize(int minus1, bool cropping, int firstCrop, int secondCrop) {
    // With minus1 = 67 the size is 68 x 16 = 1088; a second crop offset of 4 takes off 8 and
    // leaves 1080.
    int64_t size = (int64_t{minus1} + 1) * 16;
    if (cropping) {
        if (firstCrop > 0) size -= 2 * int64_t{firstCrop};
        if (secondCrop > 0) size -= 2 * int64_t{secondCrop};
    }
    return static_cast<int>(size);
}

}  // namespace

// Both slice objects exist from the start, so parseUnit can swap and dereference them without a
// null check. The large picture buffer is left to the first readAccessUnit.
ParserByteStreamH264::ParserByteStreamH264(Reader* source)
    : source_(source),
      input_(new uint8_t[kInputChunkSize]),
      pending_(new uint8_t[kFirstPendingSize]),
      pendingCapacity_(kFirstPendingSize),
      slice_(new H264RBSP_Slice(this)),
      previousSlice_(new H264RBSP_Slice(this)),
      aggregate_(new uint8_t[kAggregationAreaSize]) {}

ParserByteStreamH264::~ParserByteStreamH264() = default;

long ParserByteStreamH264::seek(long offset, int whence) {
    // All bits set: no zero from before the seek can combine with bytes after it into a false
    // start code. Unread input goes too, while the stored parameter sets stay.
    window_ = -1;
    state_ = ScanState::SEARCHING;
    pendingLength_ = 0;
    inAggregate_ = false;
    inputPosition_ = inputLength_ = 0;
    return source_ ? source_->seek(offset, whence) : static_cast<long>(INVALID_PARAMS);
}

// Collects a unit in pending_ and copies it out once its end is seen. For 00 00 01 65 88 00 00 01
// collection starts after the first 01 and takes 65 88 00 00 01; the closing three bytes are cut
// off, the unit is 65 88, and collecting goes on with the next unit.
int ParserByteStreamH264::readStreamUnit(uint8_t* buffer, int capacity, bool withStartCode) {
    if (source_ == nullptr) return INVALID_PARAMS;
    // The limit counts collected bytes, including the three that close a unit, so capacity needs
    // some room beyond the unit itself.
    const int limit = capacity < kWorkBufferSize ? capacity : kWorkBufferSize;
    for (;;) {
        const int r = inputPosition_ < inputLength_ ? 1 : refill();
        // Window, state and collected bytes are untouched, so a unit may be cut at any byte and
        // completed by later calls.
        if (r == 0) return 0;  // nothing yet; the state is kept
        if (r < 0 && r != END_OF_FILE) return r;
        if (r < 0) {
            // End of stream: a unit being collected ends here with all its bytes.
            window_ = -1;
            const bool collecting = state_ == ScanState::COLLECTING && pendingLength_ > 0;
            state_ = ScanState::SEARCHING;
            if (!collecting) {
                pendingLength_ = 0;
                return END_OF_FILE;
            }
            const int unitLength = pendingLength_;
            pendingLength_ = 0;
            const int startLength = withStartCode ? (pendingFourByteStart_ ? 4 : 3) : 0;
            // pendingLength_ is already zero here, so a unit that does not fit is gone and the
            // next call does not meet it again.
            if (unitLength + startLength > capacity) return OUT_OF_MEMORY;
            std::memcpy(buffer, kStartCode4 + (4 - startLength), static_cast<size_t>(startLength));
            std::memcpy(buffer + startLength, pending_.get(), static_cast<size_t>(unitLength));
            parseUnit(buffer, unitLength + startLength);
            return unitLength + startLength;
        }
        const uint8_t byte = input_[inputPosition_++];
        // Shifted as unsigned, since left-shifting a negative int is best avoided; the newest byte
        // sits lowest and the oldest of the four falls out.
        window_ = static_cast<int>((static_cast<unsigned>(window_) << 8) | byte);
        const unsigned low24 = static_cast<unsigned>(window_) & 0xFFFFFFu;
        if (state_ == ScanState::SEARCHING) {
            if (low24 == 1) {
                state_ = ScanState::COLLECTING;
                // The top byte is the one just before 00 00 01. A zero there makes it the
                // four-byte form, and the unit is later handed out with the same form.
                pendingFourByteStart_ = ((static_cast<unsigned>(window_) >> 24) & 0xFFu) == 0;
                pendingLength_ = 0;
                if (withStartCode && capacity < 4) {
                    state_ = ScanState::SEARCHING;
                    return OUT_OF_MEMORY;
                }
            }
            continue;
        }
        // Collecting: the byte belongs to the unit until a start code or zero
        // stuffing shows in the window.
        if (pendingLength_ >= limit) {
            // Too long for the caller: drop it and resynchronise.
            state_ = ScanState::SEARCHING;
            pendingLength_ = 0;
            return OUT_OF_MEMORY;
        }
        if (pendingLength_ == pendingCapacity_) growPending(pendingLength_ + 1);
        // Stored before the window is tested, so the bytes of a closing start code or of zero
        // stuffing are in pending_ too and must be taken off below.
        pending_[pendingLength_++] = byte;
        // Above 1 means the last three bytes are neither 00 00 00 nor 00 00 01. An escaped 00 00
        // 03 gives 3 and stays in the unit.
        if (low24 > 1) {
            // After a non-zero byte no start code can end before two zeros:
            // the run of non-zero bytes that follows is taken whole.
            if (byte != 0) {
                const uint8_t* from = input_.get() + inputPosition_;
                const void* zero =
                    std::memchr(from, 0, static_cast<size_t>(inputLength_ - inputPosition_));
                int run = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - from)
                               : inputLength_ - inputPosition_;
                // Held at the limit, so an overlong run cannot outgrow the buffer; the next byte
                // then takes the too-long branch above.
                run = std::min(run, limit - pendingLength_);
                if (run > 0) {
                    if (pendingLength_ + run > pendingCapacity_) growPending(pendingLength_ + run);
                    std::memcpy(pending_.get() + pendingLength_, from, static_cast<size_t>(run));
                    pendingLength_ += run;
                    inputPosition_ += run;
                    const int n = pendingLength_;
                    // The run bypassed the window, so it is rebuilt from the last four collected
                    // bytes. Positions before the unit's start become FF, which keeps the zeros of
                    // its own start code from counting again.
                    window_ = static_cast<int>(
                        (static_cast<unsigned>(pending_[n - 1])) |
                        (static_cast<unsigned>(n >= 2 ? pending_[n - 2] : 0xFF) << 8) |
                        (static_cast<unsigned>(n >= 3 ? pending_[n - 3] : 0xFF) << 16) |
                        (static_cast<unsigned>(n >= 4 ? pending_[n - 4] : 0xFF) << 24));
                }
            }
            continue;
        }
        // Never negative: the 01 of the start code stays in the low 24 bits for two more bytes, so
        // at least three are collected before the value can fall to 1 or below.
        const int unitLength = pendingLength_ - 3;
        const bool fourByte = pendingFourByteStart_;
        pendingLength_ = 0;
        if (low24 == 1) {
            // The next unit's start code; the byte before it is this unit's.
            state_ = ScanState::COLLECTING;
            // A four-byte code would have closed this unit at its third zero and gone through
            // SEARCHING, so a code found while collecting has three bytes.
            pendingFourByteStart_ = false;
        } else {
            state_ = ScanState::SEARCHING;
        }
        // Reached by 00 00 01 00 00 01, for instance. The state set above is kept, so the second
        // code still opens its unit.
        if (unitLength < 1) continue;  // an empty unit carries nothing
        const int startLength = withStartCode ? (fourByte ? 4 : 3) : 0;
        if (unitLength + startLength > capacity) return OUT_OF_MEMORY;
        std::memcpy(buffer, kStartCode4 + (4 - startLength), static_cast<size_t>(startLength));
        std::memcpy(buffer + startLength, pending_.get(), static_cast<size_t>(unitLength));
        parseUnit(buffer, unitLength + startLength);
        return unitLength + startLength;
    }
}

// Doubles from the present capacity: 65537 needed bytes turn 65536 into 131072. Just the collected
// bytes are carried over, so pendingLength_ must still be the old length when this is called.
void ParserByteStreamH264::growPending(int needed) {
    int capacity = pendingCapacity_;
    while (capacity < needed) capacity *= 2;
    if (capacity > kWorkBufferSize) capacity = kWorkBufferSize;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    std::memcpy(grown.get(), pending_.get(), static_cast<size_t>(pendingLength_));
    pending_ = std::move(grown);
    pendingCapacity_ = capacity;
}

int ParserByteStreamH264::refill() {
    const int r = source_->readBytes(input_.get(), kInputChunkSize);
    // No bytes: the end when the reader says so (a memory or file reader at
    // its end), otherwise nothing yet (a network reader waiting for data).
    if (r == 0) return source_->getLastError() == END_OF_FILE ? END_OF_FILE : 0;
    if (r < 0) return r;
    // Set on success alone: after 0 or an error the chunk still counts as consumed, and the next
    // call asks the source again.
    inputPosition_ = 0;
    inputLength_ = r;
    return r;
}

int ParserByteStreamH264::nextAggregatedUnit(uint8_t* buffer, int capacity, bool withStartCode) {
    const int r = H264RtpDepacketizer::stapNal(aggregateLength_, aggregate_.get(), aggregateIndex_,
                                               buffer, capacity, withStartCode);
    // A negative answer closes the aggregate, and readNalUnit then goes on with the byte stream in
    // the same call.
    if (r < 0) {
        inAggregate_ = false;
        return r;
    }
    ++aggregateIndex_;
    parseUnit(buffer, r);
    return r;
}

int ParserByteStreamH264::readNalUnit(uint8_t* buffer, int capacity, bool withStartCode) {
    if (buffer == nullptr || capacity < 1) return OUT_OF_MEMORY;
    for (;;) {
        if (inAggregate_) {
            const int r = nextAggregatedUnit(buffer, capacity, withStartCode);
            if (r >= 0) return r;
            // The aggregate is used up (or its next unit cannot be taken).
        }
        const int r = readStreamUnit(buffer, capacity, withStartCode);
        if (r <= 0) return r;
        const int startLength = withStartCode ? leadingStartCode(buffer, r) : 0;
        // The index is valid because readStreamUnit hands out units of at least one byte.
        if ((buffer[startLength] & 0x1F) != kNalStapA) return r;
        // An aggregation unit: held in the copy area, split one unit per call.
        const int aggregateLength = r - startLength;
        if (aggregateLength > kAggregationAreaSize) return INVALID_CONTENT;
        // The first inner unit is about to be written over buffer, so the aggregate has to be
        // copied away before it is split.
        std::memcpy(aggregate_.get(), buffer + startLength, static_cast<size_t>(aggregateLength));
        aggregateLength_ = aggregateLength;
        std::memcpy(buffer, kStartCode4 + (4 - startLength), static_cast<size_t>(startLength));
        const int first =
            H264RtpDepacketizer::stapNal(aggregateLength_, aggregate_.get(), 0,
                                         buffer + startLength, capacity - startLength, false);
        // inAggregate_ is still false, so after a failed split the next call reads on in the
        // stream.
        if (first <= 0) return INVALID_CONTENT;
        inAggregate_ = true;
        aggregateIndex_ = 1;
        // readStreamUnit already parsed the aggregate and left lastNalType_ at 24; parsing the
        // first inner unit replaces that with its real type.
        parseUnit(buffer, first + startLength);
        return first + startLength;
    }
}

// The one place where the parsed state changes. Slices refresh the two headers and the active
// sets, PPS and SPS units fill the tables, and other types leave nothing but lastNalType_.
void ParserByteStreamH264::parseUnit(const uint8_t* unit, int length) {
    const int skip = leadingStartCode(unit, length);
    const uint8_t* nal = unit + skip;
    const int nalLength = length - skip;
    if (nalLength < 1) return;
    const int type = nal[0] & 0x1F;
    lastNalType_ = type;
    if (type >= kNalSliceNonIdr && type <= kNalSliceIdr) {
        // Swapping the pointers keeps the last header as the previous one without a copy. The
        // older object is then reset and reused, so a pointer obtained from getSliceHeader changes
        // its meaning with the next slice.
        std::swap(slice_, previousSlice_);
        previousSliceSeen_ = sliceSeen_;
        *slice_ = H264RBSP_Slice(this);
        sliceSeen_ = slice_->parse(nal, nalLength);
        if (sliceSeen_) {
            // These point into the tables. An id that was never stored gives null, and
            // startsNewPicture copes with a null SPS.
            activePps_ = getStoredPps(slice_->pic_parameter_set_id);
            activeSps_ = activePps_ ? getStoredSps(activePps_->seq_parameter_set_id) : nullptr;
        }
    } else if (type == kNalPps) {
        currentPps_ = H264RBSP_PPS(this);
        currentPps_.parse(nal, nalLength);
        const int id = currentPps_.pic_parameter_set_id;
        if (id >= 0 && id < kPpsTableSize) {
            // An entry is made the first time its id comes, then overwritten in place.
            if (ppsTable_[id])
                *ppsTable_[id] = currentPps_;
            else
                ppsTable_[id] = std::make_unique<H264RBSP_PPS>(currentPps_);
            ppsStored_ = true;
        }
    } else if (type == kNalSps) {
        currentSps_ = H264RBSP_SPS(this);
        // A set outside the standard's bounds is no set to decode with: the
        // table keeps the one it had under that id.
        const bool usable = currentSps_.parse(nal, nalLength);
        const int id = currentSps_.seq_parameter_set_id;
        if (usable && id >= 0 && id < kSpsTableSize) {
            // Overwriting in place keeps the address that activeSps_ may hold; replacing the
            // object would leave that pointer dangling.
            if (spsTable_[id])
                *spsTable_[id] = currentSps_;
            else
                spsTable_[id] = std::make_unique<H264RBSP_SPS>(currentSps_);
            spsStored_ = true;
        }
    }
}

// A picture's end shows only in the unit after it. With SPS, PPS, slice, slice and then a slice of
// another picture, auState_ goes 2, 2, 1, 1; the fifth unit triggers the hand-out of the first
// four and stays behind as the start of the next picture.
int ParserByteStreamH264::readAccessUnit(uint8_t* buffer) {
    if (buffer == nullptr) return INVALID_PARAMS;
    if (!work_) work_.reset(new uint8_t[kWorkBufferSize]);
    for (;;) {
        if (auGathered_ >= kWorkBufferSize) {
            auGathered_ = 0;
            auCount_ = 0;
            auState_ = 0;
        }
        uint8_t* at = work_.get() + auGathered_;
        // Read directly behind the gathered units, not yet counted in auGathered_; it joins them,
        // or moves to the front, once its role is known.
        const int r = readNalUnit(at, kWorkBufferSize - auGathered_, true);
        if (r == OUT_OF_MEMORY && auGathered_ > 0) {
            // The picture fills the buffer: hand out what is gathered.
            return handOutGathered(buffer);
        }
        if (r == END_OF_FILE && auGathered_ > 0) {
            // The stream's last picture ends with the stream; units gathered
            // without a slice make no picture and are dropped.
            if (auState_ == 1) return handOutGathered(buffer);
            auGathered_ = 0;
            auCount_ = 0;
            auState_ = 0;
        }
        if (r <= 0) return r;
        const int type = lastNalType_;
        bool endsPicture = false;
        bool slice = false;
        if (type >= kNalSliceNonIdr && type <= kNalSliceIdr) {
            // The slice cannot be interpreted, so everything gathered is dropped. Parameter sets
            // among it are not lost, as parseUnit has already put them in the tables.
            if (!spsStored_ || !ppsStored_ || !sliceSeen_) {
                auState_ = 0;
                auGathered_ = 0;
                auCount_ = 0;
                return 0;
            }
            slice = true;
            // The comparison matters in state 1 alone; the two lines below clear the result for
            // the other states.
            endsPicture = auState_ != 1 || !previousSliceSeen_ ||
                          startsNewPicture(*slice_, *previousSlice_, activeSps_);
            // A slice right after other units (parameter sets, SEI) belongs to
            // the picture they opened.
            if (auState_ == 2) endsPicture = false;
            // Nothing is gathered yet, so there is no picture to end.
            if (auState_ == 0) endsPicture = false;
        } else if ((type >= kNalSei && type <= 11) || (type >= 14 && type <= 18)) {
            // After a slice these types close the picture. Types outside the two ranges, such as
            // 12 or 19, are simply gathered with it.
            endsPicture = auState_ == 1;
        }
        if (endsPicture && auGathered_ > 0) {
            // Has to come before the move below, which overwrites the start of work_. The areas
            // may overlap when the new unit is longer than the gathered picture, hence memmove.
            const int length = handOutGathered(buffer);
            // The unit just read opens the next picture.
            std::memmove(work_.get(), at, static_cast<size_t>(r));
            auGathered_ = r;
            auCount_ = 1;
            auOffsets_[0] = 0;
            auState_ = slice ? 1 : 2;
            return length;
        }
        // Checked before the write below, as auOffsets_ has exactly this many entries.
        if (auCount_ >= kMaxAccessUnitNals) {
            auGathered_ = 0;
            auCount_ = 0;
            auState_ = 0;
            return CODEC_ERROR;
        }
        auOffsets_[auCount_++] = auGathered_;
        auGathered_ += r;
        if (slice)
            auState_ = 1;
        else if (auState_ == 0)
            auState_ = 2;
    }
}

// The offsets go to an array of their own because auOffsets_ is reused for the next picture, while
// getAccessUnitNalOffset must keep answering for this one.
int ParserByteStreamH264::handOutGathered(uint8_t* buffer) {
    const int length = auGathered_;
    std::memcpy(buffer, work_.get(), static_cast<size_t>(length));
    std::copy(auOffsets_, auOffsets_ + auCount_, outOffsets_);
    outCount_ = auCount_;
    auGathered_ = 0;
    auCount_ = 0;
    auState_ = 0;
    return length;
}

int ParserByteStreamH264::getAccessUnitNalOffset(int index) const {
    if (index < 0 || index >= outCount_) return -1;
    return outOffsets_[index];
}

const H264RBSP_Slice* ParserByteStreamH264::getSliceHeader() const {
    // A header that failed to parse, or whose frame_num is negative, counts as no header.
    return (sliceSeen_ && slice_->frame_num >= 0) ? slice_.get() : nullptr;
}

const H264RBSP_Slice* ParserByteStreamH264::getPreviousSliceHeader() const {
    return (previousSliceSeen_ && previousSlice_->frame_num >= 0) ? previousSlice_.get() : nullptr;
}

const H264RBSP_SPS* ParserByteStreamH264::getStoredSps(int id) const {
    if (id < 0 || id >= kSpsTableSize) return nullptr;
    return spsTable_[id].get();
}

const H264RBSP_PPS* ParserByteStreamH264::getStoredPps(int id) const {
    if (id < 0 || id >= kPpsTableSize) return nullptr;
    return ppsTable_[id].get();
}

int ParserByteStreamH264::getFrameWidth(const H264RBSP_SPS* sps, bool cropping) {
    if (sps == nullptr || !sps->isWithinBounds()) return -1;
    return h264CodedSize(sps->pic_width_in_mbs_minus1, cropping && sps->frame_cropping_flag,
                         sps->frame_crop_left_offset, sps->frame_crop_right_offset);
}

int ParserByteStreamH264::getFrameHeight(const H264RBSP_SPS* sps, bool cropping) {
    if (sps == nullptr || !sps->isWithinBounds()) return -1;
    return h264CodedSize(sps->pic_height_in_map_units_minus1, cropping && sps->frame_cropping_flag,
                         sps->frame_crop_top_offset, sps->frame_crop_bottom_offset);
}

const char* ParserByteStreamH264::nalUnitTypeName(int type) {
    if (type < 0 || type > 31) return "UNKNOWN";
    return kNalTypeNames[type];
}

bool ParserByteStreamH264::patchSliceFrameNum(uint8_t* unit, int length, int value, int bits) {
    // The unit must start at its header byte, without a start code. Each check that fails does so
    // before a bit is written, so false leaves the unit unchanged.
    if (unit == nullptr || length < 2 || bits < 1 || bits > 16) return false;
    const int type = unit[0] & 0x1F;
    if (type < kNalSliceNonIdr || type > kNalSliceIdr) return false;
    // Skip first_mb_in_slice, slice_type and pic_parameter_set_id.
    int bit = 8;
    const int totalBits = length * 8;
    auto bitAt = [&](int position) { return (unit[position / 8] >> (7 - position % 8)) & 1; };
    for (int code = 0; code < 3; ++code) {
        int zeros = 0;
        while (bit < totalBits && bitAt(bit) == 0) {
            ++zeros;
            ++bit;
            if (zeros > 31) return false;
        }
        // An Exp-Golomb code is z zeros, a one and z more bits. The zeros are already passed, so 1
        // + z remain: for 00101 the loop moves 2 bits and this moves 3.
        bit += 1 + zeros;
        if (bit > totalBits) return false;
    }
    if (bit + bits > totalBits) return false;
    for (int i = 0; i < bits; ++i) {
        const int position = bit + i;
        // Highest bit first, taken from the low end of value: 5 in 4 bits is written as 0, 1, 0,
        // 1.
        const int v = (value >> (bits - 1 - i)) & 1;
        // Bit 0 is the top bit of a byte: position 10 falls in byte 1 with mask 0x20.
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (position % 8));
        if (v)
            unit[position / 8] = static_cast<uint8_t>(unit[position / 8] | mask);
        else
            unit[position / 8] = static_cast<uint8_t>(unit[position / 8] & ~mask);
    }
    return true;
}
