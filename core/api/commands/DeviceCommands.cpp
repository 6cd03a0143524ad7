/*
 * Turns the channel's device commands into calls on a DeviceCommandsHost and writes the answers
 * into the command's result. A handler bound into the command table and a direct run() both end in
 * runNamed, which picks the code for one row by its exact spelling. That code reads any parameters
 * through ParamReader, asks for a media manager where the host call needs one, and then sets
 * result keys or posts a failure event. Nothing is kept between commands: the state travels in the
 * CommandContext and the host, and the host pointer may be null.
 */
#include "api/commands/DeviceCommands.h"

#include <cstdio>
#include <string_view>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/DeviceCommandsHost.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/ParamReader.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

struct PixelFormatName {
    int code;
    const char* name;
};

// Each code is a single bit, but the lookup compares whole values, so a combination such as 0x3
// has no name, and neither has 0x1000, which falls between two entries.
constexpr PixelFormatName kPixelFormatNames[] = {
    {0x1, "RGB15"},  {0x2, "RGB16"},  {0x4, "RGB24"},   {0x8, "RGB32"},   {0x10, "I420"},
    {0x20, "I420A"}, {0x40, "YUY2"},  {0x80, "UYVY"},   {0x100, "HDYC"},  {0x200, "YV12"},
    {0x400, "MONO"}, {0x800, "NV21"}, {0x2000, "MJPG"}, {0x4000, "H264"},
};

// The two playback families differ only in their registry check and texts.
struct PlaybackKind {
    // Handed to playResource unchanged; in startPlayback 0 selects isPlaybackDevice and any other
    // value isNotificationDevice.
    int category;
    const char* notADevice;
    // A printf format held in a variable: startPlayback passes device, resource and loop as an
    // int, so a new text must keep %s, %s, %d in that order.
    const char* playFailed;
    // stopPlayback passes only device and resource, so this format takes two %s and no loop.
    const char* stopFailed;
};

constexpr PlaybackKind kAudioPlayback = {0, "Not an audio playback device",
                                         "Could not play audio [device=%s, resource=%s, loop=%d]",
                                         "Couldn't' stop playing audio [device=%s, resource=%s]"};
constexpr PlaybackKind kNotificationPlayback = {
    1, "Not a notification device", "Could not play notification [device=%s, resource=%s, loop=%d]",
    "Couldn't' stop playing notification [device=%s, resource=%s]"};

UniLogger* deviceCommandsLogger() {
    return UniLogger::getLogger(ParamReader::kLoggerName);
}

// Leaves context.result untouched; the failure goes to the log and to the channel's event. The
// event repeats context.name, not the row's spelling.
void postFailure(CommandContext& context, const char* text) {
    // The text travels as an argument, so a percent sign in a device or resource name is not read
    // as a format.
    deviceCommandsLogger()->error("%s failed: %s", context.name.c_str(), text);
    JSON_object details;
    details.set(UniStr("error"), JSON_primitive(text));
    details.set(UniStr("failedCommand"), JSON_primitive(context.name));
    context.channel.postEvent(UniStr("processCmdFailed"), details);
}

// The list is chosen by a pointer to a virtual member, so the call still reaches the override of
// the actual host.
void answerList(CommandContext& context, DeviceCommandsHost* host,
                UniStrList (DeviceCommandsHost::*list)()) {
    JSON_array names;
    if (host != nullptr && host->hasMediaManager()) {
        const UniStrList devices = (host->*list)();
        for (int i = 0; i < devices.size(); ++i) names.add(JSON_primitive(devices.get(i)));
    }
    // Set outside the check, so without a media manager the answer holds an empty array, not a
    // missing key.
    context.result.set(UniStr("list"), names);
}

void notificationDevices(CommandContext& context, DeviceCommandsHost* host) {
    JSON_array entries;
    if (host != nullptr && host->hasMediaManager()) {
        for (const NotificationDeviceEntry& entry : host->notificationDevices()) {
            deviceCommandsLogger()->debug(
                "getNotificationDevices: Adding device: %s deviceClass: %s\n", entry.device.c_str(),
                entry.deviceClass.c_str());
            JSON_object item;
            item.set(UniStr("device"), JSON_primitive(entry.device));
            item.set(UniStr("deviceClass"), JSON_primitive(entry.deviceClass));
            entries.add(item);
        }
    }
    context.result.set(UniStr("list"), entries);
}

// Holds the keys that the current format and the listed modes share; captureFormats adds the
// format name and the unreliable marks itself.
JSON_object formatObject(const CaptureFormat& format) {
    JSON_object object;
    object.set(UniStr("width"), JSON_primitive(format.width));
    object.set(UniStr("height"), JSON_primitive(format.height));
    object.set(UniStr("nsPerFrame"), JSON_primitive(format.nsPerFrame));
    return object;
}

