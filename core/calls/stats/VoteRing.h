#pragma once

#include <array>

// The last N yes/no verdicts and how many of them are yes: the packet-loss
// trackers' phase votes (6) and the bandwidth judgements' windows of good
// samples (30). Once full, each push drops the oldest verdict from the count.
template <int N>
class VoteRing {
public:
    static_assert(N > 0);
    static constexpr int SIZE = N;

    void push(bool verdict) {
        if (count_ < N) {
            ++count_;
        } else if (verdicts_[position_]) {
            --yes_;
        }
        verdicts_[position_] = verdict;
        if (verdict) ++yes_;
        position_ = (position_ + 1) % N;
    }
    void clear() { *this = VoteRing(); }

    // The position the next verdict goes to.
    int position() const { return position_; }
    // Verdicts held (at most N), and the yes verdicts among them.
    int count() const { return count_; }
    int yesCount() const { return yes_; }

private:
    std::array<bool, N> verdicts_{};
    int position_ = 0;
    int count_ = 0;
    int yes_ = 0;
};
