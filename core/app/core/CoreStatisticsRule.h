#pragma once

struct CoreParts;

// Whether the statistics sender sends: never in Pellamor mode; otherwise
// exactly when the logger category "StatisticsSender" is at DEBUG. The
// sender runs in both cases; only its enabled state follows the rule.
class CoreStatisticsRule {
public:
    static bool isSendingEnabled(const CoreParts& parts);
};
