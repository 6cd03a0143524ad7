#include "ProbeCoreEndpoint.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ProbeReport.h"
#include "api/channel/TaveshCoreJSONListener.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/core/TaveshCoreEv.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/file/UniPath.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/endpoint/EndpointHandlerSIP.h"
#include "devices/files/FileMediaDevices.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testbed/FreePorts.h"

namespace callprobe {

namespace {

constexpr const char* kApplicationName = "Tavesh";
// The start-up of a fresh core, its first SIP endpoint's start included.
constexpr int kStartUpMs = 60000;
constexpr int kEndpointStopMs = 10000;
constexpr int kQuitMs = 10000;
constexpr int kPollMs = 10;

JSON_object withText(JSON_object object, const char* name, const std::string& value) {
    object.set(UniStr(name), JSON_primitive(value.c_str()));
    return object;
}

JSON_object withBool(JSON_object object, const char* name, bool value) {
    object.set(UniStr(name), JSON_primitive(value));
    return object;
}

std::string text(const JSON_object& object, const char* name) {
    return object.getString(UniStr(name)).c_str();
}

}  // namespace

// Queues what the channel delivers for the controlling thread.
class ProbeCoreEndpoint::Listener : public TaveshCoreJSONListener {
public:
    explicit Listener(ProbeCoreEndpoint& owner) : owner_(owner) {}
    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract& name, const UniStrAbstract& body) override {
        {
            std::lock_guard<std::mutex> guard(owner_.mutex_);
            owner_.deliveries_.push_back({std::string(name.c_str(), name.length()),
                                          std::string(body.c_str(), body.length())});
        }
        owner_.arrived_.notify_all();
    }
    void responseReceived(const UniStrAbstract&, const UniStrAbstract&) override {}

private:
    ProbeCoreEndpoint& owner_;
};

ProbeCoreEndpoint::ProbeCoreEndpoint(Options options) : options_(std::move(options)) {
    port_ = options_.port > 0 ? options_.port : loopback_test::freeSignalingPort();
}

ProbeCoreEndpoint::~ProbeCoreEndpoint() {
    stop();
    // The channel's pump delivers into this object until the channel goes.
    channel_.reset();
}

bool ProbeCoreEndpoint::start(std::string* why) {
    // The core's folders are the run's own: a fresh configuration, and the
    // single-instance marker of this run alone.
    const std::string home = options_.folder;
    const std::string devices = home + "/devices";
    for (const std::string& folder :
         {home, home + "/config", home + "/data", home + "/cache", home + "/runtime", devices}) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            *why = "cannot make " + folder;
            return false;
        }
    }
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    devices_ = std::make_unique<FileMediaDevices>();
    if (!devices_->open(devices, why)) return false;

    const UniPath resources = UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false);
    UniRef<ArcHandlerFileSys> archive =
        UniRef<ArcHandlerFileSys>::adopt(new ArcHandlerFileSys(resources.getText().c_str()));
    channel_ = std::make_unique<TaveshCoreJSON>(1, kApplicationName, archive.get());
    listener_ = UniRef<Listener>::adopt(new Listener(*this));
    appId_ = channel_->registerListener(listener_.get());
    char program[] = "callprobe";
    char* argv[] = {program, nullptr};
    if (!channel_->start(1, argv)) {
        *why = "the core did not start (another instance holds its folder " + home + ")";
        return false;
    }
    started_ = true;
    const bool running = pumpUntil(
        [&] {
            if (!initCompleted_ || channel_->getCore() == nullptr) return false;
            const UniRef<EndpointHandler> handler = channel_->getCore()->getEndpointHandler();
            return handler && handler->getEndpoint() != nullptr;
        },
        kStartUpMs);
    if (!running) {
        *why = "the core's start-up did not complete with its SIP endpoint";
        return false;
    }
    // The start-up replaces the endpoint the settings made: what that one
    // reported is not the account's outcome.
    for (size_t i = 0; i < registrations_.size(); ++i)
        if (registrations_[i].type == "UNINIT") outcomeFrom_ = i + 1;
    return true;
}

