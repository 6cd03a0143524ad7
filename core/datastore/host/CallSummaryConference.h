#pragma once

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"

class CallSummaryConference;
class JSON_object;

// The summary of one conference that a call took part in, as the call
// summary keeps it: the conference layer's conference summary implements it.
// The call summary calls it under its own mutex; the record has no lock.
class ConferenceSummaryRecord : public ReferencedObject {
public:
    // Marks the record open (closed) and takes the conference's values.
    virtual void open(const CallSummaryConference& conference) = 0;
    virtual void update(const CallSummaryConference& conference) = 0;
    virtual void close(const CallSummaryConference& conference) = 0;
    // The record is for that conference (same conference id).
    virtual bool matches(const CallSummaryConference& conference) const = 0;
    virtual bool isOpen() const = 0;
    // Writes the record's JSON form into out.
    virtual void toJSON(JSON_object& out) const = 0;

protected:
    ~ConferenceSummaryRecord() override = default;
};

// A conference as the call summary follows it: the conference layer's
// conference implements it.
class CallSummaryConference {
public:
    virtual ~CallSummaryConference() = default;

    // The conference's self participant is present and marked active.
    virtual bool isValidForSummary() const = 0;
    // A new record for this conference, not yet opened.
    virtual UniRef<ConferenceSummaryRecord> createSummaryRecord() const = 0;
};
