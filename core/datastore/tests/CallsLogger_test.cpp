// The calls logger: its states, the file "log.db" with its corrupt lines, the
// 1000-entry cap in both modes, the service's exchanges with their exact
// fields, the loads of v1.0 to v1.4, removeAll's fallback and the notified
// operations.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/text/LineFile.h"
#include "support/FakeDataStoreHost.h"
#include "support/RecordingListeners.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"

namespace {

using Request = FakeDataStoreHost::Request;

HttpResponse failed(const char* code = "E1", const char* description = "no") {
    HttpResponse reply;
    reply.setResult(false);
    reply.setValue("errorCode", code);
    reply.setValue("errorDescription", description);
    return reply;
}

struct LoggerFixture {
    LoggerFixture() : path(folder / "log.db") {
        logger = UniRef<CallsLogger>::adopt(new CallsLogger(host, UniStr(path.c_str())));
    }

    void startLocal(const std::string& bytes) {
        folder.write("log.db", bytes);
        ASSERT_TRUE(logger->start(CallsLogger::MODE_LOCAL, &listener, nullptr));
        listener.clear();
    }
    void startServer(int version = 4) {
        host.setApiVersion(version);
        host.answer([](const Request&) { return FakeDataStoreHost::reply({}); });
        ASSERT_TRUE(logger->start(CallsLogger::MODE_SERVER, &listener, nullptr));
        host.answer(nullptr);
        host.clearRequests();
        listener.clear();
    }
    // A new entry of a call from bob (one reference, the caller's).
    UniRef<LogLine> call(int minute, const char* remote = "bob",
                         int type = LogLine::CALL_INCOMING) {
        UniRef<LogLine> entry = UniRef<LogLine>::adopt(new LogLine(&host));
        entry->setStartDate(UniDate(2024, 5, 6, 7, minute, 9, 123, -1, 0, 0));
        entry->setEndDate(UniDate(2024, 5, 6, 7, minute + 1, 19, 0, -1, 0, 0));
        entry->setRemotePartyText(UniStr(remote));
        entry->setCallType(type);
        entry->setAppCallId(UniStr(("id-" + std::to_string(minute)).c_str()));
        return entry;
    }
    std::string fileBytes() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    std::string remoteParties() {
        std::string all;
        for (int i = 0; i < logger->getCount(); ++i) {
            UniRecord* record = logger->getAt(i);
            if (i > 0) all += ",";
            all += static_cast<LogLine*>(record)->getRemoteParty().c_str();
            record->release();
        }
        return all;
    }

    ScratchFolder folder;
    std::string path;
    FakeDataStoreHost host;
    RecordingCallsLoggerListener listener;
    UniRef<CallsLogger> logger;
};

TEST(CallsLoggerStates, StartReportsPerMode) {
    {
        LoggerFixture f;
        int context = 0;
        EXPECT_TRUE(f.logger->start(CallsLogger::MODE_LOCAL, &f.listener, &context));
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 3", "state 0"}));
        EXPECT_EQ(f.listener.contexts(), (std::vector<void*>{&context, &context, &context}));
        EXPECT_EQ(f.logger->getState(), CallsLogger::STATE_NOT_LOADED);
    }
    {
        LoggerFixture f;
        f.folder.write("log.db", "");
        EXPECT_TRUE(f.logger->start(CallsLogger::MODE_LOCAL, &f.listener, nullptr));
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 2"}));
        f.listener.clear();
        EXPECT_TRUE(f.logger->start(CallsLogger::MODE_OFF, &f.listener, nullptr));
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 0"}));
        UniRef<LogLine> entry = f.call(1);
        EXPECT_FALSE(f.logger->add(entry.get())) << "only a loaded log takes entries";
    }
    {
        LoggerFixture f;
        f.host.setApiVersion(4);
        f.host.answer([](const Request&) { return failed(); });
        LogCapture log(CallsLogger::LOGGER_NAME, UniLogger::LEVEL_INFO);
        EXPECT_TRUE(f.logger->start(CallsLogger::MODE_SERVER, &f.listener, nullptr));
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 4", "state 0"}));
        EXPECT_TRUE(
            log.has("Cannot get load all log lines via the client API: Server Error E1: no."));
    }
}

TEST(CallsLoggerFile, LinesWrittenAndReadBack) {
    LoggerFixture f;
    f.startLocal("");
    UniRef<LogLine> a = f.call(5, "sip:bob@example.com", LogLine::CALL_OUTGOING);
    UniRef<LogLine> b = f.call(6, "tab\there\nand line", LogLine::CALL_MISSED);
    b->setAppCallId(UniStr("back\\slash"));
    ASSERT_TRUE(f.logger->add(a.get()));
    ASSERT_TRUE(f.logger->add(b.get()));
    EXPECT_EQ(
        f.fileBytes(),
        "2024-05-06 07:05:09\t2024-05-06 07:06:19\tsip:bob@example.com\t1\tid-5\r\n"
        "2024-05-06 07:06:09\t2024-05-06 07:07:19\ttab\\there\\nand line\t2\tback\\\\slash\r\n");
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"created 0", "created 1"}));

    LoggerFixture second;
    second.startLocal(f.fileBytes());
    EXPECT_EQ(second.remoteParties(), "sip:bob@example.com,tab\there\nand line");
    UniRecord* record = second.logger->getAt(1);
    const LogLine* back = static_cast<LogLine*>(record);
    EXPECT_EQ(back->getAppCallId(), "back\\slash");
    EXPECT_EQ(back->getCallType(), LogLine::CALL_MISSED);
    EXPECT_EQ(back->getStartDate().getMillisecond(), 0);
    EXPECT_EQ(back->getStartDate().getMinute(), 6);
    EXPECT_EQ(back->getEndDate().getSecond(), 19);
    record->release();
}

