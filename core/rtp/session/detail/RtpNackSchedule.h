#pragma once

#include <cstdint>

// The packets a NACK may name, held until the reordering window has passed
// (and only then counted lost, RtpSession::settleGap):
// on a network that reorders, most numbers missing when a later packet
// arrives come a few milliseconds later, and a NACK for them would only
// have them sent twice. Each gap is kept with the time it was seen, by
// extended sequence number; when its time is up the numbers still missing
// are handed out and the gap is forgotten.
//
// The window follows the reordering actually seen: a packet that fills a
// gap before its NACK went shows how long reordered packets take (the
// window goes to 5/4 of that at once when it is longer, and drifts down
// slowly otherwise); an original that came as well as the repairs of a
// NACKed packet shows a NACK that was not needed (the window grows by half). A network that does
// not reorder comes down to the shortest window as its NACKs bring repairs, and NACKs go at once.
// An original that arrived after its NACK and was not followed by a repair (a sender that did not
// resend, RtpRequestedNumbers) teaches the window the same way as one that filled its gap in time.
// Written by the receive work only.
class RtpNackSchedule {
public:
    // Gaps kept at once; a further one pushes out the oldest.
    static constexpr int kMaxGaps = 32;
    // The drift down: 1/64 of the distance per packet that fills a gap.
    static constexpr int kDecayShift = 8;
    // The drift down on a repair where nothing reorders: 1/4 of the distance.
    static constexpr int kRepairDecayShift = 2;
    static constexpr int kLateCountSpan = 32;
    // A stream reorders while a gap was filled before its NACK this recently.
    static constexpr uint32_t kReorderingSeenMs = 1000;

    // The window starts at startWindowMs, until the stream shows how it
    // reorders (or that it does not).
    RtpNackSchedule(uint32_t minWindowMs, uint32_t startWindowMs, uint32_t maxWindowMs)
        : minWindowMs_(minWindowMs), maxWindowMs_(maxWindowMs), windowMs_(startWindowMs) {}

    uint32_t windowMs() const { return windowMs_; }

    // What a waiting gap knew of a number that arrived out of order.
    enum class Filled { NOT_WAITING, WAITING, WAITING_COUNTED };
    // extSn arrived out of order: when a waiting gap holds it, how long it
    // was missing teaches the window.
    Filled onFilled(uint64_t extSn, uint32_t nowMs) {
        for (int i = 0; i < size_; ++i) {
            const Gap& gap = gaps_[i];
            if (extSn < gap.firstExtSn ||
                extSn >= gap.firstExtSn + static_cast<uint64_t>(gap.count))
                continue;
            learn(nowMs - gap.seenMs);
            lastFilledMs_ = nowMs;
            filled_ = true;
            return gap.counted ? Filled::WAITING_COUNTED : Filled::WAITING;
        }
        return Filled::NOT_WAITING;
    }
    // An original came lateMs after its gap was seen, at nowMs, when its NACK
    // had gone. Only on a stream that reorders: where nothing else comes out
    // of order, a lone copy is a repair whose twin was lost.
    void onLateOriginal(uint32_t lateMs, uint32_t nowMs) {
        if (isReordering(nowMs)) learn(lateMs);
    }
    // Numbers whose window passed while they were missing (count), and one
    // of them that came after all: while most such come, packets are late
    // rather than lost. The counts halve once kLateCountSpan were settled.
    void onSettledMissing(int count) {
        settledMissing_ += count;
        if (settledMissing_ > kLateCountSpan) {
            settledMissing_ /= 2;
            arrivedLate_ /= 2;
        }
    }
    void onArrivedLate() { ++arrivedLate_; }
    bool lateMostlyArrive() const {
        return settledMissing_ > 0 && 2 * arrivedLate_ >= settledMissing_;
    }
    // A gap was filled before its NACK in the last kReorderingSeenMs.
    bool isReordering(uint32_t nowMs) const {
        return filled_ && nowMs - lastFilledMs_ < kReorderingSeenMs;
    }
    // A NACKed packet came back as a repair on a stream that does not
    // reorder: the wait before its NACK bought nothing, and the window drifts
    // a quarter of the way down to its minimum.
    void onRepaired() { windowMs_ -= (windowMs_ - minWindowMs_) >> kRepairDecayShift; }
    // A NACKed packet's original came as well as its repairs: the NACK was
    // not needed.
    void onNeedlessNack() {
        windowMs_ += windowMs_ / 2;
        windowMs_ = windowMs_ > maxWindowMs_ ? maxWindowMs_ : windowMs_;
    }

    struct Gap {
        uint64_t firstExtSn = 0;
        int count = 0;
        uint32_t seenMs = 0;
        bool counted = false;  // counted lost when it was seen
    };

    // A gap seen at seenMs waits; when kMaxGaps wait already, the oldest is
    // handed to overflow(gap) at once and forgotten.
    template <typename Overflow>
    void add(uint64_t firstExtSn, int count, uint32_t seenMs, bool counted, Overflow overflow) {
        if (count <= 0) return;
        if (size_ == kMaxGaps) {
            overflow(gaps_[0]);
            drop(0);
        }
        gaps_[size_++] = {firstExtSn, count, seenMs, counted};
    }
    bool empty() const { return size_ == 0; }
    void clear() {
        size_ = 0;
        filled_ = false;
        settledMissing_ = 0;
        arrivedLate_ = 0;
    }
    int size() const { return size_; }

    // Hands each gap seen windowMs or more before now to take(gap) and
    // forgets it; gaps are kept in the order they were seen, so the walk
    // stops at the first one still young. takeAll hands every gap.
    template <typename Take>
    void takeAll(Take take) {
        for (int i = 0; i < size_; ++i) take(gaps_[i]);
        size_ = 0;
    }
    template <typename Take>
    void takeDue(uint32_t nowMs, uint32_t windowMs, Take take) {
        int due = 0;
        while (due < size_ && nowMs - gaps_[due].seenMs >= windowMs) ++due;
        for (int i = 0; i < due; ++i) take(gaps_[i]);
        for (int i = 0; i < due; ++i) drop(0);
    }

private:
    // A packet that was missing for missingMs: the window goes to 5/4 of
    // that at once when that is longer, and drifts down slowly otherwise.
    void learn(uint32_t missingMs) {
        const uint32_t wanted = missingMs * 5 / 4 + 1;
        if (wanted > windowMs_) {
            windowMs_ = wanted;
        } else {
            windowMs_ -= (windowMs_ - wanted) >> kDecayShift;
        }
        windowMs_ = windowMs_ < minWindowMs_ ? minWindowMs_ : windowMs_;
        windowMs_ = windowMs_ > maxWindowMs_ ? maxWindowMs_ : windowMs_;
    }
    void drop(int index) {
        for (int i = index + 1; i < size_; ++i) gaps_[i - 1] = gaps_[i];
        --size_;
    }

    Gap gaps_[kMaxGaps];
    int size_ = 0;
    uint32_t minWindowMs_;
    uint32_t maxWindowMs_;
    uint32_t windowMs_;
    uint32_t lastFilledMs_ = 0;
    bool filled_ = false;
    int settledMissing_ = 0;
    int arrivedLate_ = 0;
};
