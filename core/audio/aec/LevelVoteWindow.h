#pragma once

#include <mutex>
#include <vector>

// A fixed-capacity window of level votes: -1 "too high", 0 "fine", +1 "too
// low". The microphone path pushes one vote per frame; the volume timer
// counts the window only when it is full, which empties it. Every operation
// holds the window's own lock (the two threads share nothing else).
class LevelVoteWindow {
public:
    explicit LevelVoteWindow(int capacity)
        : items_(static_cast<size_t>(capacity > 0 ? capacity : 1)) {}

    // Appends the vote; false (vote dropped) when the window is full.
    bool push(int vote);
    // Removes the newest vote; false when empty.
    bool pop(int& vote);
    void clear();
    // Only on a full window: the numbers of -1 and +1 votes, and the window
    // is emptied. Otherwise false and the window stays as it is.
    bool countVotes(int& high, int& low);
    int getCount() const;
    int getCapacity() const { return static_cast<int>(items_.size()); }

private:
    mutable std::mutex mutex_;
    std::vector<int> items_;
    int count_ = 0;
};
