// Fuzz target of the DNS message reader: decodes the input as a response
// datagram, prints what was accepted, copies and compares its records, and
// reads a name at every early offset. Accepted messages never claim more
// bytes than the datagram has; decoded names stay within 253 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/text/UniStr.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/dns/DNSResponse.h"

namespace {

constexpr size_t kMaxDatagram = 65535;
constexpr int kNameOffsetsTried = 64;
constexpr int kMaxNameText = 253;

void check(bool condition) {
    if (!condition) std::abort();
}

void checkRecord(const DNSResourceRecord* record) {
    check(record != nullptr);
    check(record->getName().length() <= kMaxNameText);
    check(record->getTTL() <= DNSResourceRecord::kMaxTTL);
    record->toString(true);
    auto* copy = new DNSResourceRecord();
    copy->copyFrom(*record);
    const DNSRData* data = record->getData();
    check(data != nullptr);
    // Record data of an unknown type never compares equal; every other does.
    check(copy->equals(*record) == (data->getType() != 0));
    copy->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size > kMaxDatagram) return 0;
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(buffer.get(), input, size);
    const uint8_t* data = buffer.get();
    const int length = static_cast<int>(size);

    auto* response = new DNSResponse();
    const int used = response->decode(data, length);
    check(used == -1 || (used >= DNSMessage::kHeaderSize && used <= length));
    // Records read before a failure stay; both outcomes must print and copy.
    response->toString(false);
    response->toString(true);
    for (int i = 0; i < response->getAnswerCount(); ++i) checkRecord(response->getAnswer(i));
    for (int i = 0; i < response->getAuthorityCount(); ++i) checkRecord(response->getAuthority(i));
    for (int i = 0; i < response->getAdditionalCount(); ++i)
        checkRecord(response->getAdditional(i));
    response->release();

    for (int offset = 0; offset < length && offset < kNameOffsetsTried; ++offset) {
        UniStr name;
        const int nameBytes = DNSMessage::decodeName(data, length, offset, name);
        check(nameBytes == -1 || (nameBytes >= 1 && nameBytes <= length - offset));
        check(name.length() <= kMaxNameText);
        if (nameBytes > 0) {
            // What was read can be written again, uncompressed, within 255 bytes
            // (unless a label held a "." of its own, which splits it).
            uint8_t out[DNSMessage::kMaxNameLength + 1];
            const int written = DNSMessage::encodeName(out, sizeof(out), 0, name);
            check(written <= DNSMessage::kMaxNameLength);
        }
    }
    return 0;
}
