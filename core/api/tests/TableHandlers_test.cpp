// The contacts, history and recordings handlers over real stores in a
// scratch folder: the edge cases of their commands, the late answers of
// the synchronisations, block mode's chain and the change events.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/tables/AddressBookHandlerJSON.h"
#include "api/tables/CallsLoggerHandlerJSON.h"
#include "api/tables/RecordedCallsHandlerJSON.h"
#include "datastore/callslog/LogLine.h"
#include "log/json/JSON_array.h"

namespace {

// Runs one handler operation on a command as a worker would: appID 1,
// seqN 7, no broadcast, appData {"k":1}; the result's text.
template <typename Handler>
std::string run(Handler& handler, bool (Handler::*command)(CommandContext&), const char* name,
                const char* params, RecordingTableChannel* unused = nullptr) {
    (void)unused;
    struct Dummy : CommandChannel {
        bool postEvent(const UniStrAbstract&, const JSON_object&) override { return true; }
        bool postResponse(int, int, bool, const UniStrAbstract&, const JSON_object&,
                          const UniStrAbstract&) override {
            return true;
        }
    } dummy;
    JSON_object parsed;
    EXPECT_TRUE(parsed.fromString(UniStr(params))) << params;
    JSON_object result;
    const UniStr commandName(name);
    const UniStr appData("{\"k\":1}");
    CommandContext context{dummy, 1, 7, false, commandName, parsed, result, appData};
    EXPECT_TRUE((handler.*command)(context));
    return result.toString().c_str();
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// --- address book ------------------------------------------------------------------

class AddressBookHandler : public ::testing::Test {
protected:
    using H = AddressBookHandlerJSON;
    std::string cmd(bool (H::*command)(CommandContext&), const char* name, const char* params) {
        return run(handler, command, name, params);
    }
    UniRef<Contact> stored(const char* key) {
        const UniStr id(key);
        const UniStrAbstract* k = &id;
        return UniRef<Contact>::adopt(static_cast<Contact*>(core.book->find(k)));
    }

    FakeTableCore core;
    RecordingTableChannel channel;
    H handler{channel, core};
};

TEST_F(AddressBookHandler, SyncWithTheAddressBookOffAnswersFalseOnce) {
    core.host.values.enableAddressBook = false;
    EXPECT_EQ(cmd(&H::syncContacts, "syncContacts", "{}"), "{}");
    EXPECT_EQ(channel.take(channel.responses),
              std::vector<std::string>{R"(syncContacts 1/7 - {"returnValue":false} [{"k":1}])"});
    EXPECT_EQ(handler.syncMode(), 0);
}

TEST_F(AddressBookHandler, FailedLocalLoadIsAnsweredOnceWithFalse) {
    // No contacts file: the local load fails (3), then the book ends (0).
    EXPECT_EQ(cmd(&H::syncContacts, "syncContacts", "{}"), "{}");
    EXPECT_EQ(channel.take(channel.responses),
              std::vector<std::string>{R"(syncContacts 1/7 - {"returnValue":false} [{"k":1}])"});
}

TEST_F(AddressBookHandler, LocalLoadIsAnsweredTrue) {
    core.folder.write("contacts.db", "");
    cmd(&H::syncContacts, "syncContacts", "{}");
    EXPECT_EQ(channel.take(channel.responses),
              std::vector<std::string>{R"(syncContacts 1/7 - {"returnValue":true} [{"k":1}])"});
    EXPECT_TRUE(channel.take(channel.published).empty());
}

TEST_F(AddressBookHandler, BlockModeChainsBlocksOfFortyUntilAnEmptyOne) {
    core.host.values.pdsAPIversion_contactList = 2;
    core.carrier = true;
    core.serverBook = true;
    ASSERT_TRUE(handler.isBlockMode());
    EXPECT_EQ(cmd(&H::syncContacts, "syncContacts", "{}"), "{}");
    EXPECT_TRUE(channel.take(channel.responses).empty());
    EXPECT_EQ(channel.take(channel.published), std::vector<std::string>{"get 1/7  40"});

    int total = 0;
    for (int block = 0; block < 3; ++block) {
        JSON_array contacts;
        std::string last;
        for (int i = 0; i < 40; ++i) {
            UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
            last = "b" + std::to_string(block) + "_" + std::to_string(i);
            contact->setKey(UniStr(last.c_str()));
            contact->setText(Contact::TEXT_NAME, last.c_str());
            contacts.add(contact->toJSON());
        }
        ASSERT_TRUE(core.book->addContactsBlock(contacts));
        total += 40;
        const std::string count = std::to_string(total);
        const std::vector<std::string> events = channel.take(channel.events);
        int progress = 0;
        for (const std::string& event : events) {
            if (event.rfind("syncContactsNotification", 0) != 0) continue;
            ++progress;
            EXPECT_EQ(event, "syncContactsNotification {\"total\":" + count +
                                 ",\"needsSync\":" + count + ",\"synced\":" + count + "}");
        }
        EXPECT_EQ(progress, 1);
        const std::vector<std::string> submitted = channel.take(channel.submitted);
        ASSERT_EQ(submitted.size(), 1u);
        EXPECT_EQ(submitted[0], R"({"broadcast":false,"command":"loadNextContactsBlock",)"
                                R"("params":{"last_id":")" +
                                    last + R"(","limit":40}})");
        EXPECT_TRUE(channel.take(channel.responses).empty()) << "answered before the end";
        // The queued command sends the next request.
        cmd(&H::loadNextContactsBlock, "loadNextContactsBlock",
            ("{\"last_id\":\"" + last + "\",\"limit\":40}").c_str());
        EXPECT_EQ(channel.take(channel.published),
                  std::vector<std::string>{"get 1/7 " + last + " 40"});
    }
    core.book->addContactsBlock(JSON_array());
    EXPECT_TRUE(channel.take(channel.submitted).empty());
    EXPECT_EQ(channel.take(channel.responses),
              std::vector<std::string>{R"(syncContacts 1/7 - {"returnValue":true} [{"k":1}])"});
    EXPECT_EQ(core.book->getCount(), 120);
}

