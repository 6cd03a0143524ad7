/*
 * Keeps one connection to the PulseAudio server: a threaded main loop and a context, built
 * together by ensure() and torn down together by disconnect(). A caller holds the loop's lock,
 * starts an operation and passes it to await(), which sleeps until a callback signals the loop.
 * Both ensure() and disconnect() must be entered without that lock, because they may stop the
 * loop's thread.
 */
#include "platform/coreaudio/pulse/PulseConnection.h"

#include <chrono>
#include <thread>

namespace coreaudio::detail {

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr const char* kApplicationName = "Tavesh core audio";

}  // namespace

PulseConnection::~PulseConnection() {
    disconnect();
}

bool PulseConnection::ensure() {
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    // A context that failed or was terminated cannot be reused, so what is left of it goes before
    // a new pair is built.
    disconnect();
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kApplicationName);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kApplicationName,
                                            properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) {
        disconnect();
        return false;
    }
    pa_context_set_state_callback(context_, &PulseConnection::onState, this);
    // With NOAUTOSPAWN a missing server makes the attempt fail instead of starting one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        disconnect();
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    bool ready = false;
    while (true) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            ready = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline) break;
        // The loop's thread needs the lock to carry the handshake forward. Polling every 5 ms also
        // lets the deadline end the wait when no state change arrives.
        pa_threaded_mainloop_unlock(loop_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ready) disconnect();
    return ready;
}

void PulseConnection::disconnect() {
    // Stopped first, so no callback runs while the context is dismantled; the loop is freed last
    // because the context uses its API.
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

bool PulseConnection::await(pa_operation* operation) {
    if (operation == nullptr) return false;
    // The wait gives up the lock while asleep and can wake for another signal, so the state is
    // tested again each time.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_);
    // A cancelled operation, as after a lost connection, yields false.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void PulseConnection::onState(pa_context* context, void* self) {
    (void)context;
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

void pulseOnSuccess(pa_context*, int success, void* data) {
    auto* result = static_cast<std::pair<PulseConnection*, int>*>(data);
    result->second = success;
    result->first->signal();
}

}  // namespace coreaudio::detail
