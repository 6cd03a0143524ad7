/*
 * Turns named JSON commands about presentations, encoder settings and recorded calls into calls on
 * a PresentationCommandsHost. A command enters through run(), which takes the name in any letter
 * case, or through a row bound by bindAll(); both end in runPresentationNamed(), which picks the
 * handler. A handler with parameters reads them through its own ParamReader before its first host
 * call, then answers through context.result, a posted event or not at all. Nothing is kept here
 * between commands: what must last, such as a line's share type, lives behind the host.
 */
#include "api/commands/PresentationCommands.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/ParamReader.h"
#include "api/commands/PresentationCommandsHost.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr const char* kPresentationLoggerName = "TaveshCoreJSON";
// Shared by the handlers that cannot work without a line: an absent member gives MissingParameter,
// and a text such as "1" gives WrongParameter, since it is no JSON number.
constexpr ParamSpec kPresentationLine{
    .name = "lineNum", .type = ParamType::INT, .mode = ParamMode::STRICT};
constexpr ParamSpec kRecordingIdParam{
    .name = "id", .type = ParamType::INT, .mode = ParamMode::STRICT};

// The encoder-parameter commands' selector: bit 0 the presentation, the rest
// the line.
constexpr int kSelectorPresentationBit = 1;
// After new parameters the worker waits two seconds' worth of pictures for
// the encoder to take them, a quarter second without a rate, and never
// longer than this: it waits under the channel's command lock, and at one
// picture in 100 s the worker would hold every other command 200 s.
constexpr int kParameterWaitMs = 2000;
constexpr int kParameterWaitWithoutRateMs = 250;

UniLogger* presentationLogger() {
    return UniLogger::getLogger(kPresentationLoggerName);
}

// A refusal by the host leaves the result untouched, so the command gets no response; a host that
// succeeds with no entries still gives an answer, an empty "presEntries" list.
void presEntriesCommand(CommandContext& context, PresentationCommandsHost& host) {
    std::vector<PresEntry> entries;
    if (!host.presEntries(entries)) return;
    JSON_array list;
    for (const PresEntry& entry : entries) {
        JSON_object item;
        item.set(UniStr("id"), JSON_primitive(entry.id));
        item.set(UniStr("name"), JSON_primitive(entry.name));
        list.add(item);
    }
    context.result.set(UniStr("presEntries"), list);
}

// Over the presentation channel only when the configuration offers it with
// at least one presentation codec and the call has the channel and can send
// on it; else in place of the camera picture when the call sends video.
void startPresentationCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int line = 0;
    if (reader.read(kPresentationLine, line) != ParamRead::GIVEN) return;
    const CfgParams values = host.cfgParams();
    int type = PresentationCommands::SHARE_NONE;
    // All five conditions must hold for the presentation channel, and the host is asked about the
    // call only once the configuration has passed. A call that has the channel but cannot send on
    // it still falls to the camera picture below.
    if (values.enableH239 && values.UseH239 && values.capClassesH239TxEnabled != 0 &&
        host.isPresentationChannelSupported(line) && host.canSendPresentation(line)) {
        type = PresentationCommands::SHARE_H239;
    } else if (host.canSendVideo(line)) {
        type = PresentationCommands::SHARE_VIDEOSHARE;
    }
    // Nothing has been changed on the line yet, so the refusal is told by an event alone; the
    // result stays empty.
    if (type == PresentationCommands::SHARE_NONE) {
        JSON_object details;
        details.set(UniStr("lineNum"), JSON_primitive(line));
        details.set(UniStr("type"), JSON_primitive("VIDEO_H239_TX_FAILED"));
        context.channel.postEvent(UniStr("callNotification"), details);
        return;
    }
    // The type is stored before the start because the start is told, by its last argument, to use
    // the stored type; in the other order it would go by what an earlier command left.
    host.setApplicationShareType(line, type, true);
    host.startSharingApplication(line, true, UniStr("0"), true);
    if (type == PresentationCommands::SHARE_VIDEOSHARE) {
        JSON_object details;
        details.set(UniStr("presEntryId"), JSON_primitive(""));
        details.set(UniStr("lineNum"), JSON_primitive(line));
        details.set(UniStr("status"), JSON_primitive("STARTED"));
        context.channel.postEvent(UniStr("presentationNotification"), details);
    }
}

void stopPresentationCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int line = 0;
    if (reader.read(kPresentationLine, line) != ParamRead::GIVEN) return;
    // Switches off the type the line has at present, read back from the host, so the sender need
    // not know which way the presentation was started.
    host.setApplicationShareType(line, host.getApplicationShareType(line), false);
    host.startSharingApplication(line, false, UniStr(), false);
}

void showVideoComposerCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    bool shown = false;
    if (reader.read({.name = "shown", .type = ParamType::BOOL, .mode = ParamMode::STRICT}, shown) !=
        ParamRead::GIVEN)
        return;
    host.showMainComposer(shown);
}

void requestVideoFormatCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int line = 0;
    int width = -1;
    int height = -1;
    double fps = -1.0;
    UniStr stream("people");
    constexpr ParamMode kPlain = ParamMode::LENIENT_OPTIONAL;
    reader.read({.name = "lineNum", .type = ParamType::INT, .mode = kPlain}, line);
    reader.read({.name = "width", .type = ParamType::INT, .mode = kPlain}, width);
    reader.read({.name = "height", .type = ParamType::INT, .mode = kPlain}, height);
    reader.read({.name = "fps", .type = ParamType::DOUBLE, .mode = kPlain}, fps);
    reader.read({.name = "stream", .type = ParamType::STRING, .mode = kPlain}, stream);
    // Any text but "presentation", whatever its letter case, selects the people video, a
    // misspelled one included.
    const bool presentation = stream.equalsIgnoreCase("presentation");
    if (host.requestVideoFormat(line, width, height, presentation, fps)) {
        presentationLogger()->info("Requesting video format %dx%d %.3f fps on stream \"%s\".",
                                   width, height, fps, stream.c_str());
    } else {
        presentationLogger()->error(
            "Failed to request video format %dx%d %.3f fps on stream \"%s\".", width, height, fps,
            stream.c_str());
    }
}

void remotePartyInfoCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int line = 0;
    if (reader.read(kPresentationLine, line) != ParamRead::GIVEN) return;
    // The host adds its members to the same result object, between the line and returnValue. An
    // unknown party is still answered, with returnValue false.
    context.result.set(UniStr("lineNum"), JSON_primitive(line));
    const bool found = host.remotePartyInfo(line, context.result);
    context.result.set(UniStr("returnValue"), JSON_primitive(found));
}

void debugStringCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int line = 0;
    UniStr text;
    // This outcome is left to the failed() check below: after a failure here the second read
    // writes nothing and keeps the first error, so with both members absent the answer names
    // lineNum alone.
    reader.read(kPresentationLine, line);
    reader.read({.name = "debugString", .type = ParamType::STRING, .mode = ParamMode::STRICT},
                text);
    if (reader.failed()) return;
    host.processDebugString(line, text);
}

// The time of two pictures in whole milliseconds, rounded down: 30 fps gives 2000 / 30 = 66, while
// 0.5 fps would give 4000 and is held to 2000.
int parameterWaitMs(double frameRate) {
    // Written as a negation so that NaN, which compares false with everything, takes this branch
    // along with zero and negative rates.
    if (!(frameRate > 0)) return kParameterWaitWithoutRateMs;
    const double wait = 2000.0 / frameRate;
    // Compared as a double before the cast: a tiny rate gives a quotient beyond the int range, and
    // converting that would be undefined.
    return wait >= kParameterWaitMs ? kParameterWaitMs : static_cast<int>(wait);
}

