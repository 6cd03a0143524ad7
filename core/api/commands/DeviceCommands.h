#pragma once

#include <functional>
#include <memory>

class CommandChannel;
class DeviceCommandsHost;
class JSONCommandTable;
struct CommandContext;

// The channel's device, playback and level commands: the device lists and
// the camera's capture formats, sounds of the resource archive played and
// stopped on an audio device, the microphone and speaker levels, the camera
// driver's settings window and the camera capturer.
//
// Parameter errors answer the one error object of ParamReader and call
// nothing; a playback or stop that fails answers nothing and posts
// "processCmdFailed" {"error", "failedCommand"}. Commands that put nothing
// in their result get no response.
//
// Threads: a channel worker, under the channel mutex (the command table's
// rule).
namespace DeviceCommands {

// The name of a pixel format code ("I420", "MJPG", ...); "INVALID" for any
// code without one.
const char* pixelFormatName(int code);

// Runs one command of the family on host; false for a name that is not one.
bool run(CommandContext& context, DeviceCommandsHost& host);

// Binds every row of the family; makeHost gives the host for one command
// (null: the command answers as without a media manager).
void bindAll(JSONCommandTable& table,
             std::function<std::unique_ptr<DeviceCommandsHost>()> makeHost);

}  // namespace DeviceCommands
