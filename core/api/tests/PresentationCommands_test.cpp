// The presentation and recording commands over a recording host: the
// answers and events of each case of the commands, the choice between the
// presentation channel and standard video sharing, and the bad-input rule
// (each parameter missing or of the wrong kind: one error object, nothing
// changed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/PresentationCommands.h"
#include "api/commands/PresentationCommandsHost.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

// Line 0 may have a call (video, presentation channel as set); every call
// that changes something is noted.
class RecordingPresentationHost : public PresentationCommandsHost {
public:
    // When false, presEntries fails and getPresEntries leaves its result empty, which is not the
    // same as answering an empty list.
    bool sharingEnabled = true;
    // Reaches the command as UseH239. It is independent of h239Call: the channel is chosen only
    // when both are true, so a call that has the channel still falls back to standard sharing when
    // this is off.
    bool h239Configured = true;
    bool h239Call = false;
    bool videoCall = false;
    // Return value of the format, recording and debug calls, and the condition for
    // remotePartyInfo. It is not tied to videoCall or h239Call, so a test that needs both sets
    // both.
    bool hasCall = false;
    // The share type reported back to the commands. Its value 2 is what shows up in "type 0 2 on"
    // and "type 0 2 off", while the fallback to standard sharing passes 1 instead.
    int storedType = 2;
    // The encoder-parameter commands: line 0's people video (with an
    // encoder of this rate when hasEncoder) and, with h239Call, its
    // presentation.
    bool hasEncoder = false;
    // Handed out by applyEncoderParameters; the length noted by waitMs follows from it.
    double encoderRate = 15.0;
    // Set by the first take and not cleared by any method here, so control lasts as long as the
    // host object. The flag is shared by people video and presentation.
    bool exclusive = false;
    // The effects in the order they were called. runCase compares the whole list, so a wrong order
    // fails just like a missing or an extra call.
    std::vector<std::string> changes;

    bool presEntries(std::vector<PresEntry>& entries) override {
        if (!sharingEnabled) return false;
        entries.push_back({UniStr("0x0"), UniStr("Desktop")});
        entries.push_back({UniStr("0x1a2b"), UniStr("xlogo - logo")});
        return true;
    }
    // A pure query, so it leaves no note. Only UseH239 varies between tests; the other two values
    // stay fixed, which leaves h239Configured as the single configuration switch.
    CfgParams cfgParams() override {
        CfgParams values;
        values.enableH239 = true;
        values.UseH239 = h239Configured;
        values.capClassesH239TxEnabled = 0x800;
        return values;
    }
    bool isPresentationChannelSupported(int line) override { return line == 0 && h239Call; }
    bool canSendPresentation(int line) override { return line == 0 && h239Call; }
    bool canSendVideo(int line) override { return line == 0 && videoCall; }
    // Notes the type and direction but leaves storedType alone, so a later getApplicationShareType
    // still returns the preset value.
    bool setApplicationShareType(int line, int type, bool enable) override {
        note("type", line, std::to_string(type) + (enable ? " on" : " off"));
        return true;
    }
    // Reads like this one are not noted, so the expected lists hold effects only and the commands
    // may query as often as they need.
    int getApplicationShareType(int) override { return storedType; }
    // The brackets make an empty window id visible: stopping gives "share 0 nograb []", starting
    // gives "share 0 grab [0] stored".
    bool startSharingApplication(int line, bool grab, const UniStr& windowId,
                                 bool useStoredType) override {
        note("share", line,
             std::string(grab ? "grab" : "nograb") + " [" + windowId.c_str() + "]" +
                 (useStoredType ? " stored" : ""));
        return true;
    }
    bool showMainComposer(bool shown) override {
        changes.push_back(shown ? "composer shown" : "composer hidden");
        return true;
    }
    // The note is written before hasCall is returned, so a request that fails still appears in the
    // expected changes.
    bool requestVideoFormat(int line, int width, int height, bool presentation,
                            double fps) override {
        char text[96];
        // Three fixed decimals turn the rate into stable text, 29.97 into "29.970" and an absent
        // rate into "-1.000". The size limit cuts an overlong note instead of writing past the
        // buffer.
        std::snprintf(text, sizeof text, "format %d %dx%d %s %.3f", line, width, height,
                      presentation ? "presentation" : "people", fps);
        changes.push_back(text);
        return hasCall;
    }
    // Noted even when hasCall is false. The table cases run with it false and still expect neither
    // a response nor an event.
    bool startRecordingCall(int line) override {
        note("record", line, "start");
        return hasCall;
    }
    bool stopRecordingCall(int line) override {
        note("record", line, "stop");
        return hasCall;
    }
    // Id 5 is the one that starts. Any other id returns -1, which the command passes on as the
    // error of a STOPPED notification.
    int startPlayback(int id) override {
        note("playback", id, "");
        return id == 5 ? 0 : -1;
    }
    // Fails for every id, so each accepted request also runs the notification path. The bar shows
    // where the path was split: "/tmp/out/call.mp4" gives "/tmp/out/|call.mp4", with the slash
    // kept on the folder, and a bare "call.mp4" gives an empty folder.
    int startTranscoding(int id, const UniStr& folder, const UniStr& file) override {
        note("transcode", id, std::string(folder.c_str()) + "|" + file.c_str());
        return -1;
    }
    // Recording 9 maps to worker 90, two different numbers, so "stop worker 90" proves that the
    // worker's id was passed and not the recording's. For -1 the command must stop nothing.
    int getWorkerIdForRecording(int id) override { return id == 9 ? 90 : -1; }
    void stopRecordedCallWorker(int worker) override { note("stop worker", worker, ""); }
    // Goes into changes and not into the channel's events, which lets a case check that the
    // notification follows the failed start: "playback 6" comes first.
    void postRecordedCallNotification(const char* event, int id, const char* status, int percentage,
                                      int error) override {
        changes.push_back(std::string(event) + " " + std::to_string(id) + " " + status + " " +
                          std::to_string(percentage) + " " + std::to_string(error));
    }

