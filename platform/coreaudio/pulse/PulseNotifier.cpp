/*
 * Runs posted tasks one at a time, in order, on its own thread, and without the mutex held, so a
 * task may itself post.
 */
#include "platform/coreaudio/pulse/PulseNotifier.h"

namespace coreaudio::detail {

// The thread starts here at once, so thread_ must stay the last member declared: the mutex, queue
// and flag have to exist before loop() uses them.
PulseNotifier::PulseNotifier() : thread_([this] { loop(); }) {}

PulseNotifier::~PulseNotifier() {
    stop();
}

void PulseNotifier::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PulseNotifier::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void PulseNotifier::loop() {
    std::unique_lock<std::mutex> guard(mutex_);
    while (true) {
        wake_.wait(guard, [this] { return ending_ || !tasks_.empty(); });
        // Reached with an empty queue only when ending, so earlier tasks run first.
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        guard.unlock();
        task();
        guard.lock();
    }
}

}  // namespace coreaudio::detail
