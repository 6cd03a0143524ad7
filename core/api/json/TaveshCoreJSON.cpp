#include "api/json/TaveshCoreJSON.h"

#include "base/text/TextScan.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "api/channel/JsonLogMasking.h"
#include "api/channel/TaveshCoreJSONAdmission.h"
#include "api/channel/TaveshCoreJSONListener.h"
#include "api/commands/ApplicationControlCommands.h"
#include "api/commands/CallCommands.h"
#include "api/commands/ChatCommands.h"
#include "api/commands/ConferenceCommands.h"
#include "api/commands/CoreSettingsCommands.h"
#include "api/commands/CoreSettingsCoreHost.h"
#include "api/commands/CoronerCommands.h"
#include "api/commands/DeviceCommands.h"
#include "api/commands/DeviceCommandsMediaHost.h"
#include "api/commands/JSONProxy_TaveshCore.h"
#include "api/commands/PresentationCommands.h"
#include "api/commands/PresentationCommandsCoreHost.h"
#include "api/tables/TableCommands.h"
#include "api/tables/TableHost.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "media/manager/MediaManager.h"
#include "services/secret/StringEncryption.h"

namespace {

constexpr const char* kChannelLoggerName = "TaveshCoreJSON";
constexpr int kChannelDefaultWorkerCapacity = 32;

// The copy of a command text that a failure's log line quotes: at most
// kMaxLoggedCommandBytes, secrets masked, line breaks as blanks.
UniStr loggedCommandText(std::string_view text) {
    const bool cut = text.size() > TaveshCoreJSON::kMaxLoggedCommandBytes;
    UniStr masked =
        JsonLogMasking::masked(cut ? text.substr(0, TaveshCoreJSON::kMaxLoggedCommandBytes) : text);
    std::string flat(masked.c_str(), static_cast<size_t>(masked.length()));
    for (char& c : flat) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (cut) flat += " [...]";
    return UniStr(flat.data(), static_cast<int>(flat.size()));
}

}  // namespace

TaveshCoreJSON::TaveshCoreJSON(int workerCount, const char* applicationName,
                               ArcHandler* resourceArchive)
    : TaveshCoreJSON(true, workerCount, applicationName, resourceArchive,
                     JSONCommandTable::standardRows()) {}

TaveshCoreJSON::TaveshCoreJSON(ChannelWithoutApplication, int workerCount,
                               const char* applicationName, ArcHandler* resourceArchive,
                               std::span<const CommandRow> rows)
    : TaveshCoreJSON(false, workerCount, applicationName, resourceArchive, rows) {}

TaveshCoreJSON::TaveshCoreJSON(bool withApplication, int workerCount, const char* applicationName,
                               ArcHandler* resourceArchive, std::span<const CommandRow> rows)
    : logger_(UniLogger::getLogger(kChannelLoggerName)),
      workers_(workerCount >= 1 ? workerCount : kChannelDefaultWorkerCapacity),
      table_(rows),
      resourceArchive_(resourceArchive) {
    pump_ = std::make_unique<CoreEventPumpJSON>(logger_, "JSONEventPump");
    if (withApplication) {
        application_ = std::make_unique<TaveshApplicationJSON>(
            UniStr(applicationName != nullptr ? applicationName : ""), this);
        core_ = application_->getCore();
    }
    table_.bind("quit", [this](CommandContext& context) {
        return ApplicationControlCommands::quit(context, core_,
                                                [this] { releaseOnCallGuiHandler(); });
    });
    bindStartupCommands();
    table_.bind("getCoreSettings", [this](CommandContext& context) {
        CoreSettingsCoreHost host(core_, *this, logger_);
        return CoreSettingsCommands::getCoreSettings(context, host);
    });
    table_.bind("setCoreSettings", [this](CommandContext& context) {
        CoreSettingsCoreHost host(core_, *this, logger_);
        const bool read = CoreSettingsCommands::setCoreSettings(context, host);
        // A start that waits for its mandatory configuration tries again
        // after each settings object, whatever it changed.
        if (read && getState() == TaveshCoreJSONState::MISSING_MANDATORY_CONFIGURATION)
            runStartupFlow(nullptr);
        return read;
    });
    CallCommands::bindAll(table_, core_);
    TableHandlers::bindAll(table_, tableHandlers_);
    DeviceCommands::bindAll(table_, [this]() -> std::unique_ptr<DeviceCommandsHost> {
        if (core_ == nullptr) return nullptr;
        TaveshCore* core = core_;
        return std::make_unique<DeviceCommandsMediaHost>(
            core->getMediaManager(), getResourceArchive(), [core] { return core->getCfgParams(); },
            [this] { openVideoCaptureDriverSettings(); });
    });
    ConferenceCommands::bindAll(table_, core_);
    PresentationCommands::bindAll(table_, [this]() -> std::unique_ptr<PresentationCommandsHost> {
        if (core_ == nullptr || !application_) return nullptr;
        return std::make_unique<PresentationCommandsCoreHost>(*application_, *core_);
    });
    ChatCommands::bindAll(table_, core_);
    ChatCommands::bindChannelRows(
        table_, {[this](bool isIdle, int idleMillis) { notifyIdle(isIdle, idleMillis); },
                 [this](bool block) { setPublishBlocked(block); }});
    coroner_ = CoronerCommands::bind(table_, core_, *this);
    for (int i = 0; i < workerCount; ++i) {
        const std::string name = "JSONWorker[" + std::to_string(i) + "]";
        // Each worker's own core proxy (none without a core).
        std::unique_ptr<JsonCommandFallback> proxy;
        if (core_ != nullptr) proxy = std::make_unique<JSONProxy_TaveshCore>(core_);
        workers_.add(std::make_unique<TaveshCoreJSONWorker>(name.c_str(), this, pump_.get(), i, 0,
                                                            std::move(proxy)));
    }
    StringEncryption::initSessionKey(logger_);
}