TEST_F(AddressBookHandler, BlockModeSavesAndDeletesThroughTheService) {
    core.host.values.pdsAPIversion_contactList = 3;
    EXPECT_EQ(cmd(&H::saveContact, "saveContact", R"({"contact":{"name":"Bob"}})"),
              R"({"returnValue":true})");
    EXPECT_EQ(cmd(&H::saveMeeting, "saveMeeting", R"({"meeting":{"name":"M"}})"),
              R"({"returnValue":true})");
    EXPECT_EQ(cmd(&H::deleteContact, "deleteContact", R"({"id":"x1"})"),
              R"({"id":"x1","returnValue":true})");
    EXPECT_EQ(cmd(&H::deleteMeeting, "deleteMeeting", R"({"id":"m1"})"),
              R"({"id":"m1","returnValue":true})");
    EXPECT_EQ(channel.take(channel.published),
              (std::vector<std::string>{R"(save 1/7 {"name":"Bob"})", "delete 1/7 x1"}));
    EXPECT_EQ(core.chat, (std::vector<std::string>{"leave contact:x1", "leave contact:m1"}));
}

TEST_F(AddressBookHandler, CommandCases) {
    core.readyBook(&handler);
    channel.take(channel.events);
    struct Case {
        bool (H::*command)(CommandContext&);
        const char* name;
        const char* params;
        const char* result;
    };
    const Case cases[] = {
        {&H::saveContact, "saveContact",
         R"({"contact":{"id":"n1","name":"Bob","sip_id":"bob@x.org"},"id":5})",
         R"({"id":"n1","returnValue":true,"returnCode":0,"invalidOptionalParameters":"\"id\""})"},
        {&H::saveContact, "saveContact", R"({"contact":{"id":"n2","name":"Al"},"id":""})",
         R"({"id":"n2","returnValue":true,"returnCode":0,"invalidOptionalParameters":"\"id\""})"},
        {&H::saveContact, "saveContact", R"({"contact":"Bob"})",
         R"({"error":"MissingParameter","paramName":"contact"})"},
        {&H::saveMeeting, "saveMeeting", R"({"meeting":{"id":"m1","name":"Room"},"ID":7})",
         R"({"id":"m1","returnValue":true,"returnCode":0,"invalidOptionalParameters":"\"id\""})"},
        {&H::getContact, "getContact", R"({"id":"n1"})", nullptr},
        {&H::getContact, "getContact", R"({"id":"zz"})", R"({"id":"zz"})"},
        {&H::getContact, "getContact", R"({})", R"({"error":"MissingParameter","paramName":"id"})"},
        {&H::getContact, "getContact", R"({"id":3})",
         R"({"error":"WrongParameter","paramName":"id","paramContent":"3"})"},
        {&H::getContactByUri, "getContactByUri", R"({"uri":"sip:nobody@x.org"})",
         R"({"contact":null})"},
        {&H::getContactByUri, "getContactByUri", R"({"uri":5})",
         R"({"error":"WrongParameter","paramName":"uri","paramContent":"5"})"},
        {&H::setFavorite, "setFavorite", R"({"id":"n1"})",
         R"({"error":"MissingParameter","paramName":"favorite"})"},
        {&H::setFavorite, "setFavorite", R"({"id":"n1","favorite":true})",
         R"({"id":"n1","returnValue":true,"returnCode":0})"},
        {&H::searchContacts, "searchContacts", R"({"text":"x"})", "{}"},
        {&H::searchServerContacts, "searchServerContacts", R"({"search":"bo"})",
         R"({"error":"SEARCH_NOT_ALLOWED"})"},
        {&H::searchServerContacts, "searchServerContacts", R"({})",
         R"({"error":"MissingParameter","paramName":"search"})"},
        {&H::deleteContact, "deleteContact", R"({"id":"zz"})",
         R"({"id":"zz","returnValue":false})"},
        {&H::deleteMeeting, "deleteMeeting", R"({"id":4})",
         R"({"error":"MissingParameter","paramName":"id"})"},
    };
    for (const Case& c : cases) {
        const std::string result = cmd(c.command, c.name, c.params);
        if (c.result != nullptr) {
            EXPECT_EQ(result, c.result) << c.name << " " << c.params;
        }
    }
    ASSERT_TRUE(stored("n1"));
    EXPECT_TRUE(stored("n1")->isFavorite());
    EXPECT_EQ(stored("m1")->text(Contact::TEXT_CONTACT_TYPE), "MEETING");
    EXPECT_TRUE(stored("m1")->isReadOnly());
    EXPECT_EQ(
        cmd(&H::getContact, "getContact", R"({"id":"n1"})"),
        std::string(R"({"id":"n1","contact":)") + stored("n1")->toJSON().toString().c_str() + "}");
    EXPECT_EQ(cmd(&H::getContactByUri, "getContactByUri", R"({"uri":"sip:bob@x.org"})"),
              std::string(R"({"contact":)") + stored("n1")->toJSON().toString().c_str() + "}");
    // A save onto an existing id keeps the stored contact's favourite mark.
    EXPECT_EQ(cmd(&H::saveContact, "saveContact", R"({"contact":{"name":"Bobby"},"id":"n1"})"),
              R"({"id":"n1","returnValue":true,"returnCode":0})");
    EXPECT_EQ(stored("n1")->getText(Contact::TEXT_NAME), UniStr("Bobby"));
    EXPECT_TRUE(stored("n1")->isFavorite());

    const std::vector<std::string> events = channel.take(channel.events);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].rfind(R"(contactNotification {"type":"created","id":"n1","contact":{)", 0),
              0u)
        << events[0];
    EXPECT_EQ(events.back().rfind(R"(contactNotification {"type":"updated","id":"n1",)", 0), 0u)
        << events.back();

    EXPECT_EQ(cmd(&H::deleteContact, "deleteContact", R"({"id":"n1"})"),
              R"({"id":"n1","returnValue":true})");
    const std::vector<std::string> deleted = channel.take(channel.events);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(
        deleted[0],
        R"(syncConversationsNotification {"type":"deleted","conversations":[{"id":"contact:n1"}]})");
    EXPECT_EQ(deleted[1].rfind(R"(contactNotification {"type":"deleted","id":"n1",)", 0), 0u);

    cmd(&H::getContacts, "getContacts", "{}");
    EXPECT_EQ(core.chat.back(), "downloaded");
}

