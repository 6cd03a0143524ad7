#pragma once

#include <pulse/pulseaudio.h>

#include <utility>

namespace coreaudio::detail {

// The main loop with its context; every call holds the loop's lock.
class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection();

    // Connects when not connected; false when no server answers.
    bool ensure();
    void disconnect();
    // Runs an operation to its end with the lock held by the caller.
    bool await(pa_operation* operation);

    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    pa_threaded_mainloop* loop() { return loop_; }
    pa_context* context() { return context_; }

private:
    static void onState(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// The success callback of an operation awaited on a connection: data is a
// std::pair<PulseConnection*, int> whose int receives the server's answer.
void pulseOnSuccess(pa_context*, int success, void* data);

}  // namespace coreaudio::detail
