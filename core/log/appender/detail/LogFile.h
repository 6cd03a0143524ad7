#pragma once

#include <cstdio>
#include <ctime>

namespace log_detail {

// Opens a log file for appending ("a+b"), creating its missing folders first.
// Log files hold private data: new folders are made 0700 and a new file 0600.
// Null when the path is empty or cannot be opened.
FILE* openLogFile(const char* path);

// Closes the file (when one is open) and then opens path as openLogFile does,
// so that a second open never leaks a stream.
FILE* reopenLogFile(FILE* current, const char* path);

// Closes an open file and nulls the pointer; true when a file was open and
// closed cleanly.
bool closeLogFile(FILE*& file);

// Writes the whole line and flushes it, so that a crash loses nothing.
void writeLogLine(FILE* file, const char* line);

// strftime of pattern at the time into area (size bytes); an expansion that
// does not fit gives the empty text.
void formatFileName(char* area, int size, const char* pattern, const struct tm& time);

}  // namespace log_detail
