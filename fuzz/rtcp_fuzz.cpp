// Fuzz target of the RTCP packet classes: walks the input as a compound packet
// (each packet's length word x 4 + 4, bounded by what remains; a head that is
// not version 2 or declares more than remains ends the walk), decodes every
// packet with the class its packet type, format or name selects, then copies
// it into a buffer of exactly its size and decodes and re-encodes it there.
// Decoding never claims more bytes than the packet has, encoding never writes
// past the buffer (ASan sees it), and for the feedback, KV and LEGR classes a
// re-encoded packet decodes back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/stream/Packet.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpAPP.h"
#include "rtp/packet/PacketRtcpAPP_KV.h"
#include "rtp/packet/PacketRtcpAPP_KV_FEC.h"
#include "rtp/packet/PacketRtcpAPP_KV_LPRTX.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "rtp/packet/PacketRtcpBYE.h"
#include "rtp/packet/PacketRtcpFB.h"
#include "rtp/packet/PacketRtcpFB_FIR.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtcpFB_PLI.h"
#include "rtp/packet/PacketRtcpFB_TMMBR.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSDES.h"
#include "rtp/packet/PacketRtcpSR.h"

namespace {

constexpr size_t kMaxDatagram = 65535;
constexpr int kVrfoMinSize = 24;

void check(bool condition) {
    if (!condition) std::abort();
}

// A packet's bytes in a heap block of exactly its size, so that ASan reports
// any read or write past it.
struct Slice {
    explicit Slice(const unsigned char* bytes, int size) : data(bytes, bytes + size) {}
    unsigned char* bytes() { return data.data(); }
    int size() const { return static_cast<int>(data.size()); }
    std::vector<unsigned char> data;
};

// Decodes the packet; a decoded packet never claims more than its size and,
// when valid, re-encodes within it. Returns the decode result.
template <typename P>
int decodeAndEncode(P& packet, int size) {
    const int decoded = packet.decode();
    check(decoded <= size);
    packet.getPayload();
    packet.getPayloadLength();
    if (decoded >= 0 && packet.isValid()) {
        const int encoded = packet.encode();
        check(encoded <= size);
    }
    return decoded;
}

// NACK and TPLR share the layout; Nack is the class the format selects.
template <typename Nack>
void walkNack(Slice& slice) {
    Nack nack(slice.bytes(), slice.size());
    const int decoded = decodeAndEncode(nack, slice.size());
    check(nack.getEntryCount() >= 0 && nack.getEntryCount() <= PacketRtcpFB_NACK::MAX_ENTRIES);
    if (decoded < 0) {
        check(nack.getEntryCount() == 0);
        return;
    }
    PacketRtcpFB_TPLR again(slice.bytes(), slice.size());
    check(again.decode() == decoded);
    check(again.getEntryCount() == nack.getEntryCount());
    for (int i = 0; i < nack.getEntryCount(); ++i) {
        check(again.getPid(i) == nack.getPid(i) && again.getBlp(i) == nack.getBlp(i));
        const int found = again.lookup(nack.getPid(i));
        check(found == 1);
    }
    again.lookup(static_cast<uint16_t>(slice.bytes()[0] << 8 | slice.bytes()[1]));
    // Marking a range from the packet's own bytes never overfills the entries.
    const uint16_t first = static_cast<uint16_t>(slice.bytes()[4] << 8 | slice.bytes()[5]);
    const uint16_t last = static_cast<uint16_t>(slice.bytes()[6] << 8 | slice.bytes()[7]);
    const int covered = nack.addRange(first, last);
    check(covered >= -1 && covered <= 0xFFFF);
    check(nack.getEntryCount() <= PacketRtcpFB_NACK::MAX_ENTRIES);
    check(nack.getLengthWord() == 2 + nack.getEntryCount());
}

void walkTmmbr(Slice& slice) {
    PacketRtcpFB_TMMBR tmmbr(slice.bytes(), slice.size());
    const int decoded = decodeAndEncode(tmmbr, slice.size());
    if (decoded < 0) {
        check(tmmbr.getEntryCount() == 0);
        return;
    }
    PacketRtcpFB_TMMBR again(slice.bytes(), slice.size());
    check(again.decode() == decoded);
    check(again.getEntryCount() == tmmbr.getEntryCount());
    for (int i = 0; i < tmmbr.getEntryCount(); ++i) {
        check(again.getBitRate(i) == tmmbr.getBitRate(i));
        check(again.getOverhead(i) == tmmbr.getOverhead(i));
        check(again.getSsrc(i) == tmmbr.getSsrc(i));
    }
}

void walkFir(Slice& slice) {
    PacketRtcpFB_FIR fir(slice.bytes(), slice.size());
    const int decoded = decodeAndEncode(fir, slice.size());
    if (decoded < 0) {
        check(fir.getEntryCount() == 0);
        return;
    }
    PacketRtcpFB_FIR again(slice.bytes(), slice.size());
    check(again.decode() == decoded);
    for (int i = 0; i < fir.getEntryCount(); ++i) {
        check(again.getSsrc(i) == fir.getSsrc(i));
        check(again.getSequenceNumber(i) == fir.getSequenceNumber(i));
    }
}

void walkVrfo(Slice& slice) {
    PacketRtcpFB_VRFO vrfo(slice.bytes(), slice.size());
    const int decoded = decodeAndEncode(vrfo, slice.size());
    vrfo.describe();
    if (decoded < 0) return;
    check(decoded == PacketRtcpFB_VRFO::SHORT_SIZE || decoded == PacketRtcpFB_VRFO::REQUEST_SIZE);
    PacketRtcpFB_VRFO again(slice.bytes(), slice.size());
    check(again.decode() == decoded);
    check(again.getKind() == vrfo.getKind());
    check(again.getSequenceNumber() == vrfo.getSequenceNumber());
    check(again.getCodecPayloadType() == vrfo.getCodecPayloadType());
    check(again.getWidth() == vrfo.getWidth() && again.getHeight() == vrfo.getHeight());
}

void walkKv(Slice& slice) {
    PacketRtcpAPP_KV header(slice.bytes(), slice.size());
    if (header.decode() < 0) return;
    if (header.getMessageType() == PacketRtcpAPP_KV::MSG_FEC) {
        PacketRtcpAPP_KV_FEC fec(slice.bytes(), slice.size());
        const int decoded = decodeAndEncode(fec, slice.size());
        PacketRtcpAPP_KV_FEC::commandName(fec.getCommand());
        if (decoded < 0) return;
        PacketRtcpAPP_KV_FEC again(slice.bytes(), slice.size());
        check(again.decode() >= 0);
        check(again.getCommand() == fec.getCommand());
        check(again.getTransactionId() == fec.getTransactionId());
    } else if (header.getMessageType() == PacketRtcpAPP_KV::MSG_LPRTX) {
        PacketRtcpAPP_KV_LPRTX lprtx(slice.bytes(), slice.size());
        if (decodeAndEncode(lprtx, slice.size()) < 0) return;
        PacketRtcpAPP_KV_LPRTX again(slice.bytes(), slice.size());
        check(again.decode() == PacketRtcpAPP_KV_LPRTX::SIZE);
        check(again.getFirstSequenceNumber() == lprtx.getFirstSequenceNumber());
        check(again.getCount() == lprtx.getCount());
    } else {
        PacketRtcpAPP_KV kv(slice.bytes(), slice.size());
        if (decodeAndEncode(kv, slice.size()) < 0) return;
        PacketRtcpAPP_KV again(slice.bytes(), slice.size());
        check(again.decode() == PacketRtcpAPP_KV::HEADER_SIZE);
        check(again.getMessageType() == kv.getMessageType());
        check(again.isResponse() == kv.isResponse());
    }
}

void walkLegr(Slice& slice) {
    PacketRtcpAPP_LEGR legr(slice.bytes(), slice.size());
    const int decoded = decodeAndEncode(legr, slice.size());
    if (decoded < 0) return;
    check(legr.getItemCount() <= PacketRtcpAPP_LEGR::MAX_ITEMS);
    PacketRtcpAPP_LEGR again(slice.bytes(), slice.size());
    check(again.decode() == decoded);
    check(again.getItemCount() == legr.getItemCount());
    for (int i = 0; i < legr.getItemCount(); ++i) {
        PacketRtcpAPP_LEGR::Item a;
        PacketRtcpAPP_LEGR::Item b;
        check(legr.getItem(i, a) == again.getItem(i, b));
        check(a.type == b.type && a.value == b.value && a.id == b.id);
    }
}

void walkFeedback(Slice& slice, uint8_t packetType, int format) {
    const unsigned char* p = slice.bytes();
    if (packetType == PacketRtcp::PT_RTPFB) {
        if (format == PacketRtcpFB::FMT_NACK) return walkNack<PacketRtcpFB_NACK>(slice);
        if (format == PacketRtcpFB::FMT_TPLR) return walkNack<PacketRtcpFB_TPLR>(slice);
        if (format == PacketRtcpFB::FMT_TMMBR) return walkTmmbr(slice);
    } else {
        if (format == PacketRtcpFB::FMT_PLI) {
            PacketRtcpFB_PLI pli(slice.bytes(), slice.size());
            decodeAndEncode(pli, slice.size());
            return;
        }
        if (format == PacketRtcpFB::FMT_FIR) return walkFir(slice);
        if (format == PacketRtcpFB::FMT_AFB && slice.size() >= kVrfoMinSize &&
            std::memcmp(p + 16, "VRFO", 4) == 0) {
            return walkVrfo(slice);
        }
    }
    PacketRtcpFB fb(slice.bytes(), slice.size());
    decodeAndEncode(fb, slice.size());
}

// One packet of the compound: remaining is what the compound still holds from
// here (KV recognition looks at that, as the receive path does).
void walkPacket(const unsigned char* bytes, int size, int remaining) {
    Slice slice(bytes, size);
    const uint8_t packetType = bytes[1];
    const int countField = bytes[0] & 0x1F;
    switch (packetType) {
        case PacketRtcp::PT_SR: {
            PacketRtcpSR sr(slice.bytes(), size);
            decodeAndEncode(sr, size);
            break;
        }
        case PacketRtcp::PT_RR: {
            PacketRtcpRR rr(slice.bytes(), size);
            decodeAndEncode(rr, size);
            break;
        }
        case PacketRtcp::PT_SDES: {
            PacketRtcpSDES sdes(slice.bytes(), size);
            decodeAndEncode(sdes, size);
            break;
        }
        case PacketRtcp::PT_BYE: {
            PacketRtcpBYE bye(slice.bytes(), size);
            decodeAndEncode(bye, size);
            break;
        }
        case PacketRtcp::PT_APP:
            if (PacketRtcpAPP_KV::isKvMessage(bytes, remaining) &&
                size >= PacketRtcpAPP_KV::HEADER_SIZE) {
                walkKv(slice);
            } else if (PacketRtcpAPP_LEGR::isLegrMessage(bytes, remaining)) {
                walkLegr(slice);
            } else {
                PacketRtcpAPP app(slice.bytes(), size);
                decodeAndEncode(app, size);
            }
            break;
        case PacketRtcp::PT_RTPFB:
        case PacketRtcp::PT_PSFB:
            walkFeedback(slice, packetType, countField);
            break;
        default: {
            PacketRtcp rtcp(slice.bytes(), size);
            decodeAndEncode(rtcp, size);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxDatagram) return 0;
    const int total = static_cast<int>(size);
    int offset = 0;
    while (total - offset >= PacketRtcp::HEADER_SIZE) {
        const unsigned char* head = data + offset;
        if ((head[0] >> 6) != 2) break;
        const int declared = ((head[2] << 8) | head[3]) * 4 + PacketRtcp::HEADER_SIZE;
        if (declared > total - offset) break;
        walkPacket(head, declared, total - offset);
        offset += declared;
    }
    return 0;
}
