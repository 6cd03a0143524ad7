/*
 * Copies nine integers of a medium's block into named figures by walking a table that pairs each
 * destination member with a small reader function. A figure without a table row keeps the default
 * from the header. The encryption test stands apart and looks at the transport protocol alone.
 */
#include "calls/stats/RtpRateStats.h"

#include "callcontrol/medium/TlcMedium.h"

namespace {

using Block = RtpSessionStats::Block;

// Each figure and the block integer it is read from. The block's NACK bit
// rate, its fourth request value and its request differences are not rate
// figures and stay unread here.
struct RateField {
    const char* name;
    int32_t RtpRateStats::*field;
    // A plain function pointer is enough because the lambdas below capture nothing.
    int32_t (*read)(const Block& block);
};

const RateField kRateFields[] = {
    {"cryptoSuite", &RtpRateStats::cryptoSuite, [](const Block& b) { return b.transportProtocol; }},
    {"curBitrate", &RtpRateStats::curBitrate, [](const Block& b) { return b.bitrates[0]; }},
    {"curBitrateOvh", &RtpRateStats::curBitrateOvh, [](const Block& b) { return b.bitrates[1]; }},
    {"curFecBitrateOvh", &RtpRateStats::curFecBitrateOvh,
     [](const Block& b) { return b.bitrates[2]; }},
    {"maxBitrate", &RtpRateStats::maxBitrate, [](const Block& b) { return b.maxBitrate; }},
    {"curMaxBitrateOvh", &RtpRateStats::curMaxBitrateOvh,
     [](const Block& b) { return b.maxBitrateAgain; }},
    {"lastBitrateReq", &RtpRateStats::lastBitrateReq, [](const Block& b) { return b.requests[0]; }},
    {"numBitrateReq", &RtpRateStats::numBitrateReq, [](const Block& b) { return b.requests[1]; }},
    {"numFastUpdateReq", &RtpRateStats::numFastUpdateReq,
     [](const Block& b) { return b.requests[2]; }},
};

}  // namespace

RtpRateStats RtpRateStats::of(const Block& block) {
    RtpRateStats rates;
    // Member access binds tighter than the pointer-to-member operator, so this reads as
    // rates.*(f.field).
    for (const RateField& f : kRateFields) rates.*f.field = f.read(block);
    return rates;
}

bool RtpRateStats::isEncryptedTransport(int32_t transportProtocol) {
    switch (transportProtocol) {
        case TlcMedium::TP_RTP_SAVP:
        case TlcMedium::TP_UDP_TLS_RTP_SAVP:
        case TlcMedium::TP_RTP_SAVPF:
        case TlcMedium::TP_UDP_TLS_RTP_SAVPF:
            return true;
        // Protocols outside the four secure profiles, unknown values included, count as not
        // encrypted.
        default:
            return false;
    }
}
