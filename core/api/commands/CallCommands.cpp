/*
 * Carries out the call, camera and mute commands of the interface on the core. bindAll puts the
 * handlers into the command table; a handler reads its parameters through a ParamReader, stops if
 * the reader has failed, calls the core and writes the answer into context.result. The handlers
 * return true even when the core refuses, so the outcome is found in the result and not in the
 * return value. No state is kept here between commands: lines, calls and switches belong to the
 * core, and are asked for anew each time.
 */
#include "api/commands/CallCommands.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/ParamReader.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"
#include "calls/handler/CallHandler.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "media/manager/MediaManager.h"

namespace CallCommands {

namespace {

constexpr const char* kCallCommandsLogger = "TaveshCoreJSON";
// The floor of the microphone signal-power interval.
constexpr int kMinSignalPowerIntervalMs = 100;

// The position in this list is the number handed to the core's dropCall: "busy" is 1. Reordering
// the names changes what the core is told.
constexpr std::array<std::string_view, 3> kDropReasons = {"unknown", "busy", "reject"};
// As with the drop reasons, the position is the mode sendDTMF hands to the core: "auto" is 0,
// "outband" is 2.
constexpr std::array<std::string_view, 3> kDtmfModes = {"auto", "inband", "outband"};
// FeccControl::LEFT .. FOCUS_OUT in order: the index plus one is the action.
constexpr std::array<std::string_view, 8> kCameraActions = {
    "FECC_ACTION_LEFT",   "FECC_ACTION_RIGHT",   "FECC_ACTION_DOWN",    "FECC_ACTION_UP",
    "FECC_ACTION_ZOOMIN", "FECC_ACTION_ZOOMOUT", "FECC_ACTION_FOCUSIN", "FECC_ACTION_FOCUSOUT"};

// For the commands that cannot do without a line. makeCall reads "lineNum" with a spec of its own,
// since it can pick a line itself.
constexpr ParamSpec kLineNum{.name = "lineNum", .type = ParamType::INT, .mode = ParamMode::STRICT};

UniLogger* callLogger() {
    return UniLogger::getLogger(kCallCommandsLogger);
}

void setMember(JSON_object& object, const char* name, const JSON_abstract& value) {
    object.set(UniStr(name), value);
}

// A null line leaves "lineNum" out, for failures that are not tied to a line the interface named.
void answerNotStarted(JSON_object& result, const int* line, const char* reason) {
    if (line != nullptr) setMember(result, "lineNum", JSON_primitive(*line));
    setMember(result, "notification", JSON_primitive("callNotStarted"));
    setMember(result, "reason", JSON_primitive(reason));
}

// The line makeCall uses, or -1 once it has answered why there is none.
int chooseLine(ParamReader& reader, TaveshCore& core, JSON_object& result) {
    // -1 can serve as the failure value because a negative "lineNum" is refused below and never
    // returned as a line.
    int line = -1;
    const ParamRead read = reader.read(
        {.name = "lineNum", .type = ParamType::INT, .mode = ParamMode::STRICT_OPTIONAL}, line);
    if (read == ParamRead::FAILED) return -1;
    const int count = core.getNumLines();
    if (read == ParamRead::GIVEN) {
        // Lines count from 0: with two lines, 0 and 1 pass while 2 and -1 are answered
        // "noLineAvailable". The check comes before the handler lookup, which so gets only lines
        // in range.
        if (line < 0 || line >= count) {
            answerNotStarted(result, &line, "noLineAvailable");
            return -1;
        }
        const UniRef<CallHandler> handler = core.getCallHandler(line);
        // A line the interface names is refused only when its call is connected; one whose handler
        // is not connected is still accepted. The automatic choice below is stricter and takes the
        // lowest line that has no handler at all.
        if (handler && handler->isConnected()) {
            answerNotStarted(result, &line, "lineBusy");
            return -1;
        }
        return line;
    }
    for (int candidate = 0; candidate < count; ++candidate) {
        if (!core.getCallHandler(candidate)) return candidate;
    }
    answerNotStarted(result, nullptr, "noLineAvailable");
    return -1;
}

// Reads in stages, so that the first problem decides the answer: the dial string, then the line,
// then the display strings. The core is asked to call only once all of these have passed, and
// "channels" is read last because it cannot stop the call.
bool makeCall(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    UniStr dial;
    reader.read({.name = "dialString"}, dial);
    if (reader.failed()) return true;
    const int line = chooseLine(reader, core, context.result);
    if (line < 0) return true;
    UniStr caller;
    UniStr ctx;
    UniStr called;
    const ParamRead callerRead =
        reader.read({.name = "callerDisplayString", .mode = ParamMode::STRICT_OPTIONAL}, caller);
    reader.read({.name = "ctx", .mode = ParamMode::STRICT_OPTIONAL}, ctx);
    reader.read({.name = "calledDisplayString", .mode = ParamMode::STRICT_OPTIONAL}, called);
    if (reader.failed()) return true;
    UniStr channels;
    reader.read({.name = "channels", .mode = ParamMode::LENIENT_OPTIONAL}, channels);
    const RequestedMedia media = parseChannels(channels, callLogger());
    // The third argument is true when no caller display string was given, which tells the core
    // that caller holds no text from the interface. A null media pointer stands for no channel
    // request; otherwise the pointer leads into the local media, which lives until this function
    // returns.
    const int code = core.makeCall(line, dial, callerRead != ParamRead::GIVEN, caller, called, ctx,
                                   media.given ? media.values : nullptr);
    if (code == 0) {
        setMember(context.result, "lineNum", JSON_primitive(line));
        setMember(context.result, "notification", JSON_primitive("callStarted"));
    } else {
        // The line is left out here although one was chosen, unlike the refusals in chooseLine
        // that concern a named line.
        answerNotStarted(context.result, nullptr, makeCallFailureName(code));
    }
    return true;
}

// "reason" is matched without regard to case, so "Busy" reaches the core as 1. The line is echoed
// beside "returnValue" whether or not the core dropped the call.
bool dropCall(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    int line = 0;
    int reason = 0;
    reader.read(kLineNum, line);
    reader.read({.name = "reason",
                 .type = ParamType::NAME,
                 .mode = ParamMode::COLLECTED,
                 .expected = "String",
                 .reportedName = "appDropReason",
                 .names = kDropReasons,
                 .namesIgnoreCase = true},
                reason);
    if (reader.failed()) return true;
    const bool dropped = core.dropCall(line, reason);
    setMember(context.result, "lineNum", JSON_primitive(line));
    setMember(context.result, "returnValue", JSON_primitive(dropped));
    // Called on the success path only, after the result members are set; the early return above
    // leaves it out.
    reader.finish();
    return true;
}

// "action" (a camera action name) and "active", the action as FeccControl
// numbers it; false once the reader has answered an error.
bool readCameraAction(ParamReader& reader, int& action, bool& active) {
    reader.read({.name = "action",
                 .type = ParamType::NAME,
                 .mode = ParamMode::STRICT,
                 .expected = "String",
                 .names = kCameraActions,
                 .namesIgnoreCase = true},
                action);
    reader.read({.name = "active", .type = ParamType::BOOL, .mode = ParamMode::STRICT}, active);
    // Turns the list position into the action number: "FECC_ACTION_ZOOMIN" is at 4 and becomes 5.
    // This also runs after a failed read, so callers must not use action unless the function
    // returns true.
    action += 1;
    return !reader.failed();
}

bool sendFECC(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    int line = 0;
    int action = 0;
    bool active = false;
    reader.read(kLineNum, line);
    // The reader is the one that read "lineNum", so a bad line also makes readCameraAction return
    // false and nothing is sent.
    if (readCameraAction(reader, action, active)) core.sendFECC(line, action, active);
    return true;
}

// The same parameters as sendFECC without a line, as the action goes to the local camera. Neither
// command sets a "returnValue".
bool moveLocalCamera(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    int action = 0;
    bool active = false;
    if (readCameraAction(reader, action, active)) core.moveLocalCamera(action, active);
    return true;
}

bool changeLocalPTZControl(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    UniStr control;
    reader.read({.name = "localPTZControl", .mode = ParamMode::LENIENT_OPTIONAL}, control);
    bool outcome = false;
    if (text_scan::equalsIgnoreCase(control.view(), "byDevice")) {
        outcome = core.changeLocalPTZControl(true);
    } else if (text_scan::equalsIgnoreCase(control.view(), "byCore")) {
        outcome = core.changeLocalPTZControl(false);
    } else if (text_scan::equalsIgnoreCase(control.view(), "toggle")) {
        outcome = core.toggleLocalPTZControl();
    } else {
        // Reached both when the parameter is absent and when its text is none of the three words.
        // The core is not touched and no "returnValue" is set.
        reader.reportMissing("control");
        return true;
    }
    setMember(context.result, "returnValue", JSON_primitive(outcome));
    return true;
}

// A switch read leniently, applied, then read back: "returnValue" is whether
// it now holds what was asked; the event, when named, carries the state read
// back again.
template <typename Apply, typename Read>
bool applySwitch(CommandContext& context, const char* name, const char* event, Apply apply,
                 Read readBack) {
    ParamReader reader(context);
    bool wanted = false;
    reader.read({.name = name, .type = ParamType::BOOL, .mode = ParamMode::LENIENT}, wanted);
    if (reader.failed()) return true;
    apply(wanted);
    // Compares with the core's state, not with a result of apply. If true is asked for and the
    // core stays at false, "returnValue" is false, and the event is still posted with the state
    // false.
    setMember(context.result, "returnValue", JSON_primitive(readBack() == wanted));
    if (event != nullptr) {
        JSON_object details;
        setMember(details, name, JSON_primitive(readBack()));
        context.channel.postEvent(UniStr(event), details);
    }
    return true;
}

bool setCallOnHold(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    int line = 0;
    bool onHold = false;
    reader.read(kLineNum, line);
    reader.read(
        {.name = "onHold", .type = ParamType::BOOL, .mode = ParamMode::STRICT, .expected = "bool"},
        onHold);
    if (reader.failed()) return true;
    // Both parameters have been read by now, so the core never sees a default line or hold state
    // in place of a rejected one.
    const bool outcome = core.setCallOnHold(line, onHold);
    setMember(context.result, "lineNum", JSON_primitive(line));
    setMember(context.result, "returnValue", JSON_primitive(outcome));
    return true;
}

bool getSoftphoneInfo(CommandContext& context, TaveshCore& core) {
    setMember(context.result, "cameraPrivacyMode", JSON_primitive(core.isCameraPrivacyMode()));
    setMember(context.result, "micMuted", JSON_primitive(core.isMicMuted()));
    setMember(context.result, "speakerMuted", JSON_primitive(core.isSpeakerMuted()));
    return true;
}

bool getCallInfo(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    int line = 0;
    reader.read(kLineNum, line);
    if (reader.failed()) return true;
    // Set before the checks, so that the two failure answers name the line as well.
    setMember(context.result, "lineNum", JSON_primitive(line));
    // Keeps lines outside the core's range away from getCallHandler and tells the interface the
    // two cases apart: no such line, or a line without a call.
    if (line < 0 || line >= core.getNumLines()) {
        setMember(context.result, "failureReason", JSON_primitive("LINE_NOT_PRESENT"));
        return true;
    }
    const UniRef<CallHandler> handler = core.getCallHandler(line);
    if (!handler) {
        setMember(context.result, "failureReason", JSON_primitive("CALL_NOT_PRESENT"));
        return true;
    }
    JSON_object call;
    setMember(call, "onHold", JSON_primitive(handler->isLocalHold()));
    setMember(call, "uptime", JSON_primitive(handler->getCallDuration()));
    setMember(context.result, "call", call);
    return true;
}

bool enableMicSignalPowerNotification(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    reader.setMethodName("enableOnMicSignalPowerNotification");
    bool enabled = false;
    int interval = 0;
    reader.read({.name = "enabled", .type = ParamType::BOOL, .mode = ParamMode::LENIENT}, enabled);
    // The interval is asked for only when switching on, so switching off works without
    // "intervalMs".
    if (enabled)
        reader.read({.name = "intervalMs", .type = ParamType::INT, .mode = ParamMode::LENIENT},
                    interval);
    if (reader.failed()) return true;
    // An interval of 40 is raised to 100 and one of 250 stays as it is, as do larger ones.
    // Switching off passes 0 whatever the request carried.
    core.enableMicSignalPowerNotification(
        enabled, enabled ? std::max(interval, kMinSignalPowerIntervalMs) : 0);
    return true;
}

// Reads all three parameters before looking at failed(), then answers with the line and with
// whether the core took the digit.
bool sendDTMF(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    int line = 0;
    UniStr digit;
    int mode = 0;
    reader.read(kLineNum, line);
    reader.read({.name = "dtmf", .type = ParamType::CHAR, .mode = ParamMode::STRICT}, digit);
    reader.read({.name = "dtmfMode",
                 .type = ParamType::NAME,
                 .mode = ParamMode::COLLECTED,
                 .expected = "String",
                 .names = kDtmfModes,
                 .namesIgnoreCase = true},
                mode);
    if (reader.failed()) return true;
    const bool sent = core.sendDTMF(line, digit, mode);
    setMember(context.result, "lineNum", JSON_primitive(line));
    setMember(context.result, "returnValue", JSON_primitive(sent));
    reader.finish();
    return true;
}

// A token of "channels", as makeCall logs and counts it.
void addChannel(std::string_view token, int32_t& main, int32_t& presentation, UniLogger* log) {
    // Tokens are compared exactly, in capitals, which relies on parseChannels having raised the
    // text first. Spaces are not trimmed, so " VIDEO" counts as unknown. Bits are only ever added,
    // so the order of tokens and repeated ones make no difference.
    if (token == "AUDIO") {
        main |= RequestedMedia::AUDIO_TYPES;
        log->info("\"MakeCall\": enabled AUDIO channels.");
    } else if (token == "VIDEO") {
        main |= RequestedMedia::VIDEO_TYPES;
        log->info("\"MakeCall\": enabled VIDEO and PTZ channels.");
    } else if (token == "PRESENTATION") {
        presentation = RequestedMedia::PRESENTATION_CHANNEL_TYPES;
        log->info("\"MakeCall\": enabled PRESENTATION channels.");
    } else {
        const std::string text(token);
        log->warn("\"MakeCall\": ignoring unknown channel(s) \"%s\".", text.c_str());
    }
}

}  // namespace

// Turns the comma-separated text into the media values makeCall hands to the core. Text that is
// empty or names no known channel leaves given false, and makeCall then passes no request at all.
// log must not be null unless the text is empty.
RequestedMedia parseChannels(const UniStr& channels, UniLogger* log) {
    std::string text(channels.c_str(), static_cast<size_t>(channels.length()));
    // Only the letters a to z are raised, by hand, so the result does not depend on the locale.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    RequestedMedia media;
    if (text.empty()) return media;
    log->info("\"MakeCall\": requested channels \"%s\".", text.c_str());
    int32_t main = 0;
    int32_t presentation = 0;
    // Points into text, which must stay unchanged while the tokens are taken from it.
    const std::string_view view(text);
    // A comma at the very end adds no token; an empty one elsewhere is unknown.
    for (size_t start = 0; start < view.size();) {
        // "audio,,video" gives AUDIO, an empty token that is logged as unknown, and VIDEO. In
        // "AUDIO," the comma is at 5, start becomes 6, the size of the text, and the loop ends.
        const size_t comma = view.find(',', start);
        const size_t end = comma == std::string_view::npos ? view.size() : comma;
        addChannel(view.substr(start, end - start), main, presentation, log);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (main == 0 && presentation == 0) return media;
    media.given = true;
    // Each kind fills two neighbouring values with the same number. If only one kind was asked
    // for, the other pair is set to 0.
    media.values[RequestedMedia::MAIN_TYPES] = main;
    media.values[RequestedMedia::MAIN_TYPES + 1] = main;
    media.values[RequestedMedia::PRESENTATION_TYPES] = presentation;
    media.values[RequestedMedia::PRESENTATION_TYPES + 1] = presentation;
    // The rate is set only for a request of audio alone: no presentation, and the audio codecs as
    // the only bits within the mask. Any other request keeps the rate that RequestedMedia starts
    // with.
    if (presentation == 0 &&
        (main & RequestedMedia::AUDIO_VIDEO_AND_CAMERA) == RequestedMedia::AUDIO_CODECS) {
        media.values[RequestedMedia::RATE] = RequestedMedia::AUDIO_ONLY_RATE;
        media.values[RequestedMedia::RATE + 1] = RequestedMedia::AUDIO_ONLY_RATE;
    }
    return media;
}

// Names the non-zero codes of the core's makeCall for "reason". 0 means success there and is
// handled by the caller; here it would come out as "unknown", like any unlisted code.
const char* makeCallFailureName(int code) {
    switch (code) {
        case 1:
            return "emptyDialString";
        case 2:
            return "noEndpointAvailable";
        case 3:
            return "notAllowedIPCall";
        case 4:
            return "notAllowedOutboundCall";
        case 5:
            return "endpointNotRegistered";
        default:
            return "unknown";
    }
}

// Without a core nothing is bound. The bound functions keep the plain core pointer, so the core
// must outlive their use by the table.
void bindAll(JSONCommandTable& table, TaveshCore* core) {
    if (core == nullptr) return;
    using Handler = bool (*)(CommandContext&, TaveshCore&);
    const struct {
        const char* row;
        Handler handler;
    } rows[] = {
        {"makeCall", makeCall},
        {"dropCall", dropCall},
        {"sendFECC", sendFECC},
        {"moveLocalCamera", moveLocalCamera},
        {"changeLocalPTZControl", changeLocalPTZControl},
        {"setCallOnHold", setCallOnHold},
        {"getSoftphoneInfo", getSoftphoneInfo},
        {"getCallInfo", getCallInfo},
        {"enableMicSignalPowerNotification", enableMicSignalPowerNotification},
        {"sendDTMF", sendDTMF},
    };
    for (const auto& row : rows) {
        // Copied so that the lambda holds the function pointer itself; rows is local and gone by
        // the time a command arrives.
        const Handler handler = row.handler;
        table.bind(row.row,
                   [handler, core](CommandContext& context) { return handler(context, *core); });
    }
    // The three switches are bound apart from the rows because applySwitch needs more than a
    // context and a core. This one names no event, so a change is told only through "returnValue".
    table.bind("setCameraPrivacyMode", [core](CommandContext& context) {
        return applySwitch(
            context, "privacyMode", nullptr, [core](bool on) { core->setCameraPrivacyMode(on); },
            [core] { return core->isCameraPrivacyMode(); });
    });
    table.bind("setMicMuted", [core](CommandContext& context) {
        return applySwitch(
            context, "micMuted", "micMutedNotification", [core](bool on) { core->setMicMuted(on); },
            [core] { return core->isMicMuted(); });
    });
    table.bind("setSpeakerMuted", [core](CommandContext& context) {
        return applySwitch(
            context, "speakerMuted", "speakerMutedNotification",
            [core](bool on) { core->setSpeakerMuted(on); },
            [core] { return core->isSpeakerMuted(); });
    });
    // The interface acquires the camera for its preview and its calls: the
    // camera runs only while acquired. False without a media manager.
    table.bind("startCapturerVideo", [core](CommandContext& context) {
        // Fetched for each command instead of being captured, so a media manager that appears or
        // changes after binding is the one used.
        const UniRef<MediaManager> media = core->getMediaManager();
        const bool started = media.get() != nullptr && media->startCapturerVideo();
        setMember(context.result, "returnValue", JSON_primitive(started));
        return true;
    });
    table.bind("stopCapturerVideo", [core](CommandContext& context) {
        const UniRef<MediaManager> media = core->getMediaManager();
        // As when starting, a missing media manager ends the test before the call and answers
        // false.
        const bool stopped = media.get() != nullptr && media->stopCapturerVideo();
        setMember(context.result, "returnValue", JSON_primitive(stopped));
        return true;
    });
}

}  // namespace CallCommands
