#include "datastore/callslog/CallsLogFile.h"

#include <vector>

#include "datastore/callslog/LogLine.h"
#include "datastore/text/TabLineDate.h"
#include "datastore/text/TabLineText.h"

namespace {

UniStr uniOf(const std::string& text) {
    return UniStr(text.data(), static_cast<int>(text.size()));
}

}  // namespace

void CallsLogFile::appendLine(std::string& out, const LogLine& entry) {
    TabLineDate::append(out, entry.getStartDate());
    out += TabLineText::SEPARATOR;
    TabLineDate::append(out, entry.getEndDate());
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
    entry->setStartDate(TabLineDate::parse(columns[0]));
    entry->setEndDate(TabLineDate::parse(columns[1]));
    entry->setRemoteParty(uniOf(TabLineText::unescape(columns[2])), LogLine::PROTOCOL_NONE);
    const int type = TabLineDate::decimalOf(columns[3]);
    if (type >= LogLine::CALL_INCOMING && type <= LogLine::CALL_MISSED) entry->setCallType(type);
    if (columns.size() > 4) entry->setAppCallId(uniOf(TabLineText::unescape(columns[4])));
    return entry;
}
