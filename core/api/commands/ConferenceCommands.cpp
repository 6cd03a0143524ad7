/*
 * Checks the parameters of the conference commands and passes them to the core's conference
 * manager together with a caller context for the later response. Each handler follows the same
 * path: build the caller context, read the parameters as optionals, then call the manager inside
 * an && chain that stops at the first missing value. The outcome of that chain goes to one shared
 * function, which writes the refusal or leaves the result empty. Binding is driven by a table of
 * names and function pointers, so a new command needs a handler and a row there.
 */
#include "api/commands/ConferenceCommands.h"

#include <memory>
#include <optional>

#include "api/commands/CommandContext.h"
#include "api/commands/JSONCommandTable.h"
#include "app/conference/CoreConferences.h"
#include "app/core/TaveshCore.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace ConferenceCommands {
namespace {

// Gives no value both when the member is absent and when it is not a string, so handlers need one
// test for the two cases.
std::optional<UniStr> readText(const CommandContext& context, const char* name) {
    const JSON_primitive* value = context.params.getPrimitive(UniStr(name));
    UniStr text;
    if (value == nullptr || !value->getString(text)) return std::nullopt;
    return text;
}

// The outer optional says whether a Boolean was given, the inner value what it was; callers must
// not mix the two up.
std::optional<bool> readBoolParam(const CommandContext& context, const char* name) {
    const JSON_primitive* value = context.params.getPrimitive(UniStr(name));
    bool flag = false;
    if (value == nullptr || !value->getBool(flag)) return std::nullopt;
    return flag;
}

// The context the final response answers with; made before any parameter is
// read, dropped with the command when the core refuses it.
ConferenceCallerContextPtr callerOf(const CommandContext& context) {
    // Copies the ids and the text of "appData", because the command context ends with the handler
    // while the response comes later.
    auto caller = std::make_unique<ConferenceCallerContext>();
    caller->appID = context.appID;
    caller->seqN = context.seqN;
    caller->appData = UniStr(context.appData);
    return caller;
}

// By the time this runs the manager has already been called, as its answer is the argument. An
// empty result means no response now, which is what an accepted command needs.
bool answerAtOnce(CommandContext& context, bool accepted) {
    if (!accepted) context.result.set(UniStr("resCode"), JSON_primitive(kRefused));
    return true;
}

bool mergeWithActive(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    // The && order matters: the id is dereferenced, and the caller context given away, only when
    // the id is there. Otherwise the context is freed on return and the refusal is answered.
    return answerAtOnce(c, id && conferences.mergeWithActive(*id, std::move(caller)));
}

bool migrateFromActive(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    return answerAtOnce(c, id && conferences.migrateFromActive(*id, std::move(caller)));
}

bool addParticipant(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    const auto dialString = readText(c, "dialstring");
    // Both texts are tested before either is dereferenced; a missing dial string refuses the
    // command without calling the manager.
    return answerAtOnce(
        c, id && dialString && conferences.addParticipant(*id, *dialString, std::move(caller)));
}

bool removeParticipant(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    const auto participant = readText(c, "participantId");
    return answerAtOnce(c, id && participant &&
                               conferences.removeParticipant(*id, *participant, std::move(caller)));
}

bool startRecording(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    return answerAtOnce(c, id && conferences.startRecording(*id, std::move(caller)));
}

bool stopRecording(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    return answerAtOnce(c, id && conferences.stopRecording(*id, std::move(caller)));
}

bool participantChangeLayout(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    const auto participant = readText(c, "participantId");
    const auto layout = readText(c, "layoutName");
    // All three texts must be present, so a command lacking only "layoutName" gets the refusal
    // code and changes nothing.
    return answerAtOnce(
        c, id && participant && layout &&
               conferences.participantChangeLayout(*id, *participant, *layout, std::move(caller)));
}

bool muteParticipant(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    const auto participant = readText(c, "participantId");
    const auto muted = readBoolParam(c, "muted");
    // Testing muted here asks whether it was given, not whether it is true. With "muted": false
    // the chain still reaches the manager, and *muted passes false on to unmute.
    return answerAtOnce(
        c, id && participant && muted &&
               conferences.muteParticipant(*id, *participant, *muted, std::move(caller)));
}

bool muteAll(CommandContext& c, CoreConferences& conferences) {
    ConferenceCallerContextPtr caller = callerOf(c);
    const auto id = readText(c, "conferenceId");
    const auto muted = readBoolParam(c, "muted");
    // As with a single participant, false is a valid value and only a missing or mistyped "muted"
    // refuses.
    return answerAtOnce(c, id && muted && conferences.muteAll(*id, *muted, std::move(caller)));
}

}  // namespace

void bindAll(JSONCommandTable& table, TaveshCore* core) {
    // Without a core no row is bound, so the lambdas below can use the pointer untested.
    if (core == nullptr) return;
    using Handler = bool (*)(CommandContext&, CoreConferences&);
    const struct {
        const char* row;
        Handler handler;
    } rows[] = {
        {"conferenceMergeWithActive", mergeWithActive},
        {"conferenceMigrateFromActive", migrateFromActive},
        {"conferenceAddParticipant", addParticipant},
        {"conferenceRemoveParticipant", removeParticipant},
        {"conferenceStartRecording", startRecording},
        {"conferenceStopRecording", stopRecording},
        {"conferenceParticipantChangeLayout", participantChangeLayout},
        {"conferenceMuteParticipant", muteParticipant},
        {"conferenceMuteAll", muteAll},
    };
    for (const auto& row : rows) {
        // The function pointer is copied out because the rows array is local and gone when the
        // handler runs; capturing row by reference would dangle.
        const Handler handler = row.handler;
        table.bind(row.row, [handler, core](CommandContext& context) {
            // The manager is fetched anew for each command, so nothing is asked of the core while
            // binding.
            return handler(context, core->getConferences());
        });
    }
}

}  // namespace ConferenceCommands
