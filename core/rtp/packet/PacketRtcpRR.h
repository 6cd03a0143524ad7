#pragma once

#include <cstdint>
#include <vector>

#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/RtcpReportBlock.h"

// A receiver report (RTCP packet type 201), and the base of the sender report:
//
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|    RC   |   PT=201      |             length            |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                     SSRC of packet sender                     |
//   +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//   |     (SR only: 20 bytes of sender info, see PacketRtcpSR)      |
//   +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//   |             RC report blocks of 24 bytes each                 |
//   +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//   |     profile-specific extension, up to the declared length     |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Construction: packet type 201, length word 1, no block, SSRC 0, no extension.
// decode() answers the end of the blocks or of the declared size, whichever is
// larger; a block that does not fit in the data stops decoding with MALFORMED
// and the count of the blocks read.
class PacketRtcpRR : public PacketRtcp {
public:
    static constexpr int MAX_REPORT_BLOCKS = 31;
    static constexpr int SSRC_SIZE = 4;

    PacketRtcpRR(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_RR; }
    // The head's checks and packet type 201.
    bool isValid() const override;
    // After the SSRC, sender info, report blocks and extension; null when that
    // lies outside the buffer.
    unsigned char* getPayload() override;
    int getPayloadLength() const override;
    int decode() override;
    int encode() override;

    // The sender info between the SSRC and the blocks: nothing for the RR
    // (both return 0); the SR reads or writes its 20 bytes.
    virtual int decodeSenderInfo(const unsigned char* bytes, int available);
    virtual int encodeSenderInfo(unsigned char* bytes, int available);

    uint32_t getSsrc() const { return ssrc_; }
    void setSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    int getReportCount() const { return reportCount_; }
    // False when 31 blocks are held; else appends a copy and adds 6 words.
    bool addReportBlock(const RtcpReportBlock& block);
    // A copy; an all-zero block outside 0 .. count-1.
    RtcpReportBlock getReportBlock(int index) const;

    // Drops the extension held (removing its words from the length word);
    // with bytes not null keeps a copy of length rounded down to a multiple
    // of 4 and adds its words.
    void setProfileExtension(const unsigned char* bytes, int length);
    const unsigned char* getProfileExtension() const;
    int getProfileExtensionLength() const { return static_cast<int>(extension_.size()); }

protected:
    // For the SR: its packet type, length word and sender-info size.
    PacketRtcpRR(unsigned char* data, int size, uint8_t packetType, uint16_t lengthWord,
                 int senderInfoSize);

    // Bytes of the head, SSRC, sender info and blocks.
    int reportBytes() const;

    uint32_t ssrc_ = 0;
    int reportCount_ = 0;
    RtcpReportBlock blocks_[MAX_REPORT_BLOCKS];
    std::vector<unsigned char> extension_;
    // 0 for the RR, 20 for the SR.
    int senderInfoSize_ = 0;
};
