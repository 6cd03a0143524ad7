#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text/UniStr.h"
#include "rtp/packet/PacketRtcp.h"

// One chunk of a source description: an SSRC and up to 10 items.
//
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                          SSRC/CSRC                            |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |  type (1..8)  |     length    | text (length bytes) ...
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | ... further items | END (a single byte 0) | zeros to 32 bits  |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// The END item counts as an item. Encoded size: 4 + per item (text + 2, or 1
// for END), rounded up to a multiple of 4.
class SdesChunk {
public:
    static constexpr int MAX_ITEMS = 10;
    static constexpr int MAX_TEXT_LENGTH = 255;
    // Item types.
    static constexpr int END = 0;
    static constexpr int CNAME = 1;
    static constexpr int NAME = 2;
    static constexpr int EMAIL = 3;
    static constexpr int PHONE = 4;
    static constexpr int LOC = 5;
    static constexpr int TOOL = 6;
    static constexpr int NOTE = 7;
    static constexpr int PRIV = 8;

    uint32_t getSsrc() const { return ssrc_; }
    void setSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    int getItemCount() const { return itemCount_; }
    // False when 10 items are held, or for a type that does not fit the type
    // byte (outside 0..255). The text (ignored for END) keeps its first 255 bytes.
    bool addItem(int type, const char* text);
    bool addItem(int type, const UniStrAbstract& text);
    // -1 outside 0 .. count-1.
    int getItemType(int index) const;
    // Empty outside 0 .. count-1 and for END.
    UniStr getItemText(int index) const;
    // The text of the first item of that type; empty when there is none.
    UniStr findItemText(int type) const;
    int getEncodedSize() const;

    // Reads a chunk from bytes: items up to an END item (counted), an item
    // type above 8 (not counted; the chunk ends after its type byte) or 10
    // items. Answers the bytes consumed rounded up to a multiple of 4, or
    // MALFORMED when the SSRC, a length byte, a text or the padding runs past
    // available.
    int decode(const unsigned char* bytes, int available);
    // Answers the encoded size, or BUF_TOO_SMALL when available cannot hold it.
    int encode(unsigned char* bytes, int available) const;

private:
    struct Item {
        int type = END;
        std::string text;
    };

    uint32_t ssrc_ = 0;
    int itemCount_ = 0;
    Item items_[MAX_ITEMS];
};

// A source description (RTCP packet type 202): the head (count = chunks) and
// the chunks one after the other. Construction: packet type 202, length word 0,
// no chunk. The session sends one chunk with a CNAME item and an END item.
class PacketRtcpSDES : public PacketRtcp {
public:
    static constexpr int MAX_CHUNKS = 31;

    PacketRtcpSDES(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_SDES; }
    // The head's checks and packet type 202.
    bool isValid() const override;
    // After all chunks; null when that lies outside the buffer.
    unsigned char* getPayload() override;
    int getPayloadLength() const override;
    // The end of the last chunk; MALFORMED (keeping the chunks read) when a
    // chunk runs past the data.
    int decode() override;
    int encode() override;

    int getChunkCount() const { return static_cast<int>(chunks_.size()); }
    // False when 31 chunks are held; else appends a copy and adds its words.
    bool addChunk(const SdesChunk& chunk);
    // An empty chunk outside 0 .. count-1.
    const SdesChunk& getChunk(int index) const;

private:
    std::vector<SdesChunk> chunks_;
    // Bytes the chunks take after the head (decoded or to be encoded).
    int chunkBytes_ = 0;
};
