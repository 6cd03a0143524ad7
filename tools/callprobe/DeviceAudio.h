#pragma once

// --devices: the probe's audio goes through the audio engine and the sound
// server's default devices instead of the generated tone. Line 0 holds the
// default source (microphone) and the default sink (loudspeaker); line 1 is
// the call: what the call receives is fed into it, and what the call sends
// is pulled from it. The first side that claims them takes the devices (the
// self-call gives them to alice, the local user); the other sides of the
// process keep their tones.

#include <cstdint>
#include <string>
#include <vector>

namespace callprobe {

class DeviceAudio {
public:
    // Opens the devices and starts them; false, with the reason, when no
    // sound server answers or a device does not open.
    static bool enable(std::string* why, bool echoCanceller = false);
    static void disable();
    // What enable() opened, one line each: the microphone and the loudspeaker
    // with their rates, then the server's capture and playback devices as
    // "name [UID]"; empty when not enabled.
    static std::vector<std::string> describe();
    // The devices when enabled and claimed by this side (first claim wins).
    static DeviceAudio* claim(const std::string& side);

    // One line of the echo canceller's figures (ERL, ERLE, reference delay),
    // or the empty text when it does not run.
    static std::string statistics();

    // The next n samples (8 kHz) the call sends: the microphone through line 0.
    virtual void pullMicrophone(int16_t* out, int n) = 0;
    // n received samples (8 kHz) with the packet's RTP facts, played on line 0's loudspeaker.
    virtual void feedReceived(int16_t* pcm, int n, int payloadType, uint16_t sequence, uint32_t timestamp,
                              uint32_t ssrc) = 0;

protected:
    virtual ~DeviceAudio() = default;
};

}  // namespace callprobe
