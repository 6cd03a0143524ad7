/*
 * Runs one scripted sign-in and call between two cores on loopback and grades each step as a bar
 * in the result. It first brings up a private keyring, a SIP registrar and a separate corehost
 * process for bob, then wires the facade, the state and the call manager together in this process
 * for alice. The run then goes in a fixed order: core ready, password loaded, login, both
 * registrations, lists built, dial, talk, hang up, history checked. State changes and
 * notifications become lines in a shared delegate, which the waits print and which fills in the
 * result at the end. Two small role classes borrow slots in the process-wide bridge roles for the
 * length of the run and put the former holders back.
 */
#include "BridgeSignIn.h"
#include "ProbeAccount.h"

#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "ProbeConfManWatch.h"
#include "ProbeEvents.h"
#include "ProbeKeyring.h"
#include "ProbeRecorder.h"
#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "testbed/ChildRun.h"
#include "testbed/FreePorts.h"
#include "testbed/KamailioProcess.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/shell/kit/DateFormatting.h"
#include "ui/state/CallStatisticsText.h"
#include "ui/state/ConfMan.h"
#include "ui/state/DataManager.h"
#include "ui/state/FacadeSignInRole.h"

namespace bridgeprobe {

namespace {

// Names the keyring entry alice's password is stored under. The run later expects loadPassword to
// find that same entry through the state's own lookup, so the two names have to agree.
constexpr const char* SERVICE = "KorvantaCloud (alice)";

// The sign-in's commands through the facade; the initial settings the state
// asks for when the core misses its configuration are alice's loopback
// account here (the application's first-run window in the client).
class ProbeSignInRole : public state::FacadeSignInRole {
public:
    ProbeSignInRole(bridge::SdkManager& sdk, QJsonObject settings)
        : FacadeSignInRole(sdk), sdk_(sdk), settings_(std::move(settings)) {}
    // Answers the state's request without any window: the fixed settings go straight to the core,
    // with the three reinit flags set in the same command.
    void saveInitialCoreSettings() override {
        ++asked;
        sdk_.listenerCore().processCommand("setCoreSettings",
                                           QJsonObject{{"reinitEndpoints", true},
                                                       {"reinitAudioSubsystem", true},
                                                       {"reinitVideoSubsystem", true},
                                                       {"coreSettings", settings_}});
    }
    int asked = 0;

private:
    bridge::SdkManager& sdk_;
    QJsonObject settings_;
};

// The records' view of the state: the request handler syncs the stores only
// while the state's zunAuthenticated holds (mirrored here from the main
// thread). Installed for the run; the other slots stay.
class ProbeStateLog : public bridge::StateLogRole {
public:
    // Installing an empty set hands back the one in force, so the constructor takes that set,
    // changes the single slot it needs and installs it again. Between the two calls the roles are
    // empty, so nothing should be asking for a role at that moment.
    ProbeStateLog() {
        bridge::BridgeRoles::Set current = bridge::BridgeRoles::install({});
        previous_ = current.stateLog;
        current.stateLog = this;
        bridge::BridgeRoles::install(current);
    }
    // Gives the slot back only if it still points here; a log role installed later by someone else
    // is left in place. The set goes back in either case, because reading it emptied the installed
    // one.
    ~ProbeStateLog() override {
        bridge::BridgeRoles::Set current = bridge::BridgeRoles::install({});
        if (current.stateLog == this) current.stateLog = previous_;
        bridge::BridgeRoles::install(current);
    }
    // The installed slot holds the address of this object, and the destructor undoes that one
    // installation, so a copy would have nothing of its own to undo.
    ProbeStateLog(const ProbeStateLog&) = delete;
    ProbeStateLog& operator=(const ProbeStateLog&) = delete;
    bool zunAuthenticated() const override { return authenticated.load(); }
    // Atomic so that a reader on another thread gets a whole value. It starts as false, and in
    // this run the observer of the state's zunAuthenticated writes it.
    std::atomic<bool> authenticated{false};

private:
    bridge::StateLogRole* previous_ = nullptr;
};

// The dispatcher's questions about the call (the records' call-manager
// slot) answered by the call manager; installed for the run.
class ProbeCallManagerRole {
public:
    // Fills the slot before initialize() runs, so the call manager starts up with the dispatcher
    // already able to reach it. The reference is kept as a raw pointer in the roles, so the call
    // manager must outlive this object.
    explicit ProbeCallManagerRole(state::ConfMan& calls) {
        bridge::BridgeRoles::Set current = bridge::BridgeRoles::install({});
        previous_ = current.callManager;
        current.callManager = &calls;
        bridge::BridgeRoles::install(current);
        calls.initialize();
    }
    // Restores the former holder without checking who has the slot now, so a role installed over
    // this one must be gone first.
    ~ProbeCallManagerRole() {
        bridge::BridgeRoles::Set current = bridge::BridgeRoles::install({});
        current.callManager = previous_;
        bridge::BridgeRoles::install(current);
    }
    ProbeCallManagerRole(const ProbeCallManagerRole&) = delete;
    ProbeCallManagerRole& operator=(const ProbeCallManagerRole&) = delete;

private:
    bridge::CallManagerRole* previous_ = nullptr;
};

// Counts the real entries of a state list: null pointers, section headings and footers are left
// out. A list of one section, two contacts and a footer counts as 2.
template <class List>
int countRows(const List& list) {
    return static_cast<int>(std::count_if(list.begin(), list.end(), [](const auto& entry) {
        return entry && !entry->isSection() && !entry->isFooter();
    }));
}

// Joins numbers with single spaces for the bars' text: {5, 7} gives "5 7", and an empty list gives
// an empty string.
std::string spaced(const std::vector<int>& values) {
    std::string text;
    for (int value : values) text += (text.empty() ? "" : " ") + std::to_string(value);
    return text;
}

}  // namespace

// Has two ways out. Until bob's process is running, a failure returns through fail and leaves what
// was started to the locals' destructors. Once it runs, the returns go through finish, which shuts
// down in order and collects the results. A new early return after that point must use finish too,
// or the far side's exit and the bars are lost.
SignInResult runSignIn(const SignInOptions& options) {
    SignInResult result;
    auto say = [&](const std::string& line) {
        if (options.print) options.print(line);
    };
    // Declared ahead of the lambdas that use it and null until the facade exists, hence the check
    // in flush. Being declared early, it also outlives the facade and the observers that write to
    // it.
    std::shared_ptr<ProbeDelegate> delegate;
    auto flush = [&] {
        if (delegate)
            for (const std::string& line : delegate->takeLines()) say(line);
    };
    // Hands flush to the event loop helper, so the delegate's waiting lines can be printed during
    // a wait. A false return means the condition did not come true within the given seconds.
    auto waitUntil = [&](const std::function<bool()>& done, double seconds) {
        return turnEventsUntil(done, seconds, flush);
    };
    // For set-up failures only: no bars have been added yet, so the reason is all the result
    // carries.
    auto fail = [&](const std::string& why) {
        result.failure = why;
        return result;
    };

    if (!testbed::KamailioProcess::available()) return fail("kamailio is not installed");
    const std::string missing = ProbeKeyring::missing();
    if (!missing.empty()) return fail(missing);
    if (!makeFolders(options.folder + "/alice-devices") || !makeFolders(options.folder + "/bob"))
        return fail("cannot make the scratch folders in " + options.folder);
    // The bus is the process's from here: nothing has talked to one yet.
    ProbeKeyring keyring(options.folder + "/keyring");
    std::string why;
    if (!keyring.start(&why)) return fail(why);
    say("# a private session bus at " + keyring.address() + " with gnome-keyring-daemon");

    // A new random password for each run, as 32 hex digits without braces or dashes. The
    // registrar, the keyring and bob's environment get the same one, and the loaded password is
    // compared with it later.
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    testbed::KamailioProcess kamailio(
        options.folder + "/kamailio", loopback_test::freeSignalingPort(),
        {{"alice", password.toStdString()}, {"bob", password.toStdString()}});
    if (kamailio.port() <= 0 || !kamailio.start()) return fail("kamailio did not start");
    const std::string registrar = "127.0.0.1:" + std::to_string(kamailio.port());
    say("# kamailio at " + registrar);
    if (!keyring.store("alice", SERVICE, "alice", password.toStdString()))
        return fail("secret-tool did not store alice's password");
    say(std::string("# alice's password stored with secret-tool (service \"") + SERVICE +
        "\", account \"alice\")");

    // Declared before the state and the facade, so the devices are destroyed after both. They are
    // closed explicitly in finish, once the core has been shut down.
    FileMediaDevices devices;
    if (!devices.open(options.folder + "/alice-devices", &why))
        return fail("no file devices: " + why);
    // Bob's process gets data, config, state, cache and runtime folders under its own scratch
    // folder, so its files stay apart from alice's. The registrar's port, its own SIP port and the
    // password reach the script's host through the environment.
    const std::string far = options.folder + "/bob";
    const int farPort = loopback_test::freeSignalingPort();
    const int nearPort = loopback_test::freeSignalingPort();
    if (farPort <= 0 || nearPort <= 0) return fail("no free SIP port");
    testbed::ChildRun farSide;
    if (!farSide.start({options.corehost, "--script", options.script, "--file-devices",
                        far + "/devices", "--quit-wait", "20"},
                       {"XDG_DATA_HOME=" + far + "/data", "XDG_CONFIG_HOME=" + far + "/config",
                        "XDG_STATE_HOME=" + far + "/state", "XDG_CACHE_HOME=" + far + "/cache",
                        "XDG_RUNTIME_DIR=" + far + "/runtime",
                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + far + "/no-bus",
                        "COREHOST_SIP_PORT=" + std::to_string(farPort),
                        "BRIDGEPROBE_REGISTRAR_PORT=" + std::to_string(kamailio.port()),
                        "BRIDGEPROBE_PASSWORD=" + password.toStdString()},
                       far + "/out.txt"))
        return fail("corehost did not start");
    say("# bob: corehost on 127.0.0.1:" + std::to_string(farPort));

    // Built now that both ports are known; the settings are sent only when the state asks its
    // sign-in role for them.
    const QJsonObject coreSettings = aliceCoreSettings(nearPort, kamailio.port());

    // The state over user defaults of the run's own, naming alice; its
    // keychain finds the keyring on the run's bus.
    fnd::UserDefaults defaults(QStringLiteral("korvanta"),
                               QString::fromStdString(options.folder + "/defaults"));
    defaults.setValue(QStringLiteral("zunUsername"), QStringLiteral("alice"));
    state::DataManager data(defaults, QString::fromStdString(options.folder + "/keychain"));
    ProbeStateLog records;
    // The facade keeps a pointer to this adapter, and the adapter works on the state. Locals are
    // destroyed in reverse, so declaring state, adapter and facade in this order lets the facade
    // go first.
    state::StateForFacade forFacade(data);
    bridge::SdkManager::Seams seams;
    seams.defaults = &defaults;
    bridge::SdkManager sdk(seams);
    sdk.setStateRole(&forFacade);
    sdk.installFlagsRole();
    sdk.installCommandRoles();
    // Set before the facade is initialized, so the core's first events already have somewhere to
    // go. From here on flush has lines to print.
    delegate = std::make_shared<ProbeDelegate>(sdk.jsonHandler());
    sdk.listenerCore().setDelegate(delegate);
    ProbeSignInRole signIn(sdk, coreSettings);
    data.setSignInFacadeRole(&signIn);
    // The call manager as the application wires it: the facade sends its
    // commands, the dispatcher's line and conference notices reach it, the
    // state and the facade ask it about the call.
    state::ConfMan calls;
    calls.setFacade(&sdk);
    sdk.setCallsRole(&calls);
    data.setCallsRole(&calls);
    data.setCallMediaRole(&calls.callMedia());
    data.setSignInCallsRole(&calls);
    ProbeCallManagerRole callManager(calls);
    // Stays null for a run that dials through the facade, and finish reads the call manager's
    // results only when it exists.
    std::unique_ptr<ProbeConfManWatch> callWatch;
    if (options.call)
        callWatch = std::make_unique<ProbeConfManWatch>(
            calls, [&](const std::string& line) { delegate->note(line); });

    fnd::KeyPathObserver watch;
    // Needs the delegate in place, since INITIAL asks for the current value as well as later
    // changes and the callback writes a note.
    watch.observe(
        &data, "zunAuthStatus",
        [&](const QVariant& value) {
            const int status = value.toInt();
            // Keeps changes, not repeats: readings of 0, 0, 3, 3, 0 are recorded as 0, 3, 0.
            if (result.authStatuses.empty() || result.authStatuses.back() != status) {
                result.authStatuses.push_back(status);
                delegate->note("STATE zunAuthStatus " + std::to_string(status));
            }
        },
        fnd::KeyPathObserver::NEW | fnd::KeyPathObserver::INITIAL);
    watch.observe(&data, "zunAuthenticated", [&](const QVariant& value) {
        // Must be mirrored before the lists are waited for: the request handler syncs its stores
        // only while this flag holds.
        records.authenticated = value.toBool();
        delegate->note(std::string("STATE zunAuthenticated ") + (value.toBool() ? "YES" : "NO"));
    });
    watch.observe(&data, "zunCoreReady", [&](const QVariant& value) {
        delegate->note(std::string("STATE zunCoreReady ") + (value.toBool() ? "YES" : "NO"));
    });
    fnd::NotificationObservations observations;
    observations.observe(QString(), nullptr, [&](const fnd::Notification& n) {
        // Names that isReading picks out are left out of the notes; the rest are written by name
        // only.
        if (isReading(n.name)) return;
        delegate->note("NOTE " + n.name.toStdString());
    });

    // Turns true only after the line has reached TERMINATED, not when the number is dialled. A run
    // that stops earlier therefore gets no call bars, and its failure text tells where it stopped.
    bool dialled = false;
    // Ends the run on success and failure alike. The order matters: the core quits while events
    // still turn, the roles are cleared while their objects live, the delegate and the call watch
    // are read, and only then are the bars judged.
    auto finish = [&](const std::string& failure) {
        if (auto facade = bridge::TaveshSDK::getTaveshCoreSDK()) {
            // The core may not have started when an early step failed, so quit is sent only to one
            // that reports itself started.
            if (facade->wrapper() && facade->wrapper()->getCoreJSON() &&
                facade->wrapper()->getCoreJSON()->isStarted()) {
                sdk.listenerCore().quit();
                TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
                // Quitting completes through events, so the loop must keep turning here. The
                // outcome is not checked: after 30 seconds the shutdown goes on regardless.
                waitUntil([&] { return channel->isCoreUninitialized(); }, 30);
            }
        }
        bridge::TaveshSDK::uninitSDK();
        data.setSignInFacadeRole(nullptr);
        data.setCallsRole(nullptr);
        data.setCallMediaRole(nullptr);
        data.setSignInCallsRole(nullptr);
        sdk.setCallsRole(nullptr);
        watch.stopAll();
        // Prints what the shutdown itself added, once the state observers have stopped.
        flush();
        result.farExit = farSide.wait(60000);
        devices.close();
        // Has to come before the bars, which read the line statuses and audio flags from the
        // result.
        delegate->fill(result);
        // Copies the watch's findings out before dropping it, while the call manager it observes
        // still exists.
        if (callWatch) {
            result.callLines = callWatch->lines();
            result.callDialing = callWatch->sawDialing();
            result.callConnected = callWatch->sawConnected();
            result.callConnectedAudio = callWatch->connectedWithAudio();
            result.callConnectedMedia = callWatch->connectedMedia();
            result.callTerminated = callWatch->sawTerminated();
            result.callDuration = callWatch->endDuration();
            result.callDurationLabel = callWatch->endLabel();
            callWatch.reset();
        }
        // The expected label is made from the measured duration with the same formatter, so the
        // bar checks that label and number agree rather than a fixed text.
        if (dialled && options.call) {
            const std::string friendly = kit::DateExtras::formatSecondsAsFriendlyTime(
                                             static_cast<int64_t>(result.callDuration))
                                             .toStdString();
            result.bars.push_back({"the call manager showed the call dialing",
                                   result.callDialing ? "firstDialingCall set" : "never set",
                                   "firstDialingCall set", result.callDialing});
            result.bars.push_back({"the call manager showed it connected with its media",
                                   result.callConnected
                                       ? "lineConnected YES, " + result.callConnectedMedia
                                       : std::string("lineConnected never YES"),
                                   "lineConnected YES, audio YES",
                                   result.callConnected && result.callConnectedAudio});
            const double talked = options.talkSeconds;
            // From the connection to the end, so at least the talk (a
            // quarter second spared for the two clocks' reading).
            const bool durationHeld =
                result.callTerminated && result.callDuration >= talked - 0.25 &&
                result.callDuration < talked + 20.0 && !result.callDurationLabel.empty() &&
                result.callDurationLabel == friendly;
            char figure[160];
            std::snprintf(figure, sizeof figure, "%s, lastCallDuration %.1f s, label \"%s\"",
                          result.callTerminated ? "lineConnected NO" : "never ended",
                          result.callDuration, result.callDurationLabel.c_str());
            char wanted[160];
            std::snprintf(wanted, sizeof wanted,
                          "lineConnected NO, %.2f to %.1f s, its friendly text", talked - 0.25,
                          talked + 20.0);
            result.bars.push_back(
                {"the call manager ended it with its duration", figure, wanted, durationHeld});
        }
        if (dialled) {
            const bool audio = result.connectedAudioRx && result.connectedAudioTx;
            // Only the last status is compared. That the line had connected is already settled,
            // because dialled is set after the wait for CONNECTED.
            const bool ended = !result.lineStatuses.empty() && result.lineStatuses.back() == 7;
            result.bars.push_back(
                {"line 0 connected with audio both ways and ended",
                 spaced(result.lineStatuses) + (audio ? ", audio RX,TX" : ", audio not both ways"),
                 "5 then 7, audio RX,TX", audio && ended});
        }
        result.bars.push_back({"far side met its script", "exit " + std::to_string(result.farExit),
                               "exit 0", result.farExit == 0});
        result.failure = failure;
        // A pass needs both an empty failure and every bar held. A bar that misses without
        // stopping the run gives pass false with an empty failure, so the bars have to be read for
        // the reason. A non-zero exit of the far side is the exception and gets its own text.
        result.pass = failure.empty() && std::all_of(result.bars.begin(), result.bars.end(),
                                                     [](const Bar& bar) { return bar.held; });
        if (failure.empty() && result.farExit != 0)
            result.failure = "the far side ended with " + std::to_string(result.farExit);
        return result;
    };

    // The facade starts the core; the state's start-up wiring follows it.
    sdk.initialize();
    data.initialize();
    say("# near side: appID " + std::to_string(sdk.listenerCore().appID()) +
        ", SIP on 127.0.0.1:" + std::to_string(nearPort));
    const bool ready = waitUntil([&] { return data.zunCoreReady.get(); }, 90);
    // Being signed in already fails this bar but does not stop the run; only a core that is not
    // ready does.
    result.coreReadySignedOut = ready && !data.zunAuthenticated.get();
    result.bars.push_back({"core ready, signed out",
                           std::string("zunCoreReady ") + (ready ? "YES" : "NO") +
                               ", zunAuthenticated " + (data.zunAuthenticated.get() ? "YES" : "NO"),
                           "zunCoreReady YES, zunAuthenticated NO", result.coreReadySignedOut});
    if (!ready) return finish("the core did not get ready");

    // The password as the sign-in window fills it: from the keychain.
    const QString stored = data.loadPassword();
    // A password that differs is recorded and still tried at login, so the result shows both
    // steps. Only an empty one ends the run here.
    result.passwordLoaded = !stored.isEmpty() && stored == password;
    result.bars.push_back(
        {"password from the keyring",
         stored.isEmpty() ? "none"
                          : "the stored one" + std::string(result.passwordLoaded ? "" : " differs"),
         "the stored one", result.passwordLoaded});
    if (stored.isEmpty()) return finish("loadPassword gave no password");
    say("# login: with the keychain's password");
    data.login(stored);
    // login() gives no result here, so the outcome is read from the state as events arrive.
    const bool signedIn = waitUntil([&] { return data.zunAuthenticated.get(); }, 60);
    result.authenticated = signedIn;
    result.loginAttempts = data.zunLoginAttempts.get();
    result.bars.push_back({"signed in through the state",
                           "zunAuthStatus " + spaced(result.authStatuses) + "; zunAuthenticated " +
                               (signedIn ? "YES" : "NO"),
                           "zunAuthenticated YES, zunAuthStatus 0",
                           signedIn && data.zunAuthStatus.get() == 0});
    if (!signedIn) return finish("zunAuthenticated did not turn YES");
    if (!waitUntil([&] { return delegate->endpointStatus() == 2; }, 30))
        return finish("the near side did not register");
    // Bob registers from his own process at his own pace, so alice's registration says nothing
    // about his. Asking the registrar for its table confirms that both addresses are known before
    // the dial, which it would otherwise have no contact for.
    if (!waitUntil(
            [&] {
                const std::string dump = kamailio.control("ul.dump");
                return dump.find("AoR: alice") != std::string::npos &&
                       dump.find("AoR: bob") != std::string::npos;
            },
            120))
        return finish("alice and bob did not both register");
    say("# both sides registered at " + registrar);

    // The stores: a plain SIP account asks for them; the state rebuilds its
    // lists from the loaded caches (contacts after their coalescing delay).
    const auto handler = sdk.jsonHandler();
    // Asks for the stores only if the contacts have not begun loading and the handler is not
    // authenticated itself; otherwise the run just waits for them.
    if (handler->getContactsStatus() == 0 &&
        handler->getAuthStatus() != bridge::CoreListenerHandler::AUTHENTICATED) {
        say("# a SIP account: the contacts and history are synced on request");
        handler->forceContactsResync();
        handler->forceHistoryResync();
    }
    // Loaded stores are not enough: the state's own lists must have been rebuilt from them too.
    // The recents must hold something, so an account with an empty history would run out the 30
    // seconds and fail.
    const bool loaded = waitUntil(
        [&] {
            return handler->getContactsStatus() == 4 && handler->getHistoryStatus() == 4 &&
                   data.contactsRebuilds() > 0 && !data.recents.empty();
        },
        30);
    result.contacts = countRows(data.contacts);
    result.meetings = countRows(data.meetings);
    result.favorites = countRows(data.favorites);
    // The baseline for the check after the call, so it has to be taken before dialling.
    result.recentsBefore = countRows(data.recents);
    const std::string counts = std::to_string(result.contacts) + " contacts, " +
                               std::to_string(result.meetings) + " meetings, " +
                               std::to_string(result.favorites) + " favourites, " +
                               std::to_string(result.recentsBefore) + " recents, " +
                               std::to_string(data.numMissedCalls.get()) + " missed";
    say("# the state's lists: " + counts);
    result.bars.push_back(
        {"the state's lists built", counts, "contacts and recents built", loaded});
    if (!loaded) return finish("the state's lists were not built");

    const QString dial = QStringLiteral("sip:bob@") + QString::fromStdString(registrar);
    // Both branches call the same address; they differ in which layer is exercised. The hang-up
    // further down makes the same choice, so that a call is ended by the layer that placed it.
    if (options.call) {
        say("# dialling " + dial.toStdString() + " through the call manager (voice)");
        if (!calls.dialNumberAsVoiceIfDialable(dial))
            return finish("the call manager refused the dial");
    } else {
        say("# dialling " + dial.toStdString() + " through the facade");
        const auto bob = bridge::ContactEntry::customForSIPUri(dial, QStringLiteral("Bob"));
        if (!sdk.dialContact(*bob, nullptr, QStringLiteral("AUDIO")))
            return finish("the facade sent no dial");
    }
    if (!waitUntil([&] { return delegate->lineStatus() == LineModel::CONNECTED; }, 60))
        return finish("the call did not connect");
    // The line can be connected before media flows, so audio gets a wait of its own and the talk
    // time starts only after it.
    if (!waitUntil([&] { return delegate->audioBothWays(); }, 20))
        return finish("the connected call has no audio both ways");

    if (options.stats) {
        // The statistics window's part: collection on, its rows once a
        // second from the newest record, collection off.
        sdk.startCallStatistics();
        bridge::CallStatisticsRecord shown;
        bool audioCounted = false;
        // Rounds the talk up to whole seconds, with at least one: 4.2 gives 5 rounds, and 0 gives
        // 1.
        const int seconds = std::max(1, static_cast<int>(std::ceil(options.talkSeconds)));
        for (int second = 1; second <= seconds; ++second) {
            // A condition that is never true makes this a pause of one second in which the main
            // thread's events still run; a plain sleep would hold up the records being waited for.
            waitUntil([] { return false; }, 1.0);
            const bridge::CallStatisticsRecord record = sdk.callStatistics.get();
            // A second counts only if it brought a record different from the last one shown, so
            // stalled statistics cannot pass by repeating themselves.
            if (!record || record == shown) {
                say("STATS " + std::to_string(second) + " s: no new record");
                continue;
            }
            shown = record;
            ++result.statsSeconds;
            state::CallStatisticsTextContext context;
            context.hasAudio = true;
            // Cleared for each new record, so the result ends up with the rows of the last one
            // only.
            result.lastStatsRows.clear();
            say("STATS " + std::to_string(second) + " s, " +
                std::to_string(sdk.callStatisticsUpdated.get()) + " samples");
            for (const state::CallStatItem& row : state::callStatisticsRows(*record, context)) {
                std::string text = row.toString().toStdString();
                // Drops one closing line break, since the row is printed and stored as a single
                // line.
                if (!text.empty() && text.back() == '\n') text.pop_back();
                result.lastStatsRows.push_back(text);
                say(text.empty() ? "STATS" : "STATS   " + text);
            }
            // Once true it stays true: one record with packets in both directions is enough.
            audioCounted = audioCounted ||
                           (record->audioRX.rtpNumPackets > 0 && record->audioTX.rtpNumPackets > 0);
        }
        sdk.stopCallStatistics();
        // Stopping takes effect later, so the raw statistics are watched until they are gone, for
        // up to 10 seconds.
        const bool cleared = waitUntil([&] { return !sdk.callStatisticsRaw(); }, 10);
        // One second may go without a new record, as the pauses and the samples are not in step: 5
        // rounds need 4 records, while a single round still needs its one.
        const int wanted = std::max(1, seconds - 1);
        result.bars.push_back(
            {"statistics rows each second",
             std::to_string(result.statsSeconds) + " of " + std::to_string(seconds) +
                 " seconds with a new record" + (audioCounted ? ", audio packets both ways" : "") +
                 (cleared ? ", cleared at the end" : ", not cleared"),
             "at least " + std::to_string(wanted) + ", audio packets both ways, cleared",
             result.statsSeconds >= wanted && audioCounted && cleared});
    } else {
        waitUntil([] { return false; }, options.talkSeconds);
    }
    say("# hanging up");
    if (options.call) {
        calls.terminateSelf();
    } else {
        sdk.endCall();
    }
    if (!waitUntil([&] { return delegate->lineStatus() == LineModel::TERMINATED; }, 30))
        return finish("the call did not end");
    // From here finish adds the call's bars, even if the history check below fails.
    dialled = true;

    // The calls log reports its change; the state's recents follow.
    const bool logged = waitUntil(
        [&] {
            return handler->getHistoryStatus() == 4 &&
                   countRows(data.recents) > result.recentsBefore;
        },
        30);
    result.recentsAfter = countRows(data.recents);
    result.missedCalls = data.numMissedCalls.get();
    if (logged) {
        // The count has just grown, so the list is not empty and its first entry can be read.
        const std::shared_ptr<bridge::HistoryEntry> newest = data.recents.front();
        result.newestRecent = recentsRow(*newest);
        result.newestOutgoingToBob = newest->historyCallType() == bridge::HistoryEntry::OUTGOING &&
                                     newest->remoteParty().contains("bob");
    }
    say("# newest recent: " + (logged ? result.newestRecent : std::string("none")) +
        "; missed calls " + std::to_string(result.missedCalls));
    // Both bars are added before the failure below, so a call missing from the recents still shows
    // up in the result with its missed-call count.
    result.bars.push_back({"newest recent", logged ? result.newestRecent : std::string("none"),
                           "the outgoing call to bob", logged && result.newestOutgoingToBob});
    result.bars.push_back(
        {"missed calls", std::to_string(result.missedCalls), "0", result.missedCalls == 0});
    if (!logged) return finish("the call did not reach the recents");
    // No step stopped the run; the bars and the far side's exit now decide whether it passes.
    return finish(std::string());
}

}  // namespace bridgeprobe
