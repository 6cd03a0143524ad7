#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcp.h"

// The common head of the RTCP feedback messages (RFC 4585 section 6.1):
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|   FMT   |       PT      |          length               |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                  SSRC of packet sender                        |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                  SSRC of media source                         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   :            Feedback Control Information (FCI)                 :
//
// PT is 205 (transport layer) or 206 (payload specific); the subclasses set it
// together with their FMT. A received packet that no subclass claims stays a
// plain PacketRtcpFB. Nothing here logs.
class PacketRtcpFB : public PacketRtcp {
public:
    static constexpr int HEADER_SIZE = 12;
    static constexpr int FMT_NOT_SET = -1;
    // Formats of packet type 205 (transport layer feedback).
    static constexpr int FMT_NACK = 1;
    static constexpr int FMT_TMMBR = 3;
    static constexpr int FMT_TPLR = 7;
    // Formats of packet type 206 (payload-specific feedback).
    static constexpr int FMT_PLI = 1;
    static constexpr int FMT_FIR = 4;
    static constexpr int FMT_AFB = 15;  // application layer feedback (VRFO)

    // Packet type left "not set" (255) and FMT -1; the subclasses set both.
    PacketRtcpFB(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB; }
    // data + 12; null when the capacity is below 12.
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - HEADER_SIZE; }
    // RTCP head, then 12 bytes of data (else BUF_TOO_SMALL): FMT and the two SSRCs.
    int decode() override;
    // RTCP head, then 12 bytes of capacity (else BUF_TOO_SMALL): FMT and the SSRCs.
    int encode() override;

    int getFormat() const { return format_; }
    void setFormat(int format) { format_ = format; }
    uint32_t getPacketSenderSsrc() const { return packetSenderSsrc_; }
    void setPacketSenderSsrc(uint32_t ssrc) { packetSenderSsrc_ = ssrc; }
    uint32_t getMediaSourceSsrc() const { return mediaSourceSsrc_; }
    void setMediaSourceSsrc(uint32_t ssrc) { mediaSourceSsrc_ = ssrc; }

protected:
    // The length word of a feedback packet without FCI: head and two SSRCs.
    static constexpr uint16_t HEAD_LENGTH_WORD = 2;

    // Sets the packet type, the format and the length word of an empty message.
    void initMessage(uint8_t packetType, int format);
    // The payload after the head and skip FCI bytes, null when that leaves the
    // capacity (or skip is negative).
    unsigned char* payloadAfter(int skip);
    // Whether index names one of the count entries a list message holds.
    static bool inRange(int index, int count) { return index >= 0 && index < count; }

    // Which check of a received length word comes first in a list message.
    // NACK and TMMBR judge the word before they look whether the data holds
    // what it declares; FIR looks at the data first. The order decides which
    // error a packet that is wrong both ways reports.
    enum class EntryCheck { LengthWordFirst, DataFirst };

    // The FCI of the list messages (NACK, TMMBR, FIR): up to maxEntries
    // entries of entrySize bytes (whole words). Decodes the head, then checks
    // the length word: MALFORMED below one entry or for a part entry,
    // UPDATE_ERROR_NOT_SUPPORTED above maxEntries, BUF_TOO_SMALL when the data
    // is shorter than declared. Then calls read(index, entry) for each entry
    // and sets count to their number (0 after any failure). The declared size
    // or the negative result.
    template <typename Read>
    int decodeEntries(int entrySize, int maxEntries, EntryCheck order, int& count, Read read);
    // Encodes the head, then calls write(index, entry) for count entries of
    // entrySize bytes; the total size, or BUF_TOO_SMALL past the capacity.
    template <typename Write>
    int encodeEntries(int count, int entrySize, Write write);

    int format_ = FMT_NOT_SET;
    uint32_t packetSenderSsrc_ = 0;
    uint32_t mediaSourceSsrc_ = 0;
};

template <typename Read>
int PacketRtcpFB::decodeEntries(int entrySize, int maxEntries, EntryCheck order, int& count,
                                Read read) {
    count = 0;
    const int head = PacketRtcpFB::decode();
    if (head < 0) return head;
    const int declared = getDeclaredSize();
    if (order == EntryCheck::DataFirst && length_ < declared) return RESULT_BUF_TOO_SMALL;
    const int entryWords = entrySize / 4;
    const int fciWords = lengthWord_ - HEAD_LENGTH_WORD;
    if (fciWords < 1 || fciWords % entryWords != 0) return RESULT_MALFORMED;
    if (fciWords > maxEntries * entryWords) return RESULT_UPDATE_ERROR_NOT_SUPPORTED;
    if (length_ < declared) return RESULT_BUF_TOO_SMALL;
    const int entries = fciWords / entryWords;
    for (int i = 0; i < entries; ++i) read(i, data_ + HEADER_SIZE + i * entrySize);
    count = entries;
    return declared;
}

template <typename Write>
int PacketRtcpFB::encodeEntries(int count, int entrySize, Write write) {
    const int head = PacketRtcpFB::encode();
    if (head < 0) return head;
    const int total = HEADER_SIZE + count * entrySize;
    if (size_ < total) return RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < count; ++i) write(i, data_ + HEADER_SIZE + i * entrySize);
    return total;
}
