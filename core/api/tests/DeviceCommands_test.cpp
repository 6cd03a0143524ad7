// The device, playback and level commands over a recording host: the answer
// texts, the failure events, and the bad-input rule (each parameter missing
// or of the wrong kind, unknown devices: one error object, nothing changed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/DeviceCommands.h"
#include "api/commands/DeviceCommandsHost.h"
#include "api/commands/JSONCommandTable.h"

namespace {

// Answers from fixed lists; every call that changes something is noted.
class RecordingDeviceHost : public DeviceCommandsHost {
public:
    bool manager = true;
    bool cameraRuns = false;
    bool unreliable = false;
    bool playSucceeds = true;
    std::vector<std::string> changes;

    bool hasMediaManager() override { return manager; }
    UniStrList videoCaptureDevices() override { return list({"-", "Cam"}); }
    UniStrList audioCaptureDevices() override { return list({"-", "Mic"}); }
    UniStrList audioPlaybackDevices() override { return list({"-", "Speaker"}); }
    std::vector<NotificationDeviceEntry> notificationDevices() override {
        return {{UniStr("Speaker"), UniStr("RendererAudio")}};
    }
    bool formatsUnreliable() override { return unreliable; }
    bool currentFormat(CaptureFormat* format) override {
        if (!cameraRuns) return false;
        *format = {640, 480, 33333333, 0x10};
        return true;
    }
    int formatCount() override { return 2; }
    bool formatAt(int index, CaptureFormat* format) override {
        if (index != 0) return false;  // entry 1 is not a valid format
        *format = {1280, 720, 40000000, 0x2000};
        return true;
    }
    bool isPlaybackDevice(const UniStr& name) override { return name.equals("Speaker"); }
    bool isNotificationDevice(const UniStr& name) override {
        return name.equals("Speaker") || name.equals("Ringer");
    }
    bool playResource(const UniStr& resource, bool loop, const UniStr& device,
                      int category) override {
        changes.push_back("play " + std::string(resource.c_str()) + " " + device.c_str() + " " +
                          (loop ? "loop" : "once") + " " + std::to_string(category));
        return playSucceeds;
    }
    bool stopResource(const UniStr& resource, const UniStr& device) override {
        changes.push_back("stop " + std::string(resource.c_str()) + " " + device.c_str());
        return false;
    }
    bool stopDevice(const UniStr& device) override {
        changes.push_back("stop all [" + std::string(device.c_str()) + "]");
        return true;
    }
    void setMicLevel(int level) override { changes.push_back("mic " + std::to_string(level)); }
    void setSpeakerLevel(int level) override {
        changes.push_back("speaker " + std::to_string(level));
    }
    int micLevel() override { return 55; }
    int speakerLevel() override { return -1; }
    UniStr configuredMic() override { return UniStr("Mic"); }
    UniStr configuredSpeaker() override { return UniStr("Speaker"); }
    void openDriverSettings() override { changes.push_back("driver settings"); }
    bool startCapturerVideo() override {
        changes.push_back("start camera");
        return true;
    }
    bool stopCapturerVideo() override {
        changes.push_back("stop camera");
        return true;
    }

private:
    static UniStrList list(std::initializer_list<const char*> names) {
        UniStrList out;
        for (const char* name : names) out.addCString(name);
        return out;
    }
};

struct CommandCase {
    const char* command;
    const char* params;
    const char* result;  // the response text ("" for none)
    const char* event;   // the processCmdFailed text ("" for none)
    std::vector<std::string> changes;
};

const CommandCase kCases[] = {
    {"getVideoCaptureDevices", "{}", R"({"list":["-","Cam"]})", "", {}},
    {"getAudioCaptureDevices", "{}", R"({"list":["-","Mic"]})", "", {}},
    {"getAudioPlaybackDevices", "{}", R"({"list":["-","Speaker"]})", "", {}},
    {"getNotificationDevices",
     "{}",
     R"({"list":[{"device":"Speaker","deviceClass":"RendererAudio"}]})",
     "",
     {}},
    {"getVideoCaptureDeviceFormats",
     "{}",
     R"({"modes":[{"width":1280,"height":720,"nsPerFrame":40000000,"format":"MJPG"},)"
     R"({"width":0,"height":0,"nsPerFrame":0,"format":"INVALID"}]})",
     "",
     {}},
    {"startAudioPlayback",
     R"({"device":"Speaker","resource":"wav/tone.wav","loop":true})",
     "",
     "",
     {"play wav/tone.wav Speaker loop 0"}},
    {"startAudioPlayback",
     R"({"device":"Speaker","resource":"wav/tone.wav","loop":"yes"})",
     "",
     "",
     {"play wav/tone.wav Speaker once 0"}},
    {"startNotificationPlayback",
     R"({"device":"Ringer","resource":"a.wav"})",
     "",
     "",
     {"play a.wav Ringer once 1"}},
    {"stopAudioPlayback", "{}", "", "", {"stop all []"}},
    {"stopNotificationPlayback", R"({"device":"Ringer"})", "", "", {"stop all [Ringer]"}},
    {"stopAudioPlayback",
     R"({"device":"Speaker","resource":"wav/tone.wav"})",
     "",
     R"({"error":"Couldn't' stop playing audio [device=Speaker, resource=wav\/tone.wav]",)"
     R"("failedCommand":"stopAudioPlayback"})",
     {"stop wav/tone.wav Speaker"}},
    {"setMicLevel", R"({"level":42})", "", "", {"mic 42"}},
    {"setSpeakerLevel", R"({"level":7})", "", "", {"speaker 7"}},
    {"getMicLevel", "{}", R"({"device":"Mic","level":55})", "", {}},
    {"getSpeakerLevel", "{}", R"({"device":"Speaker","level":-1})", "", {}},
    {"openVideoCaptureDriverSettings", "{}", "", "", {"driver settings"}},
    {"startCapturerVideo", "{}", R"({"returnValue":true})", "", {"start camera"}},
    {"STOPCAPTURERVIDEO", "{}", R"({"returnValue":true})", "", {"stop camera"}},
};

// The bad inputs: each answers one error object and changes nothing.
const CommandCase kBadInputs[] = {
    {"startAudioPlayback",
     R"({"resource":"a.wav"})",
     R"({"error":"MissingParameter","paramName":"device"})",
     "",
     {}},
    {"startAudioPlayback",
     R"({"device":5,"resource":"a.wav"})",
     R"({"error":"MissingParameter","paramName":"device"})",
     "",
     {}},
    // A capture device, even with "resource" missing.
    {"startAudioPlayback",
     R"({"device":"Mic"})",
     R"({"error":"WrongParameter","paramName":"device","paramContent":"\"Mic\""})",
     "",
     {}},
    {"startAudioPlayback",
     R"({"device":"Nowhere","resource":"a.wav"})",
     R"({"error":"WrongParameter","paramName":"device","paramContent":"\"Nowhere\""})",
     "",
     {}},
    {"startAudioPlayback",
     R"({"device":"Speaker"})",
     R"({"error":"MissingParameter","paramName":"resource"})",
     "",
     {}},
    {"startAudioPlayback",
     R"({"device":"Speaker","resource":["a.wav"]})",
     R"({"error":"MissingParameter","paramName":"resource"})",
     "",
     {}},
    {"startNotificationPlayback",
     R"({"device":"Mic","resource":"a.wav"})",
     R"({"error":"WrongParameter","paramName":"device","paramContent":"\"Mic\""})",
     "",
     {}},
    {"startNotificationPlayback",
     R"({"device":"Ringer"})",
     R"({"error":"MissingParameter","paramName":"resource"})",
     "",
     {}},
    {"startNotificationPlayback",
     "{}",
     R"({"error":"MissingParameter","paramName":"device"})",
     "",
     {}},
    {"setMicLevel", "{}", R"({"error":"MissingParameter","paramName":"level"})", "", {}},
    {"setMicLevel",
     R"({"level":"50"})",
     R"({"error":"WrongParameter","paramName":"level","paramContent":"\"50\""})",
     "",
     {}},
    {"setSpeakerLevel",
     R"({"level":true})",
     R"({"error":"WrongParameter","paramName":"level","paramContent":"true"})",
     "",
     {}},
    {"setSpeakerLevel", "{}", R"({"error":"MissingParameter","paramName":"level"})", "", {}},
};

