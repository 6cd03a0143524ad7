// The calls-log entry and the call summary: remote-party normalisation in
// the three addressings, the field indexes with '@' patterns, sorting by time
// of day, the JSON form both ways, and the summary of a call with its
// conference records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/UniStrBuf.h"
#include "datastore/callslog/CallSummary.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/host/CallSummaryConference.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_primitive.h"
#include "support/BookFixture.h"

namespace {

UniRef<LogLine> entryOf(DataStoreHost* core) {
    return UniRef<LogLine>::adopt(new LogLine(core));
}

UniDate dateOf(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return UniDate(y, mo, d, h, mi, s, ms, -1, 0, UniDate::LAYOUT_RFC1123);
}

std::string memberNames(const JSON_object& object) {
    std::string names;
    for (int i = 0; i < object.getCount(); ++i) {
        if (i > 0) names += ",";
        names += object.getMemberAt(i)->getName().c_str();
    }
    return names;
}

TEST(LogLineRemoteParty, NormalisedPerAddressing) {
    struct Case {
        bool pellamor, carrier;
        const char* text;
        int protocol;
        const char* stored;
    } const cases[] = {
        // Carrier-provisioned: scheme dropped, own domain cut off.
        {false, true, "sip:1001@voice.example.com", 1, "1001"},
        {false, true, "sip:bob@other.net", 1, "bob@other.net"},
        {false, true, "h323:room@voice.example.com", 0, "room"},
        {false, true, "1001@Voice.example.com", 0, "1001@Voice.example.com"},
        {false, true, "bob", 1, "bob"},
        // Pellamor: unchanged.
        {true, true, "sip:1001@voice.example.com", 1, "sip:1001@voice.example.com"},
        {true, false, "bob", 1, "bob"},
        // Neither: the protocol's name before a text without ':'.
        {false, false, "bob", 1, "sip:bob"},
        {false, false, "bob", 2, "emu:bob"},
        {false, false, "bob", 0, "bob"},
        {false, false, "sip:bob@x", 1, "sip:bob@x"},
        {false, false, "tel:+4930", 2, "tel:+4930"},
    };
    for (const Case& c : cases) {
        FakeDataStoreHost core;
        core.values.SIP_alias = "me@voice.example.com";
        core.pellamor = c.pellamor;
        core.deployment.carrierProvisioning = c.carrier;
        const UniRef<LogLine> entry = entryOf(&core);
        entry->setRemoteParty(UniStr(c.text), c.protocol);
        EXPECT_EQ(entry->getRemoteParty(), c.stored) << c.text;
    }
}

TEST(LogLineFields, IndexesWithPatterns) {
    const UniRef<LogLine> entry = entryOf(nullptr);
    struct Case {
        const char* name;
        int index;
    } const cases[] = {
        {"start_date", 0},
        {"start_date@%H:%M", 6},
        {"start_date@%d", 0},
        {"start_date@%H %y", 0},
        {"end_date@%Y-%m", 1},
        {"end_date@%H:%M:%S", 7},
        {"end_date", 1},
        {"delta", 2},
        {"delta@%M", 2},
        {"remote_party", 3},
        {"call_type", 4},
        {"app_call_id", 5},
        {"remote_party2", -1},
        {"start", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry->getFieldIndex(UniStr(c.name)), c.index) << c.name;
        EXPECT_EQ(entry->hasField(UniStr(c.name)), c.index >= 0) << c.name;
    }
    EXPECT_EQ(entry->getFieldName(3), "remote_party");
    EXPECT_EQ(entry->getFieldName(6), "");
    EXPECT_FALSE(entry->setValue(UniStr("remote_party"), UniStr("x")));
}

TEST(LogLineFields, ValuesByIndexAndName) {
    const UniRef<LogLine> entry = entryOf(nullptr);
    entry->setStartDate(dateOf(2024, 3, 9, 8, 5, 7, 12));
    entry->setEndDate(dateOf(2024, 3, 10, 9, 6, 9, 12));
    entry->setCallType(LogLine::CALL_MISSED);
    entry->setAppCallId(UniStr("call-1"));
    EXPECT_EQ(entry->getValue(0), "20240309080507012");
    EXPECT_EQ(entry->getValue(2), "25:01:02");
    EXPECT_EQ(entry->getValue(4), "missed");
    EXPECT_EQ(entry->getValue(UniStr("start_date@%d.%m.%Y %H:%M")), "09.03.2024 08:05");
    EXPECT_EQ(entry->getValue(UniStr("end_date")), "20240310090609012");
    EXPECT_EQ(entry->getValue(UniStr("delta@%H h")), "25 h");
    EXPECT_EQ(entry->getValue(UniStr("app_call_id")), "call-1");
    EXPECT_EQ(entry->getValue(UniStr("app_call_idx")), "");
    entry->setCallType(7);
    EXPECT_EQ(entry->getValue(4), "");
    EXPECT_EQ(entry->getValue(6), dateOf(2024, 3, 9, 8, 5, 7, 12).toString());
}

TEST(LogLineFields, SortingByTimeOfDay) {
    const UniRef<LogLine> early = entryOf(nullptr);
    const UniRef<LogLine> late = entryOf(nullptr);
    // The later day holds the earlier time of day.
    early->setStartDate(dateOf(2024, 1, 2, 9, 0, 0));
    late->setStartDate(dateOf(2023, 12, 31, 21, 30, 0));
    early->setEndDate(dateOf(2024, 1, 2, 9, 0, 1, 5));
    late->setEndDate(dateOf(2024, 6, 1, 9, 0, 1, 4));
    EXPECT_GT(early->compareField(0, late.get()), 0) << "calendar order";
    EXPECT_LT(early->compareField(6, late.get()), 0) << "time of day only";
    EXPECT_GT(late->compareField(6, early.get()), 0);
    EXPECT_GT(early->compareField(7, late.get()), 0) << "milliseconds count";
    EXPECT_LT(early->compareField(1, late.get()), 0);
    const UniRef<LogLine> same = entryOf(nullptr);
    same->setStartDate(dateOf(1999, 5, 5, 9, 0, 0));
    EXPECT_EQ(early->compareField(6, same.get()), 0);
}

TEST(LogLineFields, CloneKeepsTheCallOnly) {
    FakeDataStoreHost core;
    const UniRef<LogLine> entry = entryOf(&core);
    entry->setKey(42);
    entry->setServerIndex(UniStr("42"));
    entry->setRemotePartyText(UniStr("bob"));
    entry->setCallType(LogLine::CALL_OUTGOING);
    entry->setAppCallId(UniStr("a"));
    entry->setGuest(true);
    entry->setDurationText(UniStr("60"));
    const UniRef<LogLine> copy = UniRef<LogLine>::adopt(static_cast<LogLine*>(entry->clone()));
    EXPECT_EQ(copy->getCore(), &core);
    EXPECT_EQ(copy->getRemoteParty(), "bob");
    EXPECT_EQ(copy->getCallType(), LogLine::CALL_OUTGOING);
    EXPECT_EQ(copy->getStartDate().compare(entry->getStartDate()), 0);
    EXPECT_FALSE(copy->hasKey());
    EXPECT_EQ(copy->getServerIndex(), "");
    EXPECT_FALSE(copy->isGuest());
    EXPECT_EQ(copy->getDurationText(), "");
}

TEST(LogLineJson, FormWithAndWithoutContact) {
    BookFixture f;
    f.host.values.SIP_alias = "me@example.com";
    f.loadLocal("");
    UniRef<Contact> bob = BookFixture::contact("b1", "Bob", "sip:bob@example.com");
    ASSERT_EQ(f.book->addContact(bob.get()), 0);

    const UniRef<LogLine> entry = entryOf(&f.host);
    entry->setStartDate(dateOf(2024, 2, 29, 23, 59, 58, 1));
    entry->setEndDate(dateOf(2024, 3, 1, 0, 0, 3, 0));
    entry->setRemotePartyText(UniStr("sip:bob@example.com"));
    entry->setCallType(LogLine::CALL_OUTGOING);
    JSON_object form = entry->toJSON();
    EXPECT_EQ(memberNames(form),
              "id,start_date,end_date,contact,remote_party,call_type,app_call_id,is_guest");
    EXPECT_EQ(form.getString(UniStr("id")), "-1");
    EXPECT_EQ(form.getString(UniStr("start_date")), "20240229235958001");
    EXPECT_EQ(form.getString(UniStr("call_type")), "outgoing");
    EXPECT_EQ(form.getObject(UniStr("contact"))->getString(UniStr("id")), "b1");
    EXPECT_EQ(form.getObject(UniStr("contact"))->getCount(), 37);

    entry->setGuest(true);
    EXPECT_FALSE(entry->toJSON().hasMember(UniStr("contact"))) << "a guest call";
    entry->setGuest(false);
    entry->setRemotePartyText(UniStr("carol@example.com"));
    EXPECT_FALSE(entry->toJSON().hasMember(UniStr("contact"))) << "no such contact";

    entry->setKey(77);
    entry->setDurationText(UniStr("5"));
    entry->setStartTimestamp(UniStr("1709251198001"));
    entry->setRemoteDisplayString(UniStr("Carol"));
    form = entry->toJSON();
    EXPECT_EQ(memberNames(form),
              "id,start_date,end_date,remote_party,call_type,app_call_id,"
              "duration,start_timestamp,is_guest,remote_display_string");
    EXPECT_EQ(form.getString(UniStr("id")), "77");
}

TEST(LogLineJson, FromTheServicesForm) {
    JSON_object object;
    ASSERT_TRUE(object.fromString(UniStr(
        R"({"id":1234567890123,"start_date":"20240102030405","end_date":"20240102031005999",)"
        R"("remote_party":"sip:x@y","call_type":"2","is_guest":true,"duration":"300",)"
        R"("remote_display_string":"X"})")));
    const UniRef<LogLine> entry = UniRef<LogLine>::adopt(LogLine::fromJSON(object, nullptr));
    EXPECT_EQ(entry->key(), 1234567890123);
    EXPECT_EQ(entry->getServerIndex(), "1234567890123");
    EXPECT_EQ(entry->getStartDate().getMillisecond(), 0) << "missing milliseconds read 0";
    EXPECT_EQ(entry->getStartDate().getMinute(), 4);
    EXPECT_EQ(entry->getEndDate().getMillisecond(), 999);
    EXPECT_EQ(entry->getRemoteParty(), "sip:x@y") << "unchanged";
    EXPECT_EQ(entry->getCallType(), LogLine::CALL_MISSED);
    EXPECT_TRUE(entry->isGuest());
    EXPECT_EQ(entry->getDurationText(), "300");

    JSON_object textId;
    ASSERT_TRUE(textId.fromString(UniStr(R"({"id":"981","call_type":1})")));
    const UniRef<LogLine> second = UniRef<LogLine>::adopt(LogLine::fromJSON(textId, nullptr));
    EXPECT_EQ(second->key(), 981);
    EXPECT_EQ(second->getServerIndex(), "981");
    EXPECT_EQ(second->getCallType(), LogLine::CALL_OUTGOING);
}

// --- the call summary ----------------------------------------------------------------------

// A conference record that notes what happened to it.
class NotingRecord : public ConferenceSummaryRecord {
public:
    explicit NotingRecord(std::string id) : id_(std::move(id)) {}
    void open(const CallSummaryConference&) override {
        open_ = true;
        notes += "open;";
    }
    void update(const CallSummaryConference&) override { notes += "update;"; }
    void close(const CallSummaryConference&) override {
        open_ = false;
        notes += "close;";
    }
    bool matches(const CallSummaryConference& conference) const override;
    bool isOpen() const override { return open_; }
    void toJSON(JSON_object& out) const override {
        out.set(UniStr("ID"), JSON_primitive(UniStr(id_.c_str())));
        out.set(UniStr("notes"), JSON_primitive(UniStr(notes.c_str())));
    }
    std::string notes;

private:
    std::string id_;
    bool open_ = false;
};

class FakeConference : public CallSummaryConference {
public:
    FakeConference(std::string id, bool valid) : id(std::move(id)), valid(valid) {}
    bool isValidForSummary() const override { return valid; }
    UniRef<ConferenceSummaryRecord> createSummaryRecord() const override {
        NotingRecord* record = new NotingRecord(id);
        created.push_back(record);
        return UniRef<ConferenceSummaryRecord>::adopt(record);
    }
    std::string id;
    bool valid;
    mutable std::vector<NotingRecord*> created;
};

bool NotingRecord::matches(const CallSummaryConference& conference) const {
    return static_cast<const FakeConference&>(conference).id == id_;
}

TEST(CallSummary, CallEventsSetTypeAndDates) {
    const UniRef<CallSummary> summary = UniRef<CallSummary>::adopt(new CallSummary());
    summary->onCallEvent(CallSummary::STATE_CONNECTED);
    EXPECT_EQ(summary->getType(), "");
    EXPECT_EQ(summary->getStartDate(), 0u);
    EXPECT_GT(summary->getConnectDate(), 1600000000000u);

    summary->reset();
    summary->onCallEvent(CallSummary::STATE_DIALTONE);
    EXPECT_EQ(summary->getType(), "OUTGOING");
    EXPECT_GT(summary->getStartDate(), 1600000000000u);
    EXPECT_EQ(summary->getConnectDate(), 0u);
    summary->onCallEvent(CallSummary::STATE_DISCONNECTED);
    EXPECT_GE(summary->getDisconnectDate(), summary->getStartDate());
    summary->onCallEvent(3);
    summary->reset();
    summary->onCallEvent(CallSummary::STATE_INCOMING);
    EXPECT_EQ(summary->getType(), "INCOMING");
}

TEST(CallSummary, ConferenceRecords) {
    const UniRef<CallSummary> summary = UniRef<CallSummary>::adopt(new CallSummary());
    FakeConference a("A", true);
    FakeConference invalid("I", false);
    summary->addConference(invalid);
    summary->updateConference(invalid);
    EXPECT_EQ(summary->getConferenceCount(), 0);

    summary->updateConference(a);  // none yet: a new one
    summary->updateConference(a);
    summary->endConference(a);
    summary->endConference(a);     // no open record left: nothing
    summary->updateConference(a);  // the closed one stays closed: a second record
    ASSERT_EQ(a.created.size(), 2u);
    EXPECT_EQ(a.created[0]->notes, "open;update;close;");
    EXPECT_EQ(a.created[1]->notes, "open;");
    EXPECT_EQ(summary->getConferenceCount(), 2);

    summary->onCallEvent(CallSummary::STATE_DIALTONE);
    const JSON_object form = summary->toJSON();
    EXPECT_EQ(memberNames(form), "type,startDate,connectDate,disconnectDate,conferences");
    EXPECT_EQ(form.getUInt64(UniStr("connectDate")), 0u);
    EXPECT_EQ(form.getUInt64(UniStr("startDate")), summary->getStartDate());
    const JSON_array* conferences = form.getArray(UniStr("conferences"));
    ASSERT_EQ(conferences->getCount(), 2);
    EXPECT_EQ(conferences->getObject(1)->getString(UniStr("notes")), "open;");
    summary->reset();
    EXPECT_EQ(summary->getConferenceCount(), 0);
}

}  // namespace
