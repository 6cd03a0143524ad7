#pragma once

#include "app/core/CoreContext.h"
#include "services/upload/StatisticsSenderHost.h"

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
