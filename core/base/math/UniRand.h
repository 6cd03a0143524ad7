#pragma once

#include <atomic>

// Random numbers for the whole core: protocol identifiers, tags, nonces, keys,
// boundaries, jitter. Every value is drawn from the kernel's cryptographically
// secure generator (getrandom), so values cannot be predicted from earlier ones
// and no two processes (or a parent and its forked child) share a sequence.
//
// There is no shared generator state: any thread may call any operation of any
// instance at any time. If the kernel generator cannot be read at all the
// process aborts rather than hand out predictable values.
class UniRand {
public:
    // Reads 4 random bytes as the seed.
    UniRand();
    virtual ~UniRand() = default;
    UniRand(const UniRand&) = delete;
    UniRand& operator=(const UniRand&) = delete;

    // The process-wide instance, created on first use (thread-safe).
    static UniRand* getInstance();

    // Stores the seed and returns true. The kernel generator cannot be seeded,
    // so the value is kept for reference only: output is never reproducible.
    bool setSeed(int seed);
    int getSeed() const { return seed_.load(std::memory_order_relaxed); }

    // 0..255.
    int getByte();
    // 32 random bits.
    int getInt();
    // Uniform in low..high, both included; 0 when high <= low.
    int getRange(int low, int high);
    // low + (high - low) * v / 4294967295.0 for a random 32-bit v; 0.0 when
    // low >= high.
    double getDouble(double low, double high);
    // Fills buffer with length fresh random bytes.
    void getBytes(unsigned char* buffer, unsigned length);

    // Fills buffer from the kernel generator, retrying interrupted and short
    // reads; the one entry point to the system's random source.
    static void fillSecure(void* buffer, unsigned long length);

private:
    std::atomic<int> seed_{0};
};
