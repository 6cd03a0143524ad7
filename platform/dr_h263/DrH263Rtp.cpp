/*
 * Cuts coded pictures into RTP payloads and joins received packets back into a byte stream. Both
 * packetisers list the byte-aligned start codes first, then walk the picture from front to back,
 * the next payload beginning where the last one ended. On receipt, push strips the RTP header,
 * judges the sequence number and hands the payload to the reader for the chosen format; a marker
 * or a new time stamp moves the collected picture to the ready store. The expected sequence
 * number, the resync flag and the last payload's unused bit count carry over between pushes, so
 * packets have to come in sending order.
 */
#include "platform/dr_h263/DrH263Rtp.h"

#include <algorithm>

namespace dr {

namespace {

// The byte positions of every byte-aligned start code of a picture.
std::vector<size_t> drStartCodes(const uint8_t* data, size_t size) {
    std::vector<size_t> out;
    // Written as i + 2 < size because size - 2 would wrap for tiny inputs. The positions come out
    // ascending, which the packetisers rely on when they take the last one in reach or the first
    // one beyond.
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0x80) != 0) out.push_back(i);
    }
    return out;
}

}  // namespace

std::vector<H263MbInfo> parseH263MbInfo(const uint8_t* data, size_t size) {
    std::vector<H263MbInfo> out;
    if (data == nullptr) return out;
    // A trailing record shorter than 12 bytes is ignored.
    for (size_t i = 0; i + 12 <= size; i += 12) {
        const uint8_t* p = data + i;
        H263MbInfo mb;
        mb.bitOffset = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        mb.quant = p[4];
        mb.gobNumber = p[5];
        mb.mba = p[6] | (p[7] << 8);
        // The signed cast restores negative vectors: byte 0xC0 becomes -64.
        mb.hmv1 = static_cast<int8_t>(p[8]);
        mb.vmv1 = static_cast<int8_t>(p[9]);
        mb.hmv2 = static_cast<int8_t>(p[10]);
        mb.vmv2 = static_cast<int8_t>(p[11]);
        out.push_back(mb);
    }
    return out;
}

// The caller provides room for 8 bytes unless the mode is 'A'. Values are masked to their field
// width, so an oversized one loses its high bits instead of spilling into its neighbour.
int writeRfc2190Header(const Rfc2190Header& h, uint8_t* out) {
    const int f = h.mode == 'A' ? 0 : 1;
    out[0] = static_cast<uint8_t>((f << 7) | ((h.sbit & 7) << 3) | (h.ebit & 7));
    if (h.mode == 'A') {
        out[1] = static_cast<uint8_t>(((h.src & 7) << 5) | ((h.i & 1) << 4) | ((h.u & 1) << 3) |
                                      ((h.s & 1) << 2) | ((h.a & 1) << 1));
        out[2] = static_cast<uint8_t>(((h.dbq & 3) << 3) | (h.trb & 7));
        out[3] = static_cast<uint8_t>(h.tr & 0xFF);
        return 4;
    }
    out[1] = static_cast<uint8_t>(((h.src & 7) << 5) | (h.quant & 0x1F));
    // The nine bits of mba straddle two bytes: 395 puts 6 (its top three bits) here and 11 (its
    // low six) in the next byte.
    out[2] = static_cast<uint8_t>(((h.gobn & 0x1F) << 3) | ((h.mba >> 6) & 7));
    out[3] = static_cast<uint8_t>((h.mba & 0x3F) << 2);
    // Vectors travel as seven-bit two's complement: -64 becomes 0x40 and -1 becomes 0x7F.
    const unsigned hmv1 = static_cast<unsigned>(h.hmv1) & 0x7F;
    const unsigned vmv1 = static_cast<unsigned>(h.vmv1) & 0x7F;
    const unsigned hmv2 = static_cast<unsigned>(h.hmv2) & 0x7F;
    const unsigned vmv2 = static_cast<unsigned>(h.vmv2) & 0x7F;
    out[4] = static_cast<uint8_t>(((h.i & 1) << 7) | ((h.u & 1) << 6) | ((h.s & 1) << 5) |
                                  ((h.a & 1) << 4) | (hmv1 >> 3));
    out[5] = static_cast<uint8_t>(((hmv1 & 7) << 5) | (vmv1 >> 2));
    out[6] = static_cast<uint8_t>(((vmv1 & 3) << 6) | (hmv2 >> 1));
    out[7] = static_cast<uint8_t>(((hmv2 & 1) << 7) | vmv2);
    return 8;
}

