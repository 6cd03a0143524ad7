#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "api/channel/CoreEventPumpJSON.h"
#include "api/channel/JsonCommandDispatcher.h"
#include "api/channel/TaveshCoreJSONEnvelope.h"
#include "api/channel/TaveshCoreJSONState.h"
#include "api/channel/TaveshCoreJSONWorkerList.h"
#include "api/commands/CommandChannel.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/StartupFlowChannel.h"
#include "api/json/DriverSettingsPopupRunnable.h"
#include "app/host/ApplicationChannel.h"
#include "base/file/ArcHandler.h"
#include "base/object/UniRef.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniThread.h"
#include "services/host/SSOFlowChannel.h"

class JSON_object;
class TableChannel;
class TableCore;
class TableHandlers;
class TaveshApplicationJSON;
class TaveshCore;
class TaveshCoreJSONListener;
class UniLogger;
namespace CoronerCommands {
class Binding;
}

// Selects the channel without its application facade (and so without a
// core): the channel's own machinery alone, for its tests and benchmarks.
struct ChannelWithoutApplication {
    explicit ChannelWithoutApplication() = default;
};

// The one object through which the interface drives the core: it takes
// command texts (and, from inside the core, command objects), reads their
// envelope, handles "quit", admits or refuses the name for the channel's
// state, queues the command on the least loaded worker, runs the command
// table for the workers, and sends every response and event through its
// event pump to the registered listeners.
//
// The channel owns the application facade (TaveshApplicationJSON, made with
// this channel as its ApplicationChannel) and through it the core: start
// starts the facade, stop stops it (the core uninitialised), the destructor
// destroys it after the workers and before the pump, so that the core's last
// reports still find the pump. "quit" is the channel's own command: it
// shuts the core down on the worker that takes it.
//
// Entry, on the caller's thread:
//   processCommand(text) -- bound, parse --> processCommandObject(object)
//     envelope --> "quit": QUIT_ASAP --> admission --> worker list
//     ("quit": QUITTING, the other workers dropped) --> queued
//   every failure is answered {"error": name} (onProcessCmdFailed).
// Worker thread: dispatchCommand under the channel mutex (the table, then
// the worker's fallback); a non-empty result is posted on the pump.
//
// Locks: the channel mutex (recursive) is held by dispatchCommand for the
// whole command and by stop; the worker list has its own mutex, taken only
// for choosing and queueing; the handler mutex guards the in-call GUI slot;
// the state is one atomic value. Lock order: channel mutex, then worker
// list, then a queue's list; the pump's listener mutex is never held while
// any of them is taken.
//
// Log lines (category "TaveshCoreJSON") never show a secret member's value:
// "CMD", "RES", "EVT" and "Cmd was" are masked (JsonLogMasking.h).
class TaveshCoreJSON final : public JsonCommandDispatcher,
                             public CommandChannel,
                             public StartupFlowChannel,
                             public ApplicationChannel,
                             public SSOFlowChannel {
public:
    // A command text longer than this is answered "ParserError" without
    // being parsed.
    static constexpr std::size_t kMaxCommandTextBytes = std::size_t{4} << 20;
    // At most this many bytes of a text are quoted in a failure's log line.
    static constexpr std::size_t kMaxLoggedCommandBytes = 1024;

    // The pump "JSONEventPump" starts, the application facade is made with
    // applicationName and this channel (its core with it), then workerCount
    // workers "JSONWorker[i]" start; the archive gets a reference of the
    // channel's (null: none). The pump comes before the facade, unlike the
    // order the fields are listed in, so that a report of the core while it
    // is being made finds the pump there.
    TaveshCoreJSON(int workerCount, const char* applicationName, ArcHandler* resourceArchive);
    // The same channel without a facade or a core: start answers false,
    // isCoreUninitialized stays false and "quit" shuts nothing down. rows:
    // the command table's rows (the channel's own by default).
    TaveshCoreJSON(ChannelWithoutApplication, int workerCount, const char* applicationName,
                   ArcHandler* resourceArchive,
                   std::span<const CommandRow> rows = JSONCommandTable::standardRows());
    // Releases the in-call GUI handler, destroys the workers from the front
    // (their queued commands discarded), then the facade (and with it the
    // core), then the pump (its listeners released) and the archive's
    // reference.
    ~TaveshCoreJSON();

    TaveshCoreJSON(const TaveshCoreJSON&) = delete;
    TaveshCoreJSON& operator=(const TaveshCoreJSON&) = delete;

    // --- command entry -------------------------------------------------------
    // The text entry: any bytes (need not end in NUL).
    void processCommand(const char* text, std::size_t length);
    void processCommand(const UniStrAbstract& text);
    void processCommand(std::string_view text) { processCommand(text.data(), text.size()); }
    // The same checks from the parsed envelope on.
    void processCommandObject(const JSON_object& command) override;
    // Submits {"command":"quit","params":{}}.
    void quit();

    // --- lifecycle --------------------------------------------------------------
    // Marks the channel started, starts the facade with the command line
    // (the single-instance check, the marker, sleep and wake) and runs the
    // start-up flow once without a sign-in request. False when
    // the facade must not run (another instance of the user took the command
    // line over, or the channel has no facade): the channel then moves to
    // QUIT_ASAP. Called once, on the thread that owns the channel.
    bool start(int argc, char** argv);
    bool isStarted() const { return started_.load(std::memory_order_acquire); }
    // Under the channel mutex: marks the channel stopping (the table runs
    // nothing from now on; commands are swallowed without an answer),
    // releases the in-call GUI handler and stops the facade, which
    // uninitialises the core (once; a second stop only marks again).
    void stop();
    // True once the core has finished uninitialising; false while the
    // channel holds no core.
    bool isCoreUninitialized() const;
    // Starts the driver-settings thread (the camera capturer's driver
    // settings window) unless it is running; returns at once. False when it
    // is running already, or the channel has no core.
    bool openVideoCaptureDriverSettings();
    // Whether the driver-settings thread runs now.
    bool isDriverSettingsThreadRunning() const;
    // The facade and its core (null without them).
    TaveshApplicationJSON* getApplication() const { return application_.get(); }
    TaveshCore* getCore() const { return core_; }

    // --- listeners, responses and events --------------------------------------
    int registerListener(TaveshCoreJSONListener* listener);
    bool unregisterListener(TaveshCoreJSONListener* listener);
    bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                      const JSON_object& result, const UniStrAbstract& appData) override;
    bool postEvent(const UniStrAbstract& name, const JSON_object& details) override;

    // The channel's answer to a command it could not take: logs the reason
    // with the command text (masked, line breaks as blanks) and posts
    // {"error": errorName} without appData.
    void onProcessCmdFailed(const char* reason, const char* errorName, int appID, int seqN,
                            bool broadcast, const UniStrAbstract& command,
                            std::string_view commandText);
    // The event form: error log and the event "processCmdFailed".
    void onProcessCmdFailed(const char* reason, const char* errorName,
                            std::string_view commandText);

    // --- states and admission ------------------------------------------------
    // One info line per check, refused or not.
    bool canProcessCommand(const UniStrAbstract& command);
    static const char* getStateName(TaveshCoreJSONState state);
    // Logs "Changing state from %s to %s." and stores the new state.
    void setState(TaveshCoreJSONState state) override;
    TaveshCoreJSONState getState() const override;

    // --- the start-up and sign-in flow (TaveshCoreJSONStartup.cpp) -----------
    // One run: TaveshCore::initialize with the request, the result ANDed with
    // the notification mask, and the decisions of StartupFlowRules applied
    // in order (states, events, log lines, the cleared bits, on completion
    // the network notification and the core events 1 and 2). Nothing in
    // INITIALIZED, QUIT_ASAP or QUITTING, or without a core. Runs on the
    // caller's thread: start's, a worker's (the channel mutex held) or the
    // single-sign-on thread's (resumeStartupFlow takes the mutex).
    void runStartupFlow(LogInRequest* request) override;
    // No bit of the mask keeps the start incomplete.
    static bool isStartupResultClean(uint64_t result);
    uint64_t getNotificationMask() const { return notificationMask_.load(); }
    // "networkNotification" {"networks": [...]}: one entry per network
    // connection the platform reports, none on this one.
    void postNetworkNotification() override;
    // SSOFlowChannel, called on the single-sign-on thread: each takes the
    // channel mutex, so that it never runs beside a command.
    void requestTCSCredentials(const UniStr& email, const UniStr& notification,
                               const UniStr& errorReasonCode) override;
    void needToInteractWithLogInServer(const UniStr& email, const UniStr& logInServerUrl,
                                       uint32_t txnId) override;
    void resumeStartupFlow(const LogInRequest& request) override;

    // True for "startCoroner" and "stopCoroner" (case ignored).
    static bool isCoronerCommand(const UniStrAbstract& command);

    // --- the command table ----------------------------------------------------
    bool dispatchCommand(const JsonCommandContext& context, JsonCommandFallback* fallback) override;
    // The table whose rows the handler code binds while the channel is built.
    JSONCommandTable& commandTable() { return table_; }
    // Whether stop has run (the table then runs nothing).
    bool isStopping() const { return stopping_.load(std::memory_order_acquire); }

    // --- string cipher (session key) -----------------------------------------
    UniStr encryptString(const UniStrAbstract& text);
    UniStr decryptString(const UniStrAbstract& text) override;

    // --- call information (TaveshCoreJSONCallInfo.cpp) ---------------------------
    bool getRemotePartyInfo(int line, JSON_object& info) override;
    bool addLocalMediaChannelsInfoToJSON(int line, JSON_object& channels) override;

    // --- the channel's own events and publishes (TaveshCoreJSONEvents.cpp) -------
    // Each builds its details and posts its event.
    void onRedirectRequest(int line, const UniStr& requestedBy, const UniStr& destination,
                           const UniStr& context);
    void onTransferRequest(int line, const UniStr& requestedBy, const UniStr& transferTo);
    void onChangedVideoFormatRX(int line, int width, int height);
    void onChangedH239VideoFormatRX(int line, int width, int height);
    void onZIVOOpenLink(int line, const UniStr& url);
    void onZIVOZoneChange(int line, int zoneId, double x, double y, double w, double h);
    void onZIVOZoneDelete(int line, int zoneId);
    void onVAMMessageCountChanged(int count);
    // Published to the service through the core's SIP PUBLISH (no target,
    // "application/json; charset=utf-8"), only while the core exists and is
    // neither shutting down nor uninitialised; otherwise nothing is sent.
    // notifyIdle also tells an active chat connection the presence.
    void notifyIdle(bool isIdle, int idleMillis);
    void setPublishBlocked(bool block);
    void publishContactSave(int appId, int seqN, const JSON_object& contact);
    void publishContactDelete(int appId, int seqN, const UniStr& id);
    void publishContactsGet(int appId, int seqN, const UniStr& lastId, int limit);
    void publishRemoteEndpointEvent(const UniStr& event, const JSON_object& details);
    // The meeting counterparts send nothing.
    void publishMeetingSave(int appId, int seqN, const JSON_object& meeting);
    void publishMeetingDelete(int appId, int seqN, const UniStr& id);

    // --- shared objects ---------------------------------------------------------
    UniRef<ArcHandler> getResourceArchive() override;
    UniRef<OnCallGuiHandler> getOnCallGuiHandler() override;
    // Installs (or, with null, clears) the in-call GUI handler; the channel
    // keeps a reference of its own.
    void setOnCallGuiHandler(OnCallGuiHandler* handler);

    // Workers left (tests, diagnostics) and their queue lengths.
    int getWorkerCount() const { return workers_.size(); }
    std::vector<int> getWorkerQueueLengths() const { return workers_.queueLengths(); }
    CoreEventPumpJSON& eventPump() { return *pump_; }
    // The coroner commands' state (the tests adjust its report folders).
    CoronerCommands::Binding* coronerCommands() { return coroner_.get(); }

    // --- table handlers (TaveshCoreJSONTables.cpp) -------------------------------
    // The contacts, history and recordings handlers, made once when the
    // start-up flow reaches INITIALIZED (before "initCompleted"); null before
    // that and without a core.
    TableHandlers* getTableHandlers() const { return tableHandlers_.get(); }

