#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "rtp/packet/PacketRtcpFB.h"

// The video-format request of this system, carried as application layer
// feedback (RFC 4585 section 6.4), PT 206 FMT 15. FCI, offsets from byte 12:
//
//   offset width  RESPONSE          REQUEST             PROBE-REQUEST
//    0      4     "KRVT"            "KRVT"              "KRVT"
//    4      4     "VRFO"            "VRFO"              "VRFO"
//    8      1     0 | codec PT      0x80 | codec PT     0x80 | codec PT
//    9      2     sequence number   sequence number     sequence number
//   11      1     match             T flag << 7         T flag << 7
//   12      4     -                 width               -
//   16      4     -                 height              -
//   20      4     -                 frame-rate num.     -
//   24      4     -                 frame-rate den.     -
//
// Length word 5 (24 bytes) for RESPONSE and PROBE-REQUEST, 9 (40 bytes) for
// REQUEST. A RESPONSE echoes the codec PT and sequence number it answers.
class PacketRtcpFB_VRFO : public PacketRtcpFB {
public:
    static constexpr int KIND_NOT_SET = -1;
    static constexpr int KIND_RESPONSE = 0;
    static constexpr int KIND_REQUEST = 1;
    static constexpr int KIND_PROBE_REQUEST = 2;
    static constexpr int SHORT_SIZE = 24;    // RESPONSE and PROBE-REQUEST
    static constexpr int REQUEST_SIZE = 40;  // REQUEST
    static constexpr int T_FLAG_SPATIAL = 0;
    static constexpr int T_FLAG_TEMPORAL = 1;
    static constexpr int T_FLAG_NOT_SET = -1;
    // Where the "VRFO" name lies: the second FCI word.
    static constexpr int NAME_OFFSET = PacketRtcpFB::HEADER_SIZE + 4;
    static constexpr int NAME_SIZE = 4;

    // Whether an application-layer feedback sub-packet of size bytes is long
    // enough for the shortest VRFO message and names itself "VRFO"; only the
    // bytes are looked at, nothing is decoded.
    static bool carriesVrfoName(const unsigned char* data, int size);

    // PT 206, FMT 15, length word 2; kind, codec PT, T flag and the request
    // values -1, sequence number 100, match 0.
    PacketRtcpFB_VRFO(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB_VRFO; }
    // RTCP head valid, PT 206, FMT 15, a known kind whose length word agrees
    // (5 for RESPONSE and PROBE-REQUEST, 9 for REQUEST), codec PT 0..127, and
    // for the two requests a T flag that is set.
    bool isValid() const override;
    unsigned char* getPayload() override { return nullptr; }
    int getPayloadLength() const override { return 0; }
    // Head; W not 5 or 9 MALFORMED; data below 4W + 4 BUF_TOO_SMALL; FCI not
    // starting "KRVT" "VRFO" MALFORMED; request bit clear with W 9 MALFORMED.
    // Returns 24 or 40 and sets the data length to it.
    int decode() override;
    // Head and FCI; BUF_TOO_SMALL when the capacity cannot hold 24 or 40 bytes.
    int encode() override;

    // Stores the kind; length word 9 for REQUEST, else 5; the data length
    // becomes 40 or 24 when the capacity allows.
    void setKind(int kind);
    // The kind when it agrees with the length word, else -1.
    int getKind() const;

    int getCodecPayloadType() const { return codecPayloadType_; }
    void setCodecPayloadType(int payloadType) { codecPayloadType_ = payloadType; }
    uint16_t getSequenceNumber() const { return sequenceNumber_; }
    void setSequenceNumber(uint16_t sequenceNumber) { sequenceNumber_ = sequenceNumber; }
    int getTFlag() const { return tFlag_; }
    void setTFlag(int tFlag) { tFlag_ = tFlag; }
    int getMatch() const { return match_; }
    void setMatch(int match) { match_ = match; }
    int getWidth() const { return width_; }
    void setWidth(int width) { width_ = width; }
    int getHeight() const { return height_; }
    void setHeight(int height) { height_ = height; }
    int getFrameRateNumerator() const { return frameRateNumerator_; }
    void setFrameRateNumerator(int numerator) { frameRateNumerator_ = numerator; }
    int getFrameRateDenominator() const { return frameRateDenominator_; }
    void setFrameRateDenominator(int denominator) { frameRateDenominator_ = denominator; }

    // One log line, e.g. "PacketRtcpFB_VRFOREQUEST sn=101 PacketSenderSSRC=1
    // MediaSourceSSRC=2 codecPT=96 T=T 1280x720 fps=30.000000 Hz (30/1)."
    UniStr describe() const;

private:
    int kind_ = KIND_NOT_SET;
    int codecPayloadType_ = -1;
    uint16_t sequenceNumber_ = 100;
    int tFlag_ = T_FLAG_NOT_SET;
    int match_ = 0;
    int width_ = -1;
    int height_ = -1;
    int frameRateNumerator_ = -1;
    int frameRateDenominator_ = -1;
};
