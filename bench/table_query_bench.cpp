// The table handlers' list query ("getContacts") against the same queries on
// an in-memory SQLite table without an index, in the same program.
//
// Address books of 10,000 and 50,000 contacts (name, surname, company,
// e-mail, category, group; the other fields at their initial values), in the
// local mode, ready. Five queries, each on both sides:
//  - all: ordering by surname then name descending, a filter on two
//    companies, a search for "an" in name and surname, the page of 40 from
//    position 40;
//  - order: the ordering alone, the first page of 40;
//  - filter: the filter alone, the first page of 40;
//  - search: the search alone, the first page of 40;
//  - page: the page of 40 from position 5,000, nothing else.
// Our side is CoreTableHandler::queryTable through the address-book handler:
// the answer's array of JSON forms. SQLite's side steps one prepared SELECT
// (the same conditions, instr(lower(...)) for the search, the order key of
// lower-cased values joined by a blank, LIMIT and OFFSET) and makes the same
// answer: each returned row's columns into a contact and its JSON form into
// the array. Goal: at most 1.5 times SQLite's CPU time on each query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "api/tables/AddressBookHandlerJSON.h"
#include "api/tables/TableHost.h"
#include "base/logging/UniLogger.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/host/DataStoreHost.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

class BenchStoreHost : public DataStoreHost {
public:
    CfgParams getCfgParams() override { return values; }
    UserSettingsParams getUserSettings() override { return UserSettingsParams(); }
    bool isPellamorMode() override { return false; }
    DeploymentSettings getDeploymentSettings() override { return DeploymentSettings(); }
    UniRef<AddressBook> getAddressBook() override { return UniRef<AddressBook>(); }
    bool prepareClientApiRequest(const char*, HttpAction&, UniStr&) override { return false; }
    bool sendClientApiRequest(HttpAction&, UniStr&, const HttpResponse*&, UniStr&) override {
        return false;
    }
    CfgParams values;
};

class BenchTableCore : public TableCore {
public:
    UniRef<AddressBook> getAddressBook() override { return book; }
    UniRef<CallsLogger> getCallsLogger() override { return UniRef<CallsLogger>(); }
    UniRef<RecordedCallList> getRecordedCallList() override { return UniRef<RecordedCallList>(); }
    CfgParams getCfgParams() override { return CfgParams(); }
    UserSettingsParams getUserSettings() override { return UserSettingsParams(); }
    bool isCarrierServerMode() override { return false; }
    bool isServerAddressBookProvisioned() override { return false; }
    bool isServerCallHistoryProvisioned() override { return false; }
    UniRef<RecordedCall> createRecordedCall(RecordedCallList&) override {
        return UniRef<RecordedCall>();
    }
    void leaveConversation(const UniStr&) override {}
    void setContactDownloadCompleted() override {}
    void updateMeetingRoom(const UniStr&, bool) override {}
    UniRef<AddressBook> book;
};

class QuietChannel : public TableChannel {
public:
    bool postEvent(const UniStrAbstract&, const JSON_object&) override { return true; }
    bool postResponse(int, int, bool, const UniStrAbstract&, const JSON_object&,
                      const UniStrAbstract&) override {
        return true;
    }
    void submitCommand(const JSON_object&) override {}
    void publishContactsGet(int, int, const UniStr&, int) override {}
    void publishContactSave(int, int, const JSON_object&) override {}
    void publishContactDelete(int, int, const UniStr&) override {}
};

const char* const kFirst[] = {"Anna", "Bruno", "Carla", "Dario", "Elena", "Fabio", "Giulia",
                              "Hana", "Ivan",  "Jana",  "Karl",  "Lena",  "Marco", "Nina"};
const char* const kLast[] = {"Rossi",  "Bianchi", "Verdi", "Neri",   "Russo", "Ferrari", "Esposito",
                             "Romano", "Colombo", "Ricci", "Marino", "Greco", "Bruno",   "Gallo"};
const char* const kCompanies[] = {"Acme", "Blip",  "Corex", "Delta",
                                  "Echo", "Fargo", "Gamma", "Helix"};

// One query on both sides: our params and SQLite's clause.
struct Query {
    const char* name;
    const char* params;
    const char* sql;
};
const Query kQueries[] = {
    {"all",
     R"({"start":40,"limit":40,"orderBy":{"fields":["surname","name"],"order":"DESC"},)"
     R"("filter":[{"company":"Acme"},{"company":"Blip"}],"search":{"text":"an","fields":["name","surname"]}})",
     "WHERE (company = 'Acme' OR company = 'Blip') AND (instr(lower(name), 'an') > 0 OR "
     "instr(lower(surname), 'an') > 0) ORDER BY (CASE WHEN lower(surname) = '' THEN lower(name) "
     "ELSE lower(surname) || ' ' || lower(name) END) DESC LIMIT 40 OFFSET 40"},
    {"order", R"({"start":0,"limit":40,"orderBy":{"fields":["surname","name"],"order":"DESC"}})",
     "ORDER BY (CASE WHEN lower(surname) = '' THEN lower(name) ELSE lower(surname) || ' ' || "
     "lower(name) END) DESC LIMIT 40 OFFSET 0"},
    {"filter", R"({"start":0,"limit":40,"filter":[{"company":"Acme"},{"company":"Blip"}]})",
     "WHERE (company = 'Acme' OR company = 'Blip') LIMIT 40 OFFSET 0"},
    {"search", R"({"start":0,"limit":40,"search":{"text":"an","fields":["name","surname"]}})",
     "WHERE (instr(lower(name), 'an') > 0 OR instr(lower(surname), 'an') > 0) LIMIT 40 OFFSET 0"},
    {"page", R"({"start":5000,"limit":40})", "LIMIT 40 OFFSET 5000"},
};

