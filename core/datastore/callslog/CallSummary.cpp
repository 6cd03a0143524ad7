#include "datastore/callslog/CallSummary.h"

#include <mutex>

#include "base/time/UniClock.h"
#include "datastore/text/JsonSetUInt64.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"

namespace {

using SummaryGuard = std::lock_guard<UniMutex>;

uint64_t wallClockMs() {
    return static_cast<uint64_t>(UniClock::getMilliseconds());
}

}  // namespace

void CallSummary::reset() {
    SummaryGuard guard(mutex_);
    type_.clear();
    startDate_ = 0;
    connectDate_ = 0;
    disconnectDate_ = 0;
    conferences_.clear();
}

void CallSummary::onCallEvent(int event) {
    SummaryGuard guard(mutex_);
    switch (event) {
        case STATE_DIALTONE:
            type_ = "OUTGOING";
            startDate_ = wallClockMs();
            break;
        case STATE_INCOMING:
            type_ = "INCOMING";
            startDate_ = wallClockMs();
            break;
        case STATE_CONNECTED:
            connectDate_ = wallClockMs();
            break;
        case STATE_DISCONNECTED:
            disconnectDate_ = wallClockMs();
            break;
        default:
            break;
    }
}

ConferenceSummaryRecord* CallSummary::openRecordFor(const CallSummaryConference& conference) const {
    for (auto it = conferences_.rbegin(); it != conferences_.rend(); ++it) {
        if ((*it)->matches(conference) && (*it)->isOpen()) return it->get();
    }
    return nullptr;
}

void CallSummary::addConference(const CallSummaryConference& conference) {
    SummaryGuard guard(mutex_);
    if (!conference.isValidForSummary()) return;
    UniRef<ConferenceSummaryRecord> record = conference.createSummaryRecord();
    if (!record) return;
    record->open(conference);
    conferences_.push_back(std::move(record));
}

void CallSummary::updateConference(const CallSummaryConference& conference) {
    SummaryGuard guard(mutex_);
    if (!conference.isValidForSummary()) return;
    if (ConferenceSummaryRecord* record = openRecordFor(conference)) {
        record->update(conference);
    } else {
        addConference(conference);
    }
}

void CallSummary::endConference(const CallSummaryConference& conference) {
    SummaryGuard guard(mutex_);
    if (ConferenceSummaryRecord* record = openRecordFor(conference)) record->close(conference);
}

JSON_object CallSummary::toJSON() const {
    SummaryGuard guard(mutex_);
    JSON_object object;
    object.set(UniStr("type"), JSON_primitive(type_));
    jsonSetUInt64(&object, "startDate", startDate_);
    jsonSetUInt64(&object, "connectDate", connectDate_);
    jsonSetUInt64(&object, "disconnectDate", disconnectDate_);
    JSON_array conferences;
    for (const UniRef<ConferenceSummaryRecord>& record : conferences_) {
        JSON_object form;
        record->toJSON(form);
        conferences.add(form);
    }
    object.set(UniStr("conferences"), conferences);
    return object;
}

UniStr CallSummary::getType() const {
    SummaryGuard guard(mutex_);
    return type_;
}

uint64_t CallSummary::getStartDate() const {
    SummaryGuard guard(mutex_);
    return startDate_;
}

uint64_t CallSummary::getConnectDate() const {
    SummaryGuard guard(mutex_);
    return connectDate_;
}

uint64_t CallSummary::getDisconnectDate() const {
    SummaryGuard guard(mutex_);
    return disconnectDate_;
}

int CallSummary::getConferenceCount() const {
    SummaryGuard guard(mutex_);
    return static_cast<int>(conferences_.size());
}
