#include "datastore/callslog/CallHistoryForm.h"

#include <string>

#include "base/logging/UniLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/ClientApiVersion.h"
#include "log/json/JSON_array.h"
#include "net/http/HttpAction.h"

namespace {

constexpr const char* kServiceDateLayout = "%Y%m%d%H%M%S";

UniDate serviceDate(const UniStrAbstract& text) {
    UniDate date(text, UniDate::LAYOUT_DIGITS);
    if (date.getMillisecond() < 0) date.setMillisecond(0);
    return date;
}

}  // namespace

LogLine* CallHistoryForm::parseEntry(const UniStrAbstract& key, const UniStrAbstract& value,
                                     int requestedVersion, DataStoreHost* core, UniLogger* logger) {
    auto fail = [&](const char* message) -> LogLine* {
        if (logger != nullptr) logger->error(message, key.c_str(), value.c_str());
        return nullptr;
    };
    JSON_array form;
    if (!form.fromString(value)) return fail("Error parsing callHistory entry: wrong data [%s:%s]");
    bool found = false;
    const UniStr versionName = form.getString(0, &found);
    if (!found) return fail("Error parsing callHistory entry: can't find API version at 0 [%s:%s]");
    const int version = ClientApiVersion::getApiVersionNumber(versionName);
    if (version != requestedVersion) {
        if (logger != nullptr) {
            logger->error("Error parsing callHistory entry: wrong API version [%s]",
                          versionName.c_str());
        }
        return nullptr;
    }

    const UniStr start = form.getString(1, &found);
    if (!found) return fail("Error parsing callHistory entry: can't find startDate at 1 [%s:%s]");
    const UniStr end = form.getString(2, &found);
    if (!found) return fail("Error parsing callHistory entry: can't find endDate at 2 [%s:%s]");
    UniStr duration;
    if (version >= DURATION_VERSION) {
        duration = form.getString(3, &found);
        if (!found)
            return fail("Error parsing callHistory entry: can't find duration at 3 [%s:%s]");
    }
    const UniStr remoteParty = form.getString(4, &found);
    if (!found) return fail("Error parsing callHistory entry: can't find remoteParty at 4 [%s:%s]");
    int callType = form.getInt(5, &found);
    if (!found) {
        const UniStr typeText = form.getString(5, &found);
        callType = typeText.toInt();
    }
    if (!found) return fail("Error parsing callHistory entry: can't find callType at 5 [%s:%s]");
    UniStr startTimestamp;
    UniStr endTimestamp;
    if (version >= DURATION_VERSION) {
        startTimestamp = form.getString(6, &found);
        if (!found) {
            return fail("Error parsing callHistory entry: can't find startTimestamp at 6 [%s:%s]");
        }
        endTimestamp = form.getString(7, &found);
        if (!found) {
            return fail("Error parsing callHistory entry: can't find endTimestamp at 7 [%s:%s]");
        }
    }
    bool guest = false;
    UniStr display;
    if (version >= GUEST_VERSION) {
        guest = form.getBool(8, &found);
        if (!found) return fail("Error parsing callHistory entry: can't find isGuest at 8 [%s:%s]");
        display = form.getString(9, &found);
        if (!found) {
            return fail(
                "Error parsing callHistory entry: can't find remoteDisplayString at 9 [%s:%s]");
        }
    }

    LogLine* entry = new LogLine(core);
    entry->setServerIndex(key);
    const long long numericKey = key.toInt64(10);
    if (numericKey != 0) entry->setKey(numericKey);
    entry->setStartDate(serviceDate(start));
    entry->setEndDate(serviceDate(end));
    entry->setDurationText(duration);
    entry->setRemoteParty(remoteParty, LogLine::PROTOCOL_SIP);
    entry->setCallType(callType);
    entry->setStartTimestamp(startTimestamp);
    entry->setEndTimestamp(endTimestamp);
    entry->setGuest(guest);
    entry->setRemoteDisplayString(display);
    return entry;
}

void CallHistoryForm::addSaveParameters(HttpAction& request, const LogLine& entry) {
    request.addParameter(UniStr("startDate"), entry.getStartDate().format(kServiceDateLayout),
                         true);
    const UniDate& end = entry.getEndDate();
    request.addParameter(UniStr("endDate"),
                         end.isValid() ? end.format(kServiceDateLayout) : UniStr(), true);
    const UniTimeSpan span = entry.getDuration();
    const long long seconds =
        static_cast<long long>(span.getDays()) * UniTimeSpan::SECONDS_PER_DAY +
        span.getSecondsOfDay();
    request.addParameter("duration", std::to_string(seconds).c_str(), true);
    request.addParameter(UniStr("remoteParty"), entry.getRemoteParty(), true);
    request.addParameter("callType", std::to_string(entry.getCallType()).c_str(), true);
}
