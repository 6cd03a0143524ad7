#include "datastore/callslog/LogLine.h"

#include <strings.h>

#include "callcontrol/endpoint/TlcEndpoint.h"
#include "datastore/callslog/DateFieldName.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/host/DataStoreHost.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr const char* kLogLineFieldNames[LogLine::FIELD_COUNT] = {
    "start_date", "end_date", "delta", "remote_party", "call_type", "app_call_id", "", ""};

constexpr const char* kSpanLayout = "%H:%M:%S";

int threeWay(int order) {
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void setLogLineText(JSON_object& object, const char* name, const UniStrAbstract& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

// A date of the service's digits layout; a missing millisecond is 0.
UniDate parseDigitsDate(const UniStrAbstract& text) {
    UniDate date(text, UniDate::LAYOUT_DIGITS);
    if (date.getMillisecond() < 0) date.setMillisecond(0);
    return date;
}

}  // namespace

LogLine::LogLine(DataStoreHost* core)
    : core_(core),
      startDate_(true, UniDate::LAYOUT_RFC1123),
      endDate_(true, UniDate::LAYOUT_RFC1123) {}

// --- record fields ------------------------------------------------------------------

UniStr LogLine::getValue(int index) const {
    switch (index) {
        case FIELD_START_DATE:
            return startDate_.toString(UniDate::LAYOUT_DIGITS);
        case FIELD_END_DATE:
            return endDate_.toString(UniDate::LAYOUT_DIGITS);
        case FIELD_DELTA:
            return getDuration().format(kSpanLayout);
        case FIELD_REMOTE_PARTY:
            return remoteParty_;
        case FIELD_CALL_TYPE:
            return UniStr(callTypeName(callType_));
        case FIELD_APP_CALL_ID:
            return appCallId_;
        case FIELD_START_TIME_OF_DAY:
            return startDate_.toString();
        case FIELD_END_TIME_OF_DAY:
            return endDate_.toString();
        default:
            return UniStr();
    }
}

UniStr LogLine::getValue(const UniStrAbstract& name) const {
    UniStr pattern;
    bool hasPattern = false;
    if (DateFieldName::matches(name, "start_date", pattern, hasPattern)) {
        return hasPattern ? startDate_.format(pattern) : getValue(FIELD_START_DATE);
    }
    if (DateFieldName::matches(name, "end_date", pattern, hasPattern)) {
        return hasPattern ? endDate_.format(pattern) : getValue(FIELD_END_DATE);
    }
    if (DateFieldName::matches(name, "delta", pattern, hasPattern)) {
        return hasPattern ? getDuration().format(pattern) : getValue(FIELD_DELTA);
    }
    for (int index = FIELD_REMOTE_PARTY; index <= FIELD_APP_CALL_ID; ++index) {
        if (name.equals(kLogLineFieldNames[index])) return getValue(index);
    }
    return UniStr();
}

UniStr LogLine::getFieldName(int index) const {
    return (index >= 0 && index < FIELD_COUNT) ? UniStr(kLogLineFieldNames[index]) : UniStr();
}

bool LogLine::setValue(const UniStrAbstract& /*name*/, const UniStrAbstract& /*value*/) {
    return false;
}

bool LogLine::hasField(const UniStrAbstract& name) const {
    return getFieldIndex(name) >= 0;
}

int LogLine::getFieldIndex(const UniStrAbstract& name) const {
    UniStr pattern;
    bool hasPattern = false;
    if (DateFieldName::matches(name, "start_date", pattern, hasPattern)) {
        return hasPattern && DateFieldName::isTimeOfDayPattern(pattern) ? FIELD_START_TIME_OF_DAY
                                                                        : FIELD_START_DATE;
    }
    if (DateFieldName::matches(name, "end_date", pattern, hasPattern)) {
        return hasPattern && DateFieldName::isTimeOfDayPattern(pattern) ? FIELD_END_TIME_OF_DAY
                                                                        : FIELD_END_DATE;
    }
    if (name.startsWith("delta")) return FIELD_DELTA;
    for (int index = FIELD_REMOTE_PARTY; index <= FIELD_APP_CALL_ID; ++index) {
        if (name.equals(kLogLineFieldNames[index])) return index;
    }
    return -1;
}

int LogLine::compareTimeOfDay(const UniDate& mine, const UniDate& other) {
    UniDate sameDay(other);
    sameDay.setYear(mine.getYear());
    sameDay.setMonth(mine.getMonth());
    sameDay.setDay(mine.getDay());
    return mine.compare(sameDay);
}

int LogLine::compareField(int index, const UniRecord* other) const {
    const LogLine* that = dynamic_cast<const LogLine*>(other);
    if (that == nullptr) return 0;
    switch (index) {
        case FIELD_START_DATE:
            return startDate_.compare(that->startDate_);
        case FIELD_END_DATE:
            return endDate_.compare(that->endDate_);
        case FIELD_DELTA:
            return getDuration().compare(that->getDuration());
        case FIELD_REMOTE_PARTY:
            return threeWay(strcasecmp(remoteParty_.c_str(), that->remoteParty_.c_str()));
        case FIELD_CALL_TYPE:
            return callType_ - that->callType_;
        case FIELD_APP_CALL_ID:
            return threeWay(appCallId_.compare(that->appCallId_.c_str()));
        case FIELD_START_TIME_OF_DAY:
            return compareTimeOfDay(startDate_, that->startDate_);
        case FIELD_END_TIME_OF_DAY:
            return compareTimeOfDay(endDate_, that->endDate_);
        default:
            return 0;
    }
}

UniRecord* LogLine::clone() const {
    LogLine* copy = new LogLine(core_);
    copy->startDate_ = startDate_;
    copy->endDate_ = endDate_;
    copy->remoteParty_ = remoteParty_;
    copy->callType_ = callType_;
    copy->appCallId_ = appCallId_;
    return copy;
}

// --- members ----------------------------------------------------------------------------

void LogLine::setRemoteParty(const UniStrAbstract& text, int protocolKind) {
    if (core_ != nullptr && core_->isPellamorMode()) {
        remoteParty_ = text;
        return;
    }
    UniStr work(text);
    if (protocolKind != PROTOCOL_NONE && text.indexOf(':') < 0) {
        work = UniStr(TlcEndpoint::protocolName(protocolKind, true)) + ":" + text;
    }
    if (core_ != nullptr && core_->getDeploymentSettings().carrierProvisioning) {
        if (work.startsWith("sip:")) work = work.substring(4);
        if (work.startsWith("h323:")) work = work.substring(5);
        const UniStr alias = core_->getSipAlias();
        const int at = work.indexOf('@');
        const int aliasAt = alias.indexOf('@');
        if (at >= 0 && aliasAt >= 0 && alias.substring(aliasAt) == work.substring(at)) {
            work = work.substring(0, at);
        }
    }
    remoteParty_ = work;
}

UniTimeSpan LogLine::getDuration() const {
    return endDate_ - startDate_;
}

const char* LogLine::callTypeName(int type) {
    switch (type) {
        case CALL_INCOMING:
            return "incoming";
        case CALL_OUTGOING:
            return "outgoing";
        case CALL_MISSED:
            return "missed";
        default:
            return "";
    }
}

// --- JSON form ---------------------------------------------------------------------------

JSON_object LogLine::toJSON() const {
    JSON_object object;
    UniStr id;
    id += static_cast<long long>(key());
    setLogLineText(object, "id", id);
    setLogLineText(object, "start_date", getValue(FIELD_START_DATE));
    setLogLineText(object, "end_date", getValue(FIELD_END_DATE));
    if (!remoteParty_.isEmpty() && !guest_ && core_ != nullptr) {
        // The far end's contact, when the address book knows it, stands
        // before "remote_party".
        if (UniRef<AddressBook> book = core_->getAddressBook()) {
            UniStr address;
            int flags = 0;
            AddressBook::stripSipScheme(remoteParty_, address, flags);
            if (Contact* contact = book->findContactByUri(flags, address)) {
                const JSON_object form = contact->toJSON();
                if (form.getCount() > 0) object.set(UniStr("contact"), form);
                contact->release();
            }
        }
    }
    setLogLineText(object, "remote_party", remoteParty_);
    setLogLineText(object, "call_type", UniStr(callTypeName(callType_)));
    setLogLineText(object, "app_call_id", appCallId_);
    if (!duration_.isEmpty()) setLogLineText(object, "duration", duration_);
    if (!startTimestamp_.isEmpty()) setLogLineText(object, "start_timestamp", startTimestamp_);
    if (!endTimestamp_.isEmpty()) setLogLineText(object, "end_timestamp", endTimestamp_);
    object.set(UniStr("is_guest"), JSON_primitive(guest_));
    if (!remoteDisplay_.isEmpty()) setLogLineText(object, "remote_display_string", remoteDisplay_);
    return object;
}

LogLine* LogLine::fromJSON(const JSON_object& object, DataStoreHost* core) {
    LogLine* entry = new LogLine(core);
    bool found = false;
    const long long numericId = object.getInt64(UniStr("id"), &found);
    if (found) {
        entry->setKey(numericId);
        UniStr index;
        index += numericId;
        entry->serverIndex_ = index;
    } else {
        const UniStr textId = object.getString(UniStr("id"), &found);
        if (found) {
            entry->serverIndex_ = textId;
            entry->setKey(textId.toInt64(10));
        }
    }
    UniStr text = object.getString(UniStr("start_date"), &found);
    if (found) entry->startDate_ = parseDigitsDate(text);
    text = object.getString(UniStr("end_date"), &found);
    if (found) entry->endDate_ = parseDigitsDate(text);
    struct Member {
        const char* name;
        UniStr LogLine::*field;
    };
    const Member texts[] = {{"duration", &LogLine::duration_},
                            {"start_timestamp", &LogLine::startTimestamp_},
                            {"end_timestamp", &LogLine::endTimestamp_},
                            {"remote_display_string", &LogLine::remoteDisplay_},
                            {"remote_party", &LogLine::remoteParty_}};
    for (const Member& member : texts) {
        text = object.getString(UniStr(member.name), &found);
        if (found) entry->*member.field = text;
    }
    // The call type's text, whether the service sends it as a string or a number.
    text = object.getString(UniStr("call_type"), &found);
    if (found) {
        entry->callType_ = text.toInt();
    } else {
        const int type = object.getInt(UniStr("call_type"), &found);
        if (found) entry->callType_ = type;
    }
    const bool guest = object.getBool(UniStr("is_guest"), &found);
    if (found) entry->guest_ = guest;
    return entry;
}
