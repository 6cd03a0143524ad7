#include "base/logging/UniLogger.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLoggingEvent.h"

namespace {

// Formatting area of a printf-style message: the cut text, the marker and the NUL.
constexpr int kMessageAreaSize = 4096;
static_assert(UniLogger::kMaxMessageLength + 20 + 1 <= kMessageAreaSize);

// The registry is a fixed table of append-only chains: a logger, once
// published, never moves, so getLogger() can look names up without a lock
// while another thread adds a logger under the registry lock.
constexpr size_t kRegistryBuckets = 256;

struct RegistryEntry {
    UniLogger* logger;
    RegistryEntry* next;
};

struct Registry {
    std::atomic<RegistryEntry*> buckets[kRegistryBuckets] = {};
    std::vector<UniLogger*> created;  // creation order; under lock
    UniMutex lock;
    std::atomic<UniLoggerConfigurator*> configurator{nullptr};
};

// Created on first use and never destroyed: classes log from static
// constructors and destructors, before and after main().
Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

size_t bucketOf(const char* name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        hash = (hash ^ *p) * 16777619u;
    }
    return hash % kRegistryBuckets;
}

UniLogger* findIn(const std::atomic<RegistryEntry*>& bucket, const char* name) {
    for (RegistryEntry* entry = bucket.load(std::memory_order_acquire); entry;
         entry = entry->next) {
        if (std::strcmp(entry->logger->getName(), name) == 0) return entry->logger;
    }
    return nullptr;
}

struct LevelEntry {
    const char* name;
    int level;
};

// Searched in this order: the first name contained in a text decides.
constexpr LevelEntry kLevelSearchOrder[] = {
    {"DEBUG", UniLogger::LEVEL_DEBUG}, {"INFO", UniLogger::LEVEL_INFO},
    {"WARN", UniLogger::LEVEL_WARN},   {"ERROR", UniLogger::LEVEL_ERROR},
    {"FATAL", UniLogger::LEVEL_FATAL}, {"OFF", UniLogger::LEVEL_OFF},
};

void fillEvent(UniLoggingEvent& event, struct tm& localTime, int level, const char* category) {
    const time_t now = time(nullptr);
    localtime_r(&now, &localTime);
    timeval timeOfDay{};
    gettimeofday(&timeOfDay, nullptr);
    event.localTime = &localTime;
    event.milliseconds = static_cast<int>(timeOfDay.tv_usec / 1000);
    event.utcOffset = static_cast<int>(localTime.tm_gmtoff);
    event.level = level;
    event.category = category;
    event.processText = UniLogger::processText();
    // A thread's identifier never changes: its text is made once per thread.
    thread_local const std::string threadText = [] {
        char text[UniLoggingEvent::kThreadTextSize];
        std::snprintf(text, sizeof(text), "%5p", reinterpret_cast<void*>(pthread_self()));
        return std::string(text);
    }();
    std::memcpy(event.threadText, threadText.c_str(), threadText.size() + 1);
}

}  // namespace

UniLogger::UniLogger(const char* name) : name_(name ? name : ""), level_(LEVEL_WARN) {
    appenders_.reserve(32);
}

UniLogger::~UniLogger() {
    releaseAppenders();
}

UniLogger* UniLogger::getLogger(const char* name) {
    if (!name) name = "";
    Registry& reg = registry();
    std::atomic<RegistryEntry*>& bucket = reg.buckets[bucketOf(name)];
    if (UniLogger* found = findIn(bucket, name)) return found;

    reg.lock.lock();
    UniLogger* logger = findIn(bucket, name);
    if (!logger) {
        logger = new UniLogger(name);
        // Without a configuration every category is silent.
        if (UniLoggerConfigurator* configurator = getConfigurator()) {
            configurator->configure(*logger);
        } else {
            logger->setLevel(LEVEL_OFF);
        }
        reg.created.push_back(logger);
        bucket.store(new RegistryEntry{logger, bucket.load(std::memory_order_relaxed)},
                     std::memory_order_release);
    }
    reg.lock.unlock();
    return logger;
}

UniLogger* UniLogger::getSubLogger(const char* prefix, const char* name) {
    std::string category = prefix ? prefix : "";
    category += '.';
    category += name ? name : "";
    return getLogger(category.c_str());
}

UniLogger* UniLogger::getIndexedLogger(const char* prefix, int n) {
    char number[16];
    std::snprintf(number, sizeof(number), "%d", n);
    return getSubLogger(prefix, number);
}