    // Supplies only "id". The "lineNum" before it and the "returnValue" after it in the answer
    // come from the command, and on failure info stays untouched.
    bool remotePartyInfo(int line, JSON_object& info) override {
        if (line != 0 || !hasCall) return false;
        info.set(UniStr("id"), JSON_primitive(UniStr("sip:bob@example.com")));
        return true;
    }
    bool processDebugString(int line, const UniStr& text) override {
        note("debug", line, text.c_str());
        return hasCall;
    }
    // With take false this only reports the current state; with take true it claims control and
    // notes it. Without the medium it returns false and leaves flag as the caller set it, so
    // nothing is claimed on a line that has no call.
    bool encoderControl(int line, bool presentation, bool take, bool& flag) override {
        if (!hasMedium(line, presentation)) return false;
        if (take) {
            exclusive = true;
            note("control", line, presentation ? "presentation" : "people");
        }
        flag = exclusive;
        return true;
    }
    bool applyEncoderParameters(int line, bool presentation, const JSON_object& params,
                                double& frameRate) override {
        // Refused before the note, so a medium without an encoder leaves "control" as the only
        // change, with no apply and no wait after it.
        if (!hasMedium(line, presentation) || !hasEncoder) return false;
        note("apply", line, params.toString().c_str());
        frameRate = encoderRate;
        return true;
    }
    // The fixed 30 differs from the 28, 26 and 20 that the cases send, so an answer with 30 shows
    // that the value was read back from the host and not copied from the request.
    bool readEncoderParameters(int line, bool presentation, JSON_object& result) override {
        if (!hasMedium(line, presentation) || !hasEncoder) return false;
        result.set(UniStr("qp"), JSON_primitive(30));
        return true;
    }
    // Notes the length instead of sleeping, so even the capped wait of 2000 ms costs the test no
    // time.
    void waitMs(int ms) override { note("wait", ms, ""); }

private:
    bool hasMedium(int line, bool presentation) const {
        return line == 0 && (presentation ? h239Call : videoCall);
    }
    // Builds "what n rest". An empty rest adds no trailing space, so the playback note reads
    // "playback 5".
    void note(const char* what, int n, const std::string& rest) {
        changes.push_back(std::string(what) + " " + std::to_string(n) +
                          (rest.empty() ? "" : " " + rest));
    }
};

