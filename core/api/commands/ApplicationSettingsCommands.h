#pragma once

#include <cstddef>

#include "base/text/UniStr.h"

struct CommandContext;
class TaveshCore;
class UniCmdLineOptions;

// The interface's own settings, kept by the core in "app.ini" of the
// configuration folder (the JSON text of one object the core never
// interprets), and the identity of the running application.
//
// The file is written to a temporary file beside it (0600) that is renamed
// over it, so a failed write keeps the settings that were there; it is read
// only up to kMaxFileBytes, and a file that is larger, unreadable or not a
// JSON object answers {}.
//
// Threads: a channel worker, under the channel mutex.
namespace ApplicationSettingsCommands {

constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// "applicationSettings": the object, {} when there is none.
bool getApplicationSettings(CommandContext& context, const UniStr& path);
// "returnValue"; "applicationSettingsNotification" {"notification":
// "updated"} when the file was replaced.
bool setApplicationSettings(CommandContext& context, const UniStr& path);
// "name", "version", "buildNumber", "commandLine" (each given option's
// values, wrapped in {name: [...]} when the option has a name; the program's
// own path, the first positional value, left out).
bool getAppInfo(CommandContext& context, TaveshCore* core, const UniCmdLineOptions* options);

}  // namespace ApplicationSettingsCommands
