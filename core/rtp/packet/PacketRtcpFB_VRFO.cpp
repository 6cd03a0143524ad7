#include "rtp/packet/PacketRtcpFB_VRFO.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

using byte_order::readU16;
using byte_order::readU32;
using byte_order::writeU16;
using byte_order::writeU32;

namespace {

constexpr uint16_t kShortLengthWord = 5;    // 24 bytes
constexpr uint16_t kRequestLengthWord = 9;  // 40 bytes
constexpr unsigned char kMagic[8] = {'K', 'R', 'V', 'T', 'V', 'R', 'F', 'O'};
constexpr int kMagicSize = sizeof(kMagic);
constexpr unsigned char kRequestBit = 0x80;
constexpr unsigned char kTFlagBit = 0x80;

// Offsets in the packet (the FCI starts at byte 12).
constexpr int kMagicOffset = 12;
constexpr int kCodecOffset = 20;
constexpr int kSequenceOffset = 21;
constexpr int kVrfoFlagsOffset = 23;
constexpr int kWidthOffset = 24;
constexpr int kHeightOffset = 28;
constexpr int kNumeratorOffset = 32;
constexpr int kDenominatorOffset = 36;

const char* kindName(int kind) {
    switch (kind) {
        case PacketRtcpFB_VRFO::KIND_RESPONSE:
            return "RESPONSE";
        case PacketRtcpFB_VRFO::KIND_REQUEST:
            return "REQUEST";
        case PacketRtcpFB_VRFO::KIND_PROBE_REQUEST:
            return "PROBE-REQUEST";
        default:
            return "UKNOWN";
    }
}

bool isRequestKind(int kind) {
    return kind == PacketRtcpFB_VRFO::KIND_REQUEST || kind == PacketRtcpFB_VRFO::KIND_PROBE_REQUEST;
}

}  // namespace

PacketRtcpFB_VRFO::PacketRtcpFB_VRFO(unsigned char* data, int size) : PacketRtcpFB(data, size) {
    initMessage(PT_PSFB, FMT_AFB);
}

bool PacketRtcpFB_VRFO::isValid() const {
    if (!PacketRtcp::isValid() || packetType_ != PT_PSFB || format_ != FMT_AFB) return false;
    if (kind_ != KIND_RESPONSE && kind_ != KIND_REQUEST && kind_ != KIND_PROBE_REQUEST) {
        return false;
    }
    if (getKind() != kind_) return false;  // length word disagrees with the kind
    if (codecPayloadType_ < 0 || codecPayloadType_ > 127) return false;
    return !isRequestKind(kind_) || tFlag_ == T_FLAG_SPATIAL || tFlag_ == T_FLAG_TEMPORAL;
}

void PacketRtcpFB_VRFO::setKind(int kind) {
    kind_ = kind;
    lengthWord_ = kind == KIND_REQUEST ? kRequestLengthWord : kShortLengthWord;
    setLength(kind == KIND_REQUEST ? REQUEST_SIZE : SHORT_SIZE);
}

int PacketRtcpFB_VRFO::getKind() const {
    switch (kind_) {
        case KIND_RESPONSE:
        case KIND_PROBE_REQUEST:
            return lengthWord_ == kShortLengthWord ? kind_ : KIND_NOT_SET;
        case KIND_REQUEST:
            return lengthWord_ == kRequestLengthWord ? kind_ : KIND_NOT_SET;
        default:
            return KIND_NOT_SET;
    }
}

