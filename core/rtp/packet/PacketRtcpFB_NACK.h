#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpFB.h"

// Generic NACK (RFC 4585 section 6.2.1), PT 205 FMT 1. FCI entries:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |            PID                |             BLP               |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// PID is the first lost sequence number; BLP bit k set means PID + k + 1 is
// lost too. At most 32 entries are held; decode() refuses more with
// UPDATE_ERROR_NOT_SUPPORTED.
class PacketRtcpFB_NACK : public PacketRtcpFB {
public:
    static constexpr int MAX_ENTRIES = 32;
    static constexpr int ENTRY_SIZE = 4;
    // Returned by getPid()/getBlp() for an index without an entry.
    static constexpr uint16_t NO_VALUE = 0xFFFF;

    // PT 205, FMT 1, length word 2, no entry.
    PacketRtcpFB_NACK(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB_NACK; }
    // RTCP head valid and FMT 1.
    bool isValid() const override;
    // After the head and the entries.
    unsigned char* getPayload() override;
    int getPayloadLength() const override;
    // Head, then length word W checked in this order: W < 3 MALFORMED, W > 34
    // UPDATE_ERROR_NOT_SUPPORTED, data below 4W + 4 BUF_TOO_SMALL (a refused
    // packet holds no entry); then W - 2 entries. Returns 4W + 4.
    int decode() override;
    // Head and entries; BUF_TOO_SMALL when the capacity cannot hold them.
    int encode() override;

    // No entry, length word 2.
    void clear();
    // False when 32 entries are held; else appends and adds a word.
    bool addEntry(uint16_t pid, uint16_t blp);
    // Marks first..last (inclusive, across the 16-bit wrap) as lost, filling
    // the BLP bits of entries held before appending new ones. Returns the last
    // sequence number covered (short of last when the 32 entries run out), or
    // -1 when none was covered.
    int addRange(uint16_t first, uint16_t last);

    int getEntryCount() const { return count_; }
    uint16_t getPid(int index) const;  // NO_VALUE outside 0..count-1
    uint16_t getBlp(int index) const;  // NO_VALUE outside 0..count-1

protected:
    uint16_t pids_[MAX_ENTRIES] = {};
    uint16_t blps_[MAX_ENTRIES] = {};
    int count_ = 0;
};

// Loss report of RFC 6642 (TPLR), PT 205 FMT 7: the NACK layout, naming the
// packets the sender never sent. Built over the received bytes like a NACK.
class PacketRtcpFB_TPLR : public PacketRtcpFB_NACK {
public:
    // PT 205, FMT 7, length word 2, no entry.
    PacketRtcpFB_TPLR(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB_TPLR; }
    // RTCP head valid and FMT 7.
    bool isValid() const override;

    // 1: sn is reported (a PID, or its BLP bit for PID + 1 .. PID + 16).
    // 0: not reported, but some PID lies at most 16 before sn (the 16-bit signed
    //    difference sn - PID is at most 16; PIDs after sn count too).
    // -1: sn lies more than 16 after every PID, or the report is empty.
    int lookup(uint16_t sn) const;
};