void runCase(const CommandCase& c, RecordingDeviceHost& host) {
    TestCommand command(c.command, c.params);
    CommandContext context = command.context();
    ASSERT_TRUE(DeviceCommands::run(context, host)) << c.command;
    EXPECT_EQ(command.result.getCount() > 0 ? command.resultText() : std::string(), c.result)
        << c.command << " " << c.params;
    if (c.event[0] == '\0') {
        EXPECT_TRUE(command.channel.events.empty()) << c.command << " " << c.params;
    } else {
        ASSERT_EQ(command.channel.events.size(), 1u) << c.command << " " << c.params;
        EXPECT_EQ(command.channel.events[0].name, "processCmdFailed");
        EXPECT_EQ(command.channel.events[0].text, c.event);
    }
    EXPECT_EQ(host.changes, c.changes) << c.command << " " << c.params;
}

TEST(DeviceCommands, AnswersAndEffects) {
    for (const CommandCase& c : kCases) {
        RecordingDeviceHost host;
        runCase(c, host);
    }
}

TEST(DeviceCommands, BadInputAnswersOneErrorAndChangesNothing) {
    for (const CommandCase& c : kBadInputs) {
        RecordingDeviceHost host;
        runCase(c, host);
    }
}

TEST(DeviceCommands, FormatsWithTheCameraRunningAndUnreliableFlags) {
    RecordingDeviceHost host;
    host.cameraRuns = true;
    host.unreliable = true;
    TestCommand command("getVideoCaptureDeviceFormats", "{}");
    CommandContext context = command.context();
    DeviceCommands::run(context, host);
    EXPECT_EQ(command.resultText(),
              R"({"current":{"width":640,"height":480,"nsPerFrame":33333333,)"
              R"("nsPerFrameUnreliable":true,"format":"I420"},"modes":[)"
              R"({"width":1280,"height":720,"nsPerFrame":40000000,"format":"MJPG",)"
              R"("nsPerFrameUnreliable":true,"formatUnreliable":true},)"
              R"({"width":0,"height":0,"nsPerFrame":0,"format":"INVALID",)"
              R"("nsPerFrameUnreliable":true,"formatUnreliable":true}]})");
}

