#pragma once

#include <algorithm>
#include <climits>
#include <new>

#include "base/thread/UniMutex.h"

// The lock a container carries: nothing for the plain variant, a recursive
// mutex owned by the container for the synchronized one. Recursive, so that a
// caller holding the container's lock across a sequence may still call its
// operations, which lock again.
namespace uni_detail {

template <bool Synchronized>
class ContainerLock;

template <>
class ContainerLock<false> {
public:
    void lock() const {}
    void unlock() const {}
};

template <>
class ContainerLock<true> {
public:
    void lock() const { mutex_.lock(); }
    void unlock() const { mutex_.unlock(); }

private:
    mutable UniMutex mutex_;
};

// Holds a container's lock for one operation.
template <bool Synchronized>
class ContainerGuard {
public:
    explicit ContainerGuard(const ContainerLock<Synchronized>& lock) : lock_(lock) { lock_.lock(); }
    ~ContainerGuard() { lock_.unlock(); }
    ContainerGuard(const ContainerGuard&) = delete;
    ContainerGuard& operator=(const ContainerGuard&) = delete;

private:
    const ContainerLock<Synchronized>& lock_;
};

}  // namespace uni_detail

// The core's growable array. It starts with room for 32 elements (or what the
// owner asks for), doubles its array when full and never shrinks it. Reads
// outside [0, size) return a reference to NULL_ValueData, a zero T shared by
// every vector of the type; callers never write through it.
//
// The vector never deletes its elements: owners delete what they own before
// they clear or destroy it. The synchronized variant guards each operation
// with its own recursive mutex; lock()/unlock() let a caller hold it across a
// sequence (iteration, find-then-add). Nothing may derive from a vector; a
// class that extends one holds it as a member.
//
// Growth that cannot get memory leaves the vector as it was and reports false.
template <typename T, bool Synchronized = false, typename Ref = T&>
class TUniVector final {
public:
    static constexpr int kDefaultCapacity = 32;

    // One zero T per instantiation: what out-of-range reads refer to.
    inline static T NULL_ValueData{};

    // A capacity below 1 gets the default, so that doubling always makes room.
    explicit TUniVector(int initialCapacity = kDefaultCapacity) {
        allocate(initialCapacity > 0 ? initialCapacity : kDefaultCapacity);
    }

    TUniVector(const TUniVector& other) {
        uni_detail::ContainerGuard<Synchronized> guard(other.lock_);
        allocate(other.capacity_);
        if (items_) {
            std::copy(other.items_, other.items_ + other.count_, items_);
            count_ = other.count_;
        }
    }

    TUniVector& operator=(const TUniVector& other) {
        if (this == &other) return *this;
        uni_detail::ContainerGuard<Synchronized> guardOther(other.lock_);
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        if (other.count_ > capacity_ && !reallocate(other.capacity_)) return *this;
        std::copy(other.items_, other.items_ + other.count_, items_);
        count_ = other.count_;
        return *this;
    }

    // The synchronized variant first takes and releases its lock, so that a
    // thread still inside a locked sequence finishes before the array goes.
    virtual ~TUniVector() {
        lock_.lock();
        lock_.unlock();
        delete[] items_;
    }

    // Appends; a full array doubles first. False only when growth failed.
    bool add(const T& item) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        if (count_ >= capacity_ && !grow()) return false;
        items_[count_++] = item;
        return true;
    }

    // Inserts at index for 0 <= index <= size(); any other index appends.
    bool insertAt(const T& item, int index) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        if (index < 0 || index > count_) index = count_;
        if (count_ >= capacity_ && !grow()) return false;
        std::copy_backward(items_ + index, items_ + count_, items_ + count_ + 1);
        items_[index] = item;
        ++count_;
        return true;
    }

    Ref get(int index) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return inRange(index) ? items_[index] : NULL_ValueData;
    }

    const T& get(int index) const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return inRange(index) ? items_[index] : NULL_ValueData;
    }

    Ref operator[](int index) { return get(index); }
    const T& operator[](int index) const { return get(index); }

    // Replaces the element at index; false (nothing stored) outside the range.
    bool setAt(const T& item, int index) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        if (!inRange(index)) return false;
        items_[index] = item;
        return true;
    }

    // Removes the element at index and closes the gap; false outside the range.
    bool removeAt(int index) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        if (!inRange(index)) return false;
        std::copy(items_ + index + 1, items_ + count_, items_ + index);
        --count_;
        items_[count_] = T{};
        return true;
    }

    // Removes every element equal to item, compacting in place; the count removed.
    int removeAll(const T& item) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        T* kept = std::remove(items_, items_ + count_, item);
        const int removed = static_cast<int>((items_ + count_) - kept);
        std::fill(kept, items_ + count_, T{});
        count_ -= removed;
        return removed;
    }

    // First index of an element equal to item at or after from, or -1.
    int indexOf(const T& item, int from = 0) const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        for (int i = std::max(from, 0); i < count_; ++i) {
            if (items_[i] == item) return i;
        }
        return -1;
    }

    bool contains(const T& item) const { return indexOf(item) >= 0; }

    // Count 0; the array stays.
    void clear() {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        std::fill(items_, items_ + count_, T{});
        count_ = 0;
    }

    // Above the capacity: a larger array receives the elements. Otherwise a
    // value below the size cuts the size to it (0 at least); the array never
    // shrinks. False only when the larger array cannot be had.
    bool setCapacity(int capacity) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        if (capacity > capacity_) return reallocate(capacity);
        if (capacity < count_) {
            const int newCount = std::max(capacity, 0);
            std::fill(items_ + newCount, items_ + count_, T{});
            count_ = newCount;
        }
        return true;
    }

    // Grows the array to at least capacity; never cuts the elements.
    bool ensureCapacity(int capacity) {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return capacity <= capacity_ || reallocate(capacity);
    }

    int size() const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return count_;
    }

    bool isEmpty() const { return size() == 0; }

    int getCapacity() const {
        uni_detail::ContainerGuard<Synchronized> guard(lock_);
        return capacity_;
    }

    // Iteration over the elements in use. On a synchronized vector the caller
    // holds lock() for as long as it uses these pointers.
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    void lock() const requires Synchronized { lock_.lock(); }

    void unlock() const requires Synchronized { lock_.unlock(); }

private:
    bool inRange(int index) const { return index >= 0 && index < count_; }

    void allocate(int capacity) {
        items_ = new (std::nothrow) T[capacity]();
        capacity_ = items_ ? capacity : 0;
    }

    bool grow() {
        if (capacity_ > INT_MAX / 2) return false;
        return reallocate(capacity_ > 0 ? capacity_ * 2 : kDefaultCapacity);
    }

    bool reallocate(int capacity) {
        T* items = new (std::nothrow) T[capacity]();
        if (!items) return false;
        if (items_) std::copy(items_, items_ + count_, items);
        delete[] items_;
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    uni_detail::ContainerLock<Synchronized> lock_;
    T* items_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};