TEST_F(AddressBookHandler, NoAddressBook) {
    core.withBook = false;
    EXPECT_EQ(cmd(&H::setFavorite, "setFavorite", R"({"id":"a","favorite":true})"),
              R"({"id":"a","returnValue":false,"returnCode":-1000})");
    EXPECT_EQ(cmd(&H::saveContact, "saveContact", R"({"contact":{"name":"x"},"id":"q"})"),
              R"({"id":"q","returnValue":false,"returnCode":-1000})");
    EXPECT_EQ(cmd(&H::getContactByUri, "getContactByUri", R"({"uri":"a@b"})"),
              R"({"contact":null})");
    EXPECT_EQ(cmd(&H::getContacts, "getContacts", "{}"), R"({"contacts":[]})");
}

// --- calls log --------------------------------------------------------------------

class CallsLogHandler : public ::testing::Test {
protected:
    using H = CallsLoggerHandlerJSON;
    std::string cmd(bool (H::*command)(CommandContext&), const char* name, const char* params) {
        return run(handler, command, name, params);
    }
    void addEntry(int64_t key, const char* remote) {
        UniRef<LogLine> line = UniRef<LogLine>::adopt(new LogLine(nullptr));
        line->setKey(key);
        line->setRemotePartyText(UniStr(remote));
        ASSERT_TRUE(core.log->add(line.get()));
    }

