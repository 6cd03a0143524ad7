// Fuzz target of the packet dump reader: the input is a dump file (QRV1,
// QRV2, QRV3 records or an rtpdump file), read record by record with a limit
// taken from the first byte, over an exact-size copy so that a read past the
// data is caught. Checks what must hold: every record within the limit and
// the record buffer, its body inside the data, and a stream that ends with
// END_OF_FILE or INVALID_CONTENT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/stream/ReaderMem.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVReader.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    const int maxLength = (data[0] & 0x80) ? 16384 : 64 + data[0] * 4;
    const std::vector<uint8_t> file(data + 1, data + size);
    ReaderMem* memory = new ReaderMem(file.data(), static_cast<long>(file.size()));
    PacketQRVReader* reader = new PacketQRVReader(memory);
    memory->release();
    reader->setFilter(data[0] & 3);
    long consumed = 0;
    for (int records = 0; records < 100000; ++records) {
        PacketQRV* packet = reader->readPacket(maxLength);
        if (packet == nullptr) break;
        const int length = static_cast<int>(packet->getLength());
        check(length >= 0 && length <= maxLength && length <= PacketQRV::kMaxBodyBytes);
        consumed += length;
        check(consumed <= static_cast<long>(file.size()));
        volatile uint8_t sum = 0;
        const uint8_t* body = packet->getPayload();
        for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + body[i]);
        delete packet;
    }
    const int error = reader->getLastError();
    check(error == END_OF_FILE || error == INVALID_CONTENT || error == NO_ERROR);
    reader->release();
    return 0;
}
