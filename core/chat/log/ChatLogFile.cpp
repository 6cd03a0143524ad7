#include "chat/log/ChatLogFile.h"

#include <vector>

#include "chat/log/ChatMsg.h"
#include "datastore/text/TabLineDate.h"
#include "datastore/text/TabLineText.h"

namespace {

UniStr chatColumnValue(std::string_view column) {
    // The core's strings end at a NUL: cut there before the blanks are
    // trimmed, so that no blank before a NUL is left at the end.
    const size_t nul = column.find('\0');
    if (nul != std::string_view::npos) column = column.substr(0, nul);
    const std::string_view trimmed = TabLineText::trimBlanks(column);
    if (!TabLineText::mayHoldSequences(trimmed)) {
        return UniStr(trimmed.data(), static_cast<int>(trimmed.size()));
    }
    const std::string value = TabLineText::unescape(trimmed);
    return UniStr(value.data(), static_cast<int>(value.size()));
}

}  // namespace

void ChatLogFile::appendLine(std::string& out, const ChatMsg& message) {
    TabLineDate::append(out, message.getDate());
    out += TabLineText::SEPARATOR;
    TabLineText::appendEscaped(out, message.getAuthor().view());
    out += TabLineText::SEPARATOR;
    out += ChatMsg::directionText(message.getDirection());
    out += TabLineText::SEPARATOR;
    TabLineText::appendEscaped(out, message.getBody().view());
    out += LINE_END;
}

ChatMsg* ChatLogFile::parseLine(std::string_view line) {
    thread_local std::vector<std::string_view> columns;
    TabLineText::split(line, columns);
    if (columns.size() < MIN_COLUMNS) return nullptr;
    const UniStr direction(columns[2].data(), static_cast<int>(columns[2].size()));
    return new ChatMsg(TabLineDate::parse(columns[0]), chatColumnValue(columns[1]),
                       ChatMsg::directionOf(direction), chatColumnValue(columns[3]));
}