    FakeTableCore core;
    RecordingTableChannel channel;
    H handler{channel, core};
};

TEST_F(CallsLogHandler, IdsAndAnswers) {
    core.readyLog(&handler);
    addEntry(123, "sip:bob@x.org");
    const std::vector<std::string> created = channel.take(channel.events);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].rfind(
                  R"(historyEntryNotification {"type":"created","id":"123","historyEntry":{)", 0),
              0u)
        << created[0];
    const std::string asNumber = cmd(&H::getHistoryEntry, "getHistoryEntry", R"({"id":123})");
    EXPECT_EQ(asNumber.rfind(R"({"id":"123","historyEntry":{)", 0), 0u) << asNumber;
    EXPECT_EQ(cmd(&H::getHistoryEntry, "getHistoryEntry", R"({"id":"123"})"), asNumber);
    EXPECT_EQ(cmd(&H::getHistoryEntry, "getHistoryEntry", R"({"id":"abc"})"), R"({"id":"0"})");
    EXPECT_EQ(cmd(&H::getHistoryEntry, "getHistoryEntry", R"({})"),
              R"({"error":"MissingParameter","paramName":"id"})");
    EXPECT_EQ(cmd(&H::getHistoryEntry, "getHistoryEntry", R"({"id":[1]})"),
              R"({"error":"MissingParameter","paramName":"id"})");
    EXPECT_EQ(cmd(&H::deleteHistoryEntry, "deleteHistoryEntry", R"({"id":"77"})"),
              R"({"id":"77","returnValue":false})");
    EXPECT_EQ(cmd(&H::searchHistory, "searchHistory", R"({"text":"bob"})"), "{}");
    const std::string history = cmd(&H::getHistory, "getHistory", R"({"start":0,"limit":5})");
    EXPECT_EQ(history,
              std::string(R"({"history":[)") + asNumber.substr(27, asNumber.size() - 28) + "]}");
    EXPECT_EQ(cmd(&H::deleteHistoryEntry, "deleteHistoryEntry", R"({"id":123})"),
              R"({"id":"123","returnValue":true})");
    EXPECT_EQ(channel.take(channel.events)
                  .at(0)
                  .rfind(R"(historyEntryNotification {"type":"deleted","id":"123",)", 0),
              0u);
    addEntry(5, "a");
    channel.take(channel.events);
    EXPECT_EQ(cmd(&H::deleteHistory, "deleteHistory", "{}"), R"({"returnValue":true})");
    EXPECT_EQ(channel.take(channel.events),
              std::vector<std::string>{"deletedHistoryNotification {}"});
}

TEST_F(CallsLogHandler, SyncAnswers) {
    core.host.values.enableCallsLog = false;
    EXPECT_EQ(cmd(&H::syncHistory, "syncHistory", "{}"), "{}");
    EXPECT_EQ(channel.take(channel.responses),
              std::vector<std::string>{R"(syncHistory 1/7 - {"returnValue":false} [{"k":1}])"});
    core.host.values.enableCallsLog = true;
    EXPECT_EQ(handler.syncMode(), 1);
    EXPECT_EQ(cmd(&H::syncHistory, "syncHistory", "{}"), "{}");
    const std::vector<std::string> answers = channel.take(channel.responses);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].find("syncHistory 1/7 - {\"returnValue\":"), 0u);
}