TaveshCoreJSON::~TaveshCoreJSON() {
    releaseOnCallGuiHandler();
    workers_.destroyAll();
    // Its body uses the core: it ends before the facade goes.
    {
        std::lock_guard<UniMutex> guard(driverSettingsMutex_);
        if (driverSettingsThread_) driverSettingsThread_->stop(true);
        driverSettingsThread_.reset();
        driverSettings_.reset();
    }
    // The report's run stops and ends before its events' channel goes.
    coroner_.reset();
    // After the workers (none runs a command on it any more), before the
    // pump (the core's last reports are still delivered).
    // The handlers leave the stores before the core releases them.
    tableHandlers_.reset();
    core_ = nullptr;
    application_.reset();
    pump_.reset();
    resourceArchive_.reset();
}

// --- driver settings ---------------------------------------------------------------

bool TaveshCoreJSON::openVideoCaptureDriverSettings() {
    if (core_ == nullptr) return false;
    std::lock_guard<UniMutex> guard(driverSettingsMutex_);
    if (driverSettingsThread_ && driverSettingsThread_->isRunning()) return false;
    if (!driverSettings_) {
        driverSettings_ = std::make_unique<DriverSettingsPopupRunnable>(*core_);
        driverSettingsThread_ = std::make_unique<UniThread>(driverSettings_.get());
        driverSettingsThread_->setName("DriverSettings");
    } else {
        // The last run has returned: join it before the thread starts again.
        driverSettingsThread_->stop(true);
    }
    return driverSettingsThread_->start();
}

bool TaveshCoreJSON::isDriverSettingsThreadRunning() const {
    std::lock_guard<UniMutex> guard(driverSettingsMutex_);
    return driverSettingsThread_ && driverSettingsThread_->isRunning();
}

// --- command entry ---------------------------------------------------------------

void TaveshCoreJSON::processCommand(const UniStrAbstract& text) {
    processCommand(text.c_str(), static_cast<std::size_t>(text.length()));
}

void TaveshCoreJSON::processCommand(const char* text, std::size_t length) {
    const std::string_view view(text != nullptr ? text : "", text != nullptr ? length : 0);
    TaveshCoreJSONEnvelope::Command none;
    if (view.size() > kMaxCommandTextBytes) {
        char reason[128];
        std::snprintf(reason, sizeof reason,
                      "Command text of %zu bytes is longer than the bound of %zu bytes.",
                      view.size(), kMaxCommandTextBytes);
        onProcessCmdFailed(reason, TaveshCoreJSONEnvelope::errorName(ChannelError::PARSER_ERROR),
                           -1, -1, false, UniStr(), view);
        return;
    }
    JSON_object object;
    if (!object.fromText(view.data(), static_cast<int>(view.size()))) {
        failCommand(ChannelError::PARSER_ERROR, none, view);
        return;
    }
    processEnvelope(object, view);
}

