#pragma once

#include <string>
#include <vector>

// The script a scripted conferencing service follows: one step per line,
// blank lines and lines starting with "#" ignored.
//
//   registered                   wait until a client has registered with the service
//   handshake RESCODE VERSION    wait for "conferenceApiInitialize", answer with the
//                                result code and the service's API version
//   notify {conference}          publish a "conferenceNotification" of that
//                                conference object (JSON on the one line) to the client
//   expect COMMAND RESCODE       wait for the command, answer with the result code and
//                                the command's conference ({"id": its conferenceId})
//   expect COMMAND drop          wait for the command and leave it unanswered
//   stranger {conference}        publish that notification from a socket of no
//                                registration: the client must refuse it with 403
//   package EVENT TYPE BODY      publish BODY (the rest of the line, sent as it
//                                stands) in a PUBLISH of event package EVENT with
//                                Content-Type TYPE (one word, "+" read as a space:
//                                "application/json;+charset=utf-8"); answered 200
//   strangerpackage EVENT TYPE BODY
//                                the same from the socket of no registration:
//                                answered 403
//   sleep MS                     pause
//
// A step that publishes waits for the client's answer before the next step
// runs, so the client takes the service's messages in the script's order.
// Waits end after the service's step time-out.
struct ConferenceScriptStep {
    enum class Kind {
        Registered,
        Handshake,
        Notify,
        Expect,
        Stranger,
        Sleep,
        Package,
        StrangerPackage
    };

    Kind kind = Kind::Sleep;
    int line = 0;
    std::string command;      // Expect
    std::string json;         // Notify, Stranger; the body of Package, StrangerPackage
    std::string eventType;    // Package, StrangerPackage
    std::string contentType;  // Package, StrangerPackage
    int resCode = 0;          // Handshake, Expect
    int version = 0;          // Handshake
    bool drop = false;        // Expect
    int milliseconds = 0;     // Sleep

    std::string toString() const;
};

class ConferenceScript {
public:
    // False, with the line and the reason in error, for a line no step reads.
    bool parse(const std::string& text, std::string* error);
    const std::vector<ConferenceScriptStep>& steps() const { return steps_; }

private:
    std::vector<ConferenceScriptStep> steps_;
};
