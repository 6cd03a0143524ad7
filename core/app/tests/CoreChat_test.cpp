// The core's chat over a real address book and a recording chat manager:
// the interface's address forms, a message sent both ways, the
// conversation operations' errors, the conversation list (an update as a
// deletion and a creation), participants, history with its end, new room
// messages with the sender's nickname, the enciphered texts, and the
// service's instant-message package with a faulty first or second message.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/chat/CoreChat.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "chat/manager/XmppManager.h"
#include "chat/report/XmppReportPayload.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/tests/support/FakeDataStoreHost.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/secret/StringEncryption.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "support/ScriptedXmppManager.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"

namespace {

using Lines = std::vector<std::string>;

// One contact as SetUp stores it. Empty texts are stored too, not skipped, so Abe has a key but
// neither an extension nor a SIP id. The two presence sources are not columns here: SetUp picks
// them by id, so a new row starts without presence unless the conditions there name it.
struct ContactRow {
    const char* id;
    const char* name;
    const char* surname;
    const char* extension;
    const char* sipId;
    bool meeting;
};

// Bob takes XMPP messages and chats through SIP presence; Carol only over
// XMPP; Dan only through SIP presence; "12345" is a number; "abc" has no
// chat address; the meeting's room is "sales".
const ContactRow kContacts[] = {
    {"b1", "Bob", "Stone", "bob", "bob@example.com", false},
    {"c1", "Carol", "", "carol", "carol@example.com", false},
    {"d1", "Dan", "", "dan", "dan@example.com", false},
    {"n1", "Nick", "", "12345", "12345@example.com", false},
    {"abc", "Abe", "", "", "", false},
    {"m1", "Sales", "", "", "sales@example.com", true},
};

// Fixture that runs CoreChat against a real address book, while the manager, the publication and
// the settings are doubles. A test drives chat_ and then reads three traces: the lines in
// manager_.calls(), the strings in published_ and the event texts in channel_. The members are
// built from top to bottom and destroyed from bottom to top, so chat_ goes before the manager, the
// book and the app it refers to.
class CoreChatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // adopt takes over the reference that new creates. The book is built on host_ and host_
        // then holds the book as well, so two references exist from here on; TearDown gives up the
        // second.
        book_ = UniRef<AddressBook>::adopt(
            new AddressBook(host_, UniStr((folder_ / "contacts.db").c_str())));
        host_.book = book_;
        // The empty file is put at the path the book already knows, before the sync that runs in
        // local mode. The contacts are therefore the rows added below and nothing else.
        folder_.write("contacts.db", "");
        book_->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        for (const ContactRow& row : kContacts) {
            // The id goes in through the JSON form and the other columns through setText. This id
            // is what key() returns later and what follows "contact:" in an address, so b1 is
            // reached as contact:b1.
            JSON_object form;
            form.set(UniStr("id"), JSON_primitive(UniStr(row.id)));
            Contact* contact = Contact::fromJSON(form, CfgParams());
            contact->setText(Contact::TEXT_NAME, row.name);
            contact->setText(Contact::TEXT_SURNAME, row.surname);
            contact->setText(Contact::TEXT_EXTENSION, row.extension);
            contact->setText(Contact::TEXT_SIP_ID, row.sipId);
            if (row.meeting) {
                contact->setText(Contact::TEXT_CONTACT_TYPE, Contact::TYPE_MEETING);
                contact->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID, "sales");
            }
            // Bob gets both sources, Carol only chat and Dan only service presence. Nick and Abe
            // get neither. The meeting has its chat source switched on through row.meeting but is
            // given no status. The message test relies on exactly this split to tell the two
            // sending paths apart.
            const bool xmpp = std::string(row.id) == "b1" || std::string(row.id) == "c1";
            const bool sip = std::string(row.id) == "b1" || std::string(row.id) == "d1";
            contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, xmpp || row.meeting);
            contact->setPresenceSourceEnabled(Contact::SOURCE_SERVICE, sip);
            if (xmpp) contact->setPresence(Contact::STATUS_AVAILABLE, true, 0);
            if (sip) contact->setServicePresence(Contact::STATUS_AVAILABLE, true, 0);
            // A negative result is a fatal failure in SetUp. GoogleTest then skips the test body,
            // so no test runs with chat_ still null.
            ASSERT_GE(book_->addContact(contact), 0) << row.id;
            contact->release();
        }
        // The parts are functions, not values, and the ones that capture this read the fixture
        // when they are called. That is why a test can change encrypted_ or publishTaken_ after
        // chat_ has been built.
        CoreChatParts parts;
        parts.addressBook = [this] { return book_; };
        parts.manager = [this] { return &manager_; };
        // Alice is the local user's display name. It is expected wherever a message names
        // contact:self as its source or destination.
        parts.cfgParams = [] {
            CfgParams values;
            values.SIP_displayName = "Alice";
            return values;
        };
        parts.userSettings = [this] {
            UserSettingsParams settings;
            settings.useInstantMsgEncryption = encrypted_;
            return settings;
        };
        // Each publication becomes one string, with target, type, content and body joined by
        // single spaces, so a test can compare all four at once. It is recorded before the result
        // is returned, so a refused publication appears in published_ as well.
        parts.publish = [this](const UniStr& target, const UniStr& type, const UniStr& content,
                               const UniStr& body) {
            published_.push_back(std::string(target.c_str()) + " " + type.c_str() + " " +
                                 content.c_str() + " " + body.c_str());
            return publishTaken_;
        };
        // The logger has the same name as the one log_ captures. With another name here, the
        // warnings that the service message test counts would not be found.
        chat_ = std::make_unique<CoreChat>(&app_, parts, UniLogger::getLogger("TaveshCore"));
    }
    // host_ is declared before book_ and so outlives it. Without this reset its reference would
    // keep the book alive until host_ is itself being destroyed, though the book was built on that
    // host.
    void TearDown() override { host_.book.reset(); }

    static std::unique_ptr<XmppReportPayload> texts(const std::vector<std::string>& items) {
        auto payload = std::make_unique<XmppReportPayload>();
        for (const std::string& item : items) payload->addText(UniStr(item.c_str()));
        return payload;
    }
    // Groups of six: JID, text, time, id, sent by me, history.
    struct Message {
        const char* jid;
        const char* text;
        bool mine;
        bool history;
    };
    // Flattens the rows into the groups of six described above; the order of the six add calls is
    // the format. Times and ids are numbered from 0 in each payload, so the first row gets
    // 10:00:00Z with id0 and the second 10:00:01Z with id1. The time has room for one digit, so a
    // payload can have ten rows at most.
    static std::unique_ptr<XmppReportPayload> messages(const std::vector<Message>& rows) {
        auto payload = std::make_unique<XmppReportPayload>();
        int n = 0;
        for (const Message& row : rows) {
            payload->addText(UniStr(row.jid));
            payload->addText(UniStr(row.text));
            payload->addText(UniStr(("2026-12-29T10:00:0" + std::to_string(n) + "Z").c_str()));
            // n is raised here, after the time line has used it. Both lines of a row must see the
            // same number, so this order matters.
            payload->addText(UniStr(("id" + std::to_string(n++)).c_str()));
            payload->addBool(row.mine);
            payload->addBool(row.history);
        }
        return payload;
    }

    // Declared first, so the capture is in place before the app, the book and the chat are built
    // and is still there while they are destroyed.
    LogCapture log_{"TaveshCore", UniLogger::LEVEL_DEBUG};
    AppTestFolders folders_;
    FakeApplicationChannel channel_;
    TaveshApplicationJSON app_{UniStr("Tavesh"), &channel_};
    ScratchFolder folder_;
    FakeDataStoreHost host_;
    UniRef<AddressBook> book_;
    ScriptedXmppManager manager_;
    std::unique_ptr<CoreChat> chat_;
    Lines published_;
    // What the fixture's publish part answers. False plays an endpoint that does not take the
    // publication.
    bool publishTaken_ = true;
    bool encrypted_ = false;
};