template <typename Done>
bool ProbeCoreEndpoint::pumpUntil(Done done, int timeoutMs) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pump(kPollMs);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= due) return false;
    }
}

void ProbeCoreEndpoint::pump(int waitMs) {
    std::deque<Delivery> taken;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(waitMs),
                          [&] { return !deliveries_.empty(); });
        taken.swap(deliveries_);
    }
    for (const Delivery& delivery : taken) {
        JSON_object envelope;
        if (!envelope.fromText(delivery.text.data(), static_cast<int>(delivery.text.size())))
            continue;
        bool found = false;
        const JSON_object* details = envelope.getObject(UniStr("details"), &found);
        handle(delivery.name, found && details != nullptr ? *details : JSON_object());
    }
    // The SIP messages from the moment the core's endpoint exists (what it
    // sent before is not told).
    if (!listening_ && options_.sipMessages != nullptr && channel_ && channel_->getCore()) {
        const UniRef<EndpointHandler> handler = channel_->getCore()->getEndpointHandler();
        auto* sip = dynamic_cast<EndpointHandlerSIP*>(handler.get());
        const std::shared_ptr<TlcEndpoint> endpoint = sip != nullptr ? sip->getEndpoint() : nullptr;
        if (auto* stack = dynamic_cast<TlcEndpointSIP*>(endpoint.get())) {
            sip->setSipMessageListener(options_.sipMessages);
            stack->setSipMessageListener(options_.sipMessages);
            listening_ = true;
        }
    }
}

void ProbeCoreEndpoint::send(const char* command, const JSON_object& params) {
    JSON_object envelope;
    envelope.set(UniStr("appID"), JSON_primitive(appId_));
    envelope.set(UniStr("seqN"), JSON_primitive(++seqN_));
    envelope.set(UniStr("command"), JSON_primitive(command));
    envelope.set(UniStr("params"), params);
    channel_->processCommandObject(envelope);
}

void ProbeCoreEndpoint::handle(const std::string& name, const JSON_object& details) {
    const std::string notification = text(details, "notification");
    if (name == "applicationNotification" && notification == "requestUserSettings") {
        JSON_object settings = withText(JSON_object(), "language", "en");
        settings = withBool(settings, "enablePresence", false);
        settings = withBool(settings, "enableInstantMsg", false);
        JSON_object params;
        params.set(UniStr("userSettings"), settings);
        send("setUserSettings", params);
    } else if (name == "coreSettingsNotification" &&
               notification == "missing_mandatory_configuration") {
        // The account as the probe's own endpoint has it: its user is the
        // alias and the Digest user, the registrar over its transport; the
        // password is given when the registrar asks for it, never stored.
        const SipAccount& account = options_.account;
        JSON_object settings;
        settings = withBool(settings, "useSIP", true);
        settings = withText(settings, "sip_alias", account.user);
        settings = withText(settings, "sip_authUsername", account.user);
        settings = withBool(settings, "sip_useRegistrar", true);
        settings = withText(settings, "sip_registrar", account.domain);
        settings = withText(settings, "sip_customportRegistrar",
                            account.port != 0 ? std::to_string(account.port) : "");
        settings = withBool(settings, "sip_registrar_useTLS", account.transport == "tls");
        settings = withBool(settings, "sip_useUDP", true);
        settings = withBool(settings, "sip_useTCP", account.transport == "tcp");
        settings = withBool(settings, "sip_useTLS", true);
        settings = withText(settings, "sip_localport", std::to_string(port_));
        settings = withBool(settings, "autoSelectLocalInterface", false);
        settings = withText(settings, "ipLocal", options_.bindAddress);
        settings = withText(settings, "micDevice", FileMediaDevices::kMicrophone);
        settings = withText(settings, "speakerDevice", FileMediaDevices::kLoudspeaker);
        settings = withText(settings, "cameraDevice", FileMediaDevices::kCamera);
        JSON_object params = withBool(JSON_object(), "reinitEndpoints", true);
        params = withBool(params, "reinitAudioSubsystem", true);
        params = withBool(params, "reinitVideoSubsystem", true);
        params.set(UniStr("coreSettings"), settings);
        send("setCoreSettings", params);
    } else if (name == "applicationNotification" && notification == "initCompleted") {
        initCompleted_ = true;
    } else if (name == "authenticationNotification" && notification == "credentialNotValid") {
        onCredentialsRequest(details);
    } else if (name == "endpointNotification") {
        onRegistration(details);
    }
}