TEST(CallsLoggerFile, CorruptLinesAreSkipped) {
    LoggerFixture f;
    LogCapture log(CallsLogger::LOGGER_NAME, UniLogger::LEVEL_WARN);
    f.startLocal(
        "2024-01-01 10:00:00\t2024-01-01 10:01:00\tann\t0\tc1\r\n"
        "\r\n"
        "2024-01-01 10:00:00\t2024-01-01 10:01:00\tthree columns\r\n"
        "2024-01-01\t2024-01-01 10:01\tcarl\t7\n"
        "2024-01-01 10:02:00\t\tdora\t2\tc4\textra\n" +
        std::string(LineFileReader::MAX_LINE_BYTES + 10, 'x') + "\t\t\t\n" +
        "2024-01-01 10:03:00\t2024-01-01 10:04:00\terin\t1\tc5");
    EXPECT_EQ(f.remoteParties(), "ann,carl,dora,erin");
    EXPECT_EQ(log.count("Calls log file is corrupted at line 3: \"2024-01-01 10:00:00\t"
                        "2024-01-01 10:01:00\tthree columns\""),
              1)
        << log.text();
    EXPECT_EQ(log.count("Calls log file is corrupted at line 6:"), 1) << "the long line, whole";
    EXPECT_EQ(log.count("corrupted"), 2);
    UniRecord* record = f.logger->getAt(1);
    const LogLine* carl = static_cast<LogLine*>(record);
    EXPECT_EQ(carl->getCallType(), LogLine::CALL_INCOMING) << "type 7 keeps 0";
    EXPECT_EQ(carl->getStartDate().getHour(), 0);
    EXPECT_EQ(carl->getEndDate().getMinute(), 1);
    EXPECT_EQ(carl->getAppCallId(), "");
    record->release();
}

TEST(CallsLoggerCap, TheOldestEntryGoesLocally) {
    LoggerFixture f;
    std::string file;
    for (int i = 0; i < CallsLogger::MAX_ENTRIES; ++i) {
        file += "2024-01-01 10:00:00\t2024-01-01 10:01:00\tp" + std::to_string(i) + "\t0\tc\r\n";
    }
    f.startLocal(file);
    ASSERT_EQ(f.logger->getCount(), 1000);
    UniRef<LogLine> entry = f.call(1, "newest");
    ASSERT_TRUE(f.logger->add(entry.get()));
    EXPECT_EQ(f.logger->getCount(), 1000);
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"deleted 0", "created 1000"}));
    const std::string bytes = f.fileBytes();
    EXPECT_EQ(bytes.find("\tp0\t"), std::string::npos);
    EXPECT_NE(bytes.find("\tp1\t"), std::string::npos);
    EXPECT_NE(bytes.find("\tnewest\t"), std::string::npos);
}

