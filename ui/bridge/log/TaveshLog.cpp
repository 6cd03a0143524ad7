/*
 * Writes the interface's lines through the core's logger for the category. Both the format forms
 * and the text form look the logger up afresh on each call, drop the line when there is no logger
 * or its level is too low, and otherwise hand it over.
 */
#include "ui/bridge/log/TaveshLog.h"

#include <cstdarg>

#include "base/logging/UniLogger.h"

namespace bridge {

namespace {

// The registry creates and configures the category on first use; asking on
// every call follows a configuration loaded later.
UniLogger* applicationLogger() {
    return UniLogger::getLogger(TaveshLog::CATEGORY);
}

void writeFormatted(int level, const char* format, va_list args) {
    UniLogger* logger = applicationLogger();
    // Higher numbers are more detailed: a logger at 2 passes warn (2) and fatal (0) but drops info
    // (3).
    if (logger == nullptr || logger->getLevel() < level) return;
    logger->logv(level, format, args);
}

}  // namespace

#define BRIDGE_LOG_FORMAT_FORM(name, level)         \
    void TaveshLog::name(const char* format, ...) { \
        va_list args;                               \
        va_start(args, format);                     \
        writeFormatted(level, format, args);        \
        va_end(args);                               \
    }
BRIDGE_LOG_FORMAT_FORM(debug, 4)
BRIDGE_LOG_FORMAT_FORM(info, 3)
BRIDGE_LOG_FORMAT_FORM(warn, 2)
BRIDGE_LOG_FORMAT_FORM(error, 1)
BRIDGE_LOG_FORMAT_FORM(fatal, 0)
#undef BRIDGE_LOG_FORMAT_FORM

void TaveshLog::write(int level, const QString& text) {
    UniLogger* logger = applicationLogger();
    if (logger == nullptr || logger->getLevel() < level) return;
    // The temporary UTF-8 bytes live until this call returns.
    logger->logText(level, text.toUtf8().constData());
}

bool TaveshLog::enabled(int level) {
    UniLogger* logger = applicationLogger();
    return logger != nullptr && logger->getLevel() >= level;
}

void CILog::logEventWithName(const QString&, const QJsonObject&) {}

}  // namespace bridge