bool readRfc2190Header(const uint8_t* p, size_t size, Rfc2190Header& h) {
    if (p == nullptr || size < 4) return false;
    const int f = p[0] >> 7;
    const int pb = (p[0] >> 6) & 1;
    // Reset before the mode is set, as length() depends on the mode. From here on h is overwritten
    // even when the answer is false.
    h = Rfc2190Header();
    h.mode = f == 0 ? 'A' : (pb == 0 ? 'B' : 'C');
    if (size < static_cast<size_t>(h.length())) return false;
    h.sbit = (p[0] >> 3) & 7;
    h.ebit = p[0] & 7;
    h.src = p[1] >> 5;
    // Undoes the seven-bit packing: 0x7F gives 127 - 128 = -1, while 0x3F stays 63.
    auto sext7 = [](unsigned v) {
        return (v & 0x40) != 0 ? static_cast<int>(v) - 128 : static_cast<int>(v);
    };
    if (h.mode == 'A') {
        h.i = (p[1] >> 4) & 1;
        h.u = (p[1] >> 3) & 1;
        h.s = (p[1] >> 2) & 1;
        h.a = (p[1] >> 1) & 1;
        h.dbq = (p[2] >> 3) & 3;
        h.trb = p[2] & 7;
        h.tr = p[3];
        return true;
    }
    h.quant = p[1] & 0x1F;
    h.gobn = p[2] >> 3;
    h.mba = ((p[2] & 7) << 6) | (p[3] >> 2);
    h.i = p[4] >> 7;
    h.u = (p[4] >> 6) & 1;
    h.s = (p[4] >> 5) & 1;
    h.a = (p[4] >> 4) & 1;
    h.hmv1 = sext7(((p[4] & 0xFu) << 3) | (p[5] >> 5));
    h.vmv1 = sext7(((p[5] & 0x1Fu) << 2) | (p[6] >> 6));
    h.hmv2 = sext7(((p[6] & 0x3Fu) << 1) | (p[7] >> 7));
    h.vmv2 = sext7(p[7] & 0x7Fu);
    if (h.mode == 'C') {
        h.dbq = (p[10] >> 3) & 3;
        h.trb = p[10] & 7;
        h.tr = p[11];
    }
    return true;
}

// Positions are counted in bits because a macroblock can begin inside a byte. startMb and nextMb
// point into mbs, which must stay unchanged during the call.
std::vector<std::vector<uint8_t>> packetizeRfc2190(const uint8_t* picture, size_t size,
                                                   const std::vector<H263MbInfo>& mbs,
                                                   size_t maxPayload) {
    std::vector<std::vector<uint8_t>> out;
    if (picture == nullptr || size == 0) return out;
    const H263PictureInfo info = parseH263PictureHeader(picture, size, nullptr);
    Rfc2190Header base;
    base.src = info.plusType ? 7 : info.sourceFormat;
    base.i = info.isIntra() ? 0 : 1;
    base.u = (info.annexes >> ('D' - 'A')) & 1;
    base.s = (info.annexes >> ('E' - 'A')) & 1;
    base.a = (info.annexes >> ('F' - 'A')) & 1;
    base.tr = info.temporalReference & 0xFF;
    const std::vector<size_t> codes = drStartCodes(picture, size);
    const uint64_t totalBits = static_cast<uint64_t>(size) * 8;

    uint64_t pos = 0;  // bit position of the next payload
    const H263MbInfo* startMb =
        nullptr;  // null: the payload starts at a start code or at the picture start
    while (pos < totalBits) {
        const size_t firstByte = static_cast<size_t>(pos / 8);
        const size_t header = startMb == nullptr ? 4 : 8;
        // Falls back to one byte when maxPayload does not even hold the header, since the unsigned
        // subtraction would wrap.
        const size_t room = maxPayload > header ? maxPayload - header : 1;
        uint64_t end = totalBits;
        const H263MbInfo* nextMb = nullptr;
        if (size - firstByte > room) {
            // The last start code in reach ends the payload on a byte boundary.
            uint64_t cut = 0;
            for (size_t c : codes) {
                // Testing c * 8 > pos first also guarantees c > firstByte, so the subtraction
                // cannot wrap.
                if (c * 8 > pos && c - firstByte <= room) cut = c * 8;
            }
            // Macroblocks come second to start codes: they cost a header of 8 bytes instead of 4,
            // and a receiver cannot resume there after a loss.
            if (cut == 0) {
                for (const H263MbInfo& mb : mbs) {
                    // The end is rounded up to whole bytes because a byte split by the cut is sent
                    // in both payloads and counts in full here.
                    if (mb.bitOffset > pos && mb.bitOffset < totalBits &&
                        (mb.bitOffset + 7) / 8 - firstByte <= room) {
                        cut = mb.bitOffset;
                        nextMb = &mb;
                    }
                }
            }
            if (cut == 0) {
                // Nothing in reach: up to the nearest point the receiver can resume at.
                for (size_t c : codes) {
                    if (c * 8 > pos) {
                        cut = c * 8;
                        break;
                    }
                }
                for (const H263MbInfo& mb : mbs) {
                    if (mb.bitOffset > pos && mb.bitOffset < totalBits &&
                        (cut == 0 || mb.bitOffset < cut)) {
                        cut = mb.bitOffset;
                        nextMb = &mb;
                        break;
                    }
                }
            }
            // With no cutting point left after pos, the rest of the picture goes out in one
            // payload.
            if (cut != 0) end = cut;
            if (nextMb != nullptr && end % 8 == 0 &&
                std::find(codes.begin(), codes.end(), end / 8) != codes.end())
                nextMb = nullptr;
        }
        Rfc2190Header h = base;
        if (startMb != nullptr) {
            h.mode = 'B';
            h.quant = startMb->quant;
            h.gobn = startMb->gobNumber;
            h.mba = startMb->mba;
            h.hmv1 = startMb->hmv1;
            h.vmv1 = startMb->vmv1;
            h.hmv2 = startMb->hmv2;
            h.vmv2 = startMb->vmv2;
        }
        // A cut at bit 1003 gives this payload ebit 5 and the next one sbit 3; both carry byte
        // 125. The outer % 8 turns a cut on a byte boundary into 0 rather than 8.
        h.sbit = static_cast<int>(pos % 8);
        h.ebit = static_cast<int>((8 - end % 8) % 8);
        const size_t lastByte = static_cast<size_t>((end + 7) / 8);
        // The header size chosen above has to match what writeRfc2190Header writes for the mode
        // set here.
        std::vector<uint8_t> payload(header + (lastByte - firstByte));
        writeRfc2190Header(h, payload.data());
        std::copy(picture + firstByte, picture + lastByte,
                  payload.begin() + static_cast<long>(header));
        out.push_back(std::move(payload));
        pos = end;
        startMb = nextMb;
    }
    return out;
}

