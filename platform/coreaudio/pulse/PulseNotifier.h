#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace coreaudio::detail {

// Delivers notices on a thread of its own: listeners may call back into the
// back-end, which the main loop's own thread must never do.
class PulseNotifier {
public:
    PulseNotifier();
    ~PulseNotifier();
    // Runs what was posted, then ends the thread; what is posted later never runs.
    void stop();
    std::thread::id threadId() const { return thread_.get_id(); }
    void post(std::function<void()> task);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace coreaudio::detail