// The same lookup accepts a prefixed key, a bare key, a number, a SIP address and a room address.
// "12345" is Nick's extension and not his key, which is n1. "abc" can only match as a key, since
// Abe's other columns are empty. "contact:" with nothing after it finds no contact, even though a
// contact with empty texts exists.
TEST_F(CoreChatTest, AddressFormsFindTheirContacts) {
    const struct {
        const char* address;
        const char* contact;  // the key found, or "" for none
    } rows[] = {
        {"contact:", ""},
        {"contact:b1", "b1"},
        {"contact:zz", ""},
        {"12345", "n1"},
        {"abc", "abc"},
        {"bob@example.com", "b1"},
        {"sales@conference.example.com", "m1"},
        {"b1", "b1"},
        {"nobody@example.com", ""},
    };
    for (const auto& row : rows) {
        // A null reference is turned into an empty string, so rows that find nothing use the same
        // comparison as the others.
        const UniRef<Contact> found = chat_->findContactByAddress(UniStr(row.address));
        EXPECT_EQ(found ? std::string(found->key().c_str()) : std::string(), row.contact)
            << row.address;
    }
}

// Bob's message goes out twice, through the manager and as a publication, and carries the
// manager's id. Carol's uses the manager only, so an inactive manager leaves her no path and the
// call fails. Dan's is only published; it succeeds with an empty id, because the id comes from the
// manager.
TEST_F(CoreChatTest, AMessageTakesEachPathItsContactHas) {
    const struct {
        const char* address;
        bool active;
        bool result;
        const char* messageId;
        const char* manager;  // the manager's line, or ""
        bool published;
    } rows[] = {
        {"contact:b1", true, true, "m1", "send bob@example.com hi", true},
        {"contact:c1", true, true, "m1", "send carol@example.com hi", false},
        {"contact:d1", true, true, "", "", true},
        {"contact:c1", false, false, "", "", false},
        {"contact:abc", true, false, "", "", false},
        {"nobody@example.com", true, false, "", "", false},
    };
    for (const auto& row : rows) {
        // A fresh manager for each row keeps calls() to that row's own lines. It is declared
        // before the chat, which reaches it through a captured reference and so must be destroyed
        // first.
        ScriptedXmppManager manager;
        manager.active = row.active;
        // cfgParams and userSettings stay unset here: sending has to work without a display name
        // or an encryption setting.
        CoreChatParts parts;
        parts.addressBook = [this] { return book_; };
        parts.manager = [&manager] { return &manager; };
        parts.publish = [this](const UniStr& target, const UniStr& type, const UniStr& content,
                               const UniStr& body) {
            published_.push_back(std::string(target.c_str()) + " " + type.c_str() + " " +
                                 content.c_str() + " " + body.c_str());
            return true;
        };
        CoreChat chat(&app_, parts, UniLogger::getLogger("TaveshCore"));
        published_.clear();
        // Filled beforehand so that Dan's row proves something: the expected empty id shows that a
        // successful call clears an old value. After a failed call the id is not checked.
        UniStr messageId("stale");
        EXPECT_EQ(chat.sendInstantMessage(UniStr(row.address), UniStr("hi"), messageId), row.result)
            << row.address;
        if (row.result) {
            EXPECT_EQ(std::string(messageId.c_str()), row.messageId) << row.address;
        }
        const Lines calls = manager.calls();
        EXPECT_EQ(calls.empty() ? std::string() : calls.front(), row.manager) << row.address;
        // Fatal on purpose, since published_[0] is read below and must exist.
        ASSERT_EQ(published_.size(), row.published ? 1U : 0U) << row.address;
        if (row.published) {
            const std::string sipId = row.address == std::string("contact:b1") ? "bob" : "dan";
            EXPECT_EQ(published_[0], sipId +
                                         "@example.com x-tavesh-im "
                                         "application/json; charset=utf-8 "
                                         R"({"contentType":"text\/plain; charset=utf-8",)"
                                         R"("sourceUri":"contact:self","message":"hi",)"
                                         R"("destinationUri":")" +
                                         row.address + "\"}");
        }
    }
    // A publication the endpoint did not take fails the message.
    publishTaken_ = false;
    // This uses the fixture's chat_, whose publish part reads publishTaken_; the one in the loop
    // returns true regardless. Dan has no other path, so the refused publication alone decides the
    // result.
    UniStr messageId;
    EXPECT_FALSE(chat_->sendInstantMessage(UniStr("contact:d1"), UniStr("hi"), messageId));
}