std::vector<std::vector<uint8_t>> packetizeRfc4629(const uint8_t* picture, size_t size,
                                                   size_t maxPayload) {
    std::vector<std::vector<uint8_t>> out;
    if (picture == nullptr || size == 0) return out;
    const std::vector<size_t> codes = drStartCodes(picture, size);
    const size_t room = maxPayload > 3 ? maxPayload - 2 : 1;
    size_t pos = 0;
    while (pos < size) {
        const bool atStart = isH263StartCode(picture + pos, size - pos);
        // A start code has at least three bytes left, so skipping its two zeros still leaves data
        // to send and the loop moves on.
        const size_t data = atStart ? pos + 2 : pos;
        size_t end = std::min(size, data + room);
        if (end < size) {
            size_t best = 0;
            for (size_t c : codes) {
                // The last start code in reach wins. Without one the cut falls at the size limit,
                // on an arbitrary byte, as a follow-on payload simply continues the stream.
                if (c > data && c <= end) best = c;
            }
            if (best != 0) end = best;
        }
        std::vector<uint8_t> payload(2 + (end - data));
        payload[0] = static_cast<uint8_t>(atStart ? 0x04 : 0x00);
        payload[1] = 0;
        std::copy(picture + data, picture + end, payload.begin() + 2);
        out.push_back(std::move(payload));
        pos = end;
    }
    return out;
}

void writeRtpHeader(uint8_t* out, int payloadType, bool marker, uint16_t sequence,
                    uint32_t timestamp, uint32_t ssrc) {
    // Version 2, without padding, extension or contributing sources, which is why the header is
    // exactly 12 bytes.
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
}

