#pragma once

#include "base/text/UniStrBuf.h"

// Text cells of the measurement CSV files. Cells are separated by ", ", so a
// text that holds a comma, a double quote, CR or LF -- or that starts with a
// blank, which a reader skipping the blank after each comma would lose -- is
// wrapped in double quotes with its inner quotes doubled (as CSV does).
// Any other text is written as it stands.
namespace measure_detail {

inline bool csvCellNeedsQuotes(const char* text, int length) {
    if (length <= 0) return false;
    if (text[0] == ' ' || text[0] == '\t') return true;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

inline void appendCsvCell(UniStrBuf& out, const char* text, int length) {
    if (!csvCellNeedsQuotes(text, length)) {
        if (length > 0) out.append(text, length);
        return;
    }
    out.append('"');
    int runStart = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] != '"') continue;
        // The run up to and including the quote, then the quote once more.
        out.append(text + runStart, i + 1 - runStart);
        out.append('"');
        runStart = i + 1;
    }
    if (runStart < length) out.append(text + runStart, length - runStart);
    out.append('"');
}

inline void appendCsvCell(UniStrBuf& out, const UniStrAbstract& text) {
    appendCsvCell(out, text.c_str(), text.length());
}

}  // namespace measure_detail
