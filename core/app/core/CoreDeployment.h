#pragma once

#include "services/host/DeploymentSettings.h"

class UniLogger;

// How this installation is deployed: read once from the optional
// "deployment.ini" of the resources folder (key=value through UniConfig):
//   carrierProvisioning = 1     provisioned by a carrier server at sign-in
//   pellamorService = 1         that server is the cloud service's own
//   serverList = <text>         the carrier-server list, or "$user_defined$"
//   tcsCertificate = <base64>   the carrier's certificate
// Without the file (or with a file that cannot be read) the core runs
// standalone on its local configuration.
class CoreDeployment {
public:
    static constexpr const char* FILE_NAME = "deployment.ini";

    static DeploymentSettings read(UniLogger* logger);
};
