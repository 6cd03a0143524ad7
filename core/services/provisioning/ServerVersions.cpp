#include "services/provisioning/ServerVersions.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrList.h"
#include "net/http/HttpResponse.h"
#include "services/host/CoreResult.h"

bool isVersionGreater(const UniStrAbstract& a, const UniStrAbstract& b) {
    const UniStrList left(a, ".", false);
    const UniStrList right(b, ".", false);
    if (left.size() != right.size()) return false;
    for (int i = 0; i < left.size(); ++i) {
        const int x = left.get(i).toInt();
        const int y = right.get(i).toInt();
        if (x > y) return true;
        if (x < y) return false;
    }
    return false;
}

namespace {

// The media-server version that a carrier server of at least `from` implies.
struct QrvmsStep {
    const char* from;
    const char* qrvms;
};

constexpr const char* kQrvmsBase = "4.5.0";
constexpr QrvmsStep kQrvmsSteps[] = {
    {"1.1.0", "4.6.0"},
    {"2.0.0", "5.0.0"},
    {"3.0.0", "5.1.0"},
    {"4.0.0", "5.2.0"},
};

}  // namespace

UniStr ServerVersionCheck::assumedQrvmsVersion(const UniStrAbstract& serverVersion) {
    UniStr version = kQrvmsBase;
    for (const QrvmsStep& step : kQrvmsSteps) {
        // "Below" the step is what isVersionGreater finds: a server whose
        // version has another number of parts is never below.
        if (!isVersionGreater(UniStr(step.from), serverVersion)) version = step.qrvms;
    }
    return version;
}

ServerVersionCheck ServerVersionCheck::of(const HttpResponse& reply, bool pellamorService,
                                          bool userDefinedList, UniLogger* logger) {
    ServerVersionCheck check;
    const uint64_t tooOld = userDefinedList ? CoreResult::ERR_PROV_UNSUPPORTED_SERVER_RETRY
                                            : CoreResult::PROV_SERVER_TOO_OLD;
    bool known = false;
    if (!reply.hasValue("versionTCS")) {
        logger->error("TCS: Server doesn't report its version.");
    } else if (reply.getValue("versionTCS").isEmpty()) {
        logger->error("TCS: Server reports an empty version.");
    } else {
        check.serverVersion = reply.getValue("versionTCS");
        logger->info("TCS: Server reports its version = %s", check.serverVersion.c_str());
        known = true;
    }
    if (!known || isVersionGreater(UniStr(MIN_SERVER_VERSION), check.serverVersion)) {
        logger->error("TCS: Provisioning failed, TCS Server version >= %s is required",
                      MIN_SERVER_VERSION);
        check.result = tooOld;
        return check;
    }

    check.pellamorMode = isVersionGreater(UniStr(PELLAMOR_SERVER_VERSION), check.serverVersion)
                             ? pellamorService
                             : true;
    if (!check.pellamorMode) {
        check.rfc4796Presentation = true;
        return check;
    }
    if (!reply.hasValue("versionQRVMS")) {
        check.qrvmsVersion = assumedQrvmsVersion(check.serverVersion);
        logger->info("TCS: Server doesn't report its QRV.MS version, assuming %s.",
                     check.qrvmsVersion.c_str());
    } else if (reply.getValue("versionQRVMS").isEmpty()) {
        check.qrvmsVersion = assumedQrvmsVersion(check.serverVersion);
        logger->info("TCS: Server reports an empty QRV.MS version, assuming %s.",
                     check.qrvmsVersion.c_str());
    } else {
        check.qrvmsVersion = reply.getValue("versionQRVMS");
        logger->info("TCS: Server reports its QRV.MS version = %s", check.qrvmsVersion.c_str());
    }
    check.rfc4796Presentation = isVersionGreater(UniStr(RFC4796_END_VERSION), check.qrvmsVersion);
    if (check.rfc4796Presentation) {
        logger->info("TCS: Switched to old RFC-4796 mode for SIP H.239 emulation.");
    }
    return check;
}
