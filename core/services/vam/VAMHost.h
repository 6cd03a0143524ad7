#pragma once

#include "base/text/UniStr.h"
#include "services/host/DeploymentSettings.h"
#include "settings/CfgParams.h"

// What the voice-mail poller asks of the core object that owns it: the
// configuration values in force, how the core is deployed, the SIP user name
// of the SIP endpoint, and the application's voice-mail callback. The core
// object implements it; tests record what they are told.
//
// Called on the thread that configures the poller and on the timer thread
// that polls.
class VAMHost {
public:
    virtual ~VAMHost() = default;

    // A copy of the configuration values in force.
    virtual CfgParams getCfgParams() = 0;
    virtual DeploymentSettings getDeploymentSettings() = 0;
    // The SIP endpoint's identity before its "@" (the whole identity when it
    // has none); empty without an endpoint.
    virtual UniStr getSipUserName() = 0;
    // The number of unread voice-mail messages changed (the application posts
    // "onVAMMessageCountChanged" with "messageCount").
    virtual void onVAMMessageCountChanged(int unreadCount) = 0;
};
