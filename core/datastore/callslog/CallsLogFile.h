#pragma once

#include <string>
#include <string_view>

class DataStoreHost;
class LogLine;

// The local calls log "log.db": one entry per line, TAB-separated, ended by
// CR LF:
//
//   start date    "%d-%02d-%02d %02d:%02d:%02d" (year, month, day, hour,
//                 minute, second)
//   end date      the same
//   remote party  escaped as TabLineText writes it
//   call type     "%d"
//   call id       escaped
//
// Milliseconds, the key, the server index and the service's fields are not
// kept. Reading splits a line at every TAB keeping empty columns; a line of
// fewer than 4 columns is corrupt. The dates are split at any of '-', ' ' and
// ':' (empty pieces skipped) into year, month, day, hour, minute and second,
// a missing piece 0; the call type is taken only when it reads 0, 1 or 2.
class CallsLogFile {
public:
    static constexpr int MIN_COLUMNS = 4;
    static constexpr const char* LINE_END = "\r\n";

    // Appends the entry's line, its line end included.
    static void appendLine(std::string& out, const LogLine& entry);
    // A new entry (one reference, the caller's) from one line without its
    // line end, its remote party set through the core's rules; null for a
    // corrupt line.
    static LogLine* parseLine(std::string_view line, DataStoreHost* core);
};
