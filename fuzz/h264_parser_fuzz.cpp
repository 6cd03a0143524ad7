// Fuzz target of the H.264 byte-stream parser: the input is an Annex B stream
// (STAP-A units in it are split as the RTP receive path writes them). The
// stream is read in random-sized gulps (the reader runs dry between them) and
// every unit is parsed into the parameter-set tables and the slice header.
// Invariants: every answer is a length within the capacity or a core error
// code; a unit comes back behind a start code when one is asked for; the
// parser ends with END_OF_FILE; access-unit gathering stays within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/object/UniErrorCode.h"
#include "base/stream/Reader.h"
#include "video/h264/ParserByteStreamH264.h"

namespace {

class GulpReader : public Reader {
public:
    GulpReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int readBytes(void* buffer, int size) override {
        if (position_ >= size_) return END_OF_FILE;
        // Every 97th call answers "nothing yet".
        if (++calls_ % 97 == 0) return 0;
        const size_t n = std::min(static_cast<size_t>(size), size_ - position_);
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return static_cast<int>(n);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    unsigned calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int capacity = 16 + data[0] * 64;
    const bool withStartCode = (data[0] & 1) != 0;
    static std::vector<uint8_t>* const buffer =
        new std::vector<uint8_t>(ParserByteStreamH264::kWorkBufferSize);
    if ((data[0] & 2) == 0) {
        auto* reader = new GulpReader(data + 1, size - 1);
        ParserByteStreamH264 parser(reader);
        reader->release();
        uint8_t* out = buffer->data();
        int zeros = 0;
        for (int i = 0; i < 100000; ++i) {
            const int r = parser.readNalUnit(out, capacity, withStartCode);
            if (r == END_OF_FILE) break;
            FUZZ_CHECK(r <= capacity);
            FUZZ_CHECK(r >= 0 || r == OUT_OF_MEMORY || r == INVALID_CONTENT);
            if (r == 0) FUZZ_CHECK(++zeros < 10000);
            if (r > 0 && withStartCode) FUZZ_CHECK(r >= 4 && out[0] == 0 && out[1] == 0);
            (void)parser.getSliceHeader();
            (void)ParserByteStreamH264::getFrameWidth(parser.getSps(), true);
        }
    }
    if ((data[0] & 2) != 0) {
        auto* reader = new GulpReader(data + 1, size - 1);
        ParserByteStreamH264 parser(reader);
        reader->release();
        for (int i = 0; i < 10000; ++i) {
            const int r = parser.readAccessUnit(buffer->data());
            if (r == END_OF_FILE) break;
            FUZZ_CHECK(r <= ParserByteStreamH264::kWorkBufferSize);
            // The unit offsets of a picture handed out lie inside it.
            for (int u = 0; r > 0 && parser.getAccessUnitNalOffset(u) >= 0; ++u) {
                FUZZ_CHECK(parser.getAccessUnitNalOffset(u) < r);
            }
        }
    }
    return 0;
}