// The checks come in a fixed order. An inactive manager is reported even for a valid address, then
// an address that resolves to nothing sendable is refused, and only then does the manager get the
// call. An error of the manager itself comes back unchanged.
TEST_F(CoreChatTest, ConversationOperationsResolveOrRefuse) {
    int error = 0;
    manager_.active = false;
    EXPECT_FALSE(chat_->syncConversations(error));
    EXPECT_EQ(error, CoreChat::ERROR_NOT_ACTIVE);
    error = 0;
    EXPECT_FALSE(chat_->joinConversation(UniStr("contact:m1"), error));
    EXPECT_EQ(error, CoreChat::ERROR_NOT_ACTIVE);
    manager_.active = true;
    // A contact without a chat address, and an empty address.
    for (const char* address : {"contact:abc", ""}) {
        // Reset before each refusal, so that a code left by the previous call cannot pass for this
        // one's.
        error = 0;
        EXPECT_FALSE(chat_->getConversation(UniStr(address), 5, error)) << address;
        EXPECT_EQ(error, CoreChat::ERROR_NO_IDENTITY) << address;
    }
    EXPECT_TRUE(chat_->syncConversations(error));
    EXPECT_TRUE(chat_->getConversation(UniStr("contact:b1"), 5, error));
    EXPECT_TRUE(chat_->joinConversation(UniStr("contact:m1"), error));
    EXPECT_TRUE(chat_->leaveConversation(UniStr("contact:m1"), error, true));
    // An address without a contact goes to the manager unchanged.
    EXPECT_TRUE(chat_->getConversationParticipants(UniStr("x@conference.example.com"), error));
    // The refused join still reaches the manager and so adds a line to calls(), unlike the calls
    // refused earlier. That is why the list below holds one "sync" for two sync calls but two
    // joins of the sales room for three attempts.
    manager_.refusal = 6;
    EXPECT_FALSE(chat_->joinConversation(UniStr("contact:m1"), error));
    EXPECT_EQ(error, 6);
    EXPECT_EQ(
        manager_.calls(),
        (Lines{"sync", "get 5 bob@example.com", "join sales@conference.example.com",
               "leave now sales@conference.example.com", "participants x@conference.example.com",
               "join sales@conference.example.com"}));
}

