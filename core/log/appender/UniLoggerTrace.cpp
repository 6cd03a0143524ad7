#include "log/appender/UniLoggerTrace.h"

#include "base/time/MillisecondClock.h"

UniLogger::Trace::Trace(UniLogger* logger, int level, const char* name)
    : logger_(logger), level_(level), name_(name ? name : "") {
    if (logger_ != nullptr && logger_->isEnabledFor(level_)) {
        logger_->logText(level_, (UniStr("Entering ") + name_).c_str());
    }
}

UniLogger::Trace::~Trace() {
    if (logger_ != nullptr && logger_->isEnabledFor(level_)) {
        logger_->logText(level_, (UniStr("Leaving  ") + name_).c_str());
    }
}

UniLogger::Profiler::Profiler(UniLogger* logger, const UniStrAbstract& name,
                              const UniStrAbstract& prefix) {
    if (logger == nullptr || !logger->isEnabledFor(LEVEL_DEBUG)) return;
    logger_ = logger;
    name_ = name;
    prefix_ = prefix;
    startMs_ = MillisecondClock::monotonicNowMs();
    if (prefix_.isEmpty()) {
        logger_->debug("[PROFILER] %s: IN", name_.c_str());
    } else {
        logger_->debug("%s [PROFILER] %s: IN", prefix_.c_str(), name_.c_str());
    }
}

UniLogger::Profiler::~Profiler() {
    if (logger_ == nullptr) return;
    const uint32_t elapsed =
        MillisecondClock::monotonicNowMs() - startMs_;  // wraps like every 32-bit interval
    if (prefix_.isEmpty()) {
        logger_->debug("[PROFILER] %s: OUT in %u ms", name_.c_str(), elapsed);
    } else {
        logger_->debug("%s [PROFILER] %s: OUT  in %u ms", prefix_.c_str(), name_.c_str(), elapsed);
    }
}
