#pragma once

#include "app/core/CoreContext.h"
#include "services/vam/VAMHost.h"

// The core object's answers to its voice-mail poller. The SIP user name is
// the SIP endpoint's, which the core's events create: empty until then. A
// change of the unread count is logged; the application's voice-mail event
// comes with the facade's notifications.
class CoreVAMHost : public VAMHost {
public:
    explicit CoreVAMHost(CoreContext& context) : context_(context) {}

    CfgParams getCfgParams() override;
    DeploymentSettings getDeploymentSettings() override { return context_.deployment; }
    UniStr getSipUserName() override { return UniStr(); }
    void onVAMMessageCountChanged(int unreadCount) override;

private:
    CoreContext& context_;
};