// The first text of a report is the kind of change and the rest are JIDs. A known JID appears as
// "contact:" with the key, name and type of its contact. A stranger's keeps the JID as its id and
// has an empty name. An update of strangers only still sends a created event with an empty list,
// whereas deleting an unknown room sends nothing.
TEST_F(CoreChatTest, ConversationListChanges) {
    const struct {
        std::vector<std::string> report;
        Lines events;
        Lines calls;
    } rows[] = {
        // An update: first deleted with the JID as received, then created
        // without the conversations of unknown JIDs.
        {{"updated", "bob@example.com"},
         {R"(syncConversationsNotification {"type":"deleted","conversations":[{"id":"bob@example.com"}]})",
          R"(syncConversationsNotification {"type":"created","conversations":[{"id":"contact:b1","name":"Bob Stone","conversationType":"STANDARD"}]})"},
         {}},
        {{"updated", "zed@example.com"},
         {R"(syncConversationsNotification {"type":"deleted","conversations":[{"id":"zed@example.com"}]})",
          R"(syncConversationsNotification {"type":"created","conversations":[]})"},
         {}},
        // Created: a stranger's conversation is kept and awaited, a room
        // without a contact left out.
        {{"created", "sales@conference.example.com", "zed@example.com", "x@conference.example.com"},
         {R"(syncConversationsNotification {"type":"created","conversations":[{"id":"contact:m1","name":"Sales","conversationType":"MEETING"},{"id":"zed@example.com","name":"","conversationType":"STANDARD"}]})"},
         {"await zed@example.com"}},
        {{"deleted", "zed@example.com"},
         {R"(syncConversationsNotification {"type":"deleted","conversations":[{"id":"zed@example.com","name":"","conversationType":"STANDARD"}]})"},
         {}},
        {{"deleted", "x@conference.example.com"}, {}, {}},
        {{"refreshed"}, {R"(syncConversationsNotification {"type":"refreshed"})"}, {}},
    };
    for (const auto& row : rows) {
        channel_.clearEvents();
        ScriptedXmppManager manager;
        CoreChatParts parts;
        parts.addressBook = [this] { return book_; };
        parts.manager = [&manager] { return &manager; };
        CoreChat chat(&app_, parts, UniLogger::getLogger("TaveshCore"));
        // The temporary payload lives until the end of this statement, so it covers the call and
        // no more.
        chat.onConversationsChanged(*texts(row.report));
        EXPECT_EQ(channel_.eventTexts(), row.events) << row.report[0] << " " << row.report[1];
        EXPECT_EQ(manager.calls(), row.calls) << row.report[0];
    }
}

