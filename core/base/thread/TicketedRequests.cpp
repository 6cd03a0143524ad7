#include "base/thread/TicketedRequests.h"

#include <algorithm>
#include <iterator>

uint64_t TicketedRequests::post(void* context) {
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_) return 0;
        pending_.push_back(context);
        ticket = ++posted_;
    }
    changed_.notify_all();
    return ticket;
}

void TicketedRequests::withdraw(void* context) {
    std::lock_guard<std::mutex> guard(mutex_);
    // No worker runs, so none was taken, and one with this context is as good.
    const auto queued = std::find(pending_.rbegin(), pending_.rend(), context);
    if (queued == pending_.rend()) return;
    pending_.erase(std::next(queued).base());
    --posted_;
}

bool TicketedRequests::waitFor(const uint64_t& count, uint64_t ticket) {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] { return count >= ticket || stopping_; });
    return count >= ticket;
}

bool TicketedRequests::waitTaken(uint64_t ticket) {
    return waitFor(taken_, ticket);
}

bool TicketedRequests::waitServed(uint64_t ticket) {
    return waitFor(served_, ticket);
}

bool TicketedRequests::take(void** context) {
    {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
        if (stopping_) return false;
        *context = pending_.front();
        pending_.pop_front();
        ++taken_;
    }
    changed_.notify_all();
    return true;
}

void TicketedRequests::served() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++served_;
    }
    changed_.notify_all();
}

void TicketedRequests::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}
