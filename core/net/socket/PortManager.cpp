#include "net/socket/PortManager.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "net/socket/detail/SocketDefaults.h"

namespace {

// Even, at most 16 bits, within the range: the offset rule of every search.
int evenOffset(int value, int rangeSize) {
    return ((value & ~1) & 0xFFFF) % rangeSize;
}

}  // namespace

PortManager::PortManager(int low, int high)
    : logger_(UniLogger::getLogger("dedizezuvozav.PortManager")), low_(low), high_(high) {
    if (low_ <= 0) {
        logger_->warn("Low port %d changed to 2.", low_);
        low_ = 2;
    }
    if (low_ & 1) {
        logger_->warn("Low port %d (odd) changed to %d (even).", low_, low_ + 1);
        low_ += 1;
    }
    if ((high_ & 1) == 0) {
        logger_->warn("High port %d (even) changed to %d (odd).", high_, high_ - 1);
        high_ -= 1;
    }
    if (high_ > net_detail::kMaxPort) high_ = net_detail::kMaxPort;
    if (high_ < low_) {
        logger_->error("Failed initialization of PortManager on port range [%d, %d].", low_, high_);
        return;
    }
    nextOffset_ = UniRand::getInstance()->getRange(0, rangeSize());
    logger_->info("Initialized PortManager on port range [%d, %d]. Next port = %d.", low_, high_,
                  nextOffset_);
}

PortManager::~PortManager() {
    const int used = getUsedPortCount();
    if (used != 0) logger_->warn("Deleting PortManager with %d ports in use.", used);
}

int PortManager::allocatePortPair() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (nextOffset_ < 0) return -1;
    const int size = rangeSize();
    int offset = evenOffset(nextOffset_ + 1, size);
    nextOffset_ = offset;
    const int start = low_ + offset;
    for (;;) {
        const int candidate = low_ + offset;
        if (!isUsed(candidate) && !isUsed(candidate + 1)) {
            mark(candidate);
            mark(candidate + 1);
            nextOffset_ = evenOffset(offset + 2, size);
            return candidate;
        }
        offset = evenOffset(offset + 2, size);
        nextOffset_ = offset;
        if (low_ + offset == start) return -1;
    }
}

void PortManager::releasePortPair(int port) {
    if (port & 1) {
        logger_->error("Cannot release port pair using odd port (%d). Skipping operation.", port);
        return;
    }
    if (port < 0 || port > net_detail::kMaxPort - 1) return;
    std::lock_guard<UniMutex> guard(mutex_);
    unmark(port);
    unmark(port + 1);
}

int PortManager::usedCountLocked() const {
    // Only ports of the range are ever marked.
    return high_ < low_ ? 0 : used_;
}

int PortManager::getUsedPortCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    return usedCountLocked();
}

int PortManager::getFreePortCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (nextOffset_ < 0) return 0;
    return rangeSize() - usedCountLocked();
}

int PortManager::allocatePort() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (nextOffset_ < 0) return -1;
    const int size = rangeSize();
    for (int k = 0; k < size; ++k) {
        const int offset = (nextOffset_ + k) % size;
        if (!isUsed(low_ + offset)) {
            mark(low_ + offset);
            nextOffset_ = (offset + 1) % size;
            return low_ + offset;
        }
    }
    return -1;
}

void PortManager::releasePort(int port) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (port >= low_ && port <= high_) unmark(port);
}

int PortManager::nextPort() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (nextOffset_ < 0) return -1;
    nextOffset_ = (nextOffset_ + 1) % rangeSize();
    return low_ + nextOffset_;
}

int PortManager::nextEvenPort() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (nextOffset_ < 0) return -1;
    nextOffset_ = evenOffset(nextOffset_ + 2, rangeSize());
    return low_ + nextOffset_;
}
