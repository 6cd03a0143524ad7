#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// Requests for one worker thread, each with its caller's context, taken in
// the order they were posted. A caller may wait until the worker has taken
// its request or has served it; stopping ends every wait and the worker's.
class TicketedRequests {
public:
    // Queues the context and answers its ticket; 0 once stopped.
    uint64_t post(void* context);
    // Takes back the latest request with this context when no worker will
    // ever take it (its thread did not start).
    void withdraw(void* context);
    // True once the worker took (or served) the request of the ticket;
    // false when stopped first.
    bool waitTaken(uint64_t ticket);
    bool waitServed(uint64_t ticket);

    // The worker's side: the next request's context, waiting for one; false
    // once stopped.
    bool take(void** context);
    // The request last taken has been served.
    void served();

    void stop();

private:
    bool waitFor(const uint64_t& count, uint64_t ticket);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<void*> pending_;
    uint64_t posted_ = 0;
    uint64_t taken_ = 0;
    uint64_t served_ = 0;
    bool stopping_ = false;
};
