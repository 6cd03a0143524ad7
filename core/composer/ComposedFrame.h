#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "base/thread/UniMutex.h"

// The picture a composer answers, together with the composer's lock: the
// bytes stay valid and unchanged for as long as this object lives, and the
// lock goes with it (end of scope, reset(), or a move into another one).
// An empty frame (no data) still holds the lock until it goes, so a caller
// never needs to know whether a draw took place to give the lock back.
//
// Threads: made and dropped on the same thread (the lock is the composer's
// recursive mutex); keep it short-lived, every other composer call waits.
class ComposedFrame {
public:
    ComposedFrame() = default;
    explicit ComposedFrame(UniMutex& mutex) : lock_(mutex) {}
    ComposedFrame(ComposedFrame&&) noexcept = default;
    ComposedFrame& operator=(ComposedFrame&&) noexcept = default;

    // Null when the composer drew nothing.
    const uint8_t* data() const { return data_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int pixelFormat() const { return pixelFormat_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Lets the composer go early; the frame is empty afterwards.
    void reset() {
        data_ = nullptr;
        if (lock_.owns_lock()) lock_.unlock();
    }
    bool holdsLock() const { return lock_.owns_lock(); }

    // Filled in by the composer while it holds the lock.
    void set(const uint8_t* data, int width, int height, int pixelFormat) {
        data_ = data;
        width_ = width;
        height_ = height;
        pixelFormat_ = pixelFormat;
    }

private:
    std::unique_lock<UniMutex> lock_;
    const uint8_t* data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int pixelFormat_ = 0;
};