// A report holds the room's JID, the kind, a third text that is empty here, and then the
// participants. Participants without a contact are dropped. A full list is sent even when nobody
// is left in it, but a "joined" whose only participant was dropped sends no event, and neither
// does a room without a contact.
TEST_F(CoreChatTest, ParticipantsOfAStoredRoomOnly) {
    const struct {
        std::vector<std::string> report;
        const char* event;  // "" for none
    } rows[] = {
        {{"sales@conference.example.com", "gotParticipants", "", "bob@example.com",
          "zed@example.com", "carol@example.com"},
         R"(getConversationParticipantsNotification {"id":"contact:m1","error":"","participants":["contact:b1","contact:c1"]})"},
        {{"sales@conference.example.com", "gotParticipants", ""},
         R"(getConversationParticipantsNotification {"id":"contact:m1","error":"","participants":[]})"},
        {{"sales@conference.example.com", "joined", "", "zed@example.com"}, ""},
        {{"sales@conference.example.com", "left", "", "bob@example.com"},
         R"(meetingConversationNotification {"id":"contact:m1","type":"left","participants":["contact:b1"]})"},
        {{"sales@conference.example.com", "selfJoined", ""},
         R"(joinConversationNotification {"id":"contact:m1","error":""})"},
        {{"x@conference.example.com", "selfJoined", ""}, ""},
    };
    for (const auto& row : rows) {
        channel_.clearEvents();
        chat_->onConversationParticipants(*texts(row.report));
        // The first event is compared with the expected one and the size is limited to one, so an
        // extra event fails the test too.
        const Lines events = channel_.eventTexts();
        EXPECT_EQ(events.empty() ? std::string() : events.front(), row.event) << row.report[1];
        EXPECT_LE(events.size(), 1U);
    }
}