void captureFormats(CommandContext& context, DeviceCommandsHost* host) {
    JSON_array modes;
    if (host != nullptr && host->hasMediaManager()) {
        // Asked once, so the current format and all modes of one answer carry the same verdict.
        const bool unreliable = host->formatsUnreliable();
        CaptureFormat current;
        // When the host has no current format the "current" key is left out altogether, while
        // "modes" is set in every case.
        if (host->currentFormat(&current)) {
            JSON_object object = formatObject(current);
            if (unreliable) object.set(UniStr("nsPerFrameUnreliable"), JSON_primitive(true));
            object.set(UniStr("format"),
                       JSON_primitive(DeviceCommands::pixelFormatName(current.pixelFormat)));
            context.result.set(UniStr("current"), object);
        }
        const int count = host->formatCount();
        for (int i = 0; i < count; ++i) {
            // A new entry for each index starts from zeros, so no value carries over from the mode
            // before it.
            CaptureFormat entry;
            host->formatAt(i, &entry);
            JSON_object object = formatObject(entry);
            object.set(UniStr("format"),
                       JSON_primitive(DeviceCommands::pixelFormatName(entry.pixelFormat)));
            if (unreliable) {
                object.set(UniStr("nsPerFrameUnreliable"), JSON_primitive(true));
                object.set(UniStr("formatUnreliable"), JSON_primitive(true));
            }
            modes.add(object);
        }
    }
    context.result.set(UniStr("modes"), modes);
}

// Checks run in a fixed order: device given, device known, resource given, then play. The first
// that fails ends the command, so an unknown device is reported even when the resource is missing
// too.
void startPlayback(CommandContext& context, DeviceCommandsHost* host, const PlaybackKind& kind) {
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    const ParamSpec deviceSpec{
        .name = "device", .type = ParamType::STRING, .mode = ParamMode::LENIENT};
    UniStr device;
    if (reader.read(deviceSpec, device) != ParamRead::GIVEN) return;
    // The null test comes first in the chain, so a true result also proves that host can be
    // dereferenced further down.
    const bool known =
        host != nullptr && host->hasMediaManager() &&
        (kind.category == 0 ? host->isPlaybackDevice(device) : host->isNotificationDevice(device));
    if (!known) {
        // The lookup can be dereferenced because the same spec was read as GIVEN just above.
        reader.reportWrong("device", *ParamReader::lookUp(context.params, deviceSpec),
                           kind.notADevice);
        return;
    }
    UniStr resource;
    if (reader.read({.name = "resource", .type = ParamType::STRING, .mode = ParamMode::LENIENT},
                    resource) != ParamRead::GIVEN) {
        return;
    }
    // Only a boolean true loops; any other value plays once.
    bool loop = false;
    reader.read({.name = "loop", .type = ParamType::BOOL, .mode = ParamMode::LENIENT_OPTIONAL},
                loop);
    if (!host->playResource(resource, loop, device, kind.category)) {
        char text[1024];
        // Cuts the text at 1023 characters plus the terminator. Device "Desk", resource "ring" and
        // loop true give "Could not play audio [device=Desk, resource=ring, loop=1]".
        std::snprintf(text, sizeof text, kind.playFailed, device.c_str(), resource.c_str(),
                      loop ? 1 : 0);
        postFailure(context, text);
    }
}

// Both parameters are optional, and kind supplies only the failure text: the device is not checked
// against the registry here, and both families make the same host calls.
void stopPlayback(CommandContext& context, DeviceCommandsHost* host, const PlaybackKind& kind) {
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    UniStr device;
    UniStr resource;
    const ParamMode optional = ParamMode::LENIENT_OPTIONAL;
    reader.read({.name = "device", .type = ParamType::STRING, .mode = optional}, device);
    reader.read({.name = "resource", .type = ParamType::STRING, .mode = optional}, resource);
    // Stays false without a media manager, so a stop then posts the failure event, unlike
    // setLevel, which returns silently.
    bool stopped = false;
    if (host != nullptr && host->hasMediaManager()) {
        // A resource narrows the stop to its own players; without one the whole device is stopped,
        // and with both texts empty every device.
        stopped =
            resource.isEmpty() ? host->stopDevice(device) : host->stopResource(resource, device);
    }
    if (!stopped) {
        char text[1024];
        std::snprintf(text, sizeof text, kind.stopFailed, device.c_str(), resource.c_str());
        postFailure(context, text);
    }
}

// The parameter is read before the host is looked at, so a bad level is reported even when there
// is no media manager to take it.
void setLevel(CommandContext& context, DeviceCommandsHost* host, bool mic) {
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    reader.setMethodName(mic ? "setAudioCaptureDeviceLevel" : "setAudioConferencePlaybackLevel");
    int level = 0;
    if (reader.read({.name = "level",
                     .type = ParamType::INT,
                     .mode = ParamMode::STRICT,
                     .expected = "Number"},
                    level) != ParamRead::GIVEN) {
        return;
    }
    if (host == nullptr || !host->hasMediaManager()) return;
    if (mic) {
        host->setMicLevel(level);
    } else {
        host->setSpeakerLevel(level);
    }
}