TEST(CallsLoggerCap, TheOldestEntryIsDeletedOnTheServiceToo) {
    LoggerFixture f;
    f.host.setApiVersion(4);
    f.host.answer([](const Request& request) {
        if (request.api != "callHistoryLoadAll") return FakeDataStoreHost::reply({});
        HttpResponse reply;
        reply.setResult(true);
        for (int i = 1; i <= CallsLogger::MAX_ENTRIES; ++i) {
            char key[16];
            std::snprintf(key, sizeof(key), "%05d", i);
            const std::string form =
                "[\"v1.4\",\"20240101100000\",\"20240101100100\",\"60\","
                "\"sip:p" +
                std::to_string(i) + "@x\",0,\"\",\"\",false,\"\"]";
            reply.setValue(key, form.c_str());
        }
        return reply;
    });
    ASSERT_TRUE(f.logger->start(CallsLogger::MODE_SERVER, &f.listener, nullptr));
    EXPECT_EQ(f.listener.calls(),
              (std::vector<std::string>{"state 1", "synced 1000/1000", "state 2"}));
    f.host.answer(nullptr);
    f.host.clearRequests();
    f.listener.clear();

    UniRef<LogLine> entry = f.call(1, "newest");
    ASSERT_TRUE(f.logger->add(entry.get()));
    EXPECT_EQ(entry->getServerIndex(), "9001");
    EXPECT_EQ(entry->key(), 9001);
    const std::vector<Request> requests = f.host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].api, "callHistorySave");
    EXPECT_EQ(requests[1].api, "callHistoryDelete");
    EXPECT_EQ(requests[1].index, "00001") << "the oldest entry";
    EXPECT_EQ(f.logger->getCount(), 1000);
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"deleted 1", "created 9001"}));
    EXPECT_FALSE(f.folder.names().size() > 0) << "no file in the service mode";
}

TEST(CallsLoggerService, SaveFieldsAndIndexRules) {
    LoggerFixture f;
    f.startServer();
    UniRef<LogLine> entry = f.call(5, "sip:bob@example.com", LogLine::CALL_OUTGOING);
    entry->setEndDate(UniDate(2024, 5, 6, 8, 15, 10, 0, -1, 0, 0));
    ASSERT_TRUE(f.logger->add(entry.get()));
    const Request save = f.host.requests().at(0);
    const std::map<std::string, std::string> fields = {
        {"api", "callHistorySave"},
        {"userLogin", "alice"},
        {"startDate", "20240506070509"},
        {"endDate", "20240506081510"},
        {"duration", "4200"} /* whole seconds of 4200.877 */,
        {"remoteParty", "sip:bob@example.com"},
        {"callType", "1"},
        {"index", "-1"}};
    EXPECT_EQ(save.params, fields);

    // An entry the service holds already is refused; so is a removal of one
    // it does not hold.
    EXPECT_FALSE(f.logger->add(entry.get()));
    UniRef<LogLine> unsaved = f.call(7);
    EXPECT_FALSE(f.logger->remove(unsaved.get()));
    EXPECT_EQ(f.host.requests().size(), 1u);

    // An invalid end date goes as an empty "endDate".
    UniRef<LogLine> open = f.call(8);
    open->setEndDate(UniDate(false, 0));
    ASSERT_TRUE(f.logger->add(open.get()));
    EXPECT_EQ(f.host.requests().back().param("endDate"), "");

    // A refused save adds nothing and clears the index.
    LogCapture log(CallsLogger::LOGGER_NAME, UniLogger::LEVEL_ERROR);
    f.host.answer([](const Request&) { return failed("E7", "full"); });
    UniRef<LogLine> refused = f.call(9);
    EXPECT_FALSE(f.logger->add(refused.get()));
    EXPECT_EQ(refused->getServerIndex(), "");
    EXPECT_EQ(f.logger->getCount(), 2);
    EXPECT_TRUE(log.has("Cannot save log line \"-1\" to server: Server Error E7: full."));
}