// One command with everything it may produce: the response, the events posted on the channel and
// the calls noted by the host. An empty list demands that nothing happened there.
struct Case {
    const char* command;
    const char* params;
    const char* result;               // "" for no response
    std::vector<std::string> events;  // "name details"
    std::vector<std::string> changes;
};

// Runs one command against a host the caller has prepared. The host's changes are not cleared
// here, so a host used for a second effect must be cleared by the caller first.
void runCase(const Case& c, RecordingPresentationHost& host) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params);
    TestCommand command(c.command, c.params);
    CommandContext context = command.context();
    // True is expected for bad input as well: the command counts as handled, and the error travels
    // in its result.
    ASSERT_TRUE(PresentationCommands::run(context, host));
    // No result at all is mapped to "", the value the cases use for no response.
    EXPECT_EQ(command.result.getCount() > 0 ? command.resultText() : std::string(), c.result);
    std::vector<std::string> events;
    // Each event is flattened to its name, a space and its JSON text, so the text must match
    // exactly, including the order of its keys.
    for (const RecordingChannel::Posted& posted : command.channel.events)
        events.push_back(posted.name + " " + posted.text);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(host.changes, c.changes);
}

TEST(PresentationCommands, AnswersAndEffects) {
    const std::vector<Case> cases = {
        {"getPresEntries",
         "{}",
         R"({"presEntries":[{"id":"0x0","name":"Desktop"},{"id":"0x1a2b","name":"xlogo - logo"}]})",
         {},
         {}},
        {"startRecordingCall", R"({"lineNum":0})", "", {}, {"record 0 start"}},
        {"stopRecordingCall", R"({"lineNum":1})", "", {}, {"record 1 stop"}},
        {"stopPresentation", R"({"lineNum":0})", "", {}, {"type 0 2 off", "share 0 nograb []"}},
        {"showVideoComposer", R"({"shown":true})", "", {}, {"composer shown"}},
        {"showVideoComposer", R"({"shown":false})", "", {}, {"composer hidden"}},
        {"requestVideoFormat", "{}", "", {}, {"format 0 -1x-1 people -1.000"}},
        {"requestVideoFormat",
         R"({"lineNum":1,"width":1280,"height":720,"fps":29.97,"stream":"Presentation"})",
         "",
         {},
         {"format 1 1280x720 presentation 29.970"}},
        // Plain parameters of another kind count as absent.
        {"requestVideoFormat",
         R"({"lineNum":"1","width":"wide","stream":7})",
         "",
         {},
         {"format 0 -1x-1 people -1.000"}},
        {"startPlaybackRecordedCall", R"({"id":5})", "", {}, {"playback 5"}},
        {"startPlaybackRecordedCall",
         R"({"id":6})",
         "",
         {},
         {"playback 6", "playbackRecordedCallNotification 6 STOPPED 0 -1"}},
        {"startTranscodingRecordedCall",
         R"({"id":6,"filepath":"/tmp/out/call.mp4"})",
         "",
         {},
         {"transcode 6 /tmp/out/|call.mp4", "transcodingRecordedCallNotification 6 STOPPED 0 -1"}},
        {"startTranscodingRecordedCall",
         R"({"id":6,"filepath":"call.mp4"})",
         "",
         {},
         {"transcode 6 |call.mp4", "transcodingRecordedCallNotification 6 STOPPED 0 -1"}},
        // Without a worker nothing happens.
        {"stopPlaybackRecordedCall", R"({"id":3})", "", {}, {}},
        {"stopTranscodingRecordedCall", R"({"id":9})", "", {}, {"stop worker 90"}},
    };
    // A new host for each case keeps the notes and the exclusive flag of one command out of the
    // next. The defaults apply, with hasCall false.
    for (const Case& c : cases) {
        RecordingPresentationHost host;
        runCase(c, host);
    }
}