private:
    // The body printed and published in the package; false when nothing
    // was sent.
    bool publishToService(const char* package, const JSON_object& body);
    using ChannelError = TaveshCoreJSONEnvelope::ChannelError;

    TaveshCoreJSON(bool withApplication, int workerCount, const char* applicationName,
                   ArcHandler* resourceArchive, std::span<const CommandRow> rows);

    void processEnvelope(const JSON_object& object, std::string_view commandText);
    void failCommand(ChannelError error, const TaveshCoreJSONEnvelope::Command& command,
                     std::string_view commandText);
    void releaseOnCallGuiHandler();
    // Binds the rows of the start-up, sign-in, application-settings and
    // application-control commands (TaveshCoreJSONStartup.cpp).
    void bindStartupCommands();
    // Makes the table handlers unless they exist (with a core only).
    void createTableHandlers();

    UniLogger* logger_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> state_{static_cast<int>(TaveshCoreJSONState::UNINITIALIZED)};
    std::atomic<unsigned long long> notificationMask_{~0ULL};
    TaveshCore* core_ = nullptr;
    std::unique_ptr<TaveshApplicationJSON> application_;
    bool applicationStopped_ = false;
    std::unique_ptr<CoreEventPumpJSON> pump_;
    TaveshCoreJSONWorkerList workers_;
    JSONCommandTable table_;
    UniRef<ArcHandler> resourceArchive_;
    UniMutex handlerMutex_;
    UniRef<OnCallGuiHandler> onCallGuiHandler_;
    UniMutex channelMutex_;
    // The driver-settings thread and its body, made on first use.
    mutable UniMutex driverSettingsMutex_;
    std::unique_ptr<DriverSettingsPopupRunnable> driverSettings_;
    std::unique_ptr<UniThread> driverSettingsThread_;
    // The table handlers' views of the core and of this channel, and the
    // handlers; the rows of the command table read tableHandlers_.
    std::unique_ptr<TableCore> tableCore_;
    std::unique_ptr<TableChannel> tableChannel_;
    std::unique_ptr<TableHandlers> tableHandlers_;
    std::unique_ptr<CoronerCommands::Binding> coroner_;
};
