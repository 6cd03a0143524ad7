#pragma once

#include <cstdint>
#include <memory>

#include "base/object/UniRef.h"
#include "base/stream/AbstractByteStream.h"
#include "video/h264/H264Syntax.h"

class Reader;

// Cuts an H.264 Annex B byte stream, pulled one byte at a time from a Reader,
// into NAL units, and keeps the parameter sets and slice headers it has seen.
// Both H.264 decoders take their coded data from it.
//
//   ... 00 00 01 | unit | 00 00 00 01 | unit | 00 00 (stuffing) 00 00 01 | unit
//
// A start code is 00 00 01, or 00 00 00 01 when a zero precedes it; trailing
// zero bytes after a unit are not part of it. A STAP-A unit (type 24, as the
// RTP receive path writes it into the stream) is split into its aggregated
// units, which come back one per call; the aggregate itself never does.
//
// The reader may run dry at any byte (readBytes answers 0 while its last
// error is not END_OF_FILE): the call then answers 0 and the next call goes on
// where it stopped. No bytes with END_OF_FILE as the last error is the end. The source is read in
// chunks of what it has (up to 64 KiB), so a unit costs no call per byte.
class ParserByteStreamH264 : public AbstractByteStream {
public:
    static constexpr int kWorkBufferSize = 1048576;
    static constexpr int kAggregationAreaSize = 8192;
    static constexpr int kSpsTableSize = 32;
    static constexpr int kPpsTableSize = 256;
    static constexpr int kMaxAccessUnitNals = 256;

    explicit ParserByteStreamH264(Reader* source);
    ~ParserByteStreamH264() override;
    ParserByteStreamH264(const ParserByteStreamH264&) = delete;
    ParserByteStreamH264& operator=(const ParserByteStreamH264&) = delete;

    bool isSeekable() override { return true; }
    // Resets the start-code search and forwards to the source.
    long seek(long offset, int whence) override;

    // The next NAL unit into buffer (behind a 3- or 4-byte start code when
    // asked). Its length; 0 when nothing is available yet; END_OF_FILE (-900)
    // at the end of the stream; OUT_OF_MEMORY (-3) when the unit does not fit
    // (it is dropped and the next call resynchronises); INVALID_CONTENT (-7)
    // for an aggregation unit that cannot be split (among them one longer than
    // the 8192-byte aggregation area); another negative source error.
    int readNalUnit(uint8_t* buffer, int capacity, bool withStartCode);
    // The NAL units of one primary coded picture, with start codes, into
    // buffer (at least kWorkBufferSize bytes). Its length, 0 (a slice without
    // parameter sets, or nothing yet), a negative reader result, or
    // CODEC_ERROR (-13) when more than 256 units gather.
    int readAccessUnit(uint8_t* buffer);
    // The start offset of the index-th unit of the picture readAccessUnit
    // handed out last; -1 past its count.
    int getAccessUnitNalOffset(int index) const;

    // Null while no slice header has been read.
    const H264RBSP_Slice* getSliceHeader() const;
    const H264RBSP_Slice* getPreviousSliceHeader() const;
    int getLastNalType() const { return lastNalType_; }
    bool hasSps() const { return spsStored_; }
    bool hasPps() const { return ppsStored_; }
    // The last parsed SPS and PPS (stored or not).
    const H264RBSP_SPS* getSps() const { return &currentSps_; }
    const H264RBSP_PPS* getPps() const { return &currentPps_; }
    // The pair the last slice refers to; null before one.
    const H264RBSP_SPS* getActiveSps() const { return activeSps_; }
    const H264RBSP_PPS* getActivePps() const { return activePps_; }
    // Table entries; null while the entry was never stored.
    const H264RBSP_SPS* getStoredSps(int id) const;
    const H264RBSP_PPS* getStoredPps(int id) const;

    // Coded size in pixels; with cropping minus twice the positive crop
    // offsets. -1 without a set or for one outside the standard's bounds
    // (H264RBSP_SPS::isWithinBounds).
    static int getFrameWidth(const H264RBSP_SPS* sps, bool cropping);
    static int getFrameHeight(const H264RBSP_SPS* sps, bool cropping);
    static const char* nalUnitTypeName(int type);
    // Overwrites `bits` (up to 16) bits of frame_num in a slice unit (header
    // byte first). False when the unit is too short or not a slice.
    static bool patchSliceFrameNum(uint8_t* unit, int length, int value, int bits);

private:
    enum class ScanState { SEARCHING, COLLECTING };

    // One unit from the byte stream (no aggregate splitting).
    int readStreamUnit(uint8_t* buffer, int capacity, bool withStartCode);
    // Parses a unit (a start code first is skipped) into the tables.
    void parseUnit(const uint8_t* unit, int length);
    int nextAggregatedUnit(uint8_t* buffer, int capacity, bool withStartCode);
    // Copies the gathered picture and its unit offsets out and starts afresh; its length.
    int handOutGathered(uint8_t* buffer);

    // Makes room for `needed` bytes of the unit being collected (<= kWorkBufferSize).
    void growPending(int needed);
    // Refills the input chunk: its byte count, 0 (nothing yet) or a negative code.
    int refill();

    static constexpr int kInputChunkSize = 65536;
    static constexpr int kFirstPendingSize = 65536;

    UniRef<Reader> source_;
    // Bytes read from the source and not yet scanned.
    std::unique_ptr<uint8_t[]> input_;
    int inputPosition_ = 0;
    int inputLength_ = 0;
    int window_ = -1;
    ScanState state_ = ScanState::SEARCHING;
    bool pendingFourByteStart_ = false;
    int pendingLength_ = 0;
    // The unit being collected: grows by doubling up to kWorkBufferSize, a
    // few times per parser at most (most units are far smaller).
    std::unique_ptr<uint8_t[]> pending_;
    int pendingCapacity_ = 0;
    // The picture being gathered; made by the first readAccessUnit.
    std::unique_ptr<uint8_t[]> work_;

    H264RBSP_SPS currentSps_;
    H264RBSP_PPS currentPps_;
    std::unique_ptr<H264RBSP_Slice> slice_;
    std::unique_ptr<H264RBSP_Slice> previousSlice_;
    bool sliceSeen_ = false;
    bool previousSliceSeen_ = false;
    // Entries are made when their id first comes (a stream uses a few of
    // them; the whole tables would be 0.8 MB to set up per parser).
    std::unique_ptr<H264RBSP_SPS> spsTable_[kSpsTableSize];
    std::unique_ptr<H264RBSP_PPS> ppsTable_[kPpsTableSize];
    bool spsStored_ = false;
    bool ppsStored_ = false;
    int lastNalType_ = -1;
    const H264RBSP_SPS* activeSps_ = nullptr;
    const H264RBSP_PPS* activePps_ = nullptr;

    bool inAggregate_ = false;
    int aggregateIndex_ = 0;
    int aggregateLength_ = 0;
    std::unique_ptr<uint8_t[]> aggregate_;

    int auOffsets_[kMaxAccessUnitNals] = {};
    int auCount_ = 0;
    int auGathered_ = 0;                       // bytes of the picture being gathered in work_
    int auState_ = 0;                          // 0 nothing, 1 slice seen, 2 other unit seen
    int outOffsets_[kMaxAccessUnitNals] = {};  // of the picture handed out last
    int outCount_ = 0;
};