TEST(PresentationCommands, PresEntriesWhileSharingIsDisabledAnswerNothing) {
    RecordingPresentationHost host;
    host.sharingEnabled = false;
    runCase({"getPresEntries", "{}", "", {}, {}}, host);
}

TEST(PresentationCommands, StartPresentationChoosesTheWay) {
    // The three flags that decide how a presentation starts, with the case expected from them.
    struct Way {
        const char* what;
        bool configured;
        bool h239Call;
        bool videoCall;
        Case expected;
    };
    // Configured and supported takes the stored type 2 and posts no event of its own. If either is
    // missing, video alone still allows type 1, and the command itself posts STARTED. With neither
    // way open it posts VIDEO_H239_TX_FAILED and the host sees no change.
    const std::vector<Way> ways = {
        {"the presentation channel",
         true,
         true,
         true,
         {"startPresentation",
          R"({"lineNum":0})",
          "",
          {},
          {"type 0 2 on", "share 0 grab [0] stored"}}},
        {"standard video sharing without the channel",
         true,
         false,
         true,
         {"startPresentation",
          R"({"lineNum":0})",
          "",
          {R"(presentationNotification {"presEntryId":"","lineNum":0,"status":"STARTED"})"},
          {"type 0 1 on", "share 0 grab [0] stored"}}},
        {"standard video sharing when the configuration has no channel",
         false,
         true,
         true,
         {"startPresentation",
          R"({"lineNum":0})",
          "",
          {R"(presentationNotification {"presEntryId":"","lineNum":0,"status":"STARTED"})"},
          {"type 0 1 on", "share 0 grab [0] stored"}}},
        {"an audio-only call",
         true,
         false,
         false,
         {"startPresentation",
          R"({"lineNum":0})",
          "",
          {R"(callNotification {"lineNum":0,"type":"VIDEO_H239_TX_FAILED"})"},
          {}}},
        {"a line without a call",
         true,
         true,
         true,
         {"startPresentation",
          R"({"lineNum":4})",
          "",
          {R"(callNotification {"lineNum":4,"type":"VIDEO_H239_TX_FAILED"})"},
          {}}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        RecordingPresentationHost host;
        host.h239Configured = way.configured;
        host.h239Call = way.h239Call;
        host.videoCall = way.videoCall;
        runCase(way.expected, host);
    }
}

TEST(PresentationCommands, RequestVideoFormatLogsItsOutcome) {
    // The capture has to exist before the command runs, as the messages are written during
    // runCase.
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_INFO);
    RecordingPresentationHost host;
    // The host's return value selects the message: true gives "Requesting", false gives "Failed to
    // request".
    host.hasCall = true;
    runCase({"requestVideoFormat",
             R"({"width":640,"height":360,"fps":15})",
             "",
             {},
             {"format 0 640x360 people 15.000"}},
            host);
    EXPECT_TRUE(log.has("Requesting video format 640x360 15.000 fps on stream \"people\"."));
    host.hasCall = false;
    // Without this the first format note would still be in the list and the second comparison
    // would fail.
    host.changes.clear();
    runCase({"requestVideoFormat",
             R"({"stream":"presentation"})",
             "",
             {},
             {"format 0 -1x-1 presentation -1.000"}},
            host);
    // Width, height and rate were left out of the request, so each is passed on and logged as -1.
    EXPECT_TRUE(
        log.has("Failed to request video format -1x-1 -1.000 fps on stream \"presentation\"."));
}

TEST(PresentationCommands, RemotePartyAndDebugText) {
    RecordingPresentationHost host;
    runCase(
        {"getRemotePartyInfo", R"({"lineNum":1})", R"({"lineNum":1,"returnValue":false})", {}, {}},
        host);
    // The same host can be used again without clearing, because getRemotePartyInfo notes nothing;
    // the debug command comes last and finds an empty list.
    host.hasCall = true;
    runCase({"getRemotePartyInfo",
             R"({"lineNum":0})",
             R"({"lineNum":0,"id":"sip:bob@example.com","returnValue":true})",
             {},
             {}},
            host);
    runCase({"processDebugString", R"({"lineNum":0,"debugString":"S"})", "", {}, {"debug 0 S"}},
            host);
}