int PacketRtcpFB_VRFO::decode() {
    const int head = PacketRtcpFB::decode();
    if (head < 0) return head;
    if (lengthWord_ != kShortLengthWord && lengthWord_ != kRequestLengthWord) {
        return RESULT_MALFORMED;
    }
    const int declared = getDeclaredSize();
    if (length_ < declared) return RESULT_BUF_TOO_SMALL;
    if (std::memcmp(data_ + kMagicOffset, kMagic, kMagicSize) != 0) return RESULT_MALFORMED;

    const unsigned char codecByte = data_[kCodecOffset];
    const bool request = (codecByte & kRequestBit) != 0;
    if (!request && lengthWord_ != kShortLengthWord) return RESULT_MALFORMED;
    if (!request) {
        kind_ = KIND_RESPONSE;
    } else {
        kind_ = lengthWord_ == kShortLengthWord ? KIND_PROBE_REQUEST : KIND_REQUEST;
    }
    setLength(declared);

    codecPayloadType_ = codecByte & 0x7F;
    sequenceNumber_ = readU16(data_ + kSequenceOffset);
    const unsigned char flags = data_[kVrfoFlagsOffset];
    if (request) {
        tFlag_ = (flags & kTFlagBit) != 0 ? T_FLAG_TEMPORAL : T_FLAG_SPATIAL;
        match_ = 0;
    } else {
        tFlag_ = T_FLAG_NOT_SET;
        match_ = flags;
    }
    if (kind_ == KIND_REQUEST) {
        width_ = static_cast<int>(readU32(data_ + kWidthOffset));
        height_ = static_cast<int>(readU32(data_ + kHeightOffset));
        frameRateNumerator_ = static_cast<int>(readU32(data_ + kNumeratorOffset));
        frameRateDenominator_ = static_cast<int>(readU32(data_ + kDenominatorOffset));
    }
    return declared;
}

int PacketRtcpFB_VRFO::encode() {
    const int head = PacketRtcpFB::encode();
    if (head < 0) return head;
    const int needed = kind_ == KIND_REQUEST ? REQUEST_SIZE : SHORT_SIZE;
    if (size_ < needed) return RESULT_BUF_TOO_SMALL;
    std::memcpy(data_ + kMagicOffset, kMagic, kMagicSize);
    const bool request = isRequestKind(kind_);
    data_[kCodecOffset] =
        static_cast<unsigned char>((request ? kRequestBit : 0) | (codecPayloadType_ & 0x7F));
    writeU16(data_ + kSequenceOffset, sequenceNumber_);
    data_[kVrfoFlagsOffset] =
        request ? static_cast<unsigned char>(tFlag_ == T_FLAG_TEMPORAL ? kTFlagBit : 0)
                : static_cast<unsigned char>(match_);
    if (kind_ == KIND_REQUEST) {
        writeU32(data_ + kWidthOffset, static_cast<uint32_t>(width_));
        writeU32(data_ + kHeightOffset, static_cast<uint32_t>(height_));
        writeU32(data_ + kNumeratorOffset, static_cast<uint32_t>(frameRateNumerator_));
        writeU32(data_ + kDenominatorOffset, static_cast<uint32_t>(frameRateDenominator_));
    }
    return needed;
}

UniStr PacketRtcpFB_VRFO::describe() const {
    UniStr text("PacketRtcpFB_VRFO");
    text += kindName(kind_);
    text += " sn=";
    text += static_cast<unsigned int>(sequenceNumber_);
    text += " PacketSenderSSRC=";
    text += static_cast<unsigned int>(packetSenderSsrc_);
    text += " MediaSourceSSRC=";
    text += static_cast<unsigned int>(mediaSourceSsrc_);
    text += " codecPT=";
    text += codecPayloadType_;
    if (isRequestKind(kind_)) {
        text += " T=";
        text += tFlag_ == T_FLAG_TEMPORAL ? 'T' : (tFlag_ == T_FLAG_SPATIAL ? 'S' : '?');
    }
    if (kind_ == KIND_REQUEST) {
        text += ' ';
        text += width_;
        text += 'x';
        text += height_;
        text += " fps=";
        if (frameRateDenominator_ > 0) {
            text += static_cast<double>(frameRateNumerator_) / frameRateDenominator_;
            text += " Hz (";
        } else {
            text += "N/A (";
        }
        text += frameRateNumerator_;
        text += '/';
        text += frameRateDenominator_;
        text += ')';
    } else if (kind_ == KIND_RESPONSE) {
        text += " match=";
        text += match_;
    }
    text += '.';
    return text;
}

bool PacketRtcpFB_VRFO::carriesVrfoName(const unsigned char* data, int size) {
    return data != nullptr && size >= SHORT_SIZE &&
           std::memcmp(data + NAME_OFFSET, "VRFO", NAME_SIZE) == 0;
}
