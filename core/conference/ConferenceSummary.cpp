/*
 * Gathers what the call report says of each conference that the local device joined, and renders
 * it as JSON. The list's event methods pick the summary to write and hold the list's mutex while
 * the summary reads the conference. Summaries are created by the first two events and closed by
 * the third; a closed one stays in the list for the report until the list is cleared.
 */
#include "conference/ConferenceSummary.h"

#include <algorithm>

#include "conference/Conference.h"
#include "log/json/JSON_primitive.h"

namespace {

void putText(JSON_object& object, const char* name, const UniStrAbstract& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

// The self participant counts only when it is this device.
bool isLocalSelf(const Conference& conference) {
    UniRef<Participant> self = conference.findSelfParticipant();
    return self && self->getIsLocalDevice();
}

}  // namespace

// Conference fields are written first, so they are current even when no self participant is found;
// the participant's fields then keep what earlier updates stored.
void ConferenceSummary::update(const Conference& conference, bool open) {
    open_ = open;
    id_ = conference.getId();
    startDate_ = conference.getStartTimestamp();
    // Keeps the peak: counts of 3, 5 and 2 over three updates leave 5.
    maxConcurrentParticipants_ =
        std::max(maxConcurrentParticipants_, conference.getParticipantCount());
    meeting_ = conference.getIsPublicRoom();
    UniRef<Participant> self = conference.findSelfParticipant();
    if (!self) return;
    if (selfParticipantId_.isEmpty()) selfParticipantId_ = self->getId();
    if (serverCallLegId_.isEmpty()) serverCallLegId_ = self->getServerCallLegID();
    // Reason 0 is no reason yet: the first reason the service gives stays.
    if (terminationReason_.isEmpty() &&
        self->getTerminationReason() != TerminationReason::UNKNOWN) {
        terminationReason_ = terminationReasonToString(self->getTerminationReason());
    }
    guest_ = self->getIsGuest();
    // Zero means not yet known, so a date reported late is still picked up, and once set it is not
    // replaced by a later one.
    if (connectDate_ == 0) connectDate_ = self->getCallConnectedTimestamp();
    if (disconnectDate_ == 0) disconnectDate_ = self->getCallDisconnectedTimestamp();
}

bool ConferenceSummary::matches(const Conference& conference) const {
    return id_ == conference.getId();
}

// The "selfParticipant" object is present even if nothing was learned of the participant; its
// texts are then empty and its dates 0. The casts give the dates one fixed type, whatever type
// uint64_t names on the platform.
JSON_object ConferenceSummary::toJSON() const {
    JSON_object self;
    putText(self, "ID", selfParticipantId_);
    putText(self, "serverCallLegID", serverCallLegId_);
    putText(self, "terminationReason", terminationReason_);
    self.set(UniStr("guest"), JSON_primitive(guest_));
    self.set(UniStr("connectDate"), JSON_primitive(static_cast<unsigned long long>(connectDate_)));
    self.set(UniStr("disconnectDate"),
             JSON_primitive(static_cast<unsigned long long>(disconnectDate_)));
    JSON_object summary;
    putText(summary, "ID", id_);
    summary.set(UniStr("startDate"), JSON_primitive(static_cast<unsigned long long>(startDate_)));
    summary.set(UniStr("maxConcurrentParticipants"), JSON_primitive(maxConcurrentParticipants_));
    summary.set(UniStr("meeting"), JSON_primitive(meeting_));
    summary.set(UniStr("selfParticipant"), self);
    return summary;
}

// Searches from the back because one conference id may occur more than once, for example a closed
// entry followed by an open one after a rejoin. The pointer returned adds no reference, so it may
// be used only while the mutex is held.
ConferenceSummary* ConferenceSummaryList::newestOpen(const Conference& conference) const {
    for (auto it = summaries_.rbegin(); it != summaries_.rend(); ++it) {
        if ((*it)->isOpen() && (*it)->matches(conference)) return it->get();
    }
    return nullptr;
}

// Appends a fresh summary without looking for an open one, unlike an update, which reuses the
// newest open match.
void ConferenceSummaryList::onConferenceCreated(const Conference& conference) {
    if (!isLocalSelf(conference)) return;
    std::lock_guard<std::mutex> guard(mutex_);
    summaries_.push_back(UniRef<ConferenceSummary>::adopt(new ConferenceSummary()));
    summaries_.back()->update(conference, true);
}

void ConferenceSummaryList::onConferenceUpdated(const Conference& conference) {
    if (!isLocalSelf(conference)) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ConferenceSummary* summary = newestOpen(conference);
    // Reached when the self participant was not known as this device at creation, or when the list
    // was cleared or the summary closed since.
    if (summary == nullptr) {
        summaries_.push_back(UniRef<ConferenceSummary>::adopt(new ConferenceSummary()));
        summary = summaries_.back().get();
    }
    summary->update(conference, true);
}

// Does not ask for a local self participant, since it may already be gone; without an open summary
// nothing happens. The last update still collects the final reason and disconnect date before the
// summary closes.
void ConferenceSummaryList::onConferenceDestroyed(const Conference& conference) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (ConferenceSummary* summary = newestOpen(conference)) summary->update(conference, false);
}

JSON_array ConferenceSummaryList::toJSON() const {
    std::lock_guard<std::mutex> guard(mutex_);
    JSON_array array;
    for (const UniRef<ConferenceSummary>& summary : summaries_) array.add(summary->toJSON());
    return array;
}

int ConferenceSummaryList::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(summaries_.size());
}

// Open summaries go too. The next update of a local conference starts a new one, whose peak count
// begins again from 0.
void ConferenceSummaryList::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    summaries_.clear();
}
