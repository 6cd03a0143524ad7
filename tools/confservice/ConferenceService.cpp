#include "ConferenceService.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"

namespace {

// The value of the first header of that name (compared ignoring case, short
// forms not used by our endpoint), "" when none.
std::string headerOf(const std::string& message, const char* name) {
    const size_t end = message.find("\r\n\r\n");
    const size_t nameLength = std::strlen(name);
    size_t at = message.find("\r\n");
    while (at != std::string::npos && at < end) {
        const size_t lineStart = at + 2;
        const size_t lineEnd = message.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) break;
        if (lineEnd - lineStart > nameLength && message[lineStart + nameLength] == ':' &&
            strncasecmp(message.c_str() + lineStart, name, nameLength) == 0) {
            size_t value = lineStart + nameLength + 1;
            while (value < lineEnd && message[value] == ' ') ++value;
            return message.substr(value, lineEnd - value);
        }
        at = lineEnd;
    }
    return "";
}

std::string bodyOf(const std::string& message) {
    const size_t end = message.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : message.substr(end + 4);
}

// The user part of the first sip: URI in the text, or "".
std::string userOf(const std::string& text) {
    const size_t at = text.find("sip:");
    if (at == std::string::npos) return "";
    const size_t end = text.find('@', at);
    return end == std::string::npos ? "" : text.substr(at + 4, end - at - 4);
}

}  // namespace

ConferenceService::~ConferenceService() {
    if (socket_ >= 0) close(socket_);
    if (strangerSocket_ >= 0) close(strangerSocket_);
}

