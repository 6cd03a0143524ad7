#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/thread/UniMutex.h"

class UniLogger;

// Hands out UDP port pairs for RTP and RTCP from a configured range: an even
// port and the odd one after it. One bit per port number remembers what is in
// use; each search starts two ports after the last pair handed out, the first
// at a random point of the range. Every operation takes the manager's mutex.
class PortManager : public ReferencedObject {
public:
    // Adjusts the range to an even low (at least 2) and an odd high (at most
    // 65535); a range that ends below its start hands out nothing.
    PortManager(int low, int high);
    ~PortManager() override;

    // The even port of a newly reserved pair, or -1 when none is free.
    int allocatePortPair();
    // Frees port and port + 1; an odd port is refused with an error line.
    void releasePortPair(int port);
    // Ports of the range not in use; 0 when the range was refused.
    int getFreePortCount();
    // Ports of the range in use.
    int getUsedPortCount();

    // Single ports: the first free one at or after the next offset (wrapping),
    // -1 when none; the next offset moves past it.
    int allocatePort();
    void releasePort(int port);
    // Advance the next offset by one (by two, to an even offset), wrapping;
    // low port plus the new offset. -1 when the range was refused.
    int nextPort();
    int nextEvenPort();

    int getLowPort() const { return low_; }
    int getHighPort() const { return high_; }
    bool isValid() const { return nextOffset_ >= 0; }

private:
    bool isUsed(int port) const { return (bitmap_[port >> 3] >> (port & 7)) & 1; }
    // The count of ports in use follows every change of a bit, so asking it
    // costs nothing; a session's creation asks it each time.
    void mark(int port) {
        if (isUsed(port)) return;
        bitmap_[port >> 3] |= static_cast<uint8_t>(1u << (port & 7));
        ++used_;
    }
    void unmark(int port) {
        if (!isUsed(port)) return;
        bitmap_[port >> 3] &= static_cast<uint8_t>(~(1u << (port & 7)));
        --used_;
    }
    int rangeSize() const { return high_ - low_ + 1; }
    int usedCountLocked() const;

    UniLogger* logger_;
    UniMutex mutex_;
    int low_;
    int high_;
    int nextOffset_ = -1;
    int used_ = 0;
    uint8_t bitmap_[65536 / 8] = {};
};