void TaveshCoreJSON::processCommandObject(const JSON_object& command) {
    const UniStr printed = command.toString();
    processEnvelope(command, printed.view());
}

void TaveshCoreJSON::quit() {
    processCommand(std::string_view("{\"command\":\"quit\",\"params\":{}}"));
}

bool TaveshCoreJSON::start(int argc, char** argv) {
    started_.store(true, std::memory_order_release);
    if (application_ == nullptr || !application_->start(argc, argv)) {
        setState(TaveshCoreJSONState::QUIT_ASAP);
        return false;
    }
    runStartupFlow(nullptr);
    return true;
}

void TaveshCoreJSON::stop() {
    std::lock_guard<UniMutex> guard(channelMutex_);
    stopping_.store(true, std::memory_order_release);
    table_.stop();
    releaseOnCallGuiHandler();
    logger_->debug("TaveshCoreJSON:%s (direct call)", "stop");
    if (application_ != nullptr && !applicationStopped_) {
        applicationStopped_ = true;
        application_->stop();
    }
}

bool TaveshCoreJSON::isCoreUninitialized() const {
    return core_ != nullptr && core_->isUninitialized();
}

void TaveshCoreJSON::processEnvelope(const JSON_object& object, std::string_view commandText) {
    TaveshCoreJSONEnvelope::Command command;
    const ChannelError error = TaveshCoreJSONEnvelope::readCommand(object, logger_, command);
    if (error != ChannelError::NONE) {
        failCommand(error, command, commandText);
        return;
    }
    const bool isQuit = text_scan::equalsIgnoreCase(command.name.view(), "quit");
    if (isQuit) setState(TaveshCoreJSONState::QUIT_ASAP);
    if (!canProcessCommand(command.name)) {
        failCommand(ChannelError::STATE_REFUSED, command, commandText);
        return;
    }
    UniStr description;
    const auto outcome = workers_.submit(
        command.appID, command.seqN, command.broadcast, command.name, command.params,
        command.appData, isQuit, [this] { setState(TaveshCoreJSONState::QUITTING); }, &description);
    switch (outcome) {
        case TaveshCoreJSONWorkerList::Outcome::QUEUED:
            return;
        case TaveshCoreJSONWorkerList::Outcome::NO_WORKERS:
            failCommand(ChannelError::NO_WORKERS, command, commandText);
            return;
        case TaveshCoreJSONWorkerList::Outcome::WORKER_FAILED: {
            const UniStr reason = UniStr("Cannot enqueue command to worker ") + description + ".";
            onProcessCmdFailed(
                reason.c_str(), TaveshCoreJSONEnvelope::errorName(ChannelError::WORKER_FAILED),
                command.appID, command.seqN, command.broadcast, command.name, commandText);
            return;
        }
    }
}

void TaveshCoreJSON::failCommand(ChannelError error, const TaveshCoreJSONEnvelope::Command& command,
                                 std::string_view commandText) {
    const bool parser = error == ChannelError::PARSER_ERROR;
    const char* name = error == ChannelError::STATE_REFUSED
                           ? getStateName(getState())
                           : TaveshCoreJSONEnvelope::errorName(error);
    onProcessCmdFailed(
        TaveshCoreJSONEnvelope::errorReason(error), name, parser ? -1 : command.appID,
        parser ? -1 : command.seqN, parser ? false : command.broadcast,
        TaveshCoreJSONEnvelope::responseCommandName(error, command.name), commandText);
}

void TaveshCoreJSON::onProcessCmdFailed(const char* reason, const char* errorName, int appID,
                                        int seqN, bool broadcast, const UniStrAbstract& command,
                                        std::string_view commandText) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
        logger_->warn("JSON cmd failed with reason \"%s\". Cmd was: \"%s\"", reason,
                      loggedCommandText(commandText).c_str());
    }
    JSON_object result;
    result.set(UniStr("error"), JSON_primitive(errorName));
    if (!pump_->postResponse(appID, seqN, broadcast, command, result, UniStr())) {
        logger_->error("onProcessCmdFailed: Cannot enqueue response to command \"%s\"",
                       command.c_str());
    }
}

