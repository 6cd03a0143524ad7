#include "base/event/EvEventProducer.h"

#include <mutex>

#include "base/object/Runnable.h"
#include "base/thread/UniSyncEvent.h"
#include "base/thread/UniThread.h"

// The thread of an asynchronous producer: takes events from its queue, first
// in first out, and delivers each to the producer's listeners.
class EvEventProducer::EvEventReporterAsync : public Runnable {
public:
    explicit EvEventReporterAsync(EvEventProducer* producer)
        : producer_(producer), thread_(new UniThread(this, 3, 512)) {
        thread_->setName("EvEventReporterAsync");
        thread_->start();
    }

    // Stops the thread after the event in hand; undelivered events are dropped.
    ~EvEventReporterAsync() override {
        setStopRequested(true);
        thread_->stop(true);
        uniReleaseAndClear(thread_);
        queue_.lock();
        for (int i = queue_.size() - 1; i >= 0; --i) queue_.get(i)->release();
        queue_.clear();
        queue_.unlock();
    }

    // Queues the event with a reference of its own; false for null or once stopping.
    bool post(EvEvent* event) {
        if (!event || isStopRequested()) return false;
        event->addRef();
        if (!queue_.add(event)) {
            event->release();
            return false;
        }
        wake_.signal();
        return true;
    }

    void run() override {
        while (!isStopRequested()) {
            while (EvEvent* event = takeFirst()) {
                producer_->notifyListeners(event);
                event->release();
            }
            if (isStopRequested()) break;
            wake_.waitForever();
        }
    }

    void setStopRequested(bool requested) override {
        Runnable::setStopRequested(requested);
        if (requested) wake_.signal();
    }

private:
    EvEvent* takeFirst() {
        queue_.lock();
        EvEvent* event = queue_.get(0);
        if (event) queue_.removeAt(0);
        queue_.unlock();
        return event;
    }

    EvEventProducer* producer_;
    TUniVector<EvEvent*, true> queue_;  // one reference per entry
    UniSyncEvent wake_;
    UniThread* thread_;
};

EvEventProducer::EvEventProducer(bool asynchronous) {
    if (asynchronous) reporter_ = new EvEventReporterAsync(this);
}

EvEventProducer::~EvEventProducer() {
    delete reporter_;
    reporter_ = nullptr;
    // A delivery still running on another thread ends before the list goes.
    mutex_.lock();
    mutex_.unlock();
}

bool EvEventProducer::addListener(EvEventListener* listener) {
    if (!listener) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    return listeners_.add(listener);
}

bool EvEventProducer::removeListener(EvEventListener* listener) {
    if (!listener) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    return listeners_.removeAll(listener) > 0;
}

void EvEventProducer::removeAllListeners() {
    std::lock_guard<UniMutex> guard(mutex_);
    listeners_.clear();
}

int EvEventProducer::getListenerCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return listeners_.size();
}

bool EvEventProducer::raiseEvent(EvEvent* event) {
    if (!event) return false;
    if (reporter_) return reporter_->post(event);
    notifyListeners(event);
    return true;
}

int EvEventProducer::notifyListeners(EvEvent* event) {
    std::lock_guard<UniMutex> guard(mutex_);
    int called = 0;
    // The count is read again after every call: listeners added during the
    // delivery are called too, removals shorten the walk.
    for (int i = 0; i < listeners_.size(); ++i) {
        EvEventListener* listener = listeners_.get(i);
        if (!listener) continue;
        listener->onEvent(event);
        ++called;
    }
    return called;
}