TEST(DeviceCommands, APlaybackThatFailsPostsItsEvent) {
    RecordingDeviceHost host;
    host.playSucceeds = false;
    runCase({"startNotificationPlayback",
             R"({"device":"Speaker","resource":"x.wav","loop":true})",
             "",
             R"({"error":"Could not play notification [device=Speaker, resource=x.wav, loop=1]",)"
             R"("failedCommand":"startNotificationPlayback"})",
             {"play x.wav Speaker loop 1"}},
            host);
}

TEST(DeviceCommands, WithoutMediaManager) {
    RecordingDeviceHost host;
    host.manager = false;
    const CommandCase cases[] = {
        {"getAudioPlaybackDevices", "{}", R"({"list":[]})", "", {}},
        {"getNotificationDevices", "{}", R"({"list":[]})", "", {}},
        {"getVideoCaptureDeviceFormats", "{}", R"({"modes":[]})", "", {}},
        {"startCapturerVideo", "{}", R"({"returnValue":false})", "", {}},
        {"getMicLevel", "{}", R"({"device":"Mic","level":-1})", "", {}},
        {"setMicLevel", R"({"level":3})", "", "", {}},
    };
    for (const CommandCase& c : cases) runCase(c, host);
}

TEST(DeviceCommands, PixelFormatNames) {
    const std::pair<int, const char*> names[] = {
        {0x1, "RGB15"},      {0x4, "RGB24"},   {0x10, "I420"},   {0x40, "YUY2"}, {0x800, "NV21"},
        {0x1000, "INVALID"}, {0x2000, "MJPG"}, {0x4000, "H264"}, {0, "INVALID"}, {3, "INVALID"}};
    for (const auto& [code, name] : names) {
        EXPECT_STREQ(DeviceCommands::pixelFormatName(code), name) << code;
    }
}

TEST(DeviceCommands, EveryRowIsBound) {
    JSONCommandTable table;
    DeviceCommands::bindAll(table, [] { return std::unique_ptr<DeviceCommandsHost>(); });
    for (const char* name :
         {"getVideoCaptureDevices", "getAudioCaptureDevices", "getAudioPlaybackDevices",
          "getNotificationDevices", "getVideoCaptureDeviceFormats", "startAudioPlayback",
          "stopAudioPlayback", "startNotificationPlayback", "stopNotificationPlayback",
          "setMicLevel", "setSpeakerLevel", "getMicLevel", "getSpeakerLevel",
          "openVideoCaptureDriverSettings", "startCapturerVideo", "stopCapturerVideo"}) {
        const int row = table.find(name);
        ASSERT_GE(row, 0) << name;
        EXPECT_TRUE(table.isBound(row)) << name;
    }
    // No host (no core): the lists answer empty.
    TestCommand command("getAudioCaptureDevices", "{}");
    CommandContext context = command.context();
    EXPECT_TRUE(table.dispatch(context));
    EXPECT_EQ(command.resultText(), R"({"list":[]})");
}

}  // namespace
