#pragma once

// The last `capacity` values of a measurement and their running sum, so that
// the mean of the most recent samples costs nothing to read. The sum is
// updated incrementally and never recomputed, so rounding errors of a long
// run stay in it until clear().
class UniMovingAverage {
public:
    UniMovingAverage() = default;
    // As init(capacity).
    explicit UniMovingAverage(int capacity);
    ~UniMovingAverage();

    UniMovingAverage(const UniMovingAverage&) = delete;
    UniMovingAverage& operator=(const UniMovingAverage&) = delete;

    // A ring of capacity slots (below 0 counts as 0), then clear(). False when
    // the ring cannot be allocated (the window then holds nothing).
    bool init(int capacity);
    // Sum 0, count 0, next slot 0.
    void clear();
    // The newest value; replaces the oldest once the ring is full. A window of
    // capacity 0 stores nothing.
    void push(double x);
    // sum / count; 0.0 when empty.
    double average() const;
    // The k-th most recent value (0 is the newest) into *out; false when k is
    // negative or not below the count.
    bool getRecent(int k, double* out) const;

    int getCapacity() const { return capacity_; }
    int getCount() const { return count_; }
    double getSum() const { return sum_; }

private:
    double* values_ = nullptr;
    double sum_ = 0.0;
    int capacity_ = 0;
    int count_ = 0;
    int next_ = 0;
};
