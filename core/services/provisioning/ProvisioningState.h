#pragma once

#include <mutex>

#include "base/text/UniStr.h"
#include "services/host/LogInRequest.h"
#include "services/provisioning/ProvisioningServers.h"

// What the carrier sign-in keeps between calls: the credentials, the settled
// login type, the servers, what the last reply said, and the URLs of the
// services of the server that accepted it.
struct ProvisioningValues {
    // Set through the core's credential setters.
    UniStr userLogin;
    UniStr password;
    // Given with the login: the only node address / the only server name.
    UniStr nodeAddressOverride;
    UniStr serverNameOverride;
    UniStr userDefinedList;

    int storedLogInType = LogInType::NONE;
    bool goodToGo = false;
    UniStr storedCookie;
    // The servers of the last successful login-type determination.
    ProvisioningServerSet remembered;

    // The address of the carrier server whose reply was last accepted, and
    // the name its certificate carries; empty after a failed exchange.
    UniStr registeredServer;
    UniStr registeredServerName;

    // From the last error reply, or this side's own reason texts.
    UniStr errorReasonCode;
    UniStr onlineHelpURL;
    UniStr registerURL;
    UniStr passwordRecoveryURL;
    UniStr accountValidationURL;

    UniStr serverVersion;
    bool pellamorMode = false;
    bool rfc4796Presentation = true;

    // Update values (also written by the standalone update check).
    UniStr latestVersion;
    UniStr latestBuild;
    UniStr requiredVersion;
    UniStr updateFileUrl;

    // The services of the registered server, with the token.
    UniStr clientApiUrl;
    UniStr statisticsUrl;
    // The host that answered the last provisioning request, and the name its
    // certificate carries.
    UniStr logManagerUrl;
    UniStr logManagerPeerName;
};

// The sign-in's values under the provisioning mutex: whole copies out, and
// changes made under the lock. Any thread may use it.
class ProvisioningState {
public:
    ProvisioningValues get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_;
    }
    template <typename Change>
    void update(Change change) {
        std::lock_guard<std::mutex> guard(mutex_);
        change(values_);
    }

private:
    mutable std::mutex mutex_;
    ProvisioningValues values_;
};
