#pragma once

#include <string>
#include <vector>

namespace callprobe {

// --recordings DIR: the probe as the core's recordings list. It scans DIR on
// the list's own thread, as the core does for its "rec" folder, and prints
// each recording found (its metadata file, name, start, duration, size of
// its files and whether it has a chat text), then the count. As every scan
// does, each metadata file is written back with the id the list gave it.
// PASS when the scan ran; FAIL when DIR is no folder.

// Whether the arguments ask for a recordings run (--recordings among them).
bool isRecordingsRun(int argc, char** argv);

// Parses the arguments, scans and prints. 0: scanned; 2: bad arguments.
int runRecordings(int argc, char** argv);

// The help text of the option, and the names the parser takes.
std::string recordingsHelp();
std::vector<std::string> recordingsOptionNames();

}  // namespace callprobe