// Both rounds use the same chat_ and send the same messages; only the setting changes between
// them. This shows that the setting is read for each report and not kept from the construction,
// and that encryption touches only the message text.
TEST_F(CoreChatTest, HistoryAndNewMessagesWithAndWithoutEncryption) {
    for (const bool encrypted : {false, true}) {
        encrypted_ = encrypted;
        channel_.clearEvents();
        // History of Bob's conversation that ends: "NoMoreMessages".
        chat_->onMessagesReceived(*messages({{"bob@example.com", "hello", false, true},
                                             {"bob@example.com", "hi bob", true, true},
                                             {"bob@example.com", "", false, true}}));
        // New room messages: one by Carol (by her nickname's address), one by the user.
        chat_->onMessagesReceived(
            *messages({{"sales@conference.example.com/carol@example.com", "news", false, false},
                       {"sales@conference.example.com/alice", "mine", true, false}}));
        // One event for each report, whatever the number of messages in it. The fatal check
        // protects the two index reads that follow.
        const Lines events = channel_.eventTexts();
        ASSERT_EQ(events.size(), 2U);
        JSON_object history;
        // An event text is the name, one space and the JSON. It is split at the first space,
        // because the JSON has spaces of its own, as in "Bob Stone".
        ASSERT_TRUE(history.fromString(UniStr(events[0].substr(events[0].find(' ') + 1).c_str())));
        EXPECT_EQ(events[0].substr(0, events[0].find(' ')), "getConversationNotification");
        EXPECT_EQ(std::string(history.getString(UniStr("id")).c_str()), "contact:b1");
        EXPECT_EQ(std::string(history.getString(UniStr("error")).c_str()), "NoMoreMessages");
        JSON_object fresh;
        ASSERT_TRUE(fresh.fromString(UniStr(events[1].substr(events[1].find(' ') + 1).c_str())));
        EXPECT_EQ(events[1].substr(0, events[1].find(' ')), "onInstantMsgReceived");

        // Every "message" is the text, or enciphered to it.
        auto text = [&](const JSON_object& object, int index) {
            const JSON_object* message = object.getArray(UniStr("messages"))->getObject(index);
            const UniStr value = message->getString(UniStr("message"));
            return std::string(
                (encrypted ? StringEncryption::decrypt(UniLogger::getLogger("TaveshCore"), value)
                           : value)
                    .c_str());
        };
        // Works on a copy and removes the text, since an enciphered one cannot be written down as
        // an expected string. Everything else can then be compared with the same literals in both
        // rounds.
        auto without = [&](const JSON_object& object, int index) {
            JSON_object message(*object.getArray(UniStr("messages"))->getObject(index));
            message.remove(UniStr("message"));
            return std::string(message.toString().c_str());
        };
        ASSERT_EQ(history.getArray(UniStr("messages"))->getCount(), 2);
        EXPECT_EQ(text(history, 0), "hello");
        EXPECT_EQ(text(history, 1), "hi bob");
        // The "sent by me" flag decides the direction. The first message runs from contact:b1 to
        // contact:self; the second has the flag set and swaps both the addresses and the display
        // names.
        EXPECT_EQ(without(history, 0),
                  R"({"timestamp":"2026-12-29T10:00:00Z","messageID":"id0",)"
                  R"("conversationType":"STANDARD","conversationID":"contact:b1",)"
                  R"("sourceUri":"contact:b1","sourceDisplayName":"Bob Stone",)"
                  R"("destinationUri":"contact:self","destinationDisplayName":"Alice"})");
        EXPECT_EQ(without(history, 1),
                  R"({"timestamp":"2026-12-29T10:00:01Z","messageID":"id1",)"
                  R"("conversationType":"STANDARD","conversationID":"contact:b1",)"
                  R"("sourceUri":"contact:self","sourceDisplayName":"Alice",)"
                  R"("destinationUri":"contact:b1","destinationDisplayName":"Bob Stone"})");
        ASSERT_EQ(fresh.getArray(UniStr("messages"))->getCount(), 2);
        EXPECT_EQ(text(fresh, 0), "news");
        EXPECT_EQ(without(fresh, 0),
                  R"({"timestamp":"2026-12-29T10:00:00Z","messageID":"id0",)"
                  R"("conversationType":"MEETING","conversationID":"contact:m1",)"
                  R"("sourceUri":"contact:c1","sourceDisplayName":"Carol",)"
                  R"("destinationUri":"contact:m1","destinationDisplayName":"Sales"})");
        EXPECT_EQ(without(fresh, 1),
                  R"({"timestamp":"2026-12-29T10:00:01Z","messageID":"id1",)"
                  R"("conversationType":"MEETING","conversationID":"contact:m1",)"
                  R"("sourceUri":"contact:self","sourceDisplayName":"Alice",)"
                  R"("destinationUri":"contact:m1","destinationDisplayName":"Sales"})");
        // Comparing the deciphered texts would not by itself show that the event carried anything
        // but plain text, so the raw value is checked as well.
        if (encrypted) {
            const std::string raw(fresh.getArray(UniStr("messages"))
                                      ->getObject(0)
                                      ->getString(UniStr("message"))
                                      .c_str());
            EXPECT_NE(raw, "news");
        }
    }
}

