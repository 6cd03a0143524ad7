#pragma once

#include <functional>
#include <memory>

class JSONCommandTable;
class PresentationCommandsHost;
struct CommandContext;

// The channel's presentation and recording commands: the shareable windows
// ("getPresEntries"), a line's presentation started and stopped (over the
// presentation channel when the configuration and the call allow it, else
// in place of the camera picture), the main composer's window shown or
// hidden, the far end asked for a video format, a line's call recorded, and
// the recorded calls' playback and transcoding workers.
//
// Parameter errors answer the one error object of ParamReader and call
// nothing. Commands that put nothing in their result get no response.
//
// Threads: a channel worker, under the channel mutex.
namespace PresentationCommands {

// The presentation's share types.
constexpr int SHARE_NONE = 0;
constexpr int SHARE_VIDEOSHARE = 1;
constexpr int SHARE_H239 = 2;

// Runs one command of the family on host; false for a name that is not one.
bool run(CommandContext& context, PresentationCommandsHost& host);

// Binds every row of the family; makeHost gives the host for one command
// (null: the command does nothing and answers nothing).
void bindAll(JSONCommandTable& table,
             std::function<std::unique_ptr<PresentationCommandsHost>()> makeHost);

}  // namespace PresentationCommands
