#include "rtp/packet/PacketRtcpSDES.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

namespace {

constexpr int kSsrcSize = 4;
constexpr int kHighestItemType = SdesChunk::PRIV;

}  // namespace

// ---- SdesChunk ----

bool SdesChunk::addItem(int type, const char* text) {
    const int length = text == nullptr ? 0 : static_cast<int>(std::strlen(text));
    if (itemCount_ >= MAX_ITEMS || type < 0 || type > 0xFF) return false;
    Item& item = items_[itemCount_++];
    item.type = type;
    item.text.clear();
    if (type != END && text != nullptr) {
        item.text.assign(text,
                         static_cast<size_t>(length > MAX_TEXT_LENGTH ? MAX_TEXT_LENGTH : length));
    }
    return true;
}

bool SdesChunk::addItem(int type, const UniStrAbstract& text) {
    return addItem(type, text.c_str());
}

int SdesChunk::getItemType(int index) const {
    return (index >= 0 && index < itemCount_) ? items_[index].type : -1;
}

UniStr SdesChunk::getItemText(int index) const {
    if (index < 0 || index >= itemCount_) return UniStr();
    const std::string& text = items_[index].text;
    return UniStr(text.data(), static_cast<int>(text.size()));
}

UniStr SdesChunk::findItemText(int type) const {
    for (int i = 0; i < itemCount_; ++i) {
        if (items_[i].type == type) return getItemText(i);
    }
    return UniStr();
}

int SdesChunk::getEncodedSize() const {
    int size = kSsrcSize;
    for (int i = 0; i < itemCount_; ++i) {
        size += items_[i].type == END ? 1 : static_cast<int>(items_[i].text.size()) + 2;
    }
    return byte_order::roundUp4(size);
}

int SdesChunk::decode(const unsigned char* bytes, int available) {
    itemCount_ = 0;
    if (bytes == nullptr || available < kSsrcSize) return Packet::RESULT_MALFORMED;
    ssrc_ = byte_order::readU32(bytes);
    int offset = kSsrcSize;
    while (itemCount_ < MAX_ITEMS) {
        if (offset >= available) return Packet::RESULT_MALFORMED;
        const int type = bytes[offset++];
        if (type == END) {
            items_[itemCount_].type = END;
            items_[itemCount_].text.clear();
            ++itemCount_;
            break;
        }
        // An unknown type ends the chunk: its layout cannot be trusted further.
        if (type > kHighestItemType) break;
        if (offset >= available) return Packet::RESULT_MALFORMED;
        const int textLength = bytes[offset++];
        if (!byte_order::fits(offset, textLength, available)) return Packet::RESULT_MALFORMED;
        items_[itemCount_].type = type;
        items_[itemCount_].text.assign(reinterpret_cast<const char*>(bytes + offset),
                                       static_cast<size_t>(textLength));
        ++itemCount_;
        offset += textLength;
    }
    // The padding belongs to the chunk: a chunk that ends without it overruns.
    const int size = byte_order::roundUp4(offset);
    if (size > available) return Packet::RESULT_MALFORMED;
    return size;
}

int SdesChunk::encode(unsigned char* bytes, int available) const {
    const int size = getEncodedSize();
    if (bytes == nullptr || available < size) return Packet::RESULT_BUF_TOO_SMALL;
    byte_order::writeU32(bytes, ssrc_);
    int offset = kSsrcSize;
    for (int i = 0; i < itemCount_; ++i) {
        const Item& item = items_[i];
        bytes[offset++] = static_cast<unsigned char>(item.type);
        if (item.type == END) continue;
        const int textLength = static_cast<int>(item.text.size());
        bytes[offset++] = static_cast<unsigned char>(textLength);
        std::memcpy(bytes + offset, item.text.data(), static_cast<size_t>(textLength));
        offset += textLength;
    }
    std::memset(bytes + offset, 0, static_cast<size_t>(size - offset));
    return size;
}

// ---- PacketRtcpSDES ----

PacketRtcpSDES::PacketRtcpSDES(unsigned char* data, int size) : PacketRtcp(data, size) {
    packetType_ = PT_SDES;
    lengthWord_ = 0;
}

bool PacketRtcpSDES::isValid() const {
    return PacketRtcp::isValid() && packetType_ == PT_SDES;
}

unsigned char* PacketRtcpSDES::getPayload() {
    const int offset = HEADER_SIZE + chunkBytes_;
    if (data_ == nullptr || !byte_order::fits(offset, 0, size_)) return nullptr;
    return data_ + offset;
}

int PacketRtcpSDES::getPayloadLength() const {
    return length_ - HEADER_SIZE - chunkBytes_;
}

int PacketRtcpSDES::decode() {
    chunks_.clear();
    chunkBytes_ = 0;
    const int head = PacketRtcp::decode();
    if (head < 0) return head;
    const int count = readCountField(data_);
    int offset = HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        SdesChunk chunk;
        const int n = chunk.decode(data_ + offset, length_ - offset);
        if (n < 0) return RESULT_MALFORMED;
        chunks_.push_back(std::move(chunk));
        offset += n;
        chunkBytes_ += n;
    }
    return offset;
}

int PacketRtcpSDES::encode() {
    const int head = PacketRtcp::encode();
    if (head < 0) return head;
    writeCountField(data_, getChunkCount());
    int offset = HEADER_SIZE;
    for (const SdesChunk& chunk : chunks_) {
        const int n = chunk.encode(data_ + offset, size_ - offset);
        if (n < 0) return n;
        offset += n;
    }
    return offset;
}

bool PacketRtcpSDES::addChunk(const SdesChunk& chunk) {
    if (getChunkCount() >= MAX_CHUNKS) return false;
    chunks_.push_back(chunk);
    const int size = chunk.getEncodedSize();
    chunkBytes_ += size;
    addToLengthWord(size / 4);
    return true;
}

const SdesChunk& PacketRtcpSDES::getChunk(int index) const {
    static const SdesChunk kEmpty;
    if (index < 0 || index >= getChunkCount()) return kEmpty;
    return chunks_[static_cast<size_t>(index)];
}
