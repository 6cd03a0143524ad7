/*
 * Handles the startCoroner and stopCoroner commands for the process's Coroner. bind() creates a
 * Binding and registers two handlers that call into it. A start picks the report path, fills a
 * CoronerSetup from the core's folders and configuration, attaches or detaches a log forwarder as
 * listener, and then begins the investigation, whose events are posted to the command channel. The
 * forwarder is kept between runs, and the Binding's destructor stops the investigation before the
 * forwarder goes.
 */
#include "api/commands/CoronerCommands.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/JSONCommandTable.h"
#include "app/core/CorePaths.h"
#include "app/core/CorePlatformKind.h"
#include "app/core/TaveshCore.h"
#include "app/report/Coroner.h"
#include "base/file/UniPath.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "net/socket/NetUtils.h"
#include "services/config/TaveshCfg.h"
#include "services/upload/LogForwarder.h"
#include "services/upload/LogForwarderChannel.h"

namespace {

// Both codes share "resCode" with the codes of Coroner::startInvestigation, so they have to stay
// distinct from those.
constexpr int kNoReportFile = -3;
constexpr int kNoCoroner = -5;
// Counted in bytes, as it is compared with std::string::size().
constexpr size_t kMaxFileName = 255;

// Ends a folder with one '/' so that a name can be appended. An empty path stays empty; turning it
// into "/" would point at the root and hide the missing folder from reportPathFor.
std::string folderOf(TaveshCore& core, int kind) {
    const UniPath path = core.getPath(kind);
    std::string text = path.c_str();
    if (!text.empty() && text.back() != '/') text += '/';
    return text;
}

// The log forwarder's view of the core: the configuration store's records
// and upload request, the login and what names the client.
class CoreLogForwarderChannel : public LogForwarderChannel {
public:
    // Holds the core by reference, so the core must outlive the channel.
    explicit CoreLogForwarderChannel(TaveshCore& core) : core_(core) {}

    CfgParams getCfgParams() override {
        // Fetched anew on each call, and the shared pointer keeps the configuration alive while it
        // is read. Without one, a default record is returned.
        const std::shared_ptr<TaveshCfg> config = core_.getCfg();
        return config != nullptr ? config->getCfgParams() : CfgParams();
    }
    CfgParams getDefaultCfgParams() override {
        const std::shared_ptr<TaveshCfg> config = core_.getCfg();
        return config != nullptr ? config->getDefaultCfgParams() : CfgParams();
    }
    UniStr getUserLogin() override { return core_.getLoginUser(); }
    UniStr getPlatformKindName() override {
        // The leading :: is needed because the member function of the same name hides the free
        // one.
        return UniStr(::getPlatformKindName(::getPlatformKind()));
    }
    UniStr getVersion() override { return TaveshCore::getVersion(); }
    UniStrList getLocalIPv4Addresses() override { return NetUtils::getLocalIPv4Addresses(); }
    UniStrList getMacAddresses() override { return TaveshCore::getMacAddresses(); }
    // Not tracked by the core: the upload goes without it.
    UniStr getRegisteredServer() override { return UniStr(); }
    bool prepareLogUploadRequest(const UniStr& path, HttpAction& request, UniStr& error) override {
        const std::shared_ptr<TaveshCfg> config = core_.getCfg();
        return config != nullptr && config->prepareLogUploadRequest(path, request, error);
    }

private:
    TaveshCore& core_;
};

}  // namespace

