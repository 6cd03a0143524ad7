#pragma once

#include <cstdint>

#include "base/container/UniRecord.h"
#include "base/text/UniStr.h"
#include "base/time/UniDate.h"
#include "base/time/UniTimeSpan.h"
#include "log/json/JSON_object.h"

class DataStoreHost;

// One entry of the calls log: a call's start and end, the far end's address,
// its direction and what the service keeps beside them. A record keyed by a
// 64-bit key (the entry's index on the service when it has one, else the
// calls log's generated key), with 8 fields for the table queries:
//
//   0 "start_date"   start date in the digits layout   calendar order
//   1 "end_date"     end date in the digits layout     calendar order
//   2 "delta"        end - start as "%H:%M:%S"         span order
//   3 "remote_party" the remote party                  text order, any case
//   4 "call_type"    "incoming", "outgoing", "missed"  type difference
//   5 "app_call_id"  the core's call id                text order
//   6 (no name)      start date in its own layout      start time of day
//   7 (no name)      end date in its own layout        end time of day
//
// By name, "start_date", "end_date" and "delta" match as prefixes and may
// carry '@' and a date pattern; a time-of-day pattern selects fields 6 and 7
// for sorting.
//
// An entry has no lock: the calls log's table mutex guards the entries it
// holds, and the call handler fills its own entry on the call's thread.
class LogLine : public UniRecordINT64_T {
public:
    static constexpr int FIELD_COUNT = 8;
    enum Field : int {
        FIELD_START_DATE = 0,
        FIELD_END_DATE,
        FIELD_DELTA,
        FIELD_REMOTE_PARTY,
        FIELD_CALL_TYPE,
        FIELD_APP_CALL_ID,
        FIELD_START_TIME_OF_DAY,
        FIELD_END_TIME_OF_DAY,
    };
    static constexpr int CALL_INCOMING = 0;
    static constexpr int CALL_OUTGOING = 1;
    static constexpr int CALL_MISSED = 2;
    // Signalling-protocol kinds of setRemoteParty.
    static constexpr int PROTOCOL_NONE = 0;
    static constexpr int PROTOCOL_SIP = 1;
    static constexpr int PROTOCOL_EMU = 2;

    // Start and end now (local time), everything else empty; core may be
    // null (no address book, no deployment rules).
    explicit LogLine(DataStoreHost* core);

    // --- record fields -----------------------------------------------------------
    int getFieldCount() const override { return FIELD_COUNT; }
    UniStr getValue(const UniStrAbstract& name) const override;
    UniStr getValue(int index) const override;
    UniStr getFieldName(int index) const override;
    // Entries are not changed through the table: always false.
    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool hasField(const UniStrAbstract& name) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    int compareField(int index, const UniRecord* other) const override;
    // Core, dates, remote party, call type and call id; no key, no service
    // fields.
    UniRecord* clone() const override;

    // --- members --------------------------------------------------------------------
    DataStoreHost* getCore() const { return core_; }
    const UniDate& getStartDate() const { return startDate_; }
    void setStartDate(const UniDate& date) { startDate_ = date; }
    const UniDate& getEndDate() const { return endDate_; }
    void setEndDate(const UniDate& date) { endDate_ = date; }
    const UniStr& getRemoteParty() const { return remoteParty_; }
    // Stores the text as it is (entries from the service's notifications).
    void setRemotePartyText(const UniStrAbstract& text) { remoteParty_ = text; }
    // Stores the text normalised for the deployment: unchanged in the
    // Pellamor addressing; otherwise the protocol's name and ':' before a
    // text without ':', and, when the carrier provisions the core, without
    // "sip:" or "h323:" and cut to its user part when its domain is the
    // account's own.
    void setRemoteParty(const UniStrAbstract& text, int protocolKind);
    int getCallType() const { return callType_; }
    void setCallType(int type) { callType_ = type; }
    const UniStr& getAppCallId() const { return appCallId_; }
    void setAppCallId(const UniStrAbstract& id) { appCallId_ = id; }
    const UniStr& getDurationText() const { return duration_; }
    void setDurationText(const UniStrAbstract& text) { duration_ = text; }
    const UniStr& getStartTimestamp() const { return startTimestamp_; }
    void setStartTimestamp(const UniStrAbstract& text) { startTimestamp_ = text; }
    const UniStr& getEndTimestamp() const { return endTimestamp_; }
    void setEndTimestamp(const UniStrAbstract& text) { endTimestamp_ = text; }
    bool isGuest() const { return guest_; }
    void setGuest(bool guest) { guest_ = guest; }
    const UniStr& getRemoteDisplayString() const { return remoteDisplay_; }
    void setRemoteDisplayString(const UniStrAbstract& text) { remoteDisplay_ = text; }
    const UniStr& getServerIndex() const { return serverIndex_; }
    void setServerIndex(const UniStrAbstract& index) { serverIndex_ = index; }

    // End date minus start date.
    UniTimeSpan getDuration() const;
    // "incoming", "outgoing", "missed"; empty for any other type.
    static const char* callTypeName(int type);

    // --- JSON form ------------------------------------------------------------------
    JSON_object toJSON() const;
    // A new entry (one reference, the caller's) from the service's JSON form.
    static LogLine* fromJSON(const JSON_object& object, DataStoreHost* core);

protected:
    ~LogLine() override = default;

private:
    // This entry's date with the other's time of day: their order by time.
    static int compareTimeOfDay(const UniDate& mine, const UniDate& other);

    DataStoreHost* core_;
    UniDate startDate_;
    UniDate endDate_;
    UniStr remoteParty_;
    int callType_ = CALL_INCOMING;
    UniStr appCallId_;
    UniStr duration_;
    UniStr startTimestamp_;
    UniStr endTimestamp_;
    bool guest_ = false;
    UniStr remoteDisplay_;
    UniStr serverIndex_;
};
