#include "log/appender/ContextLogger.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/time/MillisecondClock.h"

namespace {

bool isContextLevel(int level) {
    return level >= UniLogger::LEVEL_ERROR && level <= UniLogger::LEVEL_DEBUG;
}

}  // namespace

ContextLogger::Context::Context() {
    reset();
}

ContextLogger::Context::~Context() = default;

UniStr ContextLogger::Context::getSuppressedText() {
    UniStrBuf text;
    text.appendFormat("Total occurences = %d. Event will not be logged for %s",
                      static_cast<int>(occurrences), formatInterval(intervalMs).c_str());
    return UniStr(text);
}

void ContextLogger::Context::reset() {
    lastLoggedMs = 0;
    occurrences = 0;
}

ContextLogger::ContextLogger(UniLogger* logger, Context* context, MillisecondClock* clock)
    : logger_(logger), context_(context), clock_(MillisecondClock::orMonotonic(clock)) {}

ContextLogger::~ContextLogger() = default;

UniStr ContextLogger::formatInterval(uint32_t intervalMs) {
    UniStrBuf text;
    text.appendFormat("%u ms", intervalMs);
    return UniStr(text);
}

void ContextLogger::logLimited(const UniStrAbstract& message, int level) {
    if (context_ == nullptr) return;
    const uint32_t now = clock_->nowMs();
    context_->occurrences += 1;
    if (context_->rateLimiting && context_->lastLoggedMs != 0 &&
        now - context_->lastLoggedMs < context_->intervalMs) {
        return;  // only counted
    }
    context_->lastLoggedMs = now;
    if (logger_ == nullptr || !isContextLevel(level) || !logger_->isEnabledFor(level)) return;

    UniStrBuf text;
    text.appendFormat("%s %s ", context_->getPrefix().c_str(), message.c_str());
    if (context_->rateLimiting) text.append(context_->getSuppressedText().c_str());
    logger_->logText(level, text);
}

void ContextLogger::logDirect(const UniStrAbstract& message, int level) {
    if (logger_ == nullptr || !isContextLevel(level)) return;
    logger_->logText(level, message);
}

void ContextLogger::log(int level) {
    if (logger_ == nullptr || context_ == nullptr || !isContextLevel(level)) return;
    const UniStr summary = context_->getSummary(level);
    if (summary.isEmpty()) return;
    logger_->logText(level, context_->getPrefix() + " [Summary] " + summary);
}
