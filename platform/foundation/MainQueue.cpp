#include "MainQueue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "platform/foundation/SystemLog.h"

namespace fnd {

namespace {

// Dynamic initialisation runs on the thread that starts the process.
const std::thread::id kProcessThread = std::this_thread::get_id();

// The closures wait in a queue of our own, handed over under a standard
// mutex, and one queued call to the application at a time runs them: a
// post costs a lock and a push (and, when the queue was idle, one Qt event),
// and the hand-over is one that the thread checker sees (Qt's own event
// queue locks with futexes it does not).
struct PendingWork {
    std::mutex mutex;
    std::deque<MainQueue::Work> items;
    bool wakePosted = false;
};

PendingWork& pending() {
    static PendingWork* work = new PendingWork;  // outlives every static user
    return *work;
}

void postWake(QCoreApplication* application);

// Runs the closures queued before this pass; those queued meanwhile (by them
// or by other threads) run on a later pass, so that a closure that queues
// another never keeps the loop from its other events.
void runPending() {
    PendingWork& work = pending();
    std::deque<MainQueue::Work> batch;
    {
        std::lock_guard<std::mutex> guard(work.mutex);
        batch.swap(work.items);
    }
    for (MainQueue::Work& item : batch) item();
    QCoreApplication* application = QCoreApplication::instance();
    std::lock_guard<std::mutex> guard(work.mutex);
    if (work.items.empty() || application == nullptr) {
        work.wakePosted = false;
    } else {
        postWake(application);
    }
}

// The wake is an event of our own to an object of ours on the main thread.
// Qt hands a posted event over under futex locks that the thread checker
// does not see, so the event is released by the poster and acquired by the
// receiver before either side's code touches it (a queued call would be read
// by Qt's inline code first).
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class Waker : public QObject {
protected:
    bool event(QEvent* event) override {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(event);
#endif
        if (event->type() != kWakeEvent) return QObject::event(event);
        runPending();
        return true;
    }
};

// Called under the queue's mutex. One waker per application object, moved to
// its thread when made elsewhere; wakers of applications gone are kept (a
// test process makes more than one application).
void postWake(QCoreApplication* application) {
    static std::vector<Waker*>* wakers = new std::vector<Waker*>;
    static const QCoreApplication* wakerOf = nullptr;
    if (wakers->empty() || wakerOf != application) {
        auto* waker = new Waker;
        if (waker->thread() != application->thread()) waker->moveToThread(application->thread());
        wakers->push_back(waker);
        wakerOf = application;
    }
    auto* event = new QEvent(kWakeEvent);
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(wakers->back(), event);
}

}  // namespace

bool MainQueue::isMainThread() {
    // Asked on every post and observed set: each thread keeps its answer once
    // there is an application (whose thread does not change).
    thread_local const QCoreApplication* answeredFor = nullptr;
    thread_local bool answer = false;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return std::this_thread::get_id() == kProcessThread;
    if (answeredFor != application) {
        answer = QThread::currentThread() == application->thread();
        answeredFor = application;
    }
    return answer;
}

void MainQueue::async(Work work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        SystemLog::write("MainQueue: no application object; a queued closure was dropped");
        return;
    }
    PendingWork& queue = pending();
    std::lock_guard<std::mutex> guard(queue.mutex);
    queue.items.push_back(std::move(work));
    if (!queue.wakePosted) {
        queue.wakePosted = true;
        postWake(application);
    }
}

void MainQueue::postOnMain(Work work) {
    if (isMainThread()) {
        work();
        return;
    }
    async(std::move(work));
}

}  // namespace fnd