// The selector's bit 0 picks the presentation, the rest is the line; the set
// command takes the medium's control for good, applies, waits two seconds'
// worth of pictures (a quarter second without a rate, never more than two
// seconds) and reads back; without a medium only "exclusiveControl" false.
TEST(PresentationCommands, EncoderParameters) {
    // The call and encoder state to set on the host, with the case expected from it.
    struct Row {
        const char* what;
        bool videoCall;
        bool h239Call;
        bool hasEncoder;
        // Pictures a second. The expected wait is 2000 divided by this, cut to whole milliseconds:
        // 15 gives 133, 25 gives 80, 30 gives 66. At 0.01 the quotient of 200000 is capped to
        // 2000, and 0 gives 250.
        double rate;
        Case expected;
    };
    const std::vector<Row> rows = {
        {"set at 15 pictures a second",
         true,
         false,
         true,
         15.0,
         {"__x_tavesh_se264p",
          R"({"encoder":"0","params":{"qp":28}})",
          R"({"exclusiveControl":true,"qp":30})",
          {},
          {"control 0 people", R"(apply 0 {"qp":28})", "wait 133"}}},
        {"set at 25 pictures a second: two seconds' worth is 80 ms",
         true,
         false,
         true,
         25.0,
         {"__x_tavesh_se264p",
          R"({"encoder":"0","params":{"qp":26}})",
          R"({"exclusiveControl":true,"qp":30})",
          {},
          {"control 0 people", R"(apply 0 {"qp":26})", "wait 80"}}},
        {"set without a rate",
         true,
         false,
         true,
         0.0,
         {"__x_tavesh_se264p",
          R"({"encoder":"0","params":{}})",
          R"({"exclusiveControl":true,"qp":30})",
          {},
          {"control 0 people", "apply 0 {}", "wait 250"}}},
        {"set at a picture in 100 s: the wait capped",
         true,
         false,
         true,
         0.01,
         {"__x_tavesh_se264p",
          R"({"encoder":"0"})",
          R"({"exclusiveControl":true,"qp":30})",
          {},
          {"control 0 people", "apply 0 {}", "wait 2000"}}},
        {"set on the presentation (selector 1)",
         false,
         true,
         true,
         30.0,
         {"__x_tavesh_se264p",
          R"({"encoder":"1","params":{"qp":20}})",
          R"({"exclusiveControl":true,"qp":30})",
          {},
          {"control 0 presentation", R"(apply 0 {"qp":20})", "wait 66"}}},
        {"get reads only",
         true,
         false,
         true,
         15.0,
         {"__x_tavesh_ge264p",
          R"({"encoder":"0"})",
          R"({"exclusiveControl":false,"qp":30})",
          {},
          {}}},
        {"a medium without encoder",
         true,
         false,
         false,
         15.0,
         {"__x_tavesh_se264p",
          R"({"encoder":"0"})",
          R"({"exclusiveControl":true})",
          {},
          {"control 0 people"}}},
        {"line 1 (selector 2) has no call",
         true,
         true,
         true,
         15.0,
         {"__x_tavesh_se264p", R"({"encoder":"2"})", R"({"exclusiveControl":false})", {}, {}}},
        {"a selector that is no number is 0",
         true,
         false,
         true,
         15.0,
         {"__x_tavesh_ge264p",
          R"({"encoder":"people"})",
          R"({"exclusiveControl":false,"qp":30})",
          {},
          {}}},
        {"a selector beyond the int range is the largest (an odd line)",
         true,
         true,
         true,
         15.0,
         {"__x_tavesh_ge264p",
          R"({"encoder":"99999999999999999999"})",
          R"({"exclusiveControl":false})",
          {},
          {}}},
        {"without a selector nothing is answered",
         true,
         false,
         true,
         15.0,
         {"__x_tavesh_se264p", R"({"encoder":0,"params":{}})", "", {}, {}}},
    };
    // The exclusive flag would carry over on a shared host and turn the false expected from the
    // reading rows into true.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingPresentationHost host;
        host.videoCall = row.videoCall;
        host.h239Call = row.h239Call;
        host.hasEncoder = row.hasEncoder;
        host.encoderRate = row.rate;
        runCase(row.expected, host);
    }
}

