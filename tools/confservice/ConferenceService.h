#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceScript.h"

// A scripted conferencing service on 127.0.0.1: the registrar a client
// registers with (every REGISTER is answered 200, no challenge), which then
// speaks the service's protocol with that client in PUBLISH requests of
// "x-tavesh-conferencing" over UDP, one step of its script at a time
// (ConferenceScript.h).
//
// Whenever it waits it also answers what the client sends: REGISTER 200,
// PUBLISH 200 (its JSON command kept for the "handshake" and "expect"
// steps), any other request 200; responses to its own PUBLISH requests are
// kept by their CSeq. Its own PUBLISH requests go to the address the last
// REGISTER came from; a "stranger" step sends from a socket of its own.
// A "package" step sends any event package the same way, so a client's
// dispatch of the service's other packages can be driven too.
//
// run and serve are meant for one thread; the rest may be called from any
// thread.
class ConferenceService {
public:
    static constexpr const char* kEventPackage = "x-tavesh-conferencing";
    static constexpr int kDefaultStepTimeoutMs = 20000;

    ConferenceService() = default;
    ~ConferenceService();
    ConferenceService(const ConferenceService&) = delete;
    ConferenceService& operator=(const ConferenceService&) = delete;

    // Binds the UDP socket on 127.0.0.1:port (0: any free port); false when
    // it cannot.
    bool start(int port);
    int port() const { return port_; }
    void setStepTimeoutMs(int ms) { stepTimeoutMs_ = ms; }
    // Each line of what happens ("step ...", "command ... seqn=n"), as it happens.
    void setPrinter(std::function<void(const std::string&)> printer) {
        printer_ = std::move(printer);
    }

    // Runs the steps in order; false, with the step and the reason in error,
    // at the first that fails (a wait that ends without what it waits for,
    // a notification or a response not answered 200, a stranger's not
    // answered 403).
    // stop() ends it from another thread (false, "stopped").
    bool run(const ConferenceScript& script, std::string* error);
    // After the script: keeps answering what the client sends (REGISTER
    // refreshes and the unregistration, PUBLISH requests) until stop().
    void serve();
    void stop() { stopRequested_ = true; }
    // After stop() has ended run or serve: lets the next run or serve work.
    void resume() { stopRequested_ = false; }

    // The commands received so far, "name conferenceId", in order.
    std::vector<std::string> commands() const;
    // The steps done so far.
    int stepsDone() const { return stepsDone_.load(); }
    // The REGISTER requests received so far (refreshes and unregistrations
    // included).
    int registerCount() const { return registerCount_.load(); }

private:
    struct Datagram {
        std::string text;
        sockaddr_in from{};
    };
    struct Command {
        std::string name;
        std::string conferenceId;
        long long seqn = 0;
        long long appId = 0;
        bool taken = false;
    };

    bool runStep(const ConferenceScriptStep& step, std::string* why);
    // Reads and handles one datagram on either socket within waitMs.
    void pump(int waitMs);
    void handle(int socket, const Datagram& datagram);
    // Waits until done() holds, pumping; false after the step time-out or stop.
    bool waitUntil(const std::function<bool()>& done);
    Command* findCommand(const std::string& name);
    // Sends a PUBLISH with the body to the client from the socket, of the
    // event package and content type given (the conferencing package's JSON
    // when empty); its CSeq.
    int publish(int socket, const std::string& body, const std::string& eventType = "",
                const std::string& contentType = "");
    // publish, then waits for the client's final answer; false (why set)
    // when it cannot be sent, or is not answered with wanted in time.
    bool publishAnswered(int socket, const std::string& body, int wanted, std::string* why,
                         const std::string& eventType = "", const std::string& contentType = "");
    void reply(int socket, const Datagram& request, int status, const char* reason,
               const std::string& extraHeaders);
    void print(const std::string& line);

    int socket_ = -1;
    int strangerSocket_ = -1;
    int port_ = 0;
    int stepTimeoutMs_ = kDefaultStepTimeoutMs;
    std::function<void(const std::string&)> printer_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> stepsDone_{0};
    std::atomic<int> registerCount_{0};

    bool registered_ = false;
    sockaddr_in client_{};
    std::string clientUser_ = "client";
    int cseq_ = 0;
    // CSeq of our PUBLISH -> the final status the client answered.
    std::vector<std::pair<int, int>> answers_;
    std::vector<Command> received_;
    mutable std::mutex commandsMutex_;
    std::vector<std::string> commandLog_;
};