TEST_F(CallsLogHandler, EarlyFailureThenFinalStatusAnswersOnce) {
    // The shared rule, as the log drives it: 1, 3, then 0.
    auto* request = new SyncRequest{4, 5, true, false, UniStr("{}")};
    handler.onStateChanged(1, request);
    handler.onStateChanged(3, request);
    handler.onStateChanged(0, request);
    EXPECT_EQ(channel.take(channel.responses),
              std::vector<std::string>{R"(syncHistory 4/5 b {"returnValue":false} [{}])"});
    handler.onStateChanged(2, nullptr);
    EXPECT_TRUE(channel.take(channel.responses).empty());
}

// --- recordings -----------------------------------------------------------------------

class RecordingsHandler : public ::testing::Test {
protected:
    using H = RecordedCallsHandlerJSON;
    RecordingsHandler() {
        cmd(&H::syncRecordedCalls, "syncRecordedCalls", "{}");
        EXPECT_TRUE(channel.waitFor(channel.responses, 1));
        channel.take(channel.responses);
    }
    std::string cmd(bool (H::*command)(CommandContext&), const char* name, const char* params) {
        return run(handler, command, name, params);
    }
    UniRef<RecordedCall> find(int key) {
        return UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(core.recordings->find(&key)));
    }
    int files() { return static_cast<int>(ScratchFolderNames(core.recordingsFolder).size()); }
    static std::vector<std::string> ScratchFolderNames(const std::string& path) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

    FakeTableCore core;
    RecordingTableChannel channel;
    H handler{channel, core};
};

TEST_F(RecordingsHandler, SaveCases) {
    // A new recording keyed by the object's id; a bad params id is reported.
    EXPECT_EQ(cmd(&H::saveRecordedCall, "saveRecordedCall",
                  R"({"id":-3,"recordedCall":{"id":12,"name":"Standup","notes":"n"}})"),
              R"({"id":12,"returnValue":true,"invalidOptionalParameters":"\"id\""})");
    ASSERT_TRUE(find(12));
    EXPECT_EQ(find(12)->getName(), UniStr("Standup"));
    EXPECT_TRUE(exists(find(12)->getFile(RecordedCall::FILE_METADATA).c_str()));
    EXPECT_EQ(files(), 1);
    EXPECT_EQ(channel.take(channel.events),
              std::vector<std::string>{R"(recordedCallNotification {"type":"created","id":12})"});

    // No object id: refused, nothing stored.
    EXPECT_EQ(
        cmd(&H::saveRecordedCall, "saveRecordedCall", R"({"recordedCall":{"name":"x"}})"),
        R"({"error":"WrongParameter","paramName":"recordedCall","paramContent":"{\"name\":\"x\"}"})");
    EXPECT_EQ(files(), 1);

    // Mended: a new recording onto a taken key writes nothing and says false.
    EXPECT_EQ(cmd(&H::saveRecordedCall, "saveRecordedCall",
                  R"({"recordedCall":{"id":12,"name":"Other"}})"),
              R"({"id":12,"returnValue":false})");
    EXPECT_EQ(files(), 1);
    EXPECT_EQ(find(12)->getName(), UniStr("Standup"));

    // Re-keying 7 to 9 replaces recording 7 by a copy keyed 9.
    cmd(&H::saveRecordedCall, "saveRecordedCall", R"({"recordedCall":{"id":7,"name":"Seven"}})");
    channel.take(channel.events);
    const UniStr sevenFile = find(7)->getFile(RecordedCall::FILE_METADATA);
    EXPECT_EQ(cmd(&H::saveRecordedCall, "saveRecordedCall",
                  R"({"id":7,"recordedCall":{"id":9,"remote_device":"Room 2"}})"),
              R"({"id":9,"returnValue":true})");
    EXPECT_FALSE(find(7));
    ASSERT_TRUE(find(9));
    EXPECT_EQ(find(9)->getName(), UniStr("Seven"));
    EXPECT_EQ(find(9)->getRemoteEndpoint(), UniStr("Room 2"));
    EXPECT_EQ(find(9)->getFile(RecordedCall::FILE_METADATA), sevenFile);
    EXPECT_EQ(channel.take(channel.events),
              std::vector<std::string>{R"(recordedCallNotification {"type":"updated","id":9})"});

    // Mended: re-keying 9 onto 12, which exists, is refused and changes nothing.
    EXPECT_EQ(cmd(&H::saveRecordedCall, "saveRecordedCall",
                  R"({"id":9,"recordedCall":{"id":12,"name":"Clash"}})"),
              R"({"id":12,"returnValue":false})");
    EXPECT_EQ(find(12)->getName(), UniStr("Standup"));
    EXPECT_EQ(find(9)->getName(), UniStr("Seven"));
    EXPECT_TRUE(channel.take(channel.events).empty());

    // A params id that names no recording.
    EXPECT_EQ(
        cmd(&H::saveRecordedCall, "saveRecordedCall", R"({"id":40,"recordedCall":{"id":41}})"),
        R"({"error":"WrongParameter","paramName":"id","paramContent":"40"})");
    EXPECT_FALSE(find(41));
    EXPECT_EQ(cmd(&H::saveRecordedCall, "saveRecordedCall", R"({})"),
              R"({"error":"MissingParameter","paramName":"recordedCall"})");
    EXPECT_EQ(files(), 2);
}

