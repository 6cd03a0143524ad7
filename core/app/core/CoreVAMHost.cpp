/*
 * Answers the voice-mail poller from the configuration store and logs its unread count.
 */
#include "app/core/CoreVAMHost.h"

#include "app/core/CoreParts.h"
#include "base/logging/UniLogger.h"
#include "services/config/TaveshCfg.h"

CfgParams CoreVAMHost::getCfgParams() {
    // The local share keeps the store alive while its values are read.
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

void CoreVAMHost::onVAMMessageCountChanged(int unreadCount) {
    context_.logger->info("Voice mail: %d unread", unreadCount);
}
