#include "sip/header/SIPIdentifiers.h"

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/math/UniRand.h"
#include "net/socket/NetTextConversions.h"

namespace {

// Identifiers are five random bytes printed as ten lower-case hex digits.
constexpr int kRandomBytes = 5;

// Every message gets an id and most responses a To tag: rather than one read
// of the system's secure source each (a system call), each thread reads a
// block at a time and hands it out, wiping what it hands out. A forked child
// starts with an empty block, so it never repeats its parent's identifiers.
struct RandomBlock {
    static constexpr size_t kBytes = 256;
    unsigned char bytes[kBytes];
    size_t used = kBytes;
};

thread_local RandomBlock randomBlock;

void secureBytes(unsigned char* out, size_t count) {
    static std::once_flag forkHook;
    std::call_once(forkHook, [] {
        pthread_atfork(nullptr, nullptr, [] { randomBlock.used = RandomBlock::kBytes; });
    });
    RandomBlock& block = randomBlock;
    if (count > RandomBlock::kBytes) {
        UniRand::fillSecure(out, count);
        return;
    }
    if (RandomBlock::kBytes - block.used < count) {
        UniRand::fillSecure(block.bytes, RandomBlock::kBytes);
        block.used = 0;
    }
    std::memcpy(out, block.bytes + block.used, count);
    std::memset(block.bytes + block.used, 0, count);
    block.used += count;
}

UniStr randomHex() {
    unsigned char bytes[kRandomBytes];
    secureBytes(bytes, sizeof bytes);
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
    secureBytes(bytes, sizeof bytes);
    const uint32_t value = (static_cast<uint32_t>(bytes[0]) << 24) |
                           (static_cast<uint32_t>(bytes[1]) << 16) |
                           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    return static_cast<int>(value & 0x7FFFFFFFu);
}
