#pragma once

#include "base/text/UniStr.h"

// How the core is deployed, fixed for the life of the process.
struct DeploymentSettings {
    // Provisioned by the carrier server at sign-in; otherwise the client runs
    // on its local configuration alone.
    bool carrierProvisioning = false;
    // Carrier-provisioned for the Pellamor cloud service (only meaningful with
    // carrierProvisioning).
    bool pellamorService = false;
    // The carrier-server list text, or "$user_defined$" when the user supplies
    // the list.
    UniStr serverList;
    // The carrier-server certificate (base64) attached to every HTTPS request
    // to a carrier server.
    UniStr tcsCertificate;
};
