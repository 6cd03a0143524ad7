#pragma once

#include <cstdint>
#include <functional>

#include "base/text/UniStr.h"

class ConnectionSettings;
class HttpRequestRunner;
class ProvisioningState;
class UniLogger;

// The software-update check of the core's start-up. A standalone client asks
// its update service (the configured upgrade URL, with "v" and "platform")
// for the latest and the required version; a carrier-provisioned one has them
// from its last provisioning. Then, when updates are enabled: a required
// version above the application's forces an update, a newer latest version
// (or, at the same version, a higher build) offers one unless the user chose
// to skip that version.
//
// The update service's reply names the installer: it is asked over https
// only. Runs on the caller's thread.
class UpdateCheck {
public:
    static constexpr int TIMEOUT_MS = 10000;

    struct Inputs {
        bool carrierProvisioning = false;
        UniStr upgradeUrl;
        bool enableUpgrades = false;
        UniStr appVersion;
        UniStr appBuild;
        UniStr platform;
    };

    UpdateCheck(ProvisioningState& state, ConnectionSettings& connection, HttpRequestRunner& runner,
                UniLogger* logger);

    // 0, CORE_RESULT_ERR_UPDATE_FORCED or CORE_RESULT_ERR_UPDATE_CONDITIONAL.
    // versionToSkip is read only when an update is offered.
    uint64_t checkForUpdate(const Inputs& inputs, const std::function<UniStr()>& versionToSkip);

private:
    // The standalone request; false when there is no usable answer.
    bool fetchUpdateInfo(const Inputs& inputs);

    ProvisioningState& state_;
    ConnectionSettings& connection_;
    HttpRequestRunner& runner_;
    UniLogger* logger_;
};
