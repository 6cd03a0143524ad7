#pragma once

// The audio services over PulseAudio's asynchronous API (a threaded main loop
// of its own). Devices are sinks (output) and sources (input, monitors
// included); the device name is the UID and the description the display
// name. The server converts rates, so every device offers the discrete rates
// 8000, 16000, 32000, 44100 and 48000 Hz. Notices (volume, mute, device list,
// overflow and underflow as the overload notice) are delivered on a
// notification thread of the back-end, never on the main loop's thread.

#include <memory>

#include "platform/coreaudio/CoreAudioBackend.h"

namespace coreaudio {

// A back-end connected to the server named by PULSE_SERVER (or the default
// server); it connects on first use and again after losing the server.
std::unique_ptr<Backend> createPulseBackend();
// The other applications' playback on the same server: the sink inputs of
// other clients whose media role is neither "phone" nor "event", with the key
// of module-stream-restore's entry for their group where that module runs.
std::unique_ptr<OtherPlayback> createPulseOtherPlayback();
// True when a server answers within timeoutMs.
bool pulseServerReachable(int timeoutMs);

}  // namespace coreaudio