// True does not mean the data was kept: late packets and those skipped while resynchronising are
// counted as dropped but still answer true. The refusals before the sequence check leave the
// sequence state alone, so the next good packet sees the refused one as a gap.
bool H263Depacketizer::push(const uint8_t* packet, size_t size) {
    if (packet == nullptr || size < static_cast<size_t>(kRtpHeaderBytes) || (packet[0] >> 6) != 2) {
        ++dropped_;
        return false;
    }
    size_t header = kRtpHeaderBytes + 4u * (packet[0] & 0x0F);
    if ((packet[0] & 0x10) != 0) {
        if (size < header + 4) {
            ++dropped_;
            return false;
        }
        // The extension length counts 32-bit words after its own 4 bytes: a length of 2 adds 12
        // bytes. A result beyond the packet is caught by the header >= end test.
        header += 4 + 4u * ((static_cast<size_t>(packet[header + 2]) << 8) | packet[header + 3]);
    }
    size_t end = size;
    if ((packet[0] & 0x20) != 0) {
        const size_t pad = packet[size - 1];
        // The last byte gives the padding length, itself included; an impossible length sets end
        // to 0, which leads to refusal below.
        end = pad <= size ? size - pad : 0;
    }
    if (header >= end) {
        ++dropped_;
        return false;
    }
    const uint16_t sequence = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
    const uint32_t timestamp = (static_cast<uint32_t>(packet[4]) << 24) |
                               (static_cast<uint32_t>(packet[5]) << 16) |
                               (static_cast<uint32_t>(packet[6]) << 8) | packet[7];
    const bool marker = (packet[1] & 0x80) != 0;
    if (haveSequence_ && sequence != nextSequence_) {
        // The 16-bit difference survives wrap-around: expecting 65535 and getting 1 is a gap of 2,
        // while expecting 7 and getting 4 gives 65533 and counts as late.
        const int gap = static_cast<uint16_t>(sequence - nextSequence_);
        if (gap > 0x8000) {
            ++dropped_;  // late or repeated
            return true;
        }
        lost_ += gap;
        resync_ = true;
        lastEbit_ = 0;
    }
    haveSequence_ = true;
    nextSequence_ = static_cast<uint16_t>(sequence + 1);
    // Closes the previous picture when its marker packet was lost; it has to happen before the new
    // payload is appended.
    if (haveTimestamp_ && timestamp != timestamp_ && !picture_.empty()) endPicture();
    haveTimestamp_ = true;
    timestamp_ = timestamp;
    const bool ok = format_ == RFC2190 ? push2190(packet + header, end - header)
                                       : push4629(packet + header, end - header);
    if (marker) endPicture();
    return ok;
}

bool H263Depacketizer::push2190(const uint8_t* payload, size_t size) {
    Rfc2190Header h;
    if (!readRfc2190Header(payload, size, h)) {
        ++dropped_;
        return false;
    }
    const uint8_t* data = payload + h.length();
    size_t n = size - static_cast<size_t>(h.length());
    if (resync_) {
        // Mode A with sbit 0 starts on a byte boundary, so it needs nothing from the payload that
        // went missing.
        if (h.mode != 'A' || h.sbit != 0) {
            ++dropped_;
            return true;
        }
        resync_ = false;
    }
    if (n == 0) return true;
    if (h.sbit != 0) {
        // The first byte's leading bits were sent in the previous payload.
        if (picture_.empty() || lastEbit_ != 8 - h.sbit) {
            resync_ = true;
            ++dropped_;
            return true;
        }
        // ORing works because the previous payload's unused bits were cleared. With sbit 3 the
        // mask 0x1F adds the low five bits to the three already there.
        picture_.back() = static_cast<uint8_t>(picture_.back() | (data[0] & (0xFF >> h.sbit)));
        ++data;
        --n;
    }
    picture_.insert(picture_.end(), data, data + n);
    if (h.ebit != 0 && !picture_.empty())
        picture_.back() = static_cast<uint8_t>(picture_.back() & (0xFF << h.ebit));
    lastEbit_ = h.ebit;
    return true;
}

bool H263Depacketizer::push4629(const uint8_t* payload, size_t size) {
    if (size < 2) {
        ++dropped_;
        return false;
    }
    const bool p = ((payload[0] >> 2) & 1) != 0;
    const bool v = ((payload[0] >> 1) & 1) != 0;
    const size_t plen = static_cast<size_t>(((payload[0] & 1) << 5) | (payload[1] >> 3));
    // Skips the two header bytes, the optional extra byte announced by v, and plen bytes of
    // repeated picture header.
    const size_t skip = 2 + (v ? 1 : 0) + plen;
    if (skip > size) {
        ++dropped_;
        return false;
    }
    if (resync_) {
        if (!p) {
            ++dropped_;
            return true;
        }
        resync_ = false;
    }
    // Restores the two zero bytes of the start code that the sender left out.
    if (p) {
        picture_.push_back(0);
        picture_.push_back(0);
    }
    picture_.insert(picture_.end(), payload + skip, payload + size);
    return true;
}

// Appends, so several finished pictures can wait until take() fetches them; with nothing collected
// it changes nothing but lastEbit_.
void H263Depacketizer::endPicture() {
    ready_.insert(ready_.end(), picture_.begin(), picture_.end());
    picture_.clear();
    lastEbit_ = 0;
}

void H263Depacketizer::flush() {
    endPicture();
}

std::vector<uint8_t> H263Depacketizer::take() {
    std::vector<uint8_t> out;
    out.swap(ready_);
    return out;
}

}  // namespace dr
