#include "rtp/packet/PacketRtcpRR.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

namespace {

constexpr uint16_t kLengthWordRR = 1;  // head and SSRC
constexpr int kWordsPerBlock = RtcpReportBlock::SIZE / 4;

}  // namespace

PacketRtcpRR::PacketRtcpRR(unsigned char* data, int size)
    : PacketRtcpRR(data, size, PT_RR, kLengthWordRR, 0) {}

PacketRtcpRR::PacketRtcpRR(unsigned char* data, int size, uint8_t packetType, uint16_t lengthWord,
                           int senderInfoSize)
    : PacketRtcp(data, size), senderInfoSize_(senderInfoSize) {
    packetType_ = packetType;
    lengthWord_ = lengthWord;
}

bool PacketRtcpRR::isValid() const {
    return PacketRtcp::isValid() && packetType_ == PT_RR;
}

int PacketRtcpRR::reportBytes() const {
    return HEADER_SIZE + SSRC_SIZE + senderInfoSize_ + reportCount_ * RtcpReportBlock::SIZE;
}

unsigned char* PacketRtcpRR::getPayload() {
    const int offset = reportBytes() + getProfileExtensionLength();
    if (data_ == nullptr || !byte_order::fits(offset, 0, size_)) return nullptr;
    return data_ + offset;
}

int PacketRtcpRR::getPayloadLength() const {
    return length_ - reportBytes() - getProfileExtensionLength();
}

int PacketRtcpRR::decodeSenderInfo(const unsigned char* /*bytes*/, int /*available*/) {
    return 0;
}

int PacketRtcpRR::encodeSenderInfo(unsigned char* /*bytes*/, int /*available*/) {
    return 0;
}

int PacketRtcpRR::decode() {
    reportCount_ = 0;
    extension_.clear();
    const int head = PacketRtcp::decode();
    if (head < 0) return head;
    const int length = length_;
    int offset = HEADER_SIZE + SSRC_SIZE;
    if (length < offset) return RESULT_BUF_TOO_SMALL;
    const int count = readCountField(data_);
    ssrc_ = byte_order::readU32(data_ + HEADER_SIZE);

    const int info = decodeSenderInfo(data_ + offset, length - offset);
    if (info < 0) return info;
    offset += info;

    for (int i = 0; i < count; ++i) {
        if (!byte_order::fits(offset, RtcpReportBlock::SIZE, length)) return RESULT_MALFORMED;
        blocks_[i].decode(data_ + offset, length - offset);
        reportCount_ = i + 1;
        offset += RtcpReportBlock::SIZE;
    }

    // Whatever the length word declares past the blocks is the profile's extension.
    const int declared = getDeclaredSize();
    if (offset >= declared) return offset;
    if (declared > length) return RESULT_BUF_TOO_SMALL;
    extension_.assign(data_ + offset, data_ + declared);
    return declared;
}

int PacketRtcpRR::encode() {
    const int head = PacketRtcp::encode();
    if (head < 0) return head;
    const int capacity = size_;
    writeCountField(data_, reportCount_);

    int offset = HEADER_SIZE;
    if (!byte_order::fits(offset, SSRC_SIZE, capacity)) return RESULT_BUF_TOO_SMALL;
    byte_order::writeU32(data_ + offset, ssrc_);
    offset += SSRC_SIZE;

    const int info = encodeSenderInfo(data_ + offset, capacity - offset);
    if (info < 0) return info;
    offset += info;

    for (int i = 0; i < reportCount_; ++i) {
        const int n = blocks_[i].encode(data_ + offset, capacity - offset);
        if (n < 0) return n;
        offset += n;
    }

    const int extensionLength = getProfileExtensionLength();
    if (extensionLength > 0) {
        if (!byte_order::fits(offset, extensionLength, capacity)) return RESULT_BUF_TOO_SMALL;
        std::memcpy(data_ + offset, extension_.data(), static_cast<size_t>(extensionLength));
        offset += extensionLength;
    }
    return offset;
}

bool PacketRtcpRR::addReportBlock(const RtcpReportBlock& block) {
    if (reportCount_ >= MAX_REPORT_BLOCKS) return false;
    blocks_[reportCount_++] = block;
    addToLengthWord(kWordsPerBlock);
    return true;
}

RtcpReportBlock PacketRtcpRR::getReportBlock(int index) const {
    if (index < 0 || index >= reportCount_) return RtcpReportBlock();
    return blocks_[index];
}

void PacketRtcpRR::setProfileExtension(const unsigned char* bytes, int length) {
    addToLengthWord(-getProfileExtensionLength() / 4);
    extension_.clear();
    if (bytes == nullptr || length < 4) return;
    const int kept = length & ~3;
    extension_.assign(bytes, bytes + kept);
    addToLengthWord(kept / 4);
}

const unsigned char* PacketRtcpRR::getProfileExtension() const {
    return extension_.empty() ? nullptr : extension_.data();
}
