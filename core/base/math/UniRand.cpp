#include "base/math/UniRand.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The kernel generator through the device file, for kernels without the
// getrandom call. False when it cannot be read in full.
bool readDevice(unsigned char* out, unsigned long length) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned long done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<unsigned long>(n);
    }
    ::close(fd);
    return done == length;
}

uint32_t random32() {
    uint32_t value = 0;
    UniRand::fillSecure(&value, sizeof value);
    return value;
}

}  // namespace

void UniRand::fillSecure(void* buffer, unsigned long length) {
    auto* out = static_cast<unsigned char*>(buffer);
    unsigned long done = 0;
    while (done < length) {
        // Blocks only until the kernel generator is first seeded at boot.
        const ssize_t n = ::getrandom(out + done, length - done, 0);
        if (n > 0) {
            done += static_cast<unsigned long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOSYS && readDevice(out + done, length - done)) return;
        // Handing out predictable values would be worse than stopping.
        std::fputs("UniRand: the kernel random generator cannot be read\n", stderr);
        std::abort();
    }
}

UniRand::UniRand() {
    seed_.store(static_cast<int>(random32()), std::memory_order_relaxed);
}

UniRand* UniRand::getInstance() {
    static UniRand instance;
    return &instance;
}

bool UniRand::setSeed(int seed) {
    seed_.store(seed, std::memory_order_relaxed);
    return true;
}

int UniRand::getByte() {
    unsigned char byte = 0;
    fillSecure(&byte, 1);
    return byte;
}

int UniRand::getInt() {
    return static_cast<int>(random32());
}

int UniRand::getRange(int low, int high) {
    if (high <= low) return 0;
    // Rejection keeps every value of the span equally likely: draws from the
    // top partial block of the 64-bit range are thrown away.
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    const uint64_t limit = UINT64_MAX - (UINT64_MAX % span + 1) % span;
    uint64_t value;
    do {
        fillSecure(&value, sizeof value);
    } while (value > limit);
    return static_cast<int>(static_cast<int64_t>(low) + static_cast<int64_t>(value % span));
}

double UniRand::getDouble(double low, double high) {
    if (!(low < high)) return 0.0;
    return low + (high - low) * static_cast<double>(random32()) / 4294967295.0;
}

void UniRand::getBytes(unsigned char* buffer, unsigned length) {
    if (buffer == nullptr || length == 0) return;
    fillSecure(buffer, length);
}
