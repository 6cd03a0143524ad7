#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "log/stats/ICSVDataWriter.h"

// Fixed windows of the last N samples of a quantity with running statistics,
// and the writers that print them as columns of "CSVData" lines.
namespace UniStats {

// Which statistics a TData keeps and a TStatsCSVDataWriter prints. The writer
// prints them in this order: newest, average, minimum, maximum, deviation.
enum StatsMask : int {
    STATS_AVERAGE = 1,  // sum and count of the values in the ring
    STATS_MIN = 2,      // smallest value since the last reset
    STATS_MAX = 4,      // largest value since the last reset
    STATS_NEWEST = 8,   // the newest value (the ring always has it)
    STATS_STDDEV = 16,  // sum of the squares of the values in the ring
};

namespace Internal {

// A ring of the last N values. Empty, the newest value reads as NULL_Value (0).
template <typename T, unsigned N>
class TDataCollection {
    static_assert(N > 0, "a ring needs at least one slot");

public:
    inline static const T NULL_Value{};

    // Stores value as the newest. When the ring held N values already, the one
    // stored N samples ago is overwritten: true, with that value in *replaced.
    bool add(const T& value, T* replaced = nullptr) {
        newest_ = (newest_ + 1) % N;
        if (count_ < N) {
            values_[newest_] = value;
            ++count_;
            return false;
        }
        if (replaced) *replaced = values_[newest_];
        values_[newest_] = value;
        return true;
    }

    const T& getNewest() const { return count_ > 0 ? values_[newest_] : NULL_Value; }
    // The k-th most recent value (0 is the newest); NULL_Value outside 0..size-1.
    const T& getRecent(unsigned k) const {
        if (k >= count_) return NULL_Value;
        return values_[(newest_ + N - k) % N];
    }
    unsigned size() const { return count_; }
    bool isFull() const { return count_ == N; }
    static constexpr unsigned capacity() { return N; }

    void clear() {
        newest_ = N - 1;
        count_ = 0;
    }

private:
    T values_[N] = {};
    unsigned newest_ = N - 1;
    unsigned count_ = 0;
};

}  // namespace Internal

// A ring of the last N values with the running statistics that Mask chooses.
// Minimum and maximum run over every sample since the last reset; sum, count
// and sum of squares cover only the values still in the ring.
//
// Not locked: the owner calls it from one thread at a time. Only the unlocked
// form exists (the last parameter must be false).
template <typename T, int Mask, unsigned N, bool Locked>
class TData {
    static_assert(!Locked, "statistics windows are not locked; their owner serialises calls");

public:
    using Value = T;
    static constexpr int kMask = Mask;

    TData() { reset(); }

    // Takes a sample; true when it pushed the oldest value out of the full ring
    // (that value then in *replaced).
    bool add(const T& value, T* replaced = nullptr) {
        if constexpr ((Mask & STATS_MIN) != 0) min_ = std::min(min_, value);
        if constexpr ((Mask & STATS_MAX) != 0) max_ = std::max(max_, value);
        account(value, +1);
        T oldest{};
        if (!ring_.add(value, &oldest)) return false;
        account(oldest, -1);
        if (replaced) *replaced = oldest;
        return true;
    }

    // Empty ring; minimum at the type's largest value, maximum at its lowest
    // (0 for unsigned types), sums and count 0.
    void reset() {
        ring_.clear();
        min_ = std::numeric_limits<T>::max();
        max_ = std::numeric_limits<T>::lowest();
        sum_ = 0.0;
        sumOfSquares_ = 0.0;
        count_ = 0;
    }

    const T& getNewest() const { return ring_.getNewest(); }
    T getMin() const { return min_; }
    T getMax() const { return max_; }
    double getSum() const { return sum_; }
    int getCount() const { return count_; }
    double getSumOfSquares() const { return sumOfSquares_; }
    bool isFull() const { return ring_.isFull(); }
    const Internal::TDataCollection<T, N>& getRing() const { return ring_; }

    // sum / count; 0 when the ring is empty.
    double getAverage() const { return count_ > 0 ? sum_ / count_ : 0.0; }
    // sqrt(sum of squares / count - average^2); 0 when the ring is empty. Held
    // at 0 from below, so that rounding never turns it into a NaN.
    double getStdDev() const {
        if (count_ <= 0) return 0.0;
        const double average = getAverage();
        return std::sqrt(std::max(0.0, sumOfSquares_ / count_ - average * average));
    }

private:
    void account(const T& value, int direction) {
        const double x = static_cast<double>(value);
        if constexpr ((Mask & (STATS_AVERAGE | STATS_STDDEV)) != 0) {
            sum_ += direction * x;
            count_ += direction;
        }
        if constexpr ((Mask & STATS_STDDEV) != 0) sumOfSquares_ += direction * x * x;
    }

    Internal::TDataCollection<T, N> ring_;
    T min_;
    T max_;
    double sum_;
    double sumOfSquares_;
    int count_;
};

// Prints the statistics of one TData (borrowed) as a group of CSV columns:
// the header set by setColumns, and the values that Mask chooses, each number
// in its type's printf form ("%lu", "%d", ...) and averages and deviations
// with "%f", joined by Separator.
template <typename Data, char Separator, int Mask>
class TStatsCSVDataWriter : public ICSVDataWriter {
    static_assert((Mask & ~Data::kMask & (STATS_AVERAGE | STATS_MIN | STATS_MAX | STATS_STDDEV)) ==
                      0,
                  "a writer prints only statistics that its data keeps");

public:
    explicit TStatsCSVDataWriter(const Data* data) : data_(data) {}

    // The header becomes name1, then Separator and each further non-null name.
    void setColumns(const char* name1, const char* name2 = nullptr, const char* name3 = nullptr,
                    const char* name4 = nullptr, const char* name5 = nullptr) {
        header_ = name1;
        for (const char* name : {name2, name3, name4, name5}) {
            if (!name) continue;
            header_ += Separator;
            header_ += name;
        }
    }

    const UniStr& getHeader() const { return header_; }

    void writeHeader(UniStrBuf& out) override { out.append(header_); }

    void writeValues(UniStrBuf& out) override {
        bool first = true;
        auto next = [&]() {
            if (!first) out.append(Separator);
            first = false;
        };
        if constexpr ((Mask & STATS_NEWEST) != 0) {
            next();
            out.append(data_->getNewest());
        }
        if constexpr ((Mask & STATS_AVERAGE) != 0) {
            next();
            out.append(data_->getAverage());
        }
        if constexpr ((Mask & STATS_MIN) != 0) {
            next();
            out.append(data_->getMin());
        }
        if constexpr ((Mask & STATS_MAX) != 0) {
            next();
            out.append(data_->getMax());
        }
        if constexpr ((Mask & STATS_STDDEV) != 0) {
            next();
            out.append(data_->getStdDev());
        }
    }

private:
    UniStr header_;
    const Data* data_;
};

}  // namespace UniStats
