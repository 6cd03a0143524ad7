#pragma once

#include <string_view>

#include "api/commands/CoreSettingsHost.h"
#include "api/commands/CoreSettingsTable.h"
#include "base/text/UniStr.h"
#include "settings/CfgParams.h"

class JSON_object;
class ParamReader;

// The settings object of the two core settings commands, driven by the rows
// of CoreSettingsTable.h: built from a snapshot for getCoreSettings, and read
// into a copy of the configuration values for setCoreSettings. Both are pure
// over their arguments (no core, no lock), so the fuzz target and the
// benchmark run exactly what the commands run.
//
// Passwords ("sip_authPassword", "http_password", "transit_password") travel
// enciphered with the channel's session key both ways; a password in clear
// never enters or leaves the object.

// The text a provider row answers from the snapshot (empty for a provider
// that holds none).
const UniStr& coreSettingProvided(const CoreSettingsSnapshot& snapshot,
                                  CoreSettingProvider provider);

// Appends every key of the table, in order, to out. highEndVideo: whether
// "videoPercentageH239" is answered.
void buildCoreSettings(const CoreSettingsSnapshot& snapshot, bool highEndVideo,
                       CoreSettingsCipher& cipher, JSON_object& out);

// What reading a "coreSettings" object found besides the values it wrote.
struct CoreSettingsRead {
    // At least one type-checked read was acceptable (its key absent or its
    // value taken); false: nothing may be applied ("noValidValueFound").
    bool acceptable = false;
    // "debug" held an object with a member; its text is the copy's new
    // debug settings (the object alone, without the stored version).
    bool debugGiven = false;
    UniStr debugObject;
};

// The one reader of setCoreSettings: every set key of the table, in its
// reading order, into values (the caller's copy of the configuration). A
// wrong value is logged at warning level through reader (whose parameters
// must be the "coreSettings" object) and leaves the copy's value; it never
// fails the reader. highEndVideo: whether "videoPercentageH239" is read.
CoreSettingsRead readCoreSettings(ParamReader& reader, const JSON_object& settings,
                                  bool highEndVideo, CoreSettingsCipher& cipher, CfgParams& values);