bool ConferenceService::start(int port) {
    for (int* target : {&socket_, &strangerSocket_}) {
        *target = socket(AF_INET, SOCK_DGRAM, 0);
        if (*target < 0) return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(static_cast<uint16_t>(target == &socket_ ? port : 0));
        if (bind(*target, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    return true;
}

void ConferenceService::print(const std::string& line) {
    if (printer_) printer_(line);
}

std::vector<std::string> ConferenceService::commands() const {
    std::lock_guard<std::mutex> guard(commandsMutex_);
    return commandLog_;
}

bool ConferenceService::run(const ConferenceScript& script, std::string* error) {
    for (const ConferenceScriptStep& step : script.steps()) {
        print("step " + step.toString());
        std::string why;
        if (!runStep(step, &why)) {
            if (error != nullptr) {
                *error = "line " + std::to_string(step.line) + " (" + step.toString() + "): " + why;
            }
            return false;
        }
        stepsDone_.fetch_add(1);
    }
    return true;
}

void ConferenceService::serve() {
    while (!stopRequested_) pump(20);
}

bool ConferenceService::runStep(const ConferenceScriptStep& step, std::string* why) {
    using Kind = ConferenceScriptStep::Kind;
    switch (step.kind) {
        case Kind::Registered:
            if (!waitUntil([&] { return registered_; })) {
                *why = "no REGISTER";
                return false;
            }
            return true;
        case Kind::Sleep: {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
            while (!stopRequested_ && std::chrono::steady_clock::now() < until) pump(10);
            return !stopRequested_;
        }
        case Kind::Handshake:
        case Kind::Expect: {
            const std::string name =
                step.kind == Kind::Handshake ? "conferenceApiInitialize" : step.command;
            Command* command = nullptr;
            if (!waitUntil([&] { return (command = findCommand(name)) != nullptr; })) {
                *why = "no " + name;
                return false;
            }
            command->taken = true;
            if (step.drop) return true;
            std::string result = "{\"resCode\":" + std::to_string(step.resCode);
            if (step.kind == Kind::Handshake) {
                result += ",\"PDS_API_version\":" + std::to_string(step.version) + "}";
            } else {
                result += ",\"conference\":{\"id\":\"" + command->conferenceId + "\"}}";
            }
            const std::string body =
                "{\"command\":\"" + name + "\",\"app_id\":" + std::to_string(command->appId) +
                ",\"seqn\":" + std::to_string(command->seqn) + ",\"result\":" + result + "}";
            // Answered before the next step sends: the client's endpoint
            // may hand two PUBLISH requests in flight on in either order.
            return publishAnswered(socket_, body, 200, why);
        }
        case Kind::Notify:
        case Kind::Stranger: {
            if (!registered_) {
                *why = "no client registered";
                return false;
            }
            const std::string body =
                "{\"event\":\"conferenceNotification\",\"details\":{\"conference\":" + step.json +
                "}}";
            const bool stranger = step.kind == Kind::Stranger;
            const int wanted = stranger ? 403 : 200;
            if (!publishAnswered(stranger ? strangerSocket_ : socket_, body, wanted, why)) {
                return false;
            }
            print(std::string(stranger ? "stranger's" : "notification") + " answered " +
                  std::to_string(wanted));
            return true;
        }
        case Kind::Package:
        case Kind::StrangerPackage: {
            if (!registered_) {
                *why = "no client registered";
                return false;
            }
            const bool stranger = step.kind == Kind::StrangerPackage;
            const int wanted = stranger ? 403 : 200;
            if (!publishAnswered(stranger ? strangerSocket_ : socket_, step.json, wanted, why,
                                 step.eventType, step.contentType)) {
                return false;
            }
            print(std::string(stranger ? "stranger's " : "") + step.eventType + " answered " +
                  std::to_string(wanted));
            return true;
        }
    }
    return false;
}

bool ConferenceService::publishAnswered(int socket, const std::string& body, int wanted,
                                        std::string* why, const std::string& eventType,
                                        const std::string& contentType) {
    const int cseq = publish(socket, body, eventType, contentType);
    if (cseq <= 0) {
        *why = "cannot send";
        return false;
    }
    int status = 0;
    const bool answered = waitUntil([&] {
        for (const auto& [sent, final] : answers_) {
            if (sent == cseq) status = final;
        }
        return status != 0;
    });
    if (!answered || status != wanted) {
        *why = "answered " + std::to_string(status) + ", not " + std::to_string(wanted);
        return false;
    }
    return true;
}

bool ConferenceService::waitUntil(const std::function<bool()>& done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(stepTimeoutMs_);
    while (!done()) {
        if (stopRequested_ || std::chrono::steady_clock::now() >= deadline) return false;
        pump(20);
    }
    return true;
}

ConferenceService::Command* ConferenceService::findCommand(const std::string& name) {
    for (Command& command : received_) {
        if (!command.taken && command.name == name) return &command;
    }
    return nullptr;
}

void ConferenceService::pump(int waitMs) {
    pollfd ready[2] = {{socket_, POLLIN, 0}, {strangerSocket_, POLLIN, 0}};
    if (poll(ready, 2, waitMs) <= 0) return;
    for (const pollfd& entry : ready) {
        if ((entry.revents & POLLIN) == 0) continue;
        char buffer[65536];
        Datagram datagram;
        socklen_t length = sizeof(datagram.from);
        const ssize_t got = recvfrom(entry.fd, buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&datagram.from), &length);
        if (got <= 0) continue;
        datagram.text.assign(buffer, static_cast<size_t>(got));
        handle(entry.fd, datagram);
    }
}

void ConferenceService::handle(int socket, const Datagram& datagram) {
    const std::string& text = datagram.text;
    if (text.compare(0, 8, "SIP/2.0 ") == 0) {
        // A response to one of our PUBLISH requests: keep the final status.
        const int status = std::atoi(text.c_str() + 8);
        const int cseq = std::atoi(headerOf(text, "CSeq").c_str());
        if (status >= 200) answers_.emplace_back(cseq, status);
        return;
    }
    const std::string method = text.substr(0, text.find(' '));
    if (method == "ACK") return;
    if (method == "REGISTER") {
        registerCount_.fetch_add(1);
        const std::string contact = headerOf(text, "Contact");
        const std::string expires = headerOf(text, "Expires");
        const bool unregister = expires == "0" || contact.find("expires=0") != std::string::npos;
        if (!unregister) {
            registered_ = true;
            client_ = datagram.from;
            const std::string user = userOf(headerOf(text, "To"));
            if (!user.empty()) clientUser_ = user;
        }
        reply(socket, datagram, 200, "OK",
              contact.empty()
                  ? ""
                  : "Contact: " + contact + ";expires=" + (unregister ? "0" : "300") + "\r\n");
        return;
    }
    reply(socket, datagram, 200, "OK", "");
    if (method != "PUBLISH" || headerOf(text, "Event") != kEventPackage) return;
    JSON_object message;
    const std::string body = bodyOf(text);
    if (!message.fromString(UniStr(body.c_str()))) {
        print("unreadable command: " + body);
        return;
    }
    Command command;
    command.name = message.getString(UniStr("command")).c_str();
    command.seqn = message.getInt64(UniStr("seqn"));
    command.appId = message.getInt64(UniStr("app_id"));
    command.conferenceId =
        message.getObject(UniStr("params"))->getString(UniStr("conferenceId")).c_str();
    print("command " + command.name + " seqn=" + std::to_string(command.seqn) +
          (command.conferenceId.empty() ? "" : " conference=" + command.conferenceId));
    {
        std::lock_guard<std::mutex> guard(commandsMutex_);
        commandLog_.push_back(command.name + " " + command.conferenceId);
    }
    received_.push_back(command);
}

void ConferenceService::reply(int socket, const Datagram& request, int status, const char* reason,
                              const std::string& extraHeaders) {
    const std::string& text = request.text;
    std::string to = headerOf(text, "To");
    if (to.find(";tag=") == std::string::npos) to += ";tag=service";
    std::string answer = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    answer += "Via: " + headerOf(text, "Via") + "\r\n";
    answer += "From: " + headerOf(text, "From") + "\r\n";
    answer += "To: " + to + "\r\n";
    answer += "Call-ID: " + headerOf(text, "Call-ID") + "\r\n";
    answer += "CSeq: " + headerOf(text, "CSeq") + "\r\n";
    answer += extraHeaders;
    answer += "Content-Length: 0\r\n\r\n";
    sendto(socket, answer.data(), answer.size(), 0,
           reinterpret_cast<const sockaddr*>(&request.from), sizeof(request.from));
}

int ConferenceService::publish(int socket, const std::string& body, const std::string& eventType,
                               const std::string& contentType) {
    const int cseq = ++cseq_;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string localPort = std::to_string(ntohs(local.sin_port));
    const std::string clientPort = std::to_string(ntohs(client_.sin_port));
    const std::string tag = std::to_string(cseq);
    std::string text = "PUBLISH sip:" + clientUser_ + "@127.0.0.1:" + clientPort + " SIP/2.0\r\n";
    text +=
        "Via: SIP/2.0/UDP 127.0.0.1:" + localPort + ";branch=z9hG4bK-conf-" + tag + ";rport\r\n";
    text += "From: <sip:conference@127.0.0.1:" + localPort + ">;tag=conf" + tag + "\r\n";
    text += "To: <sip:" + clientUser_ + "@127.0.0.1>\r\n";
    text += "Call-ID: conf-" + tag + "-" + localPort + "@127.0.0.1\r\n";
    text += "CSeq: " + tag + " PUBLISH\r\nMax-Forwards: 70\r\n";
    text += "Event: " + (eventType.empty() ? std::string(kEventPackage) : eventType) + "\r\n";
    text +=
        "Content-Type: " + (contentType.empty() ? std::string("application/json") : contentType) +
        "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const ssize_t sent = sendto(socket, text.data(), text.size(), 0,
                                reinterpret_cast<const sockaddr*>(&client_), sizeof(client_));
    return sent == static_cast<ssize_t>(text.size()) ? cseq : -1;
}
