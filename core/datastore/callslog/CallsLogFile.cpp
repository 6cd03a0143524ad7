#include "datastore/callslog/CallsLogFile.h"

#include <cstdio>
#include <vector>

#include "datastore/callslog/LogLine.h"
#include "datastore/text/TabLineText.h"

namespace {

void appendFileDate(std::string& out, const UniDate& date) {
    char text[96];
    const int n = std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d", date.getYear(),
                                date.getMonth(), date.getDay(), date.getHour(), date.getMinute(),
                                date.getSecond());
    if (n > 0) out.append(text, static_cast<size_t>(std::min<int>(n, sizeof(text) - 1)));
}

// A decimal number as atoi reads it: leading blanks, a sign, digits; 0 for
// anything else. Bounded to int.
int decimalOf(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7fffffffLL) value = 0x7fffffffLL;
    }
    return static_cast<int>(negative ? -value : value);
}

UniDate parseFileDate(std::string_view text) {
    int parts[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    size_t from = 0;
    while (from < text.size() && count < 6) {
        const size_t end = text.find_first_of("- :", from);
        const std::string_view piece =
            text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (!piece.empty()) parts[count++] = decimalOf(piece);
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return UniDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0, -1, 0,
                   UniDate::LAYOUT_RFC1123);
}

UniStr uniOf(const std::string& text) {
    return UniStr(text.data(), static_cast<int>(text.size()));
}

}  // namespace

void CallsLogFile::appendLine(std::string& out, const LogLine& entry) {
    appendFileDate(out, entry.getStartDate());
    out += TabLineText::SEPARATOR;
    appendFileDate(out, entry.getEndDate());
    out += TabLineText::SEPARATOR;
    TabLineText::appendEscaped(out, entry.getRemoteParty().view());
    out += TabLineText::SEPARATOR;
    out += std::to_string(entry.getCallType());
    out += TabLineText::SEPARATOR;
    TabLineText::appendEscaped(out, entry.getAppCallId().view());
    out += LINE_END;
}

LogLine* CallsLogFile::parseLine(std::string_view line, DataStoreHost* core) {
    thread_local std::vector<std::string_view> columns;
    TabLineText::split(line, columns);
    if (columns.size() < MIN_COLUMNS) return nullptr;
    LogLine* entry = new LogLine(core);
    entry->setStartDate(parseFileDate(columns[0]));
    entry->setEndDate(parseFileDate(columns[1]));
    entry->setRemoteParty(uniOf(TabLineText::unescape(columns[2])), LogLine::PROTOCOL_NONE);
    const int type = decimalOf(columns[3]);
    if (type >= LogLine::CALL_INCOMING && type <= LogLine::CALL_MISSED) entry->setCallType(type);
    if (columns.size() > 4) entry->setAppCallId(uniOf(TabLineText::unescape(columns[4])));
    return entry;
}
