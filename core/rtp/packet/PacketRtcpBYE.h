#pragma once

#include <cstdint>
#include <string>

#include "base/text/UniStr.h"
#include "rtp/packet/PacketRtcp.h"

// Goodbye (RTCP packet type 203):
//
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|    SC   |   PT=203      |             length            |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                     SSRC/CSRC (SC of them)                    |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | optional: length n |  reason (n bytes) ... zeros to 32 bits   |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// A reason follows when the length word leaves room after the SSRCs; its size
// on the wire is 0 when empty, else n + 1 rounded up to a multiple of 4.
// Construction: packet type 203, length word 0, no source, empty reason.
class PacketRtcpBYE : public PacketRtcp {
public:
    static constexpr int MAX_SOURCES = 31;
    static constexpr int MAX_REASON_LENGTH = 255;

    PacketRtcpBYE(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_BYE; }
    // After the SSRCs and the reason; null when that lies outside the buffer.
    unsigned char* getPayload() override;
    int getPayloadLength() const override;
    int decode() override;
    int encode() override;

    int getSourceCount() const { return sourceCount_; }
    // False when 31 are held; else appends and adds 1 to the length word.
    bool addSsrc(uint32_t ssrc);
    // 0 outside 0 .. count-1.
    uint32_t getSsrc(int index) const;
    // Keeps the first 255 bytes; the length word follows the new reason size.
    void setReason(const char* text);
    void setReason(const UniStrAbstract& text);
    UniStr getReason() const;
    // Bytes the reason takes on the wire (0 when empty).
    int getReasonSize() const { return reasonSizeOf(static_cast<int>(reason_.size())); }

    static int reasonSizeOf(int textLength);

private:
    void setReasonBytes(const char* text, int length);

    int sourceCount_ = 0;
    uint32_t ssrcs_[MAX_SOURCES] = {};
    std::string reason_;
};
