#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dr_h263/DrH263Picture.h"

// The kit's RTP layer: H.263 pictures cut into RTP payloads by RFC 2190
// (modes A and B) or RFC 4629 (the successor of RFC 2429), and the receive
// side that rebuilds the elementary stream from them.
namespace dr {

constexpr int kRtpHeaderBytes = 12;

// One macroblock the encoder can be cut before: where it starts (bit offset
// in the picture) and what RFC 2190 mode B repeats of its state.
struct H263MbInfo {
    uint32_t bitOffset = 0;
    int quant = 0;
    int gobNumber = 0;
    int mba = 0;
    int hmv1 = 0;
    int vmv1 = 0;
    int hmv2 = 0;
    int vmv2 = 0;
};

// Reads libavcodec's AV_PKT_DATA_H263_MB_INFO side data (12 bytes a
// macroblock: le32 bit offset, quant, GOB number, le16 MBA, four vectors).
std::vector<H263MbInfo> parseH263MbInfo(const uint8_t* data, size_t size);

// The fields of an RFC 2190 payload header (modes A, B and C).
struct Rfc2190Header {
    char mode = 'A';
    int sbit = 0;
    int ebit = 0;
    int src = 0;
    int i = 0;  // inter-coded picture
    int u = 0;  // unrestricted motion vectors
    int s = 0;  // syntax-based arithmetic coding
    int a = 0;  // advanced prediction
    int dbq = 0;
    int trb = 0;
    int tr = 0;
    int quant = 0;
    int gobn = 0;
    int mba = 0;
    int hmv1 = 0;
    int vmv1 = 0;
    int hmv2 = 0;
    int vmv2 = 0;
    // Header length in bytes: 4, 8 or 12.
    int length() const { return mode == 'A' ? 4 : (mode == 'B' ? 8 : 12); }
};
// Writes 4 or 8 bytes (modes A and B); answers the count.
int writeRfc2190Header(const Rfc2190Header& h, uint8_t* out);
// Parses a header; false when the payload is shorter than its header.
bool readRfc2190Header(const uint8_t* payload, size_t size, Rfc2190Header& h);

// Cuts one coded picture into RFC 2190 payloads of at most maxPayload bytes
// (header included): mode A at picture and group starts, mode B at the
// macroblocks of `mbs` inside a group that does not fit. A stretch with no
// cutting point in reach is sent whole (larger than maxPayload) rather than
// cut where the receiver could not resume.
std::vector<std::vector<uint8_t>> packetizeRfc2190(const uint8_t* picture, size_t size,
                                                   const std::vector<H263MbInfo>& mbs,
                                                   size_t maxPayload);

// Cuts one coded picture into RFC 4629 payloads of at most maxPayload bytes:
// a payload that starts at a picture, group or slice start code has P set
// and leaves out its two zero bytes; the others follow on (P clear).
std::vector<std::vector<uint8_t>> packetizeRfc4629(const uint8_t* picture, size_t size,
                                                   size_t maxPayload);

// Rebuilds the elementary stream from RTP packets of one of the two formats.
// Whole pictures come out (at the marker bit or when the time stamp moves on).
// After a lost packet (a gap in the sequence numbers) nothing is written until
// a payload the decoder can resume at: RFC 2190 mode A, or an RFC 4629
// payload with P set; the picture so far is kept (the decoder conceals what
// is missing).
class H263Depacketizer {
public:
    enum Format { RFC2190, RFC4629 };
    explicit H263Depacketizer(Format format) : format_(format) {}

    // One whole RTP packet (header included). False when it is not usable
    // (too short, wrong version, a payload header that does not fit).
    bool push(const uint8_t* packet, size_t size);
    // Ends the current picture (as if its marker had come).
    void flush();
    // The stream bytes completed so far; taking them empties the store.
    std::vector<uint8_t> take();

    int lostPackets() const { return lost_; }
    int droppedPackets() const { return dropped_; }

private:
    void endPicture();
    bool push2190(const uint8_t* payload, size_t size);
    bool push4629(const uint8_t* payload, size_t size);

    Format format_;
    std::vector<uint8_t> picture_;
    std::vector<uint8_t> ready_;
    bool haveSequence_ = false;
    uint16_t nextSequence_ = 0;
    bool haveTimestamp_ = false;
    uint32_t timestamp_ = 0;
    bool resync_ = true;  // waiting for a payload to resume at
    int lastEbit_ = 0;
    int lost_ = 0;
    int dropped_ = 0;
};

// The 12-byte RTP header the kit puts in front of each payload.
void writeRtpHeader(uint8_t* out, int payloadType, bool marker, uint16_t sequence,
                    uint32_t timestamp, uint32_t ssrc);

}  // namespace dr
