#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text of one line of the core's TAB-separated data files ("contacts.db",
// "log.db", the chat files of recordings): columns separated by TAB, one
// record per line.
//
// A value is written with its backslash, TAB, CR and LF as the two-character
// sequences "\\", "\t", "\r" and "\n", so that a value holding them neither
// shifts the columns nor starts a forged record at the next load. Reading
// turns exactly these four sequences back; a backslash before any other byte,
// or at the end of the text, stays as it is, so a line without the sequences
// reads as it did before values were escaped.
class TabLineText {
public:
    static constexpr char ESCAPE = '\\';
    static constexpr char SEPARATOR = '\t';

    // Appends value to out, escaped.
    static void appendEscaped(std::string& out, std::string_view value);
    // Appends text to out with the escape sequences turned back.
    static void appendUnescaped(std::string& out, std::string_view text);
    static std::string unescape(std::string_view text);
    // Whether text holds a backslash: without one, appendUnescaped appends it
    // unchanged and a reader may take the text as it is.
    static bool mayHoldSequences(std::string_view text) {
        return text.find(ESCAPE) != std::string_view::npos;
    }
    // Whether text holds a byte that appendEscaped writes as a sequence.
    static bool needsEscaping(std::string_view text);

    // Splits line at every TAB, keeping empty columns: n TABs give n + 1
    // columns (views into line).
    static void split(std::string_view line, std::vector<std::string_view>& columns);
    // text without the blanks (space characters) at both ends.
    static std::string_view trimBlanks(std::string_view text);
};
