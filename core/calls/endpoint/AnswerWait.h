#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "base/time/MillisecondClock.h"

// One request at a time that a protocol thread puts to the application and
// waits on: the answer comes from another thread. The wait ends with the
// answer, at a time-out, or at once when the owner shuts down (abort), so an
// unanswered request never holds the thread that asked for good.
//
// The time-out is read from a MillisecondClock (null: the monotonic clock).
// A waiter on another clock looks at it every kClockSliceMs of real time, so
// a test moves a ManualClock and the wait ends without sleeping out its
// time-out.
template <typename Answer>
class AnswerWait {
public:
    enum class Outcome {
        ANSWERED,
        TIMED_OUT,
        // abort() ran before or during the wait.
        ABORTED,
        // cancel() ended this wait; later ones are accepted.
        CANCELLED,
        // Another request is already waiting: this one is refused at once.
        BUSY,
    };

    static constexpr uint32_t kClockSliceMs = 5;

    explicit AnswerWait(MillisecondClock* clock = nullptr)
        : clock_(MillisecondClock::orMonotonic(clock)),
          monotonic_(clock_ == MillisecondClock::monotonic()) {}

    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;

    // Opens the wait, runs ask (the request to the application, without the
    // lock: an answer it gives at once is kept), then blocks until answer(),
    // abort() or timeoutMs. *answer takes the answer on ANSWERED.
    Outcome wait(uint32_t timeoutMs, Answer* answer, const std::function<void()>& ask = {}) {
        // The time-out counts from before the wait shows as open: a clock
        // that moves once someone sees it waiting (a test's manual clock)
        // must end it.
        const uint32_t start = clock_->nowMs();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (aborted_) return Outcome::ABORTED;
            if (open_) return Outcome::BUSY;
            open_ = true;
            answered_ = false;
        }
        if (ask) ask();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (answered_) {
                if (answer != nullptr) *answer = std::move(answer_);
                answer_ = Answer();
                return close(Outcome::ANSWERED);
            }
            if (aborted_) return close(Outcome::ABORTED);
            if (cancelled_) return close(Outcome::CANCELLED);
            const uint32_t elapsed = clock_->nowMs() - start;
            if (elapsed >= timeoutMs) return close(Outcome::TIMED_OUT);
            const uint32_t remaining = timeoutMs - elapsed;
            const uint32_t slice = monotonic_ ? remaining : std::min(remaining, kClockSliceMs);
            changed_.wait_for(lock, std::chrono::milliseconds(slice));
        }
    }

    // Hands the answer to the open wait; false (answer dropped) when nobody
    // waits, the wait was already answered, or after abort().
    bool answer(Answer value) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!open_ || answered_ || aborted_ || cancelled_) return false;
            answer_ = std::move(value);
            answered_ = true;
        }
        changed_.notify_all();
        return true;
    }

    // Ends an open wait at once (ABORTED) and refuses every later one until
    // reset().
    void abort() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            aborted_ = true;
        }
        changed_.notify_all();
    }

    // Ends the open wait, if any, at once (CANCELLED), for a request that no
    // longer needs an answer (its call went away); later waits are accepted.
    // False when nobody waits.
    bool cancel() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!open_ || answered_) return false;
            cancelled_ = true;
        }
        changed_.notify_all();
        return true;
    }

    // Accepts waits again after abort().
    void reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        aborted_ = false;
    }

    bool isWaiting() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return open_;
    }
    bool isAborted() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return aborted_;
    }

private:
    // Under the lock.
    Outcome close(Outcome outcome) {
        open_ = false;
        answered_ = false;
        cancelled_ = false;
        return outcome;
    }

    MillisecondClock* const clock_;
    const bool monotonic_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool answered_ = false;
    bool aborted_ = false;
    bool cancelled_ = false;
    Answer answer_{};
};