void TaveshCoreJSON::onProcessCmdFailed(const char* reason, const char* errorName,
                                        std::string_view commandText) {
    const UniStr logged = loggedCommandText(commandText);
    logger_->error("JSON cmd failed with reason \"%s\". Cmd was: \"%s\"", reason, logged.c_str());
    JSON_object details;
    details.set(UniStr("error"), JSON_primitive(errorName));
    details.set(UniStr("failedCommand"),
                JSON_primitive(UniStr(commandText.data(), static_cast<int>(commandText.size()))));
    if (!pump_->postEvent(UniStr("processCmdFailed"), details)) {
        logger_->error("onProcessCmdFailed: Cannot enqueue \"processCmdFailed\" event.");
    }
}

// --- listeners, responses and events -----------------------------------------------

int TaveshCoreJSON::registerListener(TaveshCoreJSONListener* listener) {
    return pump_->registerListener(listener);
}

bool TaveshCoreJSON::unregisterListener(TaveshCoreJSONListener* listener) {
    return pump_->unregisterListener(listener);
}

bool TaveshCoreJSON::postResponse(int appID, int seqN, bool broadcast,
                                  const UniStrAbstract& command, const JSON_object& result,
                                  const UniStrAbstract& appData) {
    return pump_->postResponse(appID, seqN, broadcast, command, result, appData);
}

bool TaveshCoreJSON::postEvent(const UniStrAbstract& name, const JSON_object& details) {
    return pump_->postEvent(name, details);
}

// --- states and admission ------------------------------------------------------------

bool TaveshCoreJSON::canProcessCommand(const UniStrAbstract& command) {
    const TaveshCoreJSONState state = getState();
    logger_->info("TaveshCoreJSON::canProcessCommand state=(%s) command=(%s)", getStateName(state),
                  command.c_str());
    return isCommandAdmitted(state, command.view());
}

const char* TaveshCoreJSON::getStateName(TaveshCoreJSONState state) {
    return taveshCoreJSONStateName(state);
}

void TaveshCoreJSON::setState(TaveshCoreJSONState state) {
    logger_->debug("Changing state from %s to %s.", getStateName(getState()), getStateName(state));
    state_.store(static_cast<int>(state), std::memory_order_release);
}

TaveshCoreJSONState TaveshCoreJSON::getState() const {
    return static_cast<TaveshCoreJSONState>(state_.load(std::memory_order_acquire));
}

bool TaveshCoreJSON::isCoronerCommand(const UniStrAbstract& command) {
    return text_scan::equalsIgnoreCase(command.view(), "startCoroner") ||
           text_scan::equalsIgnoreCase(command.view(), "stopCoroner");
}

// --- the command table -----------------------------------------------------------------

bool TaveshCoreJSON::dispatchCommand(const JsonCommandContext& context,
                                     JsonCommandFallback* fallback) {
    std::lock_guard<UniMutex> guard(channelMutex_);
    if (isStopping()) return true;
    CommandContext command{*this,           context.appID,  context.seqN,   context.broadcast,
                           context.command, context.params, context.result, context.appData};
    if (table_.dispatch(command)) return true;
    // The proxy runs under the channel mutex too, so that no two commands
    // overlap whatever the number of workers.
    return fallback != nullptr && fallback->handleCommand(context);
}

// --- string cipher ------------------------------------------------------------------------

UniStr TaveshCoreJSON::encryptString(const UniStrAbstract& text) {
    return StringEncryption::encrypt(logger_, text);
}

UniStr TaveshCoreJSON::decryptString(const UniStrAbstract& text) {
    return StringEncryption::decrypt(logger_, text);
}

// --- shared objects -----------------------------------------------------------------------

UniRef<ArcHandler> TaveshCoreJSON::getResourceArchive() {
    return resourceArchive_;
}

UniRef<OnCallGuiHandler> TaveshCoreJSON::getOnCallGuiHandler() {
    std::lock_guard<UniMutex> guard(handlerMutex_);
    return onCallGuiHandler_;
}

void TaveshCoreJSON::setOnCallGuiHandler(OnCallGuiHandler* handler) {
    UniRef<OnCallGuiHandler> old;
    {
        std::lock_guard<UniMutex> guard(handlerMutex_);
        old = onCallGuiHandler_;
        onCallGuiHandler_ = UniRef<OnCallGuiHandler>(handler);
    }
}

void TaveshCoreJSON::releaseOnCallGuiHandler() {
    setOnCallGuiHandler(nullptr);
}
