/*
 * Reads the store and the logger level afresh at each call, so a changed level takes effect when a
 * caller asks again; without a store the level alone decides.
 */
#include "app/core/CoreStatisticsRule.h"

#include "app/core/CoreParts.h"
#include "base/logging/UniLogger.h"
#include "services/config/TaveshCfg.h"
#include "services/upload/StatisticsSender.h"

bool CoreStatisticsRule::isSendingEnabled(const CoreParts& parts) {
    const std::shared_ptr<TaveshCfg> config = parts.config.get();
    if (config != nullptr && config->isPellamorMode()) return false;
    return UniLogger::getLogger(StatisticsSender::LOGGER_NAME)->getLevel() ==
           UniLogger::LEVEL_DEBUG;
}