// Each good message is delivered as its own event before the next one is examined. Two good ones
// give 2 events, a good one before a faulty one gives 1, and a faulty one in front gives 0
// although a good one follows.
TEST_F(CoreChatTest, ServiceMessagesStopAtTheFirstFaultyOne) {
    const std::string good =
        R"({"timestamp":"t1","sourceUri":"contact:b1","destinationUri":"contact:self",)"
        R"("sourceDisplayName":"Bob","message":"hi","contentType":"text/plain"})";
    // When several fields are missing, one warning names the first in the order of checking: an
    // object with only destinationUri is reported for sourceUri. An element that is no object,
    // such as 7, ends in that same warning.
    const struct {
        std::string details;
        size_t events;
        const char* warning;  // "" for none
    } rows[] = {
        {"[" + good + "," + good + "]", 2, ""},
        {R"([{"sourceUri":"a","destinationUri":"b","contentType":"c"},)" + good + "]", 0,
         "Unable to find \"message\". Ignoring."},
        {"[" + good + R"(,{"sourceUri":"a","message":"m","contentType":"c"}])", 1,
         "Unable to find \"destinationUri\". Ignoring."},
        {R"([{"destinationUri":"b"}])", 0, "Unable to find \"sourceUri\". Ignoring."},
        {R"([{"sourceUri":"a","destinationUri":"b","message":"m"}])", 0,
         "Unable to find \"contentType\". Ignoring."},
        {R"([7])", 0, "Unable to find \"sourceUri\". Ignoring."},
    };
    for (const auto& row : rows) {
        channel_.clearEvents();
        // Two rows expect the same sourceUri warning, so finding it in the log would prove nothing
        // for the second. The count is taken first and must rise by exactly one.
        const int before = log_.count(
            std::string("PUBLISH(eventType[x-tavesh-im],onInstantMsgReceived): ") + row.warning);
        JSON_object body;
        ASSERT_TRUE(body.fromString(
            UniStr((R"({"event":"onInstantMsgReceived","details":)" + row.details + "}").c_str())));
        chat_->onServerInstantMessages(body);
        EXPECT_EQ(channel_.eventTexts().size(), row.events) << row.details;
        if (*row.warning != 0) {
            EXPECT_EQ(
                log_.count(std::string("PUBLISH(eventType[x-tavesh-im],onInstantMsgReceived): ") +
                           row.warning),
                before + 1)
                << row.details;
        }
    }
    // The event built from a service message is not a copy of it. contentType is required on input
    // but left out of the event, and the missing destinationDisplayName is filled in as an empty
    // string.
    channel_.clearEvents();
    JSON_object body;
    ASSERT_TRUE(body.fromString(
        UniStr(("{\"event\":\"onInstantMsgReceived\",\"details\":[" + good + "]}").c_str())));
    chat_->onServerInstantMessages(body);
    EXPECT_EQ(channel_.eventTexts(),
              (Lines{R"(onInstantMsgReceived {"messages":[{"message":"hi","timestamp":"t1",)"
                     R"("destinationUri":"contact:self","destinationDisplayName":"",)"
                     R"("sourceUri":"contact:b1","sourceDisplayName":"Bob"}]})"}));
    // body is parsed into a second time. The log line below names "other", so the new text has
    // replaced the event name of the first.
    ASSERT_TRUE(body.fromString(UniStr(R"({"event":"other","details":[]})")));
    chat_->onServerInstantMessages(body);
    EXPECT_TRUE(
        log_.has("PUBLISH(eventType[x-tavesh-im],event[other]): Unsupported event. Ignoring."));
}

}  // namespace
