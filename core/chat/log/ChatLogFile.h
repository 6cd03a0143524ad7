#pragma once

#include <string>
#include <string_view>

class ChatMsg;

// The chat file of a recording: one message per line, ended by LF, four
// columns separated by TAB:
//
//   date       "%d-%02d-%02d %02d:%02d:%02d" (local time), read as
//              TabLineDate reads it
//   author     escaped as TabLineText writes it; read up to a NUL byte
//              (where the core's strings end), with the blanks at both
//              ends removed, then the escapes turned back
//   direction  "incoming", "outgoing" or empty; read ignoring ASCII case,
//              anything else is no direction
//   body       as the author
//
// Columns after the fourth are ignored. Escaping keeps a TAB or LF inside an
// author or body from shifting the columns or starting a forged message when
// the file is read again.
class ChatLogFile {
public:
    static constexpr int MIN_COLUMNS = 4;
    static constexpr char LINE_END = '\n';

    // Appends the message's line, its LF included.
    static void appendLine(std::string& out, const ChatMsg& message);
    // A new message (one reference, the caller's) from one line without its
    // line end; null when the line has fewer than MIN_COLUMNS columns.
    static ChatMsg* parseLine(std::string_view line);
};