TEST(CallsLoggerService, ReplaceChangesNothingWhenTheServiceRefuses) {
    LoggerFixture f;
    f.startServer();
    UniRef<LogLine> entry = f.call(5, "bob");
    ASSERT_TRUE(f.logger->add(entry.get()));
    f.listener.clear();

    f.host.answer([](const Request&) { return failed("E3", "gone"); });
    UniRef<LogLine> changed = f.call(6, "bob (changed)");
    EXPECT_FALSE(f.logger->replace(entry.get(), changed.get()));
    EXPECT_EQ(f.remoteParties(), "bob") << "the local entry stays as it was";
    EXPECT_TRUE(f.listener.calls().empty());

    f.host.answer(nullptr);
    EXPECT_TRUE(f.logger->replace(entry.get(), changed.get()));
    EXPECT_EQ(f.remoteParties(), "bob (changed)");
    EXPECT_EQ(changed->key(), 9001);
    EXPECT_EQ(f.host.requests().back().index, "9001");
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"updated 9001"}));

    // Only in the service mode.
    LoggerFixture local;
    local.startLocal("");
    UniRef<LogLine> a = local.call(1);
    ASSERT_TRUE(local.logger->add(a.get()));
    UniRef<LogLine> b = local.call(2);
    EXPECT_FALSE(local.logger->replace(a.get(), b.get()));
}

TEST(CallsLoggerService, DeletionsAndRemoveAllFallback) {
    LoggerFixture f;
    f.startServer();
    for (int minute = 1; minute <= 4; ++minute) {
        UniRef<LogLine> entry = f.call(minute);
        ASSERT_TRUE(f.logger->add(entry.get()));
    }
    // A deletion answered without an index succeeds.
    f.host.answer([](const Request&) { return FakeDataStoreHost::reply({}); });
    UniRecord* first = f.logger->getAt(0);
    EXPECT_TRUE(f.logger->remove(first));
    first->release();
    EXPECT_EQ(f.logger->getCount(), 3);

    // The delete-all is refused, the single deletions go on until one fails.
    LogCapture log(CallsLogger::LOGGER_NAME, UniLogger::LEVEL_INFO);
    f.host.answer([](const Request& request) {
        if (request.api == "callHistoryDeleteAll") return failed("E8", "no bulk");
        if (request.index == "9003") return failed("E9", "locked");
        return FakeDataStoreHost::reply({{"index", request.index}});
    });
    f.host.clearRequests();
    f.listener.clear();
    EXPECT_FALSE(f.logger->removeAll());
    EXPECT_EQ(f.host.apis(), (std::vector<std::string>{"callHistoryDeleteAll", "callHistoryDelete",
                                                       "callHistoryDelete"}));
    EXPECT_EQ(f.logger->getCount(), 2) << "the failed entry and the one after it stay";
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"all deleted"}));
    EXPECT_TRUE(
        log.has("Cannot remove all log lines via the client API: Server Error E8: no bulk.; "
                "falling back to single remove API"));
    EXPECT_TRUE(
        log.has("Failed to delete call log line from server, error returned by server "
                "\"Server Error E9: locked.\"."));

    // A delete-all that succeeds empties the table with no single deletion.
    f.host.answer(nullptr);
    f.host.clearRequests();
    EXPECT_TRUE(f.logger->removeAll());
    EXPECT_EQ(f.host.apis(), (std::vector<std::string>{"callHistoryDeleteAll"}));
    EXPECT_EQ(f.logger->getCount(), 0);
}

