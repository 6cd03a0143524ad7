#pragma once

#include <cstdint>

#include "base/stream/ReaderPacket.h"
#include "codec/dump/PacketQRV.h"

// Reads packet dump files record by record: QRV1, QRV2 and QRV3 records in
// any mix, or an rtpdump file ("#!rt" first line, then the 16-byte file
// header and records of an 8-byte header and an RTP or RTCP packet).
//
// Besides reading, it names the codec of each whole RTP packet (QRV3 and
// rtpdump records without a code): static payload types by table, dynamic
// ones by their sizes and first payload bytes. Candidates are ruled out as
// packets disagree with them; a filter tells whether the stream is audio
// (bit 0) or video (bit 1), which rules out the other kind from the start.
//
// Every record's body is bounded by the caller's maximum and by what a
// PacketQRV holds: a longer one is refused with INVALID_CONTENT before a
// byte of it is read; a record cut short by the end of the data ends the
// stream with END_OF_FILE. Either way the caller gets null and stops.
class PacketQRVReader : public ReaderPacket {
public:
    static constexpr int FILTER_AUDIO = 1;
    static constexpr int FILTER_VIDEO = 2;
    static constexpr int kRtpdumpFileHeaderBytes = 16;
    static constexpr int kRtpdumpRecordHeaderBytes = 8;
    static constexpr int kMaxLineBytes = 4096;

    // The source is held with a reference.
    explicit PacketQRVReader(Reader* source);
    ~PacketQRVReader() override;

    bool isSeekable() override { return false; }
    long seek(long offset, int whence) override;
    long getSize() override { return -1; }
    bool hasDuration() override { return true; }
    // The time of the last record read (ms).
    int getDurationMs() override { return static_cast<int>(lastTime_); }
    int readByte() override;
    int readBytes(void* buffer, int size) override;

    // The next record (owned by the caller), or null with the last error set.
    PacketQRV* readPacket(int maxLength) override;

    int getFilter() const { return filter_; }
    void setFilter(int mask);
    bool isFilterSet(int mask) const { return (mask & filter_) != 0; }
    // Every candidate back, then the filter again.
    void resetDetection();
    void setAudioDetection(bool enabled);
    void setVideoDetection(bool enabled);
    bool hasAudioCandidates() const;
    bool hasVideoCandidates() const;

    uint32_t getTag() const { return tag_; }
    uint32_t getCode() const { return code_; }
    bool isRtpdump() const { return rtpdump_; }

private:
    // Reads exactly n bytes: NO_ERROR, END_OF_FILE on short data, or the
    // source's error.
    int readExact(void* buffer, int n);
    int readU16(uint16_t* value);
    int readU32(uint32_t* value);
    PacketQRV* failWith(int error, PacketQRV* partial);
    int enterRtpdump();
    uint32_t recognise(const uint8_t* rtp, int length);

    Reader* source_;
    uint32_t lastTime_ = 0;
    uint32_t tag_ = 0;
    uint32_t code_ = 0;
    bool rtpdump_ = false;
    int filter_ = 0;
    uint32_t rtpdumpStartMs_ = 0;
    int lastPayloadType_ = -1;
    bool h263Candidate_ = true;
    bool h264Candidate_ = true;
    bool spare60_ = true;  // spare G.722.1 Annex C flags (60- and 80-byte multiples)
    bool spare80_ = true;
    bool s141_ = true;
    bool s142_ = true;
    bool s143_ = true;
};
