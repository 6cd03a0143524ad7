#pragma once

#include <memory>
#include <mutex>

// The one recursive mutex of a component tree. Every component of a tree
// shares it, so dispatching, painting, laying out and re-parenting inside a
// tree take one lock and cannot wait on each other in two orders.
//
// - Trees join: a component attached to a parent, with its whole subtree,
//   takes the parent's lock (Gui components switch it while holding both).
//   Detaching keeps the lock, so a subtree that was ever part of a tree
//   stays under that tree's lock until it joins another one.
// - Joining two trees needs both locks. A thread that holds no tree lock
//   takes them in address order; a thread that already holds one (a
//   listener, a drawing subclass) only tries the other for a bounded time,
//   so that two threads joining trees from inside their own trees cannot
//   wait on each other for ever.
class GuiTreeLock {
public:
    // How long a thread that already holds a tree lock tries for a second
    // tree's lock before it gives up.
    static constexpr int kJoinWaitMs = 20;

    GuiTreeLock() = default;
    GuiTreeLock(const GuiTreeLock&) = delete;
    GuiTreeLock& operator=(const GuiTreeLock&) = delete;

    void lock();
    bool tryLock();
    void unlock();

    // Whether the calling thread holds any tree's lock.
    static bool threadHoldsAny();

    // Locks both (one of them may be held already by this thread, or both be
    // the same lock): blocking in address order when this thread holds no
    // tree lock, otherwise by tries for at most kJoinWaitMs. False when the
    // tries ran out; then neither is locked by this call.
    static bool lockPair(GuiTreeLock& first, GuiTreeLock& second);

private:
    std::recursive_mutex mutex_;
};

using GuiTreeLockPtr = std::shared_ptr<GuiTreeLock>;
