#include "rtp/packet/PacketRtcpBYE.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

PacketRtcpBYE::PacketRtcpBYE(unsigned char* data, int size) : PacketRtcp(data, size) {
    packetType_ = PT_BYE;
    lengthWord_ = 0;
}

int PacketRtcpBYE::reasonSizeOf(int textLength) {
    return textLength <= 0 ? 0 : byte_order::roundUp4(textLength + 1);
}

unsigned char* PacketRtcpBYE::getPayload() {
    const int offset = HEADER_SIZE + 4 * sourceCount_ + getReasonSize();
    if (data_ == nullptr || !byte_order::fits(offset, 0, size_)) return nullptr;
    return data_ + offset;
}

int PacketRtcpBYE::getPayloadLength() const {
    return length_ - HEADER_SIZE - 4 * sourceCount_ - getReasonSize();
}

int PacketRtcpBYE::decode() {
    sourceCount_ = 0;
    reason_.clear();
    const int head = PacketRtcp::decode();
    if (head < 0) return head;
    const int length = length_;
    const int count = readCountField(data_);
    const int ssrcEnd = HEADER_SIZE + 4 * count;
    if (length < ssrcEnd) return RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < count; ++i) {
        ssrcs_[i] = byte_order::readU32(data_ + HEADER_SIZE + 4 * i);
    }
    sourceCount_ = count;

    const int declaredAfterHead = lengthWord_ * 4;
    if (declaredAfterHead <= 4 * count) return ssrcEnd;

    // The length byte itself must be inside the data before it is read.
    if (length < ssrcEnd + 1) return RESULT_BUF_TOO_SMALL;
    const int textLength = data_[ssrcEnd];
    if (ssrcEnd + 1 + textLength > length) return RESULT_BUF_TOO_SMALL;
    // reasonSizeOf() counts an empty text as absent; a present length byte of
    // 0 still takes one padded word.
    const int reasonSize = byte_order::roundUp4(textLength + 1);
    if (declaredAfterHead != 4 * count + reasonSize) return RESULT_MALFORMED;
    // The padding belongs to the packet: an answer past the data would send a
    // compound walk beyond it.
    if (ssrcEnd + reasonSize > length) return RESULT_BUF_TOO_SMALL;
    reason_.assign(reinterpret_cast<const char*>(data_ + ssrcEnd + 1),
                   static_cast<size_t>(textLength));
    return ssrcEnd + reasonSize;
}

int PacketRtcpBYE::encode() {
    const int head = PacketRtcp::encode();
    if (head < 0) return head;
    writeCountField(data_, sourceCount_);
    const int ssrcEnd = HEADER_SIZE + 4 * sourceCount_;
    const int reasonSize = getReasonSize();
    if (size_ < ssrcEnd + reasonSize) return RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < sourceCount_; ++i) {
        byte_order::writeU32(data_ + HEADER_SIZE + 4 * i, ssrcs_[i]);
    }
    if (reasonSize > 0) {
        const int textLength = static_cast<int>(reason_.size());
        unsigned char* p = data_ + ssrcEnd;
        p[0] = static_cast<unsigned char>(textLength);
        std::memcpy(p + 1, reason_.data(), static_cast<size_t>(textLength));
        std::memset(p + 1 + textLength, 0, static_cast<size_t>(reasonSize - 1 - textLength));
    }
    return ssrcEnd + reasonSize;
}

bool PacketRtcpBYE::addSsrc(uint32_t ssrc) {
    if (sourceCount_ >= MAX_SOURCES) return false;
    ssrcs_[sourceCount_++] = ssrc;
    addToLengthWord(1);
    return true;
}

uint32_t PacketRtcpBYE::getSsrc(int index) const {
    return (index >= 0 && index < sourceCount_) ? ssrcs_[index] : 0;
}

void PacketRtcpBYE::setReasonBytes(const char* text, int length) {
    addToLengthWord(-getReasonSize() / 4);
    if (text == nullptr || length <= 0) {
        reason_.clear();
    } else {
        reason_.assign(
            text, static_cast<size_t>(length > MAX_REASON_LENGTH ? MAX_REASON_LENGTH : length));
    }
    addToLengthWord(getReasonSize() / 4);
}

void PacketRtcpBYE::setReason(const char* text) {
    setReasonBytes(text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
}

void PacketRtcpBYE::setReason(const UniStrAbstract& text) {
    setReasonBytes(text.c_str(), text.length());
}

UniStr PacketRtcpBYE::getReason() const {
    return UniStr(reason_.data(), static_cast<int>(reason_.size()));
}
