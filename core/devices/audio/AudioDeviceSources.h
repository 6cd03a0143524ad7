#pragma once

// The back-ends the audio devices are listed from and run on. The product
// has one: the process-wide back-end (coreaudio::getBackend(), looked up at
// each use, so that one installed with setBackend serves as before). A
// program that runs the devices of several back-ends in one process (several
// endpoints, each with devices of its own) installs its sources instead: the
// audio enumerators list every source's devices, source by source, and each
// device they create keeps the back-end it was listed from. Sources may then
// share UIDs, and no back-end has to stand in front of the others.
//
// Threads: install and uninstall run on the controlling thread, and a source
// is removed only once the registry has been refreshed without it (its
// devices released); current() runs on any thread.

#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"

struct AudioDeviceSource {
    // Null: the process-wide back-end.
    coreaudio::Backend* backend = nullptr;
    // When not empty, the source's list of that direction starts with the
    // server's default device under this name, reached through the default's
    // alias UID (which follows a change of the default).
    std::string defaultInputName;
    std::string defaultOutputName;
    // The inputs keep the volume the back-end gives them: their mixers have
    // no volume control, so nothing (the echo canceller's level control)
    // turns the source down.
    bool fixedInputVolume = false;

    // The back-end to call now.
    coreaudio::Backend* use() const {
        return backend != nullptr ? backend : coreaudio::getBackend();
    }
};

class AudioDeviceSources {
public:
    // The sources listed now, in order: the installed ones, else the
    // process-wide back-end alone.
    static std::vector<AudioDeviceSource> current();
    // The given sources take the process-wide back-end's place; an empty
    // list leaves no audio device to list.
    static void install(std::vector<AudioDeviceSource> sources);
    // Back to the process-wide back-end alone.
    static void uninstall();
};