void ProbeCoreEndpoint::onCredentialsRequest(const JSON_object& details) {
    const std::string realm = text(details, "realm");
    const SipAccount& account = options_.account;
    JSON_object params = withText(JSON_object(), "authType", "sip");
    params = withText(params, "realm", realm);
    // The endpoint asks again only when what it was given was refused: it
    // is told to stop asking.
    if (passwordGiven_) {
        refused_ = "the registrar refused the credentials given for realm \"" + realm +
                   "\" (user \"" + account.user + "\")";
        say(options_.name, refused_);
        send("performAuthentication", withBool(params, "abort", true));
        return;
    }
    params = withText(params, "username", account.user);
    params = withText(params, "password", account.password);
    send("performAuthentication", params);
    passwordGiven_ = true;
}

void ProbeCoreEndpoint::onRegistration(const JSON_object& details) {
    Registration status{text(details, "type"), text(details, "subtype"), text(details, "verbose")};
    registrations_.push_back(status);
    // A new endpoint replaces the one that ended: it is given the password
    // when it asks.
    if (status.type == "UNINIT") passwordGiven_ = false;
    std::string event = status.type;
    if (event.rfind("STATUS_", 0) == 0) event = event.substr(7);
    std::string line = "registration " + event + " (" +
                       (status.subtype.empty() ? std::string("NONE") : status.subtype) +
                       ", protocol " + text(details, "endpoint") + ")";
    if (!status.verbose.empty()) line += " \"" + status.verbose + "\"";
    say(options_.name, line);
}

bool ProbeCoreEndpoint::awaitRegistration(int timeoutMs, std::string* why, bool* answered) {
    size_t seen = outcomeFrom_;
    bool registered = false;
    bool failed = false;
    // The first outcome counts: the recovery's later attempts after a
    // refusal are not waited for.
    pumpUntil(
        [&] {
            for (; seen < registrations_.size() && !registered && !failed; ++seen) {
                const Registration& status = registrations_[seen];
                registered = status.type == "STATUS_REGISTERED";
                failed = status.type == "STATUS_UNREGISTERED" ||
                         status.type == "FINAL_REGISTRATION_FAILURE";
                if (failed) *why = status.verbose;
            }
            return registered || failed;
        },
        timeoutMs);
    *answered = registered || failed;
    return registered;
}

std::string ProbeCoreEndpoint::refusedCredentials() {
    return refused_;
}

void ProbeCoreEndpoint::stop() {
    if (!started_) return;
    started_ = false;
    TaveshCore* core = channel_->getCore();
    if (core != nullptr) {
        // The endpoint's end takes the binding back, and the core still
        // reports it (a core shutting down no longer does).
        const size_t before = registrations_.size();
        if (core->postCoreEvent(TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP, UniStr())) {
            pumpUntil(
                [&] {
                    for (size_t i = before; i < registrations_.size(); ++i)
                        if (registrations_[i].type == "UNINIT") return true;
                    return false;
                },
                kEndpointStopMs);
        }
        if (listening_) {
            if (const UniRef<EndpointHandler> handler = core->getEndpointHandler())
                if (auto* sip = dynamic_cast<EndpointHandlerSIP*>(handler.get()))
                    sip->setSipMessageListener(nullptr);
        }
    }
    channel_->quit();
    pumpUntil([&] { return channel_->isCoreUninitialized(); }, kQuitMs);
    channel_->stop();
    channel_.reset();
    listener_ = UniRef<Listener>();
    devices_->close();
}

bool ProbeCoreEndpoint::unregistered() {
    bool registered = false;
    bool released = false;
    for (const Registration& status : registrations_) {
        if (status.type == "STATUS_REGISTERED") {
            registered = true;
            released = false;
        } else if (status.type == "STATUS_UNREGISTERED" && registered) {
            released = true;
        }
    }
    return released;
}

}  // namespace callprobe
