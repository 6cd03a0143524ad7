#pragma once

struct CommandContext;
class CoreSettingsHost;

// getCoreSettings and setCoreSettings: the core's configuration read and
// changed through the channel, key by key as CoreSettingsTable.h lists them.
//
// Threads: a channel worker, under the channel mutex (the command table's
// rule). setCoreSettings works on a copy of the configuration taken at its
// start and hands the whole copy to the store, so a change another thread
// makes in between is overwritten (the store's own mutex keeps each copy
// consistent).
namespace CoreSettingsCommands {

// Answers {"coreSettings": the settings object}; the parameters are not read.
bool getCoreSettings(CommandContext& context, CoreSettingsHost& host);

// Reads "coreSettings" (an object, else "MissingParameter" and nothing
// changes) and the Booleans "reinitEndpoints", "reinitAudioSubsystem" and
// "reinitVideoSubsystem"; applies the stay-on-top switch at once, reads the
// set keys into a copy, applies the echo canceller, the noise reduction, the
// notification list and the video denoise, hands the copy to the store and
// gives the in-call GUI its head-up display and pip positions. Answers
// "returnValue" and, when not empty, "reason"; posts "coreSettingsNotification"
// {"notification": "updated"} when "returnValue" is true. Returns whether
// "coreSettings" was an object (the start-up flow tries again after each).
bool setCoreSettings(CommandContext& context, CoreSettingsHost& host);

}  // namespace CoreSettingsCommands
