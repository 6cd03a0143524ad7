#pragma once

#include <string>
#include <vector>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"

// A channel that records what handlers post.
class RecordingChannel : public CommandChannel {
public:
    struct Posted {
        std::string name;
        std::string text;
    };

    bool postEvent(const UniStrAbstract& name, const JSON_object& details) override {
        events.push_back({name.c_str(), details.toString().c_str()});
        return true;
    }
    bool postResponse(int, int, bool, const UniStrAbstract& command, const JSON_object& result,
                      const UniStrAbstract&) override {
        responses.push_back({command.c_str(), result.toString().c_str()});
        return true;
    }

    std::vector<Posted> events;
    std::vector<Posted> responses;
};

// One command as a worker hands it to the table: its name, its parameters
// parsed from text, an empty result.
struct TestCommand {
    TestCommand(const char* commandName, const char* paramsText) : name(commandName) {
        if (!params.fromString(UniStr(paramsText))) params.clear();
    }

    CommandContext context() {
        return CommandContext{channel, 1, 7, false, name, params, result, appData};
    }
    std::string resultText() const { return result.toString().c_str(); }

    RecordingChannel channel;
    UniStr name;
    JSON_object params;
    JSON_object result;
    UniStr appData;
};
