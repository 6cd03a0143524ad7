/*
 * Sends a line to a logger pointer cached in one atomic shared by all threads, or to standard
 * error through SystemLog while there is no logger.
 */
#include "UiLog.h"

#include <atomic>

#include "base/logging/UniLogger.h"
#include "platform/foundation/SystemLog.h"

namespace fnd {

namespace {

std::atomic<UniLogger*> gUiLogger{nullptr};

}  // namespace

UniLogger* UiLog::logger() {
    UniLogger* logger = gUiLogger.load(std::memory_order_acquire);
    if (logger != nullptr) return logger;
    // Asked again on every line until the registry gives one; kept after.
    logger = UniLogger::getLogger(CATEGORY);
    // Release here pairs with the acquire load above, so a thread that finds the pointer also sees
    // the logger behind it.
    if (logger != nullptr) gUiLogger.store(logger, std::memory_order_release);
    return logger;
}

void UiLog::log(const char* method, const QString& message) {
    const char* label = method != nullptr ? method : "";
    UniLogger* target = logger();
    if (target == nullptr) {
        // Both texts go in through one arg call, so a "%1" inside the message stays as it is.
        SystemLog::write(QStringLiteral("INFO: %1 %2").arg(QString::fromUtf8(label), message));
        return;
    }
    target->info("%s %s", label, message.toUtf8().constData());
}

}  // namespace fnd
