#include "audio/aec/LevelVoteWindow.h"

bool LevelVoteWindow::push(int vote) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ >= getCapacity()) return false;
    items_[static_cast<size_t>(count_++)] = vote;
    return true;
}

bool LevelVoteWindow::pop(int& vote) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ == 0) return false;
    vote = items_[static_cast<size_t>(--count_)];
    return true;
}

void LevelVoteWindow::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    count_ = 0;
}

bool LevelVoteWindow::countVotes(int& high, int& low) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ != getCapacity()) return false;
    high = 0;
    low = 0;
    for (int i = 0; i < count_; ++i) {
        if (items_[static_cast<size_t>(i)] == -1) ++high;
        if (items_[static_cast<size_t>(i)] == 1) ++low;
    }
    count_ = 0;
    return true;
}

int LevelVoteWindow::getCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
}
