#pragma once

#include "app/core/CoreContext.h"
#include "services/host/UpdateHost.h"
#include "services/upload/StatisticsSenderHost.h"
#include "services/vam/VAMHost.h"

// The core object's answers to its statistics sender: the report folder, the
// configuration store's values and devices in use, the lines' calls, what
// names the client, and the upload's preparation by the store.
class CoreStatisticsSenderHost : public StatisticsSenderHost {
public:
    explicit CoreStatisticsSenderHost(CoreContext& context) : context_(context) {}

    UniStr getStatisticsFolder() override;
    bool hasConfigStore() override;
    UniStr getCameraDeviceInUse() override;
    UniStr getMicDeviceInUse() override;
    UniStr getSpeakerDeviceInUse() override;
    CfgParams getCfgParams() override;
    CfgParams getDefaultCfgParams() override;
    UniStr guessLocalAddress() override;
    bool getCall(int line, StatisticsCallView& call) override;
    UniStr getVersion() override;
    UniStr getClientName() override;
    UniStr getBuildNumber() override;
    bool prepareStatisticsRequest(HttpAction& request, UniStr& error) override;

private:
    CoreContext& context_;
};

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

// The core object's answers to the update download: its private updates
// folder (made 0700 when missing), and the progress and the finished file
// handed to the application.
class CoreUpdateHost : public UpdateHost {
public:
    explicit CoreUpdateHost(CoreContext& context) : context_(context) {}

    UniStr getUpdatesFolder() override;
    void onUpdateProgress(int value, int total) override;
    void launchUpdate(const UniStr& path) override;

private:
    CoreContext& context_;
};
