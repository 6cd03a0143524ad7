#pragma once

#include <cstddef>
#include <vector>

// A binary heap of pointers in which every element keeps its own position, so
// that any element can be taken out, or put back after its key moved, in
// O(log n): what timer queues with tens of thousands of live timers need.
// Traits says the order and where an element keeps its position:
//
//   struct Traits {
//       static bool before(const T* a, const T* b);  // a leaves the heap first
//       static size_t& slot(T* item);                // the element's position
//   };
//
// Not thread-safe: its owner's lock guards it.
template <typename T, typename Traits>
class IndexedHeap {
public:
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    T* front() const { return items_.front(); }
    // In heap order, not in due order.
    const std::vector<T*>& items() const { return items_; }

    void push(T* item) {
        items_.push_back(item);
        siftUp(items_.size() - 1);
    }
    // Takes out the element at a position (its slot).
    void removeAt(size_t index) {
        T* last = items_.back();
        items_.pop_back();
        if (index == items_.size()) return;
        place(last, index);
        if (index > 0 && Traits::before(last, items_[(index - 1) / 2])) {
            siftUp(index);
        } else {
            siftDown(index);
        }
    }
    // The front element's key moved later: it goes down to its place.
    void frontMovedLater() { siftDown(0); }
    void clear() { items_.clear(); }

private:
    void place(T* item, size_t index) {
        items_[index] = item;
        Traits::slot(item) = index;
    }
    void siftUp(size_t index) {
        T* item = items_[index];
        while (index > 0) {
            const size_t parent = (index - 1) / 2;
            if (!Traits::before(item, items_[parent])) break;
            place(items_[parent], index);
            index = parent;
        }
        place(item, index);
    }
    void siftDown(size_t index) {
        T* item = items_[index];
        const size_t count = items_.size();
        for (;;) {
            size_t child = 2 * index + 1;
            if (child >= count) break;
            if (child + 1 < count && Traits::before(items_[child + 1], items_[child])) ++child;
            if (!Traits::before(items_[child], item)) break;
            place(items_[child], index);
            index = child;
        }
        place(item, index);
    }

    std::vector<T*> items_;
};