const char* UniLogger::levelName(int level) {
    switch (level) {
        case LEVEL_OFF:
            return "OFF  ";
        case LEVEL_FATAL:
            return "FATAL";
        case LEVEL_ERROR:
            return "ERROR";
        case LEVEL_WARN:
            return "WARN ";
        case LEVEL_INFO:
            return "INFO ";
        case LEVEL_DEBUG:
            return "DEBUG";
        default:
            return "UNKNOWN";
    }
}

int UniLogger::levelFromString(const char* text) {
    if (!text) return LEVEL_DEBUG;
    for (const LevelEntry& entry : kLevelSearchOrder) {
        if (std::strstr(text, entry.name)) return entry.level;
    }
    return LEVEL_DEBUG;
}

void UniLogger::logFormat(int level, const char* format, ...) {
    if (getLevel() < level) return;
    va_list args;
    va_start(args, format);
    logv(level, format, args);
    va_end(args);
}

#if !UNI_LOGGER_INLINE_LEVEL_TEST
void UniLogger::debug(const char* format, ...) {
    if (getLevel() < LEVEL_DEBUG) return;
    va_list args;
    va_start(args, format);
    logv(LEVEL_DEBUG, format, args);
    va_end(args);
}

void UniLogger::info(const char* format, ...) {
    if (getLevel() < LEVEL_INFO) return;
    va_list args;
    va_start(args, format);
    logv(LEVEL_INFO, format, args);
    va_end(args);
}

void UniLogger::warn(const char* format, ...) {
    if (getLevel() < LEVEL_WARN) return;
    va_list args;
    va_start(args, format);
    logv(LEVEL_WARN, format, args);
    va_end(args);
}

void UniLogger::error(const char* format, ...) {
    if (getLevel() < LEVEL_ERROR) return;
    va_list args;
    va_start(args, format);
    logv(LEVEL_ERROR, format, args);
    va_end(args);
}

void UniLogger::fatal(const char* format, ...) {
    if (getLevel() < LEVEL_FATAL) return;
    va_list args;
    va_start(args, format);
    logv(LEVEL_FATAL, format, args);
    va_end(args);
}
#endif

void UniLogger::logv(int level, const char* format, va_list args) {
    if (getLevel() < level) return;
    char message[kMessageAreaSize];
    if (format == nullptr) {
        log(level, "");
        return;
    }
    const int length = std::vsnprintf(message, kMaxMessageLength + 1, format, args);
    if (length < 0) {
        message[0] = '\0';
    } else if (length > kMaxMessageLength) {
        std::strcpy(message + kMaxMessageLength, kTruncatedMarker);
    }
    log(level, message);
}

void UniLogger::log(int level, const char* text) {
    if (getLevel() < level) return;
    if (!text) text = "";

    UniLoggingEvent event;
    struct tm localTime {};
    fillEvent(event, localTime, level, name_.c_str());

    // The list is re-read before each appender and the mutex released between
    // them, so one slow appender does not hold up changes to the list.
    for (size_t i = 0;; ++i) {
        mutex_.lock();
        if (i >= appenders_.size()) {
            mutex_.unlock();
            break;
        }
        appenders_[i]->format(event, text);
        mutex_.unlock();
    }
}

void UniLogger::addAppender(UniAppender* appender) {
    if (!appender) return;
    appender->addRef();
    mutex_.lock();
    appenders_.push_back(appender);
    mutex_.unlock();
}

bool UniLogger::removeAppender(UniAppender* appender) {
    if (!appender) return false;
    mutex_.lock();
    bool found = false;
    for (auto it = appenders_.begin(); it != appenders_.end(); ++it) {
        if (*it == appender) {
            appenders_.erase(it);
            found = true;
            break;
        }
    }
    if (found) appender->release();
    mutex_.unlock();
    return found;
}

void UniLogger::releaseAppenders() {
    mutex_.lock();
    while (!appenders_.empty()) {
        UniAppender* last = appenders_.back();
        appenders_.pop_back();
        last->release();
    }
    mutex_.unlock();
}

int UniLogger::getAppenderCount() const {
    mutex_.lock();
    const int count = static_cast<int>(appenders_.size());
    mutex_.unlock();
    return count;
}

void UniLogger::setConfigurator(UniLoggerConfigurator* configurator) {
    Registry& reg = registry();
    reg.lock.lock();
    reg.configurator.store(configurator, std::memory_order_release);
    reg.lock.unlock();
}

UniLoggerConfigurator* UniLogger::getConfigurator() {
    return registry().configurator.load(std::memory_order_acquire);
}

UniMutex& UniLogger::registryLock() {
    return registry().lock;
}

std::vector<UniLogger*>& UniLogger::createdLoggers() {
    return registry().created;
}