// The two answers have different conditions: the configured device name needs only a host, the
// level also a media manager. Without a manager the result can therefore be a device name with
// level -1.
void getLevel(CommandContext& context, DeviceCommandsHost* host, bool mic) {
    const bool present = host != nullptr && host->hasMediaManager();
    UniStr device;
    int level = -1;
    if (host != nullptr) device = mic ? host->configuredMic() : host->configuredSpeaker();
    if (present) level = mic ? host->micLevel() : host->speakerLevel();
    context.result.set(UniStr("device"), JSON_primitive(device));
    context.result.set(UniStr("level"), JSON_primitive(level));
}

// A false returnValue covers both a missing media manager and a host that answered false.
void capturer(CommandContext& context, DeviceCommandsHost* host, bool start) {
    bool value = false;
    if (host != nullptr && host->hasMediaManager()) {
        value = start ? host->startCapturerVideo() : host->stopCapturerVideo();
    }
    context.result.set(UniStr("returnValue"), JSON_primitive(value));
}

// The family's rows, as the command table names them.
constexpr std::string_view kDeviceCommandRows[] = {
    "getVideoCaptureDevices",
    "getAudioCaptureDevices",
    "getAudioPlaybackDevices",
    "getNotificationDevices",
    "getVideoCaptureDeviceFormats",
    "startAudioPlayback",
    "stopAudioPlayback",
    "startNotificationPlayback",
    "stopNotificationPlayback",
    "setMicLevel",
    "setSpeakerLevel",
    "getMicLevel",
    "getSpeakerLevel",
    "openVideoCaptureDriverSettings",
    "startCapturerVideo",
    "stopCapturerVideo",
};

// Compares with regard to case, so callers pass the row's own spelling, not the name as it was
// sent. A new command needs a branch here and an entry in kDeviceCommandRows; with the entry alone
// its bound handler would do nothing.
bool runNamed(std::string_view name, CommandContext& context, DeviceCommandsHost* host) {
    if (name == "getVideoCaptureDevices") {
        answerList(context, host, &DeviceCommandsHost::videoCaptureDevices);
    } else if (name == "getAudioCaptureDevices") {
        answerList(context, host, &DeviceCommandsHost::audioCaptureDevices);
    } else if (name == "getAudioPlaybackDevices") {
        answerList(context, host, &DeviceCommandsHost::audioPlaybackDevices);
    } else if (name == "getNotificationDevices") {
        notificationDevices(context, host);
    } else if (name == "getVideoCaptureDeviceFormats") {
        captureFormats(context, host);
    } else if (name == "startAudioPlayback") {
        startPlayback(context, host, kAudioPlayback);
    } else if (name == "stopAudioPlayback") {
        stopPlayback(context, host, kAudioPlayback);
    } else if (name == "startNotificationPlayback") {
        startPlayback(context, host, kNotificationPlayback);
    } else if (name == "stopNotificationPlayback") {
        stopPlayback(context, host, kNotificationPlayback);
    } else if (name == "setMicLevel" || name == "setSpeakerLevel") {
        setLevel(context, host, name == "setMicLevel");
    } else if (name == "getMicLevel" || name == "getSpeakerLevel") {
        getLevel(context, host, name == "getMicLevel");
    } else if (name == "openVideoCaptureDriverSettings") {
        // Needs a host but no media manager, and sets no result.
        if (host != nullptr) host->openDriverSettings();
    } else if (name == "startCapturerVideo" || name == "stopCapturerVideo") {
        capturer(context, host, name == "startCapturerVideo");
    } else {
        return false;
    }
    return true;
}

// The row a command name selects (the table compares without regard to case).
std::string_view deviceCommandRowOf(const UniStrAbstract& name) {
    for (std::string_view row : kDeviceCommandRows) {
        // The copy into a std::string supplies the terminator that c_str() needs and a string_view
        // does not promise. The returned view points at a literal, so it outlives the call.
        if (name.equalsIgnoreCase(std::string(row).c_str())) return row;
    }
    return {};
}

}  // namespace

namespace DeviceCommands {

const char* pixelFormatName(int code) {
    for (const PixelFormatName& entry : kPixelFormatNames) {
        if (entry.code == code) return entry.name;
    }
    return "INVALID";
}

bool run(CommandContext& context, DeviceCommandsHost& host) {
    // A name outside the family becomes an empty view, which matches no branch, so the answer is
    // false and the host is not called.
    return runNamed(deviceCommandRowOf(context.name), context, &host);
}

void bindAll(JSONCommandTable& table,
             std::function<std::unique_ptr<DeviceCommandsHost>()> makeHost) {
    for (std::string_view row : kDeviceCommandRows) {
        // The row is captured and used in place of context.name, so a command sent as
        // "GETMICLEVEL" still finds its branch. The view may be kept because it refers to a string
        // literal.
        table.bind(row, [row, makeHost](CommandContext& context) {
            // Made anew for each command and destroyed when the handler returns; an empty makeHost
            // gives a null host, which the handlers accept.
            const std::unique_ptr<DeviceCommandsHost> host = makeHost ? makeHost() : nullptr;
            runNamed(row, context, host.get());
            return true;
        });
    }
}

}  // namespace DeviceCommands
