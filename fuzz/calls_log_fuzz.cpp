// Fuzz target of the calls log's two outside forms. The first byte picks the
// form: even, the input is a "log.db" file whose lines are read, written and
// read again; odd, the rest is the positional form of a call-history entry,
// parsed at every client-API version 0 to 4 and sent through the entry's
// JSON form.
// What must hold: a line reads into an entry exactly when it has at least 4
// columns; an entry written and read again is the same entry (dates, remote
// party with its escapes, type, call id); a parsed service entry keeps the
// reply key as its service index, and its JSON form read back gives the same
// JSON form but for "call_type" (the form writes the type's name and the
// reader takes the service's number, so a name reads back as 0, "incoming")
// and for dates the service sent incomplete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DataStoreFuzzSupport.h"
#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "datastore/callslog/CallHistoryForm.h"
#include "datastore/callslog/CallsLogFile.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/text/TabLineText.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
// "yyyyMMddHHmmssSSS".
constexpr int kCompleteDateDigits = 17;

std::string printed(const JSON_object& object) {
    UniStrBuf out;
    object.appendTo(out);
    return std::string(out.c_str(), static_cast<size_t>(out.length()));
}

void checkSameEntry(const LogLine& a, const LogLine& b) {
    FUZZ_CHECK(a.getStartDate().compare(b.getStartDate()) == 0);
    FUZZ_CHECK(a.getEndDate().compare(b.getEndDate()) == 0);
    FUZZ_CHECK(a.getRemoteParty() == b.getRemoteParty());
    FUZZ_CHECK(a.getCallType() == b.getCallType());
    FUZZ_CHECK(a.getAppCallId() == b.getAppCallId());
}

void fuzzFileLines(std::string_view text, DataStoreHost* host) {
    std::vector<std::string_view> columns;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // What the reader hands over: no NUL past which UniStr would cut, no CR at the end.
        if (line.find('\0') != std::string_view::npos) continue;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        TabLineText::split(line, columns);
        LogLine* entry = CallsLogFile::parseLine(line, host);
        FUZZ_CHECK((entry != nullptr) == (columns.size() >= CallsLogFile::MIN_COLUMNS));
        if (entry == nullptr) continue;
        std::string written;
        CallsLogFile::appendLine(written, *entry);
        FUZZ_CHECK(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0);
        LogLine* again =
            CallsLogFile::parseLine(std::string_view(written).substr(0, written.size() - 2), host);
        FUZZ_CHECK(again != nullptr);
        std::string rewritten;
        CallsLogFile::appendLine(rewritten, *again);
        FUZZ_CHECK(rewritten == written);
        checkSameEntry(*entry, *again);
        again->release();
        entry->release();
    }
}

void fuzzServiceEntry(const std::string& value, DataStoreHost* host) {
    UniLogger* logger = UniLogger::getLogger("fuzz.quiet");
    for (int version = 0; version <= 4; ++version) {
        LogLine* entry = CallHistoryForm::parseEntry(UniStr("00042"), UniStr(value.c_str()),
                                                     version, host, logger);
        if (entry == nullptr) continue;
        FUZZ_CHECK(entry->getServerIndex().equals("00042"));
        FUZZ_CHECK(entry->key() == 42);
        const JSON_object form = entry->toJSON();
        JSON_object reread;
        FUZZ_CHECK(reread.fromString(UniStr(printed(form).c_str())));
        LogLine* copy = LogLine::fromJSON(reread, host);
        FUZZ_CHECK(copy->getCallType() == LogLine::CALL_INCOMING);
        JSON_object expected = form;
        expected.set(UniStr("call_type"), JSON_primitive(UniStr("incoming")));
        JSON_object back = copy->toJSON();
        // A date the service garbled prints only up to its first missing
        // field, and that shorter text reads as another date: such dates are
        // left out of the comparison.
        for (const char* name : {"start_date", "end_date"}) {
            if (form.getString(UniStr(name)).length() == kCompleteDateDigits) continue;
            expected.set(UniStr(name), JSON_primitive(""));
            back.set(UniStr(name), JSON_primitive(""));
        }
        FUZZ_CHECK(printed(back) == printed(expected));
        copy->release();
        entry->release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    static fuzz_support::QuietDataStoreHost* host = new fuzz_support::QuietDataStoreHost();
    const std::string rest = fuzz_support::asText(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        fuzzFileLines(rest, host);
    } else if (rest.find('\0') == std::string::npos) {
        fuzzServiceEntry(rest, host);
    }
    return 0;
}
