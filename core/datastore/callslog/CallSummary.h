#pragma once

#include <cstdint>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "datastore/host/CallSummaryConference.h"
#include "log/json/JSON_object.h"

// The summary of the current or last call that the core keeps for the
// survey about the last call: direction, start, connect and disconnect times
// (ms since 1970, 0 unset) and one summary record per conference the call
// took part in, in the order of their creation.
//
// Threads: every operation takes the summary's own recursive mutex, so call
// events (call threads), conference callbacks and the JSON reader may meet on
// it. The records are called under it too.
class CallSummary : public ReferencedObject {
public:
    // The core's call event numbers the summary follows.
    static constexpr int STATE_DIALTONE = 1;
    static constexpr int STATE_INCOMING = 2;
    static constexpr int STATE_CONNECTED = 6;
    static constexpr int STATE_DISCONNECTED = 7;

    CallSummary() = default;

    // Type empty, the dates 0, every conference record released.
    void reset();
    // 1 outgoing and started, 2 incoming and started, 6 connected, 7
    // disconnected (now, from the wall clock); other events change nothing.
    void onCallEvent(int event);

    // A valid conference gets a new record, opened from it.
    void addConference(const CallSummaryConference& conference);
    // The conference's newest open record is updated; a valid conference
    // without one gets a new record.
    void updateConference(const CallSummaryConference& conference);
    // The conference's newest open record is closed.
    void endConference(const CallSummaryConference& conference);

    // {"type", "startDate", "connectDate", "disconnectDate", "conferences"}.
    JSON_object toJSON() const;

    UniStr getType() const;
    uint64_t getStartDate() const;
    uint64_t getConnectDate() const;
    uint64_t getDisconnectDate() const;
    int getConferenceCount() const;

protected:
    ~CallSummary() override = default;

private:
    // The newest record that matches the conference and is still open.
    ConferenceSummaryRecord* openRecordFor(const CallSummaryConference& conference) const;

    mutable UniMutex mutex_;
    UniStr type_;
    uint64_t startDate_ = 0;
    uint64_t connectDate_ = 0;
    uint64_t disconnectDate_ = 0;
    std::vector<UniRef<ConferenceSummaryRecord>> conferences_;
};
