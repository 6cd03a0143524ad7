/*
 * Counts the tree locks a thread holds next to the mutex itself, so that lockPair can tell whether
 * it may block. The count changes in lock, tryLock and unlock alone, and lockPair goes through
 * these too, so it stays right across recursion.
 */
#include "gui/toolkit/GuiTreeLock.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Locks the calling thread holds, counted with their recursion.
thread_local int tl_guiTreeLockDepth = 0;

}  // namespace

void GuiTreeLock::lock() {
    mutex_.lock();
    ++tl_guiTreeLockDepth;
}

bool GuiTreeLock::tryLock() {
    if (!mutex_.try_lock()) return false;
    ++tl_guiTreeLockDepth;
    return true;
}

void GuiTreeLock::unlock() {
    --tl_guiTreeLockDepth;
    mutex_.unlock();
}

bool GuiTreeLock::threadHoldsAny() {
    return tl_guiTreeLockDepth > 0;
}

bool GuiTreeLock::lockPair(GuiTreeLock& first, GuiTreeLock& second) {
    // A shared lock is taken a single time here, so it needs a single unlock.
    if (&first == &second) {
        first.lock();
        return true;
    }
    if (!threadHoldsAny()) {
        // Address order: every thread that waits here holds nothing else.
        const bool firstIsLower = std::less<GuiTreeLock*>()(&first, &second);
        GuiTreeLock& lower = firstIsLower ? first : second;
        GuiTreeLock& higher = firstIsLower ? second : first;
        lower.lock();
        higher.lock();
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJoinWaitMs);
    for (;;) {
        // A lock this thread already holds is recursive, so its try succeeds at once. If the
        // second try fails, the first is given back before sleeping, so no half-taken pair blocks
        // another thread.
        if (first.tryLock()) {
            if (second.tryLock()) return true;
            first.unlock();
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
