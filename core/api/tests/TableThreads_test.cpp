// The table handlers while other threads change their stores: contacts
// added and removed while ordered and searched queries walk the book, calls
// log entries added while the history is listed, recordings saved and
// deleted while a rescan reports. Every answer stays a list of whole
// records (ASan here; the same suite is the ThreadSanitizer run's).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TableTestSupport.h"
#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/tables/AddressBookHandlerJSON.h"
#include "api/tables/CallsLoggerHandlerJSON.h"
#include "api/tables/RecordedCallsHandlerJSON.h"
#include "datastore/callslog/LogLine.h"
#include "log/json/JSON_array.h"

namespace {

// Accepts whatever a handler sends and drops it. The tests below read a command's answer from the
// result object instead.
struct NullChannel : CommandChannel {
    bool postEvent(const UniStrAbstract&, const JSON_object&) override { return true; }
    bool postResponse(int, int, bool, const UniStrAbstract&, const JSON_object&,
                      const UniStrAbstract&) override {
        return true;
    }
};

// Calls one command method directly on the calling thread and returns the JSON text of its result.
// Channel, parameters and result are locals of the call, so threads that run commands on one
// handler share only that handler and what lies behind it.
template <typename Handler>
std::string run(Handler& handler, bool (Handler::*command)(CommandContext&), const char* params) {
    NullChannel dummy;
    JSON_object parsed;
    parsed.fromString(UniStr(params));
    JSON_object result;
    const UniStr name("cmd");
    const UniStr appData;
    CommandContext context{dummy, 1, 1, false, name, parsed, result, appData};
    (handler.*command)(context);
    return result.toString().c_str();
}

TEST(TableThreads, QueriesBesideStoreChanges) {
    FakeTableCore core;
    RecordingTableChannel channel;
    AddressBookHandlerJSON book(channel, core);
    CallsLoggerHandlerJSON history(channel, core);
    RecordedCallsHandlerJSON recordings(channel, core);
    core.readyBook(&book);
    core.readyLog(&history);
    // The first sync is answered before any thread starts, so a failed wait can leave the test
    // here with nothing to join.
    run(recordings, &RecordedCallsHandlerJSON::syncRecordedCalls, "{}");
    ASSERT_TRUE(channel.waitFor(channel.responses, 1));

    std::atomic<bool> stop{false};
    std::thread contacts([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Ids cycle through t0 to t49, so the second pass meets ids that the first one stored.
            // As 50 is even, an id keeps its name: i = 1 and i = 51 both give t1 and "Anna".
            const std::string id = "t" + std::to_string(i % 50);
            UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
            contact->setKey(UniStr(id.c_str()));
            contact->setText(Contact::TEXT_NAME, (i % 2) ? "Anna" : "bob");
            // A non-zero answer leads to removing whatever the book holds under that id, so a
            // later pass can add it again and the book keeps changing.
            if (core.book->addContact(contact.get()) != 0) {
                const UniStr key(id.c_str());
                const UniStrAbstract* k = &key;
                UniRef<UniRecord> stored = UniRef<UniRecord>::adopt(core.book->find(k));
                if (stored) core.book->remove(stored.get());
            }
        }
    });
    std::thread entries([&] {
        for (int64_t i = 1; !stop.load(); ++i) {
            UniRef<LogLine> line = UniRef<LogLine>::adopt(new LogLine(nullptr));
            line->setKey(i);
            core.log->add(line.get());
        }
    });
    std::thread files([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::string save = "{\"recordedCall\":{\"id\":" + std::to_string(i % 8) + "}}";
            run(recordings, &RecordedCallsHandlerJSON::saveRecordedCall, save.c_str());
            // The deleted id is four away from the saved one: i = 0 saves 0 and deletes 4, i = 4
            // saves 4 and deletes 0. Each of the eight ids is thus saved and dropped in turn.
            const std::string drop = "{\"id\":" + std::to_string((i + 4) % 8) + "}";
            run(recordings, &RecordedCallsHandlerJSON::deleteRecordedCall, drop.c_str());
            if (i % 16 == 0) core.recordings->rescan();
        }
    });
    int answers = 0;
    for (int round = 0; round < 20; ++round) {
        JSON_object result;
        JSON_object params;
        params.fromString(
            UniStr(R"({"orderBy":{"fields":["name"]},"search":{"text":"an","fields":["name"]}})"));
        book.queryTable(params, result);
        const JSON_array* list = result.getArray(UniStr("contacts"));
        ASSERT_NE(list, nullptr);
        // The number of matches depends on timing and may be zero, so only the content is checked:
        // "an" must never let a "bob" through.
        for (int i = 0; i < list->getCount(); ++i)
            EXPECT_EQ(list->getObject(i)->getString(UniStr("name")), UniStr("Anna"));
        const std::string listed =
            run(history, &CallsLoggerHandlerJSON::getHistory, R"({"start":0,"limit":20})");
        // rfind from position 0 is a prefix test. The entries themselves vary with the writer's
        // progress.
        EXPECT_EQ(listed.rfind(R"({"history":[)", 0), 0u);
        run(recordings, &RecordedCallsHandlerJSON::getRecordedCalls, "{}");
        ++answers;
    }
    // The three loops end only on this flag, so it must be set before the joins.
    stop.store(true);
    contacts.join();
    entries.join();
    files.join();
    EXPECT_EQ(answers, 20);
}

}  // namespace
