#pragma once

// --devices: the local side's media manager runs on the sound server's
// default source (the microphone) and default sink (the loudspeaker); line 0
// of its audio engine holds them and the call's line mixes with it. What the
// run prints of them: the two devices with their rates and, with --aec, the
// figures of line 0's echo canceller.

#include <string>
#include <vector>

class MediaManager;

namespace callprobe {

class DeviceAudio {
public:
    // The microphone and the loudspeaker the manager opened, with their
    // rates, one line each; empty when it opened neither.
    static std::vector<std::string> describe(MediaManager* manager);
    // One line of the echo canceller's figures (ERL, ERLE, reference delay),
    // or the empty text when it does not run.
    static std::string statistics(MediaManager* manager);
};

}  // namespace callprobe
