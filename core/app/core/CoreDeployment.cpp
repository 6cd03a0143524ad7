/*
 * Builds the deployment settings from a resource file, starting from the defaults and returning
 * them unchanged when the file cannot be found or read.
 */
#include "app/core/CoreDeployment.h"

#include "app/core/CorePaths.h"
#include "base/logging/UniLogger.h"
#include "log/config/UniConfig.h"

namespace {

// A flag of the file: "1" as the file's description writes it, or "true"
// (either case); anything else is off.
bool deploymentFlag(const UniConfig& file, const char* key) {
    // A missing key reads as the empty text and so counts as off.
    const UniStr text = file.getStringC(key, "");
    return text == "1" || text.equalsIgnoreCase("true");
}

}  // namespace

DeploymentSettings CoreDeployment::read(UniLogger* logger) {
    DeploymentSettings settings;
    const UniStr path = CorePaths::getBundleResourcePath(FILE_NAME);
    // The file is optional, so an empty path is no error and is not logged, unlike a failed read
    // below.
    if (path.isEmpty()) return settings;
    UniConfig file(logger, true, 0);
    if (!file.reloadFrom(path.c_str())) {
        if (logger != nullptr) logger->warn("Cannot read \"%s\": standalone", path.c_str());
        return settings;
    }
    settings.carrierProvisioning = deploymentFlag(file, "carrierProvisioning");
    // The service flag counts only under carrier provisioning: pellamorService=1 with
    // carrierProvisioning=0 gives false.
    settings.pellamorService =
        settings.carrierProvisioning && deploymentFlag(file, "pellamorService");
    settings.serverList = file.getStringC("serverList", "");
    settings.tcsCertificate = file.getStringC("tcsCertificate", "");
    if (logger != nullptr) {
        logger->info("Deployment \"%s\": %s", path.c_str(),
                     settings.carrierProvisioning ? "carrier server" : "standalone");
    }
    return settings;
}
