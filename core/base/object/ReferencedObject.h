#pragma once

#include "base/object/UniAtomic.h"

// Intrusive, thread-safe reference count: the base of nearly every core class.
// The creator holds the first reference; the release that brings the count to
// zero calls beforeDestroy() and deletes the object, on the releasing thread.
//
// Interfaces that one object may combine (Reader and Writer, listeners) derive
// from ReferencedObject virtually so that such an object has exactly one count.
class ReferencedObject {
public:
    ReferencedObject() = default;
    ReferencedObject(const ReferencedObject&) = delete;
    ReferencedObject& operator=(const ReferencedObject&) = delete;
    virtual ~ReferencedObject() = default;

    int addRef() { return uniAtomicIncrement(&refCount_); }

    // A reference only while someone else still holds one: false once the
    // last release has begun. For threads that reach an object through a
    // callback or timer its destruction is still stopping; a reference taken
    // back from zero would destroy the object a second time.
    bool tryAddRef() { return uniAtomicIncrementIfPositive(&refCount_); }

    int release() {
        const int count = uniAtomicDecrement(&refCount_);
        if (count == 0) destroy();
        return count;
    }

    int getRefCount() const { return __atomic_load_n(&refCount_, __ATOMIC_ACQUIRE); }

protected:
    // Runs with the count already at zero and the object still whole, so that a
    // class can make itself unreachable (clear a global pointer) before it dies.
    virtual void beforeDestroy() {}

private:
    // Out of line: the cold path of release(), and it keeps the compiler from
    // second-guessing `delete this` through a virtual base.
    void destroy();

    volatile int refCount_ = 1;
};

// Releases *member when it is set and clears it: the holders' usual idiom.
template <typename T>
inline void uniReleaseAndClear(T*& member) {
    if (member) {
        member->release();
        member = nullptr;
    }
}
