#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "support/FakeRoles.h"
#include "testsupport/LogCapture.h"
#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/ContactLists.h"
#include "ui/bridge/records/DialString.h"
#include "ui/bridge/records/HistoryEntry.h"

using namespace bridge;

namespace {

QJsonObject obj(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

ContactEntry::Ref contact(const char* text) {
    return ContactEntry::withContactDict(obj(text));
}

}  // namespace

TEST(BridgeContactRecords, EmptyDictionaryBothWays) {
    const auto entry = contact("{}");
    EXPECT_TRUE(entry->isStandardContact());
    EXPECT_EQ(entry->PresenceStatus(), 0);
    EXPECT_EQ(entry->ParticipantsCount(), 0);
    for (const auto& text : entry->data()->texts) EXPECT_FALSE(text.has_value());
    const QJsonObject written = entry->contactDict();
    EXPECT_EQ(written.size(), 12);
    for (const char* key : {"favorite", "readOnly", "listed", "testCall", "supportsInstantMsg",
                            "supportsPresentationOnly", "isIdle", "isExternalEndpoint"}) {
        EXPECT_EQ(written.value(key), QJsonValue("false")) << key;
    }
    EXPECT_EQ(written.value("participantsCount"), QJsonValue(0));
    EXPECT_EQ(written.value("maxParticipants"), QJsonValue(0));
    EXPECT_EQ(written.value("presenceStatus"), QJsonValue("UNKNOWN"));
    EXPECT_EQ(written.value("contactType"), QJsonValue("STANDARD"));
    EXPECT_FALSE(written.contains("id"));
}

TEST(BridgeContactRecords, ValueForms) {
    const struct {
        const char* dictionary;
        bool favorite;
        bool testCall;
        int participants;
        int presence;
        int type;
    } rows[] = {
        {R"({"favorite":true,"participantsCount":3})", true, false, 3, 0, 0},
        {R"({"favorite":"  yes","participantsCount":"12"})", true, false, 12, 0, 0},
        {R"({"favorite":"false","testCall":"true"})", false, true, 0, 0, 0},
        {R"({"favorite":"7","presenceStatus":"AVAILABLE"})", true, false, 0, 1, 0},
        {R"({"favorite":0,"presenceStatus":"NOT_AVAILABLE","contactType":"MEETING"})", false, false,
         0, 2, 1},
        // "testCall" false with the test call's identifier still marks it.
        {R"({"id":"VOtestcall","testCall":"false","presenceStatus":"UNKNOWN"})", false, true, 0, 0,
         0},
        // Out of range counts read as 0 rather than overflowing.
        {R"({"participantsCount":1e300,"contactType":"SEARCH"})", false, false, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dictionary);
        const auto entry = contact(row.dictionary);
        EXPECT_EQ(entry->IsFavorite(), row.favorite);
        EXPECT_EQ(entry->TestCall(), row.testCall);
        EXPECT_EQ(entry->ParticipantsCount(), row.participants);
        EXPECT_EQ(entry->PresenceStatus(), row.presence);
        EXPECT_EQ(entry->ContactType(), row.type);
    }
    const auto away = contact(R"({"presenceStatus":"NOT_AVAILABLE","name":""})");
    EXPECT_EQ(away->contactDict().value("presenceStatus"), QJsonValue("NOT_AVAILABLE"));
    EXPECT_EQ(away->copy()->PresenceStatus(), 2);
    EXPECT_EQ(away->contactDict().value("name"), QJsonValue(""));
}

TEST(BridgeContactRecords, CopiesAreOrdinaryRecords) {
    for (const auto& marked :
         {ContactEntry::asFooter(), ContactEntry::asSection(ContactEntry::MEETINGS),
          ContactEntry::customForSIPUri(" sip:a@b "), ContactEntry::asSearchFooter()}) {
        const auto copied = marked->copy();
        EXPECT_FALSE(copied->isFooter() || copied->isSection() || copied->isCustomContact());
        EXPECT_TRUE(copied->isStandardContact());
        EXPECT_EQ(copied->sortType(), 9);
    }
    const auto custom = ContactEntry::customForContactID("VOtestcall");
    EXPECT_FALSE(custom->TestCall());
    EXPECT_TRUE(custom->copy()->TestCall());
    EXPECT_EQ(ContactEntry::customForSIPUri(" sip:a@b ")->SIP_ID(), "sip:a@b");
}

TEST(BridgeContactRecords, IdentityAndMatching) {
    const auto alice = contact(
        R"({"id":"contact:42","name":"Alice","sip_id":"alice@example.com","std_phone":"+1 (555) 010-99"})");
    EXPECT_TRUE(alice->matchesID("42"));
    EXPECT_TRUE(alice->matchesID("contact:42"));
    EXPECT_FALSE(alice->matchesID("43"));
    const struct {
        const char* dial;
        bool matches;
    } rows[] = {
        {"alice@example.com", true},  // rule 1
        {"alice", true},              // rule 2: the user part alone
        {" +1555010-99 ", true},      // the office number, cleaned both sides
        {"+15550", false},
        {"   ", false},  // nothing left after cleaning
        {"Alice", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(alice->matchesNumber(row.dial), row.matches) << row.dial;
    }
    EXPECT_EQ(stripDialStringJunk(" +44 (20) 7946-0000 "), "+442079460000");
    EXPECT_EQ(stripDialStringJunk(" 555 0100\n"), "555 0100");
    EXPECT_EQ(stripDialStringJunk("+1*2#3,4x"), "+1*2#3,4");
    EXPECT_EQ(alice->number(), "alice@example.com");
    EXPECT_EQ(contact(R"({"cell_phone":"7"})")->number(), "7");
    EXPECT_EQ(contact("{}")->number(), "");
    EXPECT_TRUE(alice->isEqualTo(*contact(R"({"id":"x","sip_id":"alice"})")));
    EXPECT_TRUE(alice->isValid());
    EXPECT_FALSE(contact(R"({"id":"1","name":"N"})")->isValid());
}

TEST(BridgeContactRecords, ClassificationAndSortTypes) {
    bridge_test::FakeRoles roles;
    const auto personal = contact(R"({"category":"PERSONAL"})");
    EXPECT_TRUE(personal->isOwnedByMe());
    EXPECT_FALSE(contact(R"({"category":"PERSONAL","readOnly":true})")->isOwnedByMe());
    EXPECT_TRUE(contact(R"({"ownerID":"me-1","readOnly":true})")->isOwnedByMe());
    EXPECT_TRUE(contact(R"({"id":"me-1"})")->isSelf());
    EXPECT_FALSE(contact(R"({"id":""})")->isSelf());
    EXPECT_TRUE(contact(R"({"usageType":"SHARED"})")->isConferenceRoom());
    EXPECT_FALSE(contact(R"({"usageType":"SHARED","contactType":"MEETING"})")->isConferenceRoom());
    EXPECT_TRUE(contact(R"({"sip_id":"+15550100"})")->isVoiceOnly());
    EXPECT_TRUE(contact(R"({"sip_id":"5550100@x;user=phone"})")->isVoiceOnly());

    EXPECT_EQ(contact(R"({"favorite":true,"contactType":"MEETING"})")->sortType(), 1);
    const auto meeting = contact(R"({"contactType":"MEETING"})");
    EXPECT_EQ(meeting->sortType(), 7);
    meeting->toggleFavorite();
    EXPECT_TRUE(meeting->IsFavorite());
    EXPECT_EQ(meeting->sortType(), 7);  // kept until updated from the core
    meeting->setFromContactDict(obj(R"({"contactType":"MEETING","favorite":true})"));
    EXPECT_EQ(meeting->sortType(), 1);
    EXPECT_EQ(contact("{}")->sortType(), 9);
    const int sections[] = {0, 2, 4, 6, 8};
    for (int i = 0; i < 5; ++i) {
        const auto section = ContactEntry::asSection(static_cast<ContactEntry::Section>(i));
        EXPECT_EQ(section->sortType(), sections[i]);
        EXPECT_TRUE(section->isSection() && section->ReadOnly());
    }
    EXPECT_TRUE(ContactEntry::asSection(ContactEntry::RECENTS)->isRecentsSection());
    EXPECT_EQ(ContactEntry::asSearchFooter()->sortType(), 5);
    EXPECT_EQ(ContactEntry::asFooter()->name(), QString(QChar(0xFFFF)));
    EXPECT_EQ(ContactEntry::asSelf()->name(), "Mia (Yourself)");
    EXPECT_EQ(ContactEntry::asSelf("")->name(), "Mia");
    EXPECT_EQ(ContactEntry::asSelf()->ID(), "me-1");
    EXPECT_EQ(ContactEntry::asSelf("(Yourself)", -1)->sortType(), -1);
}

TEST(BridgeContactRecords, RelatedContactsResolveLazily) {
    bridge_test::FakeRoles roles;
    const auto boss = contact(R"({"id":"b-7","name":"Boss","sip_id":"boss@x"})");
    const auto me = contact(R"({"id":"me-1","name":"Me in directory","sip_id":"me@x"})");
    roles.directory = {boss, me};
    const auto meeting = contact(
        R"({"id":"m","contactType":"MEETING","ownerID":"b-7","moderatorID":"me-1","lecturerID":"nobody"})");
    EXPECT_EQ(meeting->owner(), boss);
    EXPECT_EQ(meeting->moderator()->name(), "Mia (Yourself)");
    EXPECT_EQ(meeting->lecturer(), nullptr);
    const auto moderator = meeting->moderator();
    EXPECT_EQ(meeting->moderator(), moderator);  // kept
    meeting->setFromContactDict(obj(R"({"id":"m","moderatorID":"b-7"})"));
    EXPECT_EQ(meeting->moderator(), boss);  // dropped with the old data
    EXPECT_EQ(meeting->owner(), nullptr);
}

TEST(BridgeContactRecords, RowQuestionsAndNullBuffers) {
    const auto entry = contact(R"({"id":"x","name":"X","sip_id":"x@y"})");
    EXPECT_FALSE(entry->isAgenda() || entry->isMissed());
    EXPECT_FALSE(entry->answeredTime().has_value());
    EXPECT_EQ(ContactEntry::filterInputBufferForNull(nullptr), "");
    EXPECT_EQ(ContactEntry::filterInputBufferForNull("null"), "");
    EXPECT_EQ(ContactEntry::filterInputBufferForNull("Zoë"), "Zoë");
    EXPECT_EQ(entry->debugDescription(), "ContactEntry (Name: X / ID: x / Type: Standard)");
    const auto missed =
        HistoryEntry::withDictionary(obj(R"({"remote_party":"+15550100","call_type":"missed"})"));
    EXPECT_EQ(missed->displayableDialTypeImageName(), "x-red");
    const auto phone =
        HistoryEntry::withDictionary(obj(R"({"remote_party":"+15550100","call_type":"incoming"})"));
    EXPECT_EQ(phone->displayableDialTypeImageName(), "voice-black");
}

TEST(BridgeContactRecords, DisplayTexts) {
    const struct {
        const char* dictionary;
        const char* name;
        const char* number;
    } rows[] = {
        {R"({"name":"Ann","surname":"Lee","sip_id":"ann@x"})", "Ann Lee", "ann"},
        {R"({"surname":"Lee","std_phone":"1","cell_phone":"2"})", "Lee", "1, 2"},
        {R"({"name":"Room","h323_id":"h"})", "Room", "h"},
        {R"({"name":"x@y","email":"x@y"})", "x@y", ""},
    };
    for (const auto& row : rows) {
        const auto entry = contact(row.dictionary);
        EXPECT_EQ(entry->displayableName(), row.name);
        EXPECT_EQ(entry->displayableNumber(), row.number);
    }
}

TEST(BridgeHistoryRecords, RecordFields) {
    bridge_test::FakeRoles roles;
    const auto entry = HistoryEntry::withDictionary(obj(
        R"({"id":"h1","start_timestamp":1999,"end_timestamp":"500","remote_party":" sip:bob@x ",)"
        R"("call_type":"missed","remote_display_string":"Bob_SRV_01","is_guest":false})"));
    EXPECT_EQ(entry->answeredTime().toSecsSinceEpoch(), 1);
    EXPECT_EQ(entry->endTime(), entry->answeredTime());  // the end lies before the start
    EXPECT_EQ(entry->endDate(), entry->startDate());
    EXPECT_EQ(entry->durationSeconds(), 0);
    EXPECT_EQ(entry->remoteDisplayString(), "Bob");
    EXPECT_TRUE(entry->isMissed());
    EXPECT_TRUE(entry->unackedMissed());
    EXPECT_TRUE(entry->contactID().isEmpty());
    EXPECT_EQ(entry->ContactType(), 0);
    EXPECT_EQ(entry->includedContact()->name(), "Bob");
    EXPECT_EQ(entry->includedContact()->SIP_ID(), "sip:bob@x");
    EXPECT_EQ(entry->contact(), entry->includedContact());  // not in the directory
    EXPECT_EQ(entry->sortType(), 3);

    const struct {
        const char* type;
        int value;
    } types[] = {{"incoming", 1}, {"outgoing", 2}, {"missed", 3}, {"MISSED", 0}, {"", 0}};
    for (const auto& row : types) {
        QJsonObject record{{"call_type", row.type}, {"start_timestamp", 2000}};
        EXPECT_EQ(HistoryEntry::withDictionary(record)->historyCallType(), row.value) << row.type;
    }
    const auto timed = HistoryEntry::withDictionary(obj(
        R"({"start_timestamp":"10000","end_timestamp":71999,"contact":{"id":"m","contactType":"MEETING"}})"));
    EXPECT_EQ(timed->durationSeconds(), 61);
    EXPECT_EQ(timed->contactID(), "m");
    EXPECT_EQ(timed->ContactType(), 1);
}

TEST(BridgeHistoryRecords, GuestsFootersAndRepeats) {
    bridge_test::FakeRoles roles;
    const auto bob = contact(R"({"id":"b","name":"Bob","sip_id":"bob@x"})");
    roles.directory = {bob};
    const auto guest = HistoryEntry::withDictionary(
        obj(R"({"remote_party":"sip:pat@x","remote_display_string":"Pat","is_guest":true})"));
    EXPECT_EQ(guest->displayableName(), "Pat (Guest)");
    EXPECT_EQ(guest->displayableNumber(), "");
    const auto named = HistoryEntry::withDictionary(
        obj(R"({"remote_party":"sip:g@x","remote_display_string":"Guest","is_guest":true})"));
    EXPECT_EQ(named->displayableName(), "Guest");

    const auto footer = HistoryEntry::asFooter();
    EXPECT_TRUE(footer->isFooter());
    EXPECT_TRUE(footer->contact()->isFooter());
    EXPECT_GT(footer->remoteDisplayString(), QString("zzzz"));

    const auto first = HistoryEntry::withDictionary(obj(R"({"remote_party":"bob@x"})"));
    const auto second = HistoryEntry::withDictionary(obj(R"({"remote_party":" bob@x"})"));
    EXPECT_EQ(first->contact(), bob);
    ASSERT_TRUE(first->matches(*second));
    first->addRepeatedEntry(second);
    EXPECT_EQ(first->repeatCount(), 1);
    EXPECT_EQ(first->displayableName(), "Bob (2)");
    first->clearDependentData();
    roles.directory.clear();
    EXPECT_EQ(first->contact(), first->includedContact());
}

TEST(BridgeContactLists, OrderedContactList) {
    bridge_test::FakeRoles roles;
    const auto zed = contact(R"({"id":"z","name":"zed","sip_id":"z@x"})");
    const auto amy = contact(R"({"id":"a","name":"Amy","sip_id":"a@x"})");
    roles.directory = {zed, amy};
    OrderedContactList list;
    int announcements = 0;
    list.setObserver([&](const OrderedContactList::Change&) { ++announcements; });
    list.addContact(zed);
    list.addContact(amy);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.contacts()[0], amy);
    // A meeting, none, or a contact equal only by number: no change, one announcement each.
    for (const auto& refused : {contact(R"({"contactType":"MEETING","name":"M"})"),
                                ContactEntry::Ref(), contact(R"({"id":"other","sip_id":"z@x"})")}) {
        announcements = 0;
        list.addContact(refused);
        EXPECT_EQ(list.count(), 2);
        EXPECT_EQ(announcements, 1);
    }
    list.replaceContactsFromArrayOfContactIDs({"z", "a", "z", "stranger"});
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(list.contacts()[0], zed);
    EXPECT_EQ(list.contacts()[2], zed);
    EXPECT_EQ(list.contacts()[3]->name(), "stranger");
    EXPECT_EQ(list.contacts()[3]->SIP_ID(), "stranger");
    EXPECT_TRUE(list.contacts()[3]->ID().isEmpty());
    EXPECT_TRUE(
        roles.logs.last().contains("Could not find contact record for contact id: stranger"));
    list.removeContactWithContactID("nobody");
    EXPECT_TRUE(
        roles.logs.last().contains("Could not find contact to remove with Contact ID: nobody"));
    EXPECT_EQ(list.count(), 4);
    list.removeContactWithContactID("z");
    EXPECT_EQ(list.count(), 3);

    OrderedContactList lone(list.contacts().back());
    EXPECT_TRUE(lone.hasUnknownContact());

    // refresh: a record the directory no longer has loses its presence and,
    // when the user owns it, its identifier.
    const auto mine = contact(
        R"({"id":"p1","name":"Mine","sip_id":"mine@x","category":"PERSONAL","presenceStatus":"AVAILABLE"})");
    OrderedContactList owned(mine);
    owned.refresh();
    EXPECT_EQ(mine->PresenceStatus(), 0);
    EXPECT_TRUE(mine->ID().isEmpty());
}

TEST(BridgeContactLists, ProxyOfAFavouriteMeeting) {
    ContactProxy proxy(contact(R"({"contactType":"MEETING","favorite":true,"name":"Standup"})"));
    EXPECT_TRUE(proxy.isMeeting());
    EXPECT_FALSE(proxy.isStandardContact());
    EXPECT_EQ(proxy.lastMessageDate().toSecsSinceEpoch(), 0);
    EXPECT_EQ(proxy.name(), "Standup");
}

TEST(BridgeContactLists, InboundNumberDirectory) {
    const struct {
        const char* json;
        bool valid;
        int count;
        int errorLines;
    } rows[] = {
        {"[]", true, 0, 0},
        {R"([{"countryCode":"DE","id":"1","phoneNumber":"+49 30 1"}])", true, 1, 0},
        {R"({"countryCode":"DE"})", false, 0, 1},
        {"not json", false, 0, 1},
        {R"([{"countryCode":"DE","id":"1"}])", false, 0, 2},
        // An element that is not an object has no number: refused the same way.
        {R"([{"countryCode":"DE","id":"1","phoneNumber":"+49"}, 7])", false, 0, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
        const auto directory = InboundPreferredNumberDirectory::directoryWithJSON(row.json);
        EXPECT_EQ(directory.isValid(), row.valid);
        EXPECT_EQ(directory.count(), row.count);
        EXPECT_EQ(
            log.count("incorrectly formatted or invalid") + log.count("One of these is missing!"),
            row.errorLines);
        if (row.count == 1) {
            EXPECT_EQ(directory.numberWithIndex(0), "+49 30 1");
        }
    }
}
