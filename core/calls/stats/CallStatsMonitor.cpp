/*
 * Runs a delivery loop on its own thread that hands the statistics to one listener until a stop is
 * requested. The statistics lock guards the listener and each delivery, while a separate mutex
 * guards the delivery count and the timed wait. Destruction stops the thread first, because the
 * loop uses both.
 */
#include "calls/stats/CallStatsMonitor.h"

#include <chrono>

CallStatsMonitor::CallStatsMonitor(int lineIndex, int history)
    : lineIndex_(lineIndex),
      stats_(UniRef<CallStats>::adopt(new CallStats(history))),
      thread_(new UniThread(this, kThreadPriority, kThreadStackKB)) {
    thread_->setName(kThreadName);
}

CallStatsMonitor::~CallStatsMonitor() {
    thread_->stop(true);
    delete thread_;
    thread_ = nullptr;
    stats_->lock();
    listener_.reset();
    stats_->unlock();
}

void CallStatsMonitor::setListener(CallStatsMonitorListener* listener) {
    stats_->lock();
    listener_ = UniRef<CallStatsMonitorListener>(listener);
    stats_->unlock();
}

bool CallStatsMonitor::start() {
    return thread_->start();
}

long CallStatsMonitor::getDeliveries() const {
    std::lock_guard<std::mutex> guard(waitMutex_);
    return deliveries_;
}

void CallStatsMonitor::setStopRequested(bool requested) {
    {
        // Changing the flag under the mutex keeps it from falling between the loop's check and its
        // wait, where the notification would be lost.
        std::lock_guard<std::mutex> guard(waitMutex_);
        Runnable::setStopRequested(requested);
    }
    wake_.notify_all();
}

void CallStatsMonitor::run() {
    stats_->lock();
    // This copy holds its own reference for the whole run, so replacing the listener meanwhile
    // cannot release the one in use.
    const UniRef<CallStatsMonitorListener> listener = listener_;
    stats_->unlock();
    if (listener) listener->startListening();
    while (!isStopRequested()) {
        stats_->lock();
        if (listener) listener->onCallStats(stats_.get());
        stats_->unlock();
        std::unique_lock<std::mutex> lock(waitMutex_);
        ++deliveries_;
        wake_.wait_for(lock, std::chrono::milliseconds(kDeliveryPeriodMs),
                       [this] { return isStopRequested(); });
    }
    if (listener) listener->stopListening();
}