namespace CoronerCommands {

// What one forwarder needs, created and dropped together. Members are built in the order declared
// and destroyed in reverse, so the forwarder, built from the two before it, is the first to go.
// Keep it last.
struct Binding::Forwarding {
    explicit Forwarding(TaveshCore& core)
        : config(core.getCfg()),
          channel(core),
          forwarder(channel, config != nullptr ? &config->getConnectionSettings() : nullptr) {}
    // Kept while the forwarder uses its connection settings.
    std::shared_ptr<TaveshCfg> config;
    CoreLogForwarderChannel channel;
    LogForwarder forwarder;
};

// Returns the full path, or an empty string when there is no folder or the name is refused. A
// requested name must be a single path component: "a.coroner" is appended to the folder, while
// "x/a.coroner" and ".." give an empty result.
std::string reportPathFor(const std::string& requested, const std::string& reportFolder) {
    if (reportFolder.empty()) return std::string();
    std::string folder = reportFolder;
    if (folder.back() != '/') folder += '/';
    if (requested.empty()) {
        timeval now{};
        gettimeofday(&now, nullptr);
        const time_t seconds = now.tv_sec;
        struct tm local {};
        localtime_r(&seconds, &local);
        char name[96];
        // Local time down to the millisecond: tv_usec 42137 becomes "042". tm_year counts from
        // 1900 and tm_mon from 0, hence the additions. Two calls within the same millisecond get
        // the same name.
        std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%03d.coroner",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
        return folder + name;
    }
    if (requested.size() > kMaxFileName || requested == "." || requested == ".." ||
        requested.find('/') != std::string::npos || requested.find('\0') != std::string::npos)
        return std::string();
    return folder + requested;
}

Binding::Binding(TaveshCore* core, CommandChannel& channel) : core_(core), channel_(channel) {}

Binding::~Binding() {
    Coroner* coroner = Coroner::findInstance();
    if (coroner == nullptr) return;
    // The investigation has to end first, because its listener and its event callback use the
    // forwarder and the channel. Only then is the forwarder detached, and forwarding_ is destroyed
    // after this body.
    coroner->stopAndWait();
    if (forwarding_) coroner->removeListener(&forwarding_->forwarder);
}

// Stays true after a run has ended, until a later start without upload drops the forwarder.
bool Binding::hasForwarder() const {
    return forwarding_ != nullptr;
}

// Returns true on every path; the outcome is in "resCode", and "returnValue" is true only for
// START_OK.
bool Binding::startCoroner(CommandContext& context) {
    const auto answer = [&context](int code) {
        context.result.set(UniStr("resCode"), JSON_primitive(code));
        context.result.set(UniStr("returnValue"), JSON_primitive(code == Coroner::START_OK));
        return true;
    };
    Coroner* coroner = Coroner::getInstance();
    if (coroner == nullptr) return answer(kNoCoroner);
    // Checked before anything is changed, so a refused start leaves the running investigation's
    // setup and forwarder alone.
    if (coroner->isInvestigating()) return answer(Coroner::START_BUSY);

    // Stays empty when no text is given, and reportPathFor then makes a name from the time.
    std::string requested;
    if (const JSON_abstract* file =
            context.params.getMember(UniStr("reportFile"), JSON_abstract::TYPE_PRIMITIVE)) {
        UniStr text;
        if (static_cast<const JSON_primitive*>(file)->getString(text))
            requested.assign(text.c_str(), static_cast<size_t>(text.length()));
    }
    const std::string reportFolder =
        core_ != nullptr ? folderOf(*core_, CorePaths::PATH_REPORT) : "";
    const std::string reportPath = reportPathFor(requested, reportFolder);
    // Also covers a null core: its folder is empty, so the path is too, and the code below may
    // dereference core_.
    if (reportPath.empty()) return answer(kNoReportFile);

    CoronerSetup setup;
    setup.userData = folderOf(*core_, CorePaths::PATH_USER_SETTINGS);
    setup.log = folderOf(*core_, CorePaths::PATH_LOG);
    setup.cfg = folderOf(*core_, CorePaths::PATH_CFG);
    setup.report = reportFolder;
    setup.temp = folderOf(*core_, CorePaths::PATH_TEMP);
    setup.productName = core_->getProductName().c_str();
    setup.version = TaveshCore::getVersion().c_str();
    setup.buildNumber = TaveshCore::getBuildNumber().c_str();
    const std::shared_ptr<TaveshCfg> config = core_->getCfg();
    const CfgParams values = config != nullptr ? config->getCfgParams() : CfgParams();
    // Without a configuration the limit is 15, not the field of the default record.
    setup.pcmMaxSizeMB = config != nullptr ? values.coronerPCMMaxSizeMB : 15;
    // Runs before the folders are created, but after reportPath was fixed.
    if (setupHook_) setupHook_(setup);
    for (const std::string& folder : {setup.report, setup.temp, setup.cfg})
        UniPath(folder.c_str()).createDirectories();

    // The configuration decides unless the command carries "upload". Any value there other than a
    // true boolean turns the upload off, so an array does so even with a configured forwarder.
    bool upload = values.logForwarderCfg.getCount() > 0;
    if (const JSON_abstract* flag = context.params.getMember(UniStr("upload"))) {
        bool value = false;
        upload = flag->getType() == JSON_abstract::TYPE_PRIMITIVE &&
                 static_cast<const JSON_primitive*>(flag)->getBool(value) && value;
    }
    if (upload) {
        // A kept forwarder is only reset, as it is still registered; adding it again would
        // register it twice.
        if (forwarding_) {
            forwarding_->forwarder.reset();
        } else {
            forwarding_ = std::make_unique<Forwarding>(*core_);
            coroner->addListener(&forwarding_->forwarder);
        }
        forwarding_->forwarder.setLogType(UniStr("Coroner"));
        forwarding_->forwarder.setOnDemand(true);
    } else if (forwarding_) {
        // Detached before it is destroyed, since the coroner was given its address.
        coroner->removeListener(&forwarding_->forwarder);
        forwarding_.reset();
    }
    if (const JSON_abstract* issue = context.params.getMember(UniStr("issueContext"))) {
        coroner->setIssueContext(issue);
        if (forwarding_) forwarding_->forwarder.setIssueContext(issue);
    }
    coroner->setSetup(setup);
    CommandChannel& channel = channel_;
    // The callback captures the channel and not context, which belongs to this one command. Each
    // event is an object with the single member key: value.
    const int code = coroner->startInvestigation(
        [&channel](const UniStr& key, const UniStr& value) {
            JSON_object details;
            details.set(key, JSON_primitive(value));
            channel.postEvent(UniStr("coronerEvent"), details);
        },
        reportPath);
    return answer(code);
}

bool Binding::stopCoroner(CommandContext& context) {
    Coroner* coroner = Coroner::findInstance();
    // Without an instance nothing is stopped, and "returnValue" is false.
    const bool stopped = coroner != nullptr && coroner->stopInvestigation();
    context.result.set(UniStr("returnValue"), JSON_primitive(stopped));
    return true;
}

// The handlers hold a plain pointer, so the caller must keep the returned Binding for as long as
// the table can run them.
std::unique_ptr<Binding> bind(JSONCommandTable& table, TaveshCore* core, CommandChannel& channel) {
    auto binding = std::make_unique<Binding>(core, channel);
    Binding* raw = binding.get();
    table.bind("startCoroner",
               [raw](CommandContext& context) { return raw->startCoroner(context); });
    table.bind("stopCoroner", [raw](CommandContext& context) { return raw->stopCoroner(context); });
    return binding;
}

}  // namespace CoronerCommands
