#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "api/tests/support/SipTcpRelay.h"

// The scripted conferencing service (tools/confservice) as a carrier
// account's registrar: behind the TCP relay, since the carrier-server client
// speaks no UDP; its script runs on a thread of its own, after which it goes
// on serving until stopped. What it printed is kept for a failed test.
class ScriptedConferenceService {
public:
    ~ScriptedConferenceService() { stop(); }

    // The service on a free port and the relay in front of it; each line the
    // service prints is kept and, when echo is set, printed as it comes.
    bool start(int stepTimeoutMs, bool echo = false) {
        if (!service_.start(0) || !relay_.start(service_.port())) return false;
        service_.setStepTimeoutMs(stepTimeoutMs);
        service_.setPrinter([this, echo](const std::string& line) {
            if (echo) {
                std::printf("service: %s\n", line.c_str());
                std::fflush(stdout);
            }
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        });
        return true;
    }

    // Parses the script and runs it; false with the parse error.
    bool run(const std::string& text, std::string* error) {
        if (!script_.parse(text, error)) return false;
        thread_ = std::thread([this] {
            std::string why;
            const bool ok = service_.run(script_, &why);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                error_ = ok ? "" : (why.empty() ? "failed" : why);
            }
            scriptDone_ = true;
            service_.serve();
        });
        return true;
    }

    void stop() {
        relay_.stop();
        service_.stop();
        if (thread_.joinable()) thread_.join();
    }

    bool scriptDone() const { return scriptDone_; }
    // "" once the script ran to its end, "not run" before it did.
    std::string error() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return error_;
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // What it printed and why the script stopped, for a failed test.
    void printForFailure() const {
        for (const std::string& line : lines()) std::fprintf(stderr, "service: %s\n", line.c_str());
        std::fprintf(stderr, "service error: %s\n", error().c_str());
    }

    ConferenceService& service() { return service_; }

    // The fake carrier's provisioning rule (the carrier at 127.0.0.2:443)
    // that makes the service, through the relay, the SIP account's registrar
    // and outbound proxy over TCP with forced routing, and the conferencing
    // version 2, so that no handshake is made; extra: more fields, each
    // with its leading comma.
    std::string carrierRules(const std::string& alias = "alice@127.0.0.1",
                             const std::string& extra = "") const {
        const std::string port = std::to_string(relay_.port());
        return "{\"rules\":[{\"server\":\"127.0.0.2:443\",\"path\":\"/TaveshCarrierServer/"
               "provisioning\",\"fields\":{\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":"
               "\"tok-1\",\"defSIP_alias\":\"" +
               alias +
               "\",\"defSIP_authUsername\":\"alice\","
               "\"defSIP_authPassword\":\"sip-secret\",\"defSIP_useRegistrar\":\"1\","
               "\"defSIP_registrar\":\"127.0.0.1\",\"defSIP_customportRegistrar\":\"" +
               port +
               "\",\"defSIP_useOutboundProxy\":\"1\",\"defSIP_forceRouting\":\"1\","
               "\"defSIP_outboundProxy\":\"127.0.0.1\",\"defSIP_customportProxy\":\"" +
               port +
               "\",\"defSIP_useUDP\":\"0\",\"defSIP_useTCP\":\"1\",\"defSIP_useTLS\":\"0\","
               "\"pdsAPIversion_conferencing\":\"2\"" +
               extra + "}}]}";
    }

private:
    ConferenceService service_;
    SipTcpRelay relay_;
    ConferenceScript script_;
    std::thread thread_;
    std::atomic<bool> scriptDone_{false};
    mutable std::mutex mutex_;
    std::string error_ = "not run";
    std::vector<std::string> lines_;
};
