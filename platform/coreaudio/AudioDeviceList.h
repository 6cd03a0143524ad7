#pragma once

// The system's audio devices of one direction as three parallel lists, the
// form the interface's speaker code reads them in.

#include <cstdint>
#include <string>
#include <vector>

class UniLogger;

namespace coreaudio {

class Backend;

// Empties the lists, then, for every device of the back-end (null: the
// process-wide one) with at least one channel in the direction and a unique
// identifier, appends its identifier, its object id (into ids, when given)
// and its name (at most 1023 bytes, cut at a character's start; empty when
// it has none). When the device list cannot be read: logs
// "AudioHardwareGetPropertyInfo failed: error %d" at error level (with a
// logger) and answers false with empty lists.
bool listAudioDevices(bool isInput, UniLogger* logger, std::vector<std::string>* names,
                      std::vector<std::string>* uids, std::vector<uint32_t>* ids,
                      Backend* backend = nullptr);

}  // namespace coreaudio