TEST(CallsLoggerService, LoadsOfEachVersion) {
    struct Case {
        int offered;
        const char* asked;
        std::string form;
        bool loads;
    } const cases[] = {
        // Positions are fixed: a "v1.0" entry has no duration at 3, yet its
        // remote party is at 4.
        {1, "v1.0", R"(["v1.0","20240101100000","20240101100100",null,"sip:a@x",1])", true},
        {1, "v1.0", R"(["v1.0","20240101100000","20240101100100","sip:a@x",1])", false},
        {1, "v1.0", R"(["v1.2","20240101100000","20240101100100","60","sip:a@x",1,"t1","t2"])",
         false},
        {2, "v1.2", R"(["v1.2","20240101100000","20240101100100","60","sip:a@x","1","t1","t2"])",
         true},
        {2, "v1.2", R"(["v1.2","20240101100000","20240101100100","60","sip:a@x",1,"t1"])", false},
        {4, "v1.4", R"(["v1.4","20240101100000","20240101100100","60","a",2,"t1","t2",true,"A"])",
         true},
        {4, "v1.4", R"(["v1.4","20240101100000","20240101100100","60","a",2,"t1","t2","yes","A"])",
         false},
        {4, "v1.4", R"({"not":"an array"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        LoggerFixture f;
        LogCapture log(CallsLogger::LOGGER_NAME, UniLogger::LEVEL_ERROR);
        f.host.setApiVersion(c.offered);
        f.host.answer([&](const Request& request) {
            EXPECT_EQ(request.param("version"), c.asked);
            HttpResponse reply;
            reply.setResult(true);
            reply.setValue("100",
                           R"(["v1.0","20240101090000","20240101090100","","sip:first@x",0])");
            reply.setValue("200", c.form.c_str());
            if (c.offered >= 2) {
                reply.setValue("100",
                               (std::string(R"([")") + c.asked +
                                R"(","20240101090000","20240101090100","1","sip:first@x",0,"","")" +
                                (c.offered >= 4 ? R"(,false,""])" : "]"))
                                   .c_str());
            }
            return reply;
        });
        ASSERT_TRUE(f.logger->start(CallsLogger::MODE_SERVER, &f.listener, nullptr));
        EXPECT_EQ(f.logger->getState(),
                  c.loads ? CallsLogger::STATE_LOADED : CallsLogger::STATE_NOT_LOADED);
        EXPECT_EQ(f.logger->getCount(), c.loads ? 2 : 0) << log.text();
        if (!c.loads) {
            EXPECT_EQ(log.count("Error parsing callHistory entry"), 1) << log.text();
        }
        if (c.loads) {
            UniRecord* record = f.logger->getAt(1);
            ASSERT_NE(record, nullptr);
            const LogLine* entry = static_cast<LogLine*>(record);
            EXPECT_EQ(entry->key(), 200);
            EXPECT_EQ(entry->getServerIndex(), "200");
            EXPECT_EQ(entry->getStartDate().getHour(), 10);
            if (c.offered >= 4) {
                EXPECT_TRUE(entry->isGuest());
                EXPECT_EQ(entry->getRemoteParty(), "sip:a") << "the SIP scheme put in front";
            }
            record->release();
        }
    }
}

TEST(CallsLoggerService, IndexesAndOneEntry) {
    LoggerFixture f;
    f.startServer();
    f.host.answer([](const Request& request) {
        if (request.api == "callHistoryGetIndexes")
            return FakeDataStoreHost::reply({{"indexes", "4,5"}});
        return FakeDataStoreHost::reply({{"index", "5"},
                                         {"startDate", "20240101100000"},
                                         {"endDate", "20240101100500"},
                                         {"remoteParty", "carol"},
                                         {"callType", "2"}});
    });
    UniStr indexes;
    UniStr error;
    EXPECT_TRUE(f.logger->getServerIndexes(indexes, error));
    EXPECT_EQ(indexes, "4,5");
    UniRef<LogLine> entry = UniRef<LogLine>::adopt(new LogLine(&f.host));
    EXPECT_TRUE(f.logger->loadOneFromServer(entry.get(), UniStr("5"), error));
    EXPECT_EQ(f.host.requests().back().api, "callHistoryLoad");
    EXPECT_EQ(entry->key(), 5);
    EXPECT_EQ(entry->getRemoteParty(), "sip:carol");
    EXPECT_EQ(entry->getCallType(), LogLine::CALL_MISSED);
    EXPECT_EQ(entry->getEndDate().getMinute(), 5);
}

TEST(CallsLoggerNotified, ChangesTheServiceAnnounced) {
    LoggerFixture f;
    f.startServer();
    UniRef<LogLine> created = f.call(1);
    created->setKey(50);
    EXPECT_TRUE(f.logger->addNotified(created.get()));
    EXPECT_FALSE(f.logger->addNotified(created.get())) << "the same key";
    UniRef<LogLine> updated = f.call(2, "bob2");
    EXPECT_TRUE(f.logger->replaceNotified(created.get(), updated.get()));
    EXPECT_EQ(updated->key(), 50);
    UniRef<LogLine> gone = f.call(3);
    gone->setKey(50);
    EXPECT_TRUE(f.logger->removeNotified(gone.get()));
    EXPECT_FALSE(f.logger->removeNotified(gone.get())) << "nothing stored with that key";
    EXPECT_TRUE(f.host.requests().empty());
    EXPECT_EQ(f.listener.calls(),
              (std::vector<std::string>{"created 50", "updated 50", "deleted 50"}));
}

}  // namespace
