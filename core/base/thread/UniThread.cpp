#include "base/thread/UniThread.h"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/logging/UniLogger.h"

namespace {

const char* const kUnnamedThreadName = "KV Unnamed thread";
// Linux's thread names hold 15 bytes and the NUL.
constexpr size_t kSystemNameMaxBytes = 15;
// setPriority() weights of levels 0..6, in percent of the policy's range.
constexpr int kPriorityWeights[] = {10, 25, 40, 50, 60, 75, 90};
constexpr int kDefaultPriorityWeight = 50;

UniLogger* threadLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitbase.UniThread");
    return logger;
}

// An unprivileged process may not ask for round-robin scheduling. Its
// threads then run with the inherited scheduling; one line says so.
void noteSchedulingFallbackOnce(int level) {
    static std::atomic<bool> noted{false};
    if (noted.exchange(true)) return;
    threadLogger()->warn(
        "Round-robin scheduling refused (no permission) for priority level %d; threads run with "
        "the inherited scheduling",
        level);
}

}  // namespace

UniThread::UniThread(Runnable* runnable, int priority, int stackSizeKB)
    : UniThreadAbstract(runnable, priority),
      stackSizeKB_(stackSizeKB),
      policy_(SCHED_RR),
      minPriority_(sched_get_priority_min(SCHED_RR)),
      maxPriority_(sched_get_priority_max(SCHED_RR)) {}

UniThread::~UniThread() {
    stop(true);
    // The thread clears its running flag just before it lets go of the run
    // mutex; taking the mutex once more makes sure it has let go before the
    // mutex is destroyed.
    runMutex_.lock();
    runMutex_.unlock();
}

bool UniThread::setName(const char* name) {
    nameMutex_.lock();
    name_ = name ? name : "";
    nameMutex_.unlock();
    if (getThreadId() == 0) return true;
    // Renaming a started thread from outside is not supported: the new name
    // applies from the next start.
    return setNativeName(getThreadId(), name) != 0;
}

const char* UniThread::getName() const {
    return name_.c_str();
}

int UniThread::priorityForLevel(int level, int minPriority, int maxPriority) {
    if (level < kMinPriorityLevel) level = kMinPriorityLevel;
    if (level > kMaxPriorityLevel) level = kMaxPriorityLevel;
    return minPriority + (maxPriority - minPriority) * level / kMaxPriorityLevel;
}

int UniThread::priorityForWeight(int level, int minPriority, int maxPriority) {
    const int weight = (level >= kMinPriorityLevel && level <= kMaxPriorityLevel)
                           ? kPriorityWeights[level]
                           : kDefaultPriorityWeight;
    return minPriority + (maxPriority - minPriority) * weight / 100;
}

std::string UniThread::systemNameFor(const char* name) {
    const std::string full = (name && *name) ? name : kUnnamedThreadName;
    if (full.size() <= kSystemNameMaxBytes) return full;
    size_t cut = kSystemNameMaxBytes;
    // Never leave half of a UTF-8 character: back up to a character start.
    while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
    return full.substr(0, cut);
}

bool UniThread::start() {
    std::lock_guard<UniMutex> starts(startMutex_);
    while (starting_.load(std::memory_order_acquire)) sleepMs(1);
    if (running_.load(std::memory_order_acquire)) return true;
    if (!runnable_) return false;

    runnable_->setStopRequested(false);
    runMutex_.lock();
    // Another caller may have started the thread while this one waited.
    if (starting_.load(std::memory_order_acquire) || running_.load(std::memory_order_acquire)) {
        runMutex_.unlock();
        return true;
    }
    handle_ = pthread_t{};
    threadId_.store(0, std::memory_order_release);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    if (priority_ != kDefaultPriority) {
        pthread_attr_setschedpolicy(&attributes, policy_);
        sched_param parameters{};
        parameters.sched_priority = priorityForLevel(priority_, minPriority_, maxPriority_);
        pthread_attr_setschedparam(&attributes, &parameters);
    }
    pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
    if (stackSizeKB_ > 0) {
        pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackSizeKB_) * 1024);
    }

    int result = pthread_create(&handle_, &attributes, &UniThread::threadEntry, this);
    const bool fellBack = result == EPERM;
    if (fellBack) {
        pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
        result = pthread_create(&handle_, &attributes, &UniThread::threadEntry, this);
    }
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        runMutex_.unlock();
        return false;
    }

    threadId_.store(handle_, std::memory_order_release);
    const long option = pendingOption_;
    pendingOption_ = 0;
    setPlatformOption(option);

    starting_.store(true, std::memory_order_release);
    runMutex_.unlock();
    if (fellBack) noteSchedulingFallbackOnce(priority_);
    sleepMs(0);
    return true;
}

void* UniThread::threadEntry(void* self) {
    static_cast<UniThread*>(self)->runOnThisThread();
    return nullptr;
}

void UniThread::runOnThisThread() {
    // Waits until start() has published the thread.
    runMutex_.lock();
    // Running is set before starting is cleared, so that a stop() that sees
    // starting clear also sees the thread running.
    running_.store(true, std::memory_order_release);
    starting_.store(false, std::memory_order_release);

    nameMutex_.lock();
    const std::string systemName = systemNameFor(name_.c_str());
    nameMutex_.unlock();
    pthread_setname_np(pthread_self(), systemName.c_str());

    runnable_->run();

    running_.store(false, std::memory_order_release);
    runMutex_.unlock();
    // From here on this object may be gone.
}

bool UniThread::stop(bool wait) {
    while (starting_.load(std::memory_order_acquire)) sleepMs(1);
    if (!running_.load(std::memory_order_acquire)) return true;

    runnable_->setStopRequested(true);
    if (!wait) return true;

    // Blocks until run() has returned; the thread itself passes at once, since
    // the run mutex is recursive and it already holds it.
    runMutex_.lock();
    if (isSameThread(getThreadId(), getCurrentThreadId())) {
        threadLogger()->error("Thread cannot wait for itself, check your function call");
    }
    runMutex_.unlock();
    return true;
}

int UniThread::setPlatformOption(long /*option*/) {
    return 0;
}

void UniThread::sleep(int ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const int64_t endNanos = static_cast<int64_t>(deadline.tv_sec) * 1000000000 + deadline.tv_nsec +
                             static_cast<int64_t>(ms) * 1000000;
    deadline.tv_sec = static_cast<time_t>(endNanos / 1000000000);
    deadline.tv_nsec = static_cast<long>(endNanos % 1000000000);
    // An absolute deadline lets an interrupted sleep resume with the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

bool UniThread::setPriority(int level, int policy) {
    // Only a live thread can be rescheduled; a detached thread that ended
    // leaves no handle to talk to.
    if (getThreadId() == 0 || !isRunning()) return false;
    const int minPriority = sched_get_priority_min(policy);
    const int maxPriority = sched_get_priority_max(policy);
    if (minPriority < 0 || maxPriority < 0) return false;

    sched_param parameters{};
    parameters.sched_priority = priorityForWeight(level, minPriority, maxPriority);
    if (pthread_setschedparam(getThreadId(), policy, &parameters) != 0) return false;
    priority_ = level;
    policy_ = policy;
    return true;
}

UniThreadId UniThread::getCurrentThreadId() {
    return pthread_self();
}

bool UniThread::isSameThread(UniThreadId a, UniThreadId b) {
    return pthread_equal(a, b) != 0;
}

void UniThread::sleepMs(int ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

int UniThread::setNativeName(UniThreadId /*id*/, const char* /*name*/) {
    return 0;
}
