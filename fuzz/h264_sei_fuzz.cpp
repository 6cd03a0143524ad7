// Fuzz target of the H.264 SEI messages a decoder hands out (getSEIData: the
// SEI unit's payload behind its header byte): the input is that payload, read
// as a generic SEI message and as the system's own message (user data with
// its marker and tag), each over an exact-size copy of the bytes. The input's
// tail also becomes the text of our own message, written and read back.
// What must hold: nothing reads outside the payload; a decoded header's length
// is the header length its type and size give; a message that decodes and is
// valid has its payload inside the bytes; our own message reads back with its
// tag, its text and its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "video/encoder/PacketSEI.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

bool payloadInside(PacketSEI& sei, const std::vector<uint8_t>& bytes) {
    const unsigned char* payload = sei.getPayload();
    const int length = sei.getPayloadLength();
    if (payload == nullptr || length < 0) return false;
    const unsigned char* begin = bytes.data();
    return payload >= begin &&
           static_cast<size_t>(payload - begin) + static_cast<size_t>(length) <= bytes.size();
}

void readGeneric(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    PacketSEI sei(bytes.data(), static_cast<int>(bytes.size()));
    const int header = sei.decode();
    if (header < 0) return;
    FUZZ_CHECK(header == sei.headerLength());
    FUZZ_CHECK(sei.getLength() == sei.headerLength() + sei.payloadSize);
    if (sei.isValid()) FUZZ_CHECK(payloadInside(sei, bytes));
}

void readOwn(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    PacketSEI_Tavesh sei(bytes.data(), static_cast<int>(bytes.size()));
    const int read = sei.decode();
    if (read < 0) return;
    FUZZ_CHECK(read == sei.headerLength() + PacketSEI_Tavesh::kPrefixBytes);
    FUZZ_CHECK(sei.payloadType == PacketSEI_Tavesh::kUserDataRegistered);
    if (sei.isValid()) FUZZ_CHECK(payloadInside(sei, bytes));
}

// Our own message with the text given: written, then read as a receiver does.
void writeAndReadOwn(const uint8_t* text, size_t length, uint32_t tag) {
    // Type 4 in one byte, the size in (size + 255) / 255 bytes, the prefix, the text.
    const size_t payloadSize = length + PacketSEI_Tavesh::kPrefixBytes;
    std::vector<uint8_t> bytes(1 + (payloadSize + 255) / 255 + payloadSize);
    PacketSEI_Tavesh out(bytes.data(), static_cast<int>(bytes.size()));
    out.tag = tag;
    out.setPayloadLength(static_cast<int>(length));
    const int header = out.encode();
    FUZZ_CHECK(header > 0);
    FUZZ_CHECK(static_cast<size_t>(header) + length <= bytes.size());
    if (length > 0) std::memcpy(bytes.data() + header, text, length);
    bytes.resize(static_cast<size_t>(header) + length);

    PacketSEI_Tavesh in(bytes.data(), static_cast<int>(bytes.size()));
    FUZZ_CHECK(in.decode() == header);
    FUZZ_CHECK(in.isValid());
    FUZZ_CHECK(in.tag == tag);
    FUZZ_CHECK(in.getPayloadLength() == static_cast<int>(length));
    FUZZ_CHECK(payloadInside(in, bytes));
    FUZZ_CHECK(std::memcmp(in.getPayload(), text, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    readGeneric(data, size);
    readOwn(data, size);
    const uint32_t tag =
        size >= 4
            ? (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3])
            : PacketSEI_Tavesh::kTagVara;
    writeAndReadOwn(data, size, tag);
    return 0;
}
