#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class JSONCommandTable;
class TaveshCore;
class UniLogger;

// The channel's call commands: placing (makeCall, with the line choice and
// the requested media read from "channels"), ending, holding and inspecting
// calls, DTMF, far-end and local camera control, mute and privacy, and the
// microphone signal-power notification. Each handler checks its parameters
// through ParamReader (so a bad command answers exactly one error object and
// calls nothing), calls one core operation and fills the result.
//
// Threads: a channel worker, under the channel mutex (the command table's
// rule); the core operations lock what they touch themselves.
namespace CallCommands {

// The ten requested media values of makeCall: five (transmit, receive) pairs
// of the call rate, the main-media capability types, a reserved pair, the
// presentation capability types and a reserved pair; -1 is no restriction.
struct RequestedMedia {
    static constexpr int COUNT = 10;
    static constexpr int RATE = 0;
    static constexpr int MAIN_TYPES = 2;
    static constexpr int PRESENTATION_TYPES = 6;
    // The capability type bits each channel name adds.
    static constexpr int32_t AUDIO_TYPES = 0x3000fbf;
    static constexpr int32_t VIDEO_TYPES = 0x4f000;
    static constexpr int32_t PRESENTATION_CHANNEL_TYPES = 0x400f000;
    // The audio codec bits, and those that make a call more than audio.
    static constexpr int32_t AUDIO_CODECS = 0xfbf;
    static constexpr int32_t AUDIO_VIDEO_AND_CAMERA = 0x4ffbf;
    static constexpr int32_t AUDIO_ONLY_RATE = 64000;

    int32_t values[COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // False when no known channel was named: the core's own media defaults.
    bool given = false;
};

// "channels" (any case; "AUDIO", "VIDEO", "PRESENTATION" separated by
// commas, no blanks trimmed) as requested media, logged as makeCall logs it.
RequestedMedia parseChannels(const UniStr& channels, UniLogger* logger);

// makeCall's answer "reason" for a core result code other than 0.
const char* makeCallFailureName(int code);

// Binds every call command row of the table to its handler over core (which
// outlives the table's use).
void bindAll(JSONCommandTable& table, TaveshCore* core);

}  // namespace CallCommands
