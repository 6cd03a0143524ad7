#pragma once

// A zero-filled array of integers with a count of the slots in use (the
// owner keeps the count; the array never grows).
class UniIntArray {
public:
    // count 0, capacity zero-filled slots (none when they cannot be allocated).
    explicit UniIntArray(unsigned capacity);
    ~UniIntArray();

    UniIntArray(const UniIntArray&) = delete;
    UniIntArray& operator=(const UniIntArray&) = delete;

    int getCount() const { return count_; }
    void setCount(int count) { count_ = count; }
    int getCapacity() const { return capacity_; }
    int* getValues() { return values_; }
    const int* getValues() const { return values_; }
    // The slot at index; 0 outside 0..capacity-1.
    int get(int index) const {
        return (values_ && index >= 0 && index < capacity_) ? values_[index] : 0;
    }
    // False outside 0..capacity-1.
    bool set(int index, int value) {
        if (!values_ || index < 0 || index >= capacity_) return false;
        values_[index] = value;
        return true;
    }

private:
    int count_ = 0;
    int capacity_ = 0;
    int* values_ = nullptr;
};
