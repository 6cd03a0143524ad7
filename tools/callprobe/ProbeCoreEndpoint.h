#pragma once

// The probe's one endpoint as the product runs it: the core object started
// in this process through its JSON channel, as a headless client drives it,
// in a folder of the run's own (its configuration, stores, logs and
// single-instance marker; the core's devices are files there, so the run
// never opens the machine's sound or camera; the process's XDG folders
// point there from start on). The channel's start-up flow is answered with
// the account's settings, the registrar's request for the password with the
// account's password, once per endpoint: a second request of the same
// endpoint means the registrar refused it, and the endpoint is told to stop
// asking. The core's endpoint notifications are the registration statuses,
// printed as they come ("registration REGISTERED (NONE, protocol sip)");
// the endpoint the settings start is replaced by the start-up's, whose
// statuses alone are the account's outcome. The SIP messages of the core's
// endpoint go to the listener the probe gives from the moment the endpoint
// exists.
//
// Threads: the controlling thread starts, waits and stops; the channel
// delivers its events on its pump thread, which only queues them. The
// answers go from the controlling thread.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ProbeCallsSide.h"
#include "base/object/UniRef.h"

class FileMediaDevices;
class JSON_object;
class SIPMessageListener;
class TaveshCoreJSON;

namespace callprobe {

class ProbeCoreEndpoint {
public:
    struct Options {
        std::string name = "alice";  // the side's name in the printed lines
        std::string bindAddress = "127.0.0.1";
        int port = 0;        // SIP's local port (0: a free one)
        SipAccount account;  // the registrar's account (its user is the alias)
        std::string folder;  // the core's home for this run (made when missing)
        SIPMessageListener* sipMessages = nullptr;  // not owned, or null
    };
    // One registration status of the core's endpoint notifications.
    struct Registration {
        std::string type;     // "STATUS_REGISTERED", "FINAL_REGISTRATION_FAILURE", "UNINIT", ...
        std::string subtype;  // "" for none
        std::string verbose;
    };

    explicit ProbeCoreEndpoint(Options options);
    ~ProbeCoreEndpoint();
    ProbeCoreEndpoint(const ProbeCoreEndpoint&) = delete;
    ProbeCoreEndpoint& operator=(const ProbeCoreEndpoint&) = delete;

    // The core started and its start-up completed with the SIP endpoint
    // running; false with the reason otherwise.
    bool start(std::string* why);
    // Waits for the first outcome of the registration: true when it
    // registered; false with the registrar's words (or "" when none came
    // within timeoutMs; *answered then tells whether any status came).
    bool awaitRegistration(int timeoutMs, std::string* why, bool* answered);
    // "the registrar refused the credentials given for realm ..." once the
    // endpoint asked again after the password was given, else "".
    std::string refusedCredentials();
    // Stops the core's SIP endpoint (its binding taken back, reported while
    // the core still runs), then the core.
    void stop();
    // After stop: UNREGISTERED came after the last REGISTERED.
    bool unregistered();
    int sipPort() const { return port_; }

private:
    struct Delivery {
        std::string name;
        std::string text;
    };
    class Listener;

    // Handles every queued delivery; waits up to waitMs for the first.
    void pump(int waitMs);
    void handle(const std::string& name, const JSON_object& details);
    void send(const char* command, const JSON_object& params);
    void onRegistration(const JSON_object& details);
    void onCredentialsRequest(const JSON_object& details);
    // Pumps until done() or the time is up; done()'s last answer.
    template <typename Done>
    bool pumpUntil(Done done, int timeoutMs);

    const Options options_;
    int port_ = 0;
    std::unique_ptr<FileMediaDevices> devices_;
    std::unique_ptr<TaveshCoreJSON> channel_;
    UniRef<Listener> listener_;
    int appId_ = 0;
    int seqN_ = 0;
    bool started_ = false;
    bool initCompleted_ = false;
    bool listening_ = false;  // the SIP message listener is set on the endpoint
    // Whether the password was given to the endpoint now running (an
    // endpoint's end, UNINIT, forgets it).
    bool passwordGiven_ = false;
    std::string refused_;
    std::vector<Registration> registrations_;
    size_t outcomeFrom_ = 0;  // the first status of the endpoint the start-up left running
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Delivery> deliveries_;  // under mutex_
};

}  // namespace callprobe
