#include "log/stats/MeasureRepo.h"

#include <cstdlib>
#include <memory>
#include <mutex>

using measure_detail::MeasureSampleQueue;

namespace {

std::atomic<MeasureRepo*> processInstance{nullptr};

// The process's repository thread must not touch files while the C library
// winds down, so it is stopped at exit.
void stopProcessInstanceAtExit() {
    if (MeasureRepo* repo = processInstance.load(std::memory_order_acquire)) repo->stop();
}

}  // namespace

UniMutex& MeasureRepo::registryMutex() {
    // Never destroyed: the repository thread may use it while the process exits.
    static UniMutex* const mutex = new UniMutex();
    return *mutex;
}

MeasureRepo* MeasureRepo::getInstance() {
    MeasureRepo* repo = processInstance.load(std::memory_order_acquire);
    if (repo) return repo;
    std::lock_guard<UniMutex> guard(registryMutex());
    repo = processInstance.load(std::memory_order_relaxed);
    if (!repo) {
        repo = new MeasureRepo();
        processInstance.store(repo, std::memory_order_release);
    }
    return repo;
}

MeasureRepo::MeasureRepo(int cycleMs, MillisecondClock* clock)
    : thread_(new UniThread(this, kThreadPriority, kThreadStackKB)),
      registry_(/*keysCaseSensitive=*/true),
      queue_(kQueueBytes),
      cycleMs_(cycleMs > 0 ? cycleMs : 1),
      clock_(clock) {
    thread_->setName(kThreadName);
}

MeasureRepo::~MeasureRepo() {
    stop();
    thread_->release();
    releaseAllTargets();
}

void MeasureRepo::start() {
    std::lock_guard<UniMutex> guard(startMutex_);
    enabled_.store(true, std::memory_order_release);
    if (!thread_->isRunning()) thread_->start();
    if (this == processInstance.load(std::memory_order_acquire)) {
        static const bool registered = std::atexit(stopProcessInstanceAtExit) == 0;
        (void)registered;
    }
}

void MeasureRepo::stop() {
    std::lock_guard<UniMutex> guard(startMutex_);
    enabled_.store(false, std::memory_order_release);
    thread_->stop(true);
}

void MeasureRepo::addTarget(const UniStrAbstract& name, Columns* columns,
                            const UniStrAbstract& fileName, int intervalMs) {
    std::lock_guard<UniMutex> guard(registryMutex());
    removeTarget(name);
    MeasureTarget* target = new MeasureTarget(name, columns, fileName, intervalMs, clock_);
    const UniStr* key = new UniStr(name);
    if (!registry_.put(key, target)) {
        delete key;
        target->release();
        return;
    }
    target->start();
}

void MeasureRepo::removeTarget(const UniStrAbstract& name) {
    const UniStr key(name);
    std::lock_guard<UniMutex> guard(registryMutex());
    const int index = registry_.indexOfKey(&key);
    if (index < 0) return;
    MeasureTarget* target = registry_.getValueAt(index);
    registry_.removeAt(index);
    if (target) target->release();
}

MeasureTarget* MeasureRepo::getTarget(const UniStrAbstract& name) {
    const UniStr key(name);
    std::lock_guard<UniMutex> guard(registryMutex());
    MeasureTarget* target = registry_.get(&key);
    if (target) target->addRef();
    return target;
}

int MeasureRepo::getTargetCount() const {
    std::lock_guard<UniMutex> guard(registryMutex());
    return registry_.size();
}

MeasureTarget* MeasureRepo::targetAt(int index) {
    std::lock_guard<UniMutex> guard(registryMutex());
    MeasureTarget* target = registry_.getValueAt(index);
    if (target) target->addRef();
    return target;
}

void MeasureRepo::releaseAllTargets() {
    std::lock_guard<UniMutex> guard(registryMutex());
    while (!registry_.isEmpty()) {
        MeasureTarget* target = registry_.getValueAt(0);
        registry_.removeAt(0);
        if (target) target->release();
    }
}

void MeasureRepo::pushValue(const char* name, double value) {
    if (!isEnabled()) return;
    queue_.pushValue(name, value);
}

void MeasureRepo::pushText(const char* name, const char* text) {
    if (!isEnabled()) return;
    queue_.pushText(name, text);
}

void MeasureRepo::setColumnKey(const char* targetName, const char* columnTitle, const char* key) {
    if (!targetName) return;
    MeasureTarget* target = getTarget(UniStr(targetName));
    if (!target) return;
    target->setColumnKey(columnTitle, key);
    target->release();
}

void MeasureRepo::run() {
    if (isStopRequested()) return;
    // Two 4 KB fields: kept off the thread's stack.
    const auto sample = std::make_unique<MeasureSampleQueue::Sample>();
    while (!isStopRequested()) {
        UniThread::sleepMs(cycleMs_);
        if (!isEnabled()) continue;
        drainQueue(*sample);
        writeRows();
    }
}

// Takes only what was queued when the cycle began, so that a flood of samples
// never holds back the rows.
void MeasureRepo::drainQueue(MeasureSampleQueue::Sample& sample) {
    const int pending = queue_.getUsedSpace();
    int consumed = 0;
    while (consumed < pending) {
        const int taken = queue_.pop(sample);
        // Nothing left, or no whole record: the rest waits for the next cycle.
        if (taken <= 0) break;
        consumed += taken;
        deliver(sample);
    }
}

void MeasureRepo::deliver(const MeasureSampleQueue::Sample& sample) {
    const int count = getTargetCount();
    for (int i = 0; i < count; ++i) {
        MeasureTarget* target = targetAt(i);
        if (!target) continue;
        if (sample.kind == MeasureSampleQueue::kNumericKind) {
            target->setValue(sample.name, sample.value);
        } else {
            target->setText(sample.name, sample.text);
        }
        target->release();
    }
}

void MeasureRepo::writeRows() {
    const int count = getTargetCount();
    for (int i = 0; i < count; ++i) {
        MeasureTarget* target = targetAt(i);
        if (!target) continue;
        target->writeRow();
        target->release();
    }
}
