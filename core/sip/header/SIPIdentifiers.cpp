#include "sip/header/SIPIdentifiers.h"

#include <cstdint>

#include "base/math/UniRand.h"
#include "net/socket/NetTextConversions.h"

namespace {

// Identifiers are five random bytes printed as ten lower-case hex digits; the
// bytes come in one read of the secure source.
constexpr int kRandomBytes = 5;

UniStr randomHex() {
    unsigned char bytes[kRandomBytes];
    UniRand::getInstance()->getBytes(bytes, sizeof bytes);
    return bytesToHex(bytes, kRandomBytes, false);
}

}  // namespace

UniStr sip_id::newBranch() {
    UniStr branch("z9hG4bK-");
    branch += randomHex();
    branch += "-QB";
    return branch;
}

UniStr sip_id::newTag() {
    UniStr tag("QB");
    tag += randomHex();
    return tag;
}

UniStr sip_id::newMessageId() {
    return randomHex();
}

int sip_id::randomCSeqStart() {
    unsigned char bytes[4];
    UniRand::getInstance()->getBytes(bytes, sizeof bytes);
    const uint32_t value = (static_cast<uint32_t>(bytes[0]) << 24) |
                           (static_cast<uint32_t>(bytes[1]) << 16) |
                           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    return static_cast<int>(value & 0x7FFFFFFFu);
}