// One address book and its SQLite copy.
struct Tables {
    explicit Tables(int count) : handler(channel, core) {
        UniLogger::getLogger("AddressBook")->setLevel(UniLogger::LEVEL_OFF);
        UniLogger::getLogger("TaveshCoreJSON")->setLevel(UniLogger::LEVEL_OFF);
        char folder[] = "/tmp/uni-table-bench-XXXXXX";
        folderPath = mkdtemp(folder);
        const std::string file = folderPath + "/contacts.db";
        std::mt19937 random(7);
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out) std::fclose(out);
        core.book = UniRef<AddressBook>::adopt(new AddressBook(host, UniStr(file.c_str())));
        core.book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE contacts (id TEXT, name TEXT, surname TEXT, company TEXT, "
                     "address TEXT, std_phone TEXT, email TEXT, category TEXT, position TEXT, "
                     "picture_file TEXT, sip_id TEXT, presenceStatus TEXT, readOnly TEXT, "
                     "description TEXT, \"group\" TEXT, contactType TEXT, favorite TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO contacts VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert, nullptr);
        // The book is loaded as a load does it: every contact inserted while
        // loading (a change per contact would rewrite the file each time).
        core.book->setSyncState(AddressBook::AddressBookState_Loading, nullptr);
        for (int i = 0; i < count; ++i) {
            UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
            const std::string id = "id" + std::to_string(i);
            const char* first = kFirst[random() % 14];
            const char* last = kLast[random() % 14];
            const char* company = kCompanies[random() % 8];
            const std::string email = std::string(first) + "." + last + "@" + company + ".example";
            contact->setKey(UniStr(id.c_str()));
            contact->setText(Contact::TEXT_NAME, first);
            contact->setText(Contact::TEXT_SURNAME, last);
            contact->setText(Contact::TEXT_COMPANY, company);
            contact->setText(Contact::TEXT_EMAIL, email.c_str());
            contact->setText(Contact::TEXT_CATEGORY, (i % 3) ? "work" : "home");
            contact->setText(Contact::TEXT_GROUP, (i % 5) ? "a" : "b");
            core.book->addContact(contact.get());
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            for (int f = 0; f < Contact::FIELD_COUNT; ++f) {
                const UniStr value = contact->getValue(f);
                sqlite3_bind_text(insert, f + 2, value.c_str(), value.length(), SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        core.book->setSyncState(AddressBook::AddressBookState_Ready, nullptr);
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Tables() {
        sqlite3_close(db);
        core.book.reset();
        std::remove((folderPath + "/contacts.db").c_str());
        rmdir(folderPath.c_str());
    }
    std::string folderPath;
    BenchStoreHost host;
    BenchTableCore core;
    QuietChannel channel;
    AddressBookHandlerJSON handler;
    sqlite3* db = nullptr;
};

Tables& tables(int count) {
    static std::map<int, std::unique_ptr<Tables>> made;
    std::unique_ptr<Tables>& slot = made[count];
    if (!slot) slot = std::make_unique<Tables>(count);
    return *slot;
}

void BM_QueryTable(benchmark::State& state) {
    Tables& t = tables(static_cast<int>(state.range(0)));
    const Query& query = kQueries[state.range(1)];
    JSON_object params;
    params.fromString(UniStr(query.params));
    int returned = 0;
    for (auto _ : state) {
        JSON_object result;
        t.handler.queryTable(params, result);
        returned = result.getArray(UniStr("contacts"))->getCount();
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(std::string(query.name) + " rows=" + std::to_string(returned));
}

const char* text(sqlite3_stmt* statement, int column) {
    const char* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return value != nullptr ? value : "";
}

void BM_Sqlite(benchmark::State& state) {
    Tables& t = tables(static_cast<int>(state.range(0)));
    const Query& query = kQueries[state.range(1)];
    const std::string sql = std::string("SELECT * FROM contacts ") + query.sql;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(t.db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(t.db));
        return;
    }
    const int columns = sqlite3_column_count(statement);
    int returned = 0;
    for (auto _ : state) {
        JSON_array rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // The answer's form of the row: a contact of its columns.
            UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
            contact->setKey(UniStr(text(statement, 0)));
            for (int c = 1; c < columns && c <= Contact::FIELD_COUNT; ++c)
                contact->setValue(UniStr(sqlite3_column_name(statement, c)),
                                  UniStr(text(statement, c)));
            rows.add(JSON_object());
            *rows.getObject(rows.getCount() - 1) = contact->toJSON();
        }
        sqlite3_reset(statement);
        returned = rows.getCount();
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(statement);
    state.SetLabel(std::string(query.name) + " rows=" + std::to_string(returned));
}

void queryArgs(benchmark::internal::Benchmark* bench) {
    for (int count : {10000, 50000})
        for (int q = 0; q < 5; ++q) bench->Args({count, q});
}

BENCHMARK(BM_QueryTable)->Apply(queryArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite)->Apply(queryArgs)->Unit(benchmark::kMicrosecond);

}  // namespace
