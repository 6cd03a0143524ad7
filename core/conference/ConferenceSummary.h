#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"

class Conference;

// What the report about the last call says of one conference the user took
// part in: its identity, size and kind, and what became of the user's own
// participant. The first non-empty identity text and the first non-zero date
// of the self participant stay; the guest flag, the conference's fields and
// the largest participant count follow every update. Its JSON form:
//
//   {"ID": "c1", "startDate": 1700000000, "maxConcurrentParticipants": 5, "meeting": false,
//    "selfParticipant": {"ID": "p1", "serverCallLegID": "...", "terminationReason": "NORMAL",
//                        "guest": false, "connectDate": 0, "disconnectDate": 0}}
//
// No lock: its list (ConferenceSummaryList) calls it under its own mutex.
class ConferenceSummary : public ReferencedObject {
public:
    ConferenceSummary() = default;

    void update(const Conference& conference, bool open);
    bool matches(const Conference& conference) const;
    bool isOpen() const { return open_; }
    JSON_object toJSON() const;

    const UniStr& getId() const { return id_; }
    int getMaxConcurrentParticipants() const { return maxConcurrentParticipants_; }
    const UniStr& getServerCallLegId() const { return serverCallLegId_; }

private:
    ~ConferenceSummary() override = default;

    UniStr id_;
    uint64_t startDate_ = 0;
    int maxConcurrentParticipants_ = 0;
    bool meeting_ = false;
    bool open_ = true;
    UniStr selfParticipantId_;
    UniStr serverCallLegId_;
    UniStr terminationReason_;
    bool guest_ = false;
    uint64_t connectDate_ = 0;
    uint64_t disconnectDate_ = 0;
};

// The call summary's list of conference summaries: a conference of the local
// device opens one when it is created (or first updated), updates the newest
// open one that matches it, and closes that one when it is destroyed; a
// closed summary is never updated again. Safe from any thread.
class ConferenceSummaryList {
public:
    void onConferenceCreated(const Conference& conference);
    void onConferenceUpdated(const Conference& conference);
    void onConferenceDestroyed(const Conference& conference);
    // The summaries' JSON forms, in list order.
    JSON_array toJSON() const;
    int size() const;
    void clear();

private:
    // Under mutex_: the newest open summary of the conference, or null.
    ConferenceSummary* newestOpen(const Conference& conference) const;

    mutable std::mutex mutex_;
    std::vector<UniRef<ConferenceSummary>> summaries_;
};
