#pragma once

#include "app/core/CoreContext.h"
#include "services/host/UpdateHost.h"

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