// The selector's text as a number: a text that is no number gives 0, one
// beyond the int range the nearest end of it.
int selectorOf(const UniStr& text) {
    // Parsing stops at the first character that is no digit, so "5x" gives 5. Where long has 64
    // bits, "3000000000" arrives whole and is clamped to 2147483647; a bare cast would turn it
    // negative.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Serves both encoder commands, told apart by set. Setting applies the new values and waits before
// the common read at the end, so the answer is taken after the encoder has had time to adopt them.
void encoderParametersCommand(CommandContext& context, PresentationCommandsHost& host, bool set) {
    ParamReader reader(context);
    UniStr selectorText;
    const JSON_object* given = nullptr;
    constexpr ParamMode kPlain = ParamMode::LENIENT_OPTIONAL;
    // Without a usable selector there is no encoder to address: the command ends with no error and
    // an empty result.
    if (reader.read({.name = "encoder", .type = ParamType::STRING, .mode = kPlain}, selectorText) !=
        ParamRead::GIVEN)
        return;
    reader.read({.name = "params", .type = ParamType::OBJECT, .mode = kPlain}, given);
    const int selector = selectorOf(selectorText);
    const int line = selector >> 1;
    const bool presentation = (selector & kSelectorPresentationBit) != 0;
    bool exclusive = false;
    // A host that finds no such video does not end the command; the answer then says false.
    if (!host.encoderControl(line, presentation, set, exclusive)) exclusive = false;
    context.result.set(UniStr("exclusiveControl"), JSON_primitive(exclusive));
    if (set) {
        // Setting without "params" goes on with an empty object, so control is still taken and the
        // settings are still read back.
        const JSON_object params = given != nullptr ? *given : JSON_object();
        double frameRate = 0.0;
        // When the host has no encoder to apply to, the wait is skipped and the answer holds
        // exclusiveControl alone.
        if (!host.applyEncoderParameters(line, presentation, params, frameRate)) return;
        host.waitMs(parameterWaitMs(frameRate));
    }
    host.readEncoderParameters(line, presentation, context.result);
}

void recordingCallCommand(CommandContext& context, PresentationCommandsHost& host, bool start) {
    ParamReader reader(context);
    int line = 0;
    if (reader.read(kPresentationLine, line) != ParamRead::GIVEN) return;
    if (start) {
        host.startRecordingCall(line);
    } else {
        host.stopRecordingCall(line);
    }
}

void startPlaybackCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int id = 0;
    if (reader.read(kRecordingIdParam, id) != ParamRead::GIVEN) return;
    const int result = host.startPlayback(id);
    // A negative result is the error of a start that failed. It travels in the event, with 0 as
    // the percentage, because the command puts nothing in its result.
    if (result < 0)
        host.postRecordedCallNotification("playbackRecordedCallNotification", id, "STOPPED", 0,
                                          result);
}

void startTranscodingCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int id = 0;
    UniStr path;
    if (reader.read(kRecordingIdParam, id) != ParamRead::GIVEN) return;
    if (reader.read({.name = "filepath", .type = ParamType::STRING, .mode = ParamMode::STRICT},
                    path) != ParamRead::GIVEN)
        return;
    const std::string text = path.c_str();
    // The last slash stays with the folder: "/rec/a/b.mp4" gives "/rec/a/" and "b.mp4". A bare
    // "b.mp4" has an empty folder, and a path ending in a slash an empty file name.
    const std::size_t slash = text.find_last_of('/');
    const UniStr folder(slash == std::string::npos ? "" : text.substr(0, slash + 1).c_str());
    const UniStr file(slash == std::string::npos ? text.c_str() : text.substr(slash + 1).c_str());
    const int result = host.startTranscoding(id, folder, file);
    if (result < 0)
        host.postRecordedCallNotification("transcodingRecordedCallNotification", id, "STOPPED", 0,
                                          result);
}