TEST(PresentationCommands, BadInputAnswersOneErrorAndChangesNothing) {
    // The text of a missing parameter depends only on its name, so commands with the same required
    // parameter share one constant.
    const char* const kMissingLine = R"({"error":"MissingParameter","paramName":"lineNum"})";
    const char* const kMissingId = R"({"error":"MissingParameter","paramName":"id"})";
    // "paramContent" is the offending value as JSON text, so the string "0" appears with its
    // quotes escaped, while true or 1 appear bare. An array such as [0] is reported as missing and
    // not as wrong.
    const std::vector<Case> cases = {
        {"startPresentation", "{}", kMissingLine, {}, {}},
        {"startPresentation",
         R"({"lineNum":"0"})",
         R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"0\""})",
         {},
         {}},
        {"stopPresentation", "{}", kMissingLine, {}, {}},
        {"stopPresentation",
         R"({"lineNum":true})",
         R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"true"})",
         {},
         {}},
        {"startRecordingCall", "{}", kMissingLine, {}, {}},
        {"startRecordingCall",
         R"({"lineNum":"x"})",
         R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"x\""})",
         {},
         {}},
        {"stopRecordingCall", "{}", kMissingLine, {}, {}},
        {"stopRecordingCall", R"({"lineNum":[0]})", kMissingLine, {}, {}},
        {"showVideoComposer", "{}", R"({"error":"MissingParameter","paramName":"shown"})", {}, {}},
        {"showVideoComposer",
         R"({"shown":1})",
         R"({"error":"WrongParameter","paramName":"shown","paramContent":"1"})",
         {},
         {}},
        {"startPlaybackRecordedCall", "{}", kMissingId, {}, {}},
        {"startPlaybackRecordedCall",
         R"({"id":"5"})",
         R"({"error":"WrongParameter","paramName":"id","paramContent":"\"5\""})",
         {},
         {}},
        {"stopPlaybackRecordedCall", "{}", kMissingId, {}, {}},
        {"stopTranscodingRecordedCall",
         R"({"id":false})",
         R"({"error":"WrongParameter","paramName":"id","paramContent":"false"})",
         {},
         {}},
        {"startTranscodingRecordedCall", R"({"filepath":"/tmp/a"})", kMissingId, {}, {}},
        {"startTranscodingRecordedCall",
         R"({"id":1})",
         R"({"error":"MissingParameter","paramName":"filepath"})",
         {},
         {}},
        {"startTranscodingRecordedCall",
         R"({"id":1,"filepath":2})",
         R"({"error":"WrongParameter","paramName":"filepath","paramContent":"2"})",
         {},
         {}},
        {"getRemotePartyInfo", "{}", kMissingLine, {}, {}},
        {"getRemotePartyInfo",
         R"({"lineNum":"0"})",
         R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"0\""})",
         {},
         {}},
        {"processDebugString", R"({"debugString":"S"})", kMissingLine, {}, {}},
        {"processDebugString",
         R"({"lineNum":0})",
         R"({"error":"MissingParameter","paramName":"debugString"})",
         {},
         {}},
        {"processDebugString",
         R"({"lineNum":0,"debugString":1})",
         R"({"error":"WrongParameter","paramName":"debugString","paramContent":"1"})",
         {},
         {}},
    };
    // The empty changes list shows that the parameters were checked before any noted host call. In
    // the cases where one parameter is valid, that one must not cause a partial effect either.
    for (const Case& c : cases) {
        RecordingPresentationHost host;
        runCase(c, host);
    }
}

}  // namespace
