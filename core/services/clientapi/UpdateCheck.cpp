#include "services/clientapi/UpdateCheck.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "net/http/HttpAction.h"
#include "services/host/CoreResult.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/ProvisioningState.h"
#include "services/provisioning/ServerVersions.h"

UpdateCheck::UpdateCheck(ProvisioningState& state, ConnectionSettings& connection,
                         HttpRequestRunner& runner, UniLogger* logger)
    : state_(state), connection_(connection), runner_(runner), logger_(logger) {}

bool UpdateCheck::fetchUpdateInfo(const Inputs& in) {
    const Url url(in.upgradeUrl);
    if (!in.upgradeUrl.startsWith("https://") || !url.isValid()) {
        logger_->error("The update information URL \"%s\" is refused: only https is asked",
                       in.upgradeUrl.c_str());
        return false;
    }
    UrlList urls;
    urls.add(url);
    HttpAction request(urls);
    UniStrBuf version;
    version.appendFormat("%s-b%s", in.appVersion.c_str(), in.appBuild.c_str());
    request.addParameter("v", version.c_str(), true);
    request.addParameter("platform", in.platform.c_str(), true);
    logger_->info("Connecting to %s", in.upgradeUrl.c_str());
    const HttpResponse reply = runner_.run(request, TIMEOUT_MS, &connection_, nullptr);
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("Update httpActionResult:");
        const UniStrList lines(reply.toString(false), "\r\n", true);
        for (int i = 0; i < lines.size(); ++i) logger_->debug("   %s", lines.get(i).c_str());
    }
    if (reply.isError()) {
        logger_->error("Failed to get valid server autoupdate data from %s", in.upgradeUrl.c_str());
        return false;
    }
    logger_->info("Connected to update info url");
    auto valueOr = [&reply](const char* key, const char* missing) {
        return reply.hasValue(key) ? reply.getValue(key) : UniStr(missing);
    };
    state_.update([&](ProvisioningValues& v) {
        v.latestVersion = valueOr("latestAvailableVersion", "0");
        v.latestBuild = valueOr("latestAvailableBuild", "");
        v.requiredVersion = valueOr("minimumRequiredVersion", "0");
        v.updateFileUrl = valueOr("updateFileUrl", "");
    });
    return true;
}

uint64_t UpdateCheck::checkForUpdate(const Inputs& in,
                                     const std::function<UniStr()>& versionToSkip) {
    logger_->info("Checking for update");
    if (!in.carrierProvisioning && !fetchUpdateInfo(in)) return 0;
    if (!in.enableUpgrades) {
        logger_->info("Autoupdate not enabled");
        return 0;
    }
    const ProvisioningValues v = state_.get();
    logger_->info("Current app version = %s", in.appVersion.c_str());
    logger_->info("Minimum required version = %s", v.requiredVersion.c_str());
    if (v.latestBuild.isEmpty()) {
        logger_->info("Latest available version = %s", v.latestVersion.c_str());
    } else {
        logger_->info("Latest available version = %s build %s", v.latestVersion.c_str(),
                      v.latestBuild.c_str());
    }
    if (!v.requiredVersion.isEmpty() && isVersionGreater(v.requiredVersion, in.appVersion)) {
        logger_->info("Forced update needed");
        return CoreResult::ERR_UPDATE_FORCED;
    }
    if (v.latestVersion.isEmpty()) return 0;
    bool newer = isVersionGreater(v.latestVersion, in.appVersion);
    if (!newer && !v.latestBuild.isEmpty() && v.latestVersion.equals(in.appVersion.c_str())) {
        newer = v.latestBuild.toInt() > in.appBuild.toInt();
    }
    if (!newer) return 0;
    logger_->info("Conditional update available");
    if (versionToSkip().equals(v.latestVersion.c_str())) {
        logger_->info("Update skipped [user preferences]");
        return 0;
    }
    return CoreResult::ERR_UPDATE_CONDITIONAL;
}