// Serves playback and transcoding alike, since the worker is looked up by the recording's id and
// not by its kind of work. With no worker (-1) there is nothing to stop and no error is given.
void stopWorkerCommand(CommandContext& context, PresentationCommandsHost& host) {
    ParamReader reader(context);
    int id = 0;
    if (reader.read(kRecordingIdParam, id) != ParamRead::GIVEN) return;
    presentationLogger()->debug("%s: recording %d.", context.name.c_str(), id);
    const int worker = host.getWorkerIdForRecording(id);
    if (worker != -1) host.stopRecordedCallWorker(worker);
}

// Must stay in step with the branches of runPresentationNamed(): a row without a branch would be
// bound and do nothing, and a branch without a row would not be reached, as both callers pass
// names from this list.
constexpr std::string_view kPresentationRows[] = {
    "getPresEntries",
    "startPresentation",
    "stopPresentation",
    "showVideoComposer",
    "requestVideoFormat",
    "getRemotePartyInfo",
    "processDebugString",
    "__x_tavesh_se264p",
    "__x_tavesh_ge264p",
    "startRecordingCall",
    "stopRecordingCall",
    "startPlaybackRecordedCall",
    "stopPlaybackRecordedCall",
    "startTranscodingRecordedCall",
    "stopTranscodingRecordedCall",
};

// Compares exactly, so it needs the spelling of kPresentationRows; presentationRowOf() supplies it
// for names from outside.
bool runPresentationNamed(std::string_view name, CommandContext& context,
                          PresentationCommandsHost& host) {
    if (name == "getPresEntries") {
        presEntriesCommand(context, host);
    } else if (name == "startPresentation") {
        startPresentationCommand(context, host);
    } else if (name == "stopPresentation") {
        stopPresentationCommand(context, host);
    } else if (name == "showVideoComposer") {
        showVideoComposerCommand(context, host);
    } else if (name == "requestVideoFormat") {
        requestVideoFormatCommand(context, host);
    } else if (name == "getRemotePartyInfo") {
        remotePartyInfoCommand(context, host);
    } else if (name == "processDebugString") {
        debugStringCommand(context, host);
    } else if (name == "__x_tavesh_se264p" || name == "__x_tavesh_ge264p") {
        encoderParametersCommand(context, host, name == "__x_tavesh_se264p");
    } else if (name == "startRecordingCall" || name == "stopRecordingCall") {
        recordingCallCommand(context, host, name == "startRecordingCall");
    } else if (name == "startPlaybackRecordedCall") {
        startPlaybackCommand(context, host);
    } else if (name == "startTranscodingRecordedCall") {
        startTranscodingCommand(context, host);
    } else if (name == "stopPlaybackRecordedCall" || name == "stopTranscodingRecordedCall") {
        stopWorkerCommand(context, host);
    } else {
        return false;
    }
    return true;
}

// Maps a name in any letter case to its row, "GETPRESENTRIES" to "getPresEntries". The view
// returned points at a literal and stays valid; for an unknown name it is empty, which matches no
// branch and makes run() answer false.
std::string_view presentationRowOf(const UniStrAbstract& name) {
    for (std::string_view row : kPresentationRows) {
        if (name.equalsIgnoreCase(std::string(row).c_str())) return row;
    }
    return {};
}

}  // namespace

namespace PresentationCommands {

bool run(CommandContext& context, PresentationCommandsHost& host) {
    return runPresentationNamed(presentationRowOf(context.name), context, host);
}

void bindAll(JSONCommandTable& table,
             std::function<std::unique_ptr<PresentationCommandsHost>()> makeHost) {
    for (std::string_view row : kPresentationRows) {
        // The closure outlives this function, so it holds its own copies of the view and of
        // makeHost.
        table.bind(row, [row, makeHost](CommandContext& context) {
            // Each command gets a host of its own, destroyed when the closure returns. The closure
            // answers true even when there is no host.
            const std::unique_ptr<PresentationCommandsHost> host = makeHost ? makeHost() : nullptr;
            if (host) runPresentationNamed(row, context, *host);
            return true;
        });
    }
}

}  // namespace PresentationCommands