TEST_F(RecordingsHandler, GetDeleteAndSync) {
    cmd(&H::saveRecordedCall, "saveRecordedCall",
        R"({"recordedCall":{"id":3,"name":"Three","local_party":"me"}})");
    EXPECT_EQ(cmd(&H::getRecordedCall, "getRecordedCall", R"({"id":"5"})"),
              R"({"error":"WrongParameter","paramName":"id","paramContent":"\"5\""})");
    EXPECT_EQ(cmd(&H::getRecordedCall, "getRecordedCall", R"({})"),
              R"({"error":"MissingParameter","paramName":"id"})");
    EXPECT_EQ(cmd(&H::getRecordedCall, "getRecordedCall", R"({"id":4})"), R"({"id":4})");
    const std::string three = cmd(&H::getRecordedCall, "getRecordedCall", R"({"id":3})");
    EXPECT_EQ(three.rfind(R"({"id":3,"recordedCall":{"id":3,"start_date":)", 0), 0u) << three;
    EXPECT_NE(three.find(R"("name":"Three","notes":"",)"), std::string::npos) << three;
    EXPECT_NE(three.find(R"("local_party":"me","remote_party":"","remote_device":""}})"),
              std::string::npos)
        << three;

    // A rescan finds the file again, answers true without the command's appData.
    channel.take(channel.events);
    EXPECT_EQ(cmd(&H::syncRecordedCalls, "syncRecordedCalls", "{}"), "{}");
    ASSERT_TRUE(channel.waitFor(channel.responses, 1));
    EXPECT_EQ(channel.take(channel.responses),
              std::vector<std::string>{R"(syncRecordedCalls 1/7 - {"returnValue":true} [])"});
    EXPECT_EQ(channel.take(channel.events),
              std::vector<std::string>{
                  R"(syncRecordedCallsNotification {"total":1,"needSync":0,"synced":1})"});
    const std::string listed =
        cmd(&H::getRecordedCalls, "getRecordedCalls", R"({"filter":[{"name":"Three"}]})");
    EXPECT_NE(listed.find(R"("name":"Three")"), std::string::npos) << listed;

    const int key = static_cast<int>(std::atoi(listed.substr(listed.find("\"id\":") + 5).c_str()));
    EXPECT_EQ(cmd(&H::deleteRecordedCall, "deleteRecordedCall",
                  ("{\"id\":" + std::to_string(key) + "}").c_str()),
              "{\"id\":" + std::to_string(key) + ",\"returnValue\":true}");
    EXPECT_EQ(files(), 0);
    EXPECT_EQ(channel.take(channel.events),
              std::vector<std::string>{"recordedCallNotification {\"type\":\"deleted\",\"id\":" +
                                       std::to_string(key) + "}"});
    EXPECT_EQ(cmd(&H::deleteRecordedCall, "deleteRecordedCall", R"({"id":3})"),
              R"({"id":3,"returnValue":false})");
}

TEST_F(RecordingsHandler, NoList) {
    core.withRecordings = false;
    EXPECT_EQ(
        cmd(&H::saveRecordedCall, "saveRecordedCall", R"({"recordedCall":{"id":1}})"),
        R"({"error":"WrongParameter","paramName":"recordedCall","paramContent":"{\"id\":1}"})");
    EXPECT_EQ(cmd(&H::deleteRecordedCall, "deleteRecordedCall", R"({"id":1})"),
              R"({"id":1,"returnValue":false})");
    EXPECT_EQ(cmd(&H::getRecordedCalls, "getRecordedCalls", "{}"), R"({"recordedCalls":[]})");
}

}  // namespace
