#include "log/config/ConfigFileObserver.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/text/UniStr.h"
#include "base/thread/UniThread.h"

namespace {

// Longest single sleep of the polling loop, so that stop() is answered
// promptly even with a long poll interval.
constexpr int kPollSliceMs = 50;
// Pause between two looks at the loop's end in stop().
constexpr int kStopCheckMs = 5;

ConfigFileObserver::FileStamp stampOf(const char* path) {
    ConfigFileObserver::FileStamp stamp;
    struct stat status;
    if (stat(path, &status) != 0) return stamp;
    stamp.present = true;
    stamp.modified = status.st_mtim;
    stamp.size = status.st_size;
    stamp.inode = status.st_ino;
    stamp.device = status.st_dev;
    return stamp;
}

}  // namespace

ConfigFileObserver::ConfigFileObserver(const UniStr& fileName, int pollMs,
                                       FileChangedEventHandler* handler, void* userData)
    : fileName_(new UniStr(fileName)), pollMs_(pollMs), handler_(handler), userData_(userData) {
    thread_ = new UniThread(this, kThreadPriority, kThreadStackKB);
    thread_->setName(kThreadName);
}

ConfigFileObserver::~ConfigFileObserver() {
    stop();
    // The thread's destructor waits for run() to have returned completely.
    thread_->release();
    thread_ = nullptr;
    delete fileName_;
}

const char* ConfigFileObserver::getFileName() const {
    return fileName_->c_str();
}

bool ConfigFileObserver::onOwnThread() const {
    return started_.load(std::memory_order_acquire) &&
           UniThread::isSameThread(thread_->getThreadId(), UniThread::getCurrentThreadId());
}

bool ConfigFileObserver::start() {
    const bool running = running_.load(std::memory_order_acquire);
    if (running && !stopRequested_.load(std::memory_order_acquire)) return true;
    if (running && onOwnThread()) {
        // The handler takes back its own stop: the loop simply goes on.
        stopRequested_.store(false, std::memory_order_release);
        return true;
    }
    // A loop that was asked to end may still be on its way out: let it finish,
    // so that the thread can be started afresh.
    if (started_.load(std::memory_order_acquire)) {
        while (running_.load(std::memory_order_acquire)) UniThread::sleepMs(kStopCheckMs);
        thread_->stop(true);
    }
    stopRequested_.store(false, std::memory_order_release);
    // The version seen now is the baseline, so that an edit made right after
    // start() returns is reported even before the thread first looks.
    baseline_ = stampOf(fileName_->c_str());
    running_.store(true, std::memory_order_release);
    // Set before the thread exists: the handler, on that thread, may read it.
    started_.store(true, std::memory_order_release);
    if (!thread_->start()) {
        running_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void ConfigFileObserver::stop() {
    stopRequested_.store(true, std::memory_order_release);
    if (!started_.load(std::memory_order_acquire)) return;
    // The handler may stop its own observer; waiting for the loop there would
    // wait for ever, and the loop ends by itself once the handler returns.
    if (onOwnThread()) return;
    while (running_.load(std::memory_order_acquire)) UniThread::sleepMs(kStopCheckMs);
    thread_->stop(true);
}

void ConfigFileObserver::pausePollInterval() const {
    if (pollMs_ <= 0) {
        UniThread::sleepMs(0);
        return;
    }
    for (int left = pollMs_; left > 0 && !stopRequested_.load(std::memory_order_acquire);) {
        const int slice = std::min(left, kPollSliceMs);
        UniThread::sleepMs(slice);
        left -= slice;
    }
}

void ConfigFileObserver::run() {
    const char* path = fileName_->c_str();
    FileStamp last = baseline_;
    while (!stopRequested_.load(std::memory_order_acquire)) {
        pausePollInterval();
        if (stopRequested_.load(std::memory_order_acquire)) break;
        const FileStamp now = stampOf(path);
        // A missing or unreadable file is no change: the next version that
        // appears is compared with the last one seen.
        if (!now.present || now.sameAs(last)) continue;
        if (handler_) handler_->onFileChanged(userData_);
        last = now;
    }
    running_.store(false, std::memory_order_release);
}
