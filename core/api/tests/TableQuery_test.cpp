// The list query of the table handlers: its edge cases over ten contacts,
// and 200 contacts queried by every edge case and 200 random queries,
// checked against the same records in an in-memory SQLite table (Python's
// sqlite3, table_truth.py), equal order keys compared as sets.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TableTestSupport.h"
#include "api/commands/ParamReader.h"
#include "api/tables/AddressBookHandlerJSON.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

// Plain literals in the order in which TableQuery::add() takes them, so addTen() can pass a row on
// member by member.
struct ContactRow {
    const char* id;
    const char* name;
    const char* surname;
    const char* company;
};

// Ten contacts: two names differing only in case, an empty surname under
// a name that sorts last, two companies.
constexpr ContactRow kTen[] = {
    {"k0", "Anna", "Zed", "Acme"}, {"k1", "anna", "Yan", "Blip"}, {"k2", "Zoe", "", "Acme"},
    {"k3", "Carla", "Xu", "Blip"}, {"k4", "Dario", "Wu", "Acme"}, {"k5", "Eve", "Vo", "Blip"},
    {"k6", "Fay", "Ur", "Acme"},   {"k7", "Gus", "Ti", "Blip"},   {"k8", "Hal", "Sa", "Acme"},
    {"k9", "Ivy", "Ro", "Blip"},
};

// gtest builds a new fixture for each test, so a contact added in one test is never seen by
// another.
class TableQuery : public ::testing::Test {
protected:
    // The book is loaded in the body, after the members exist, and without a listener: the queries
    // here need no change events.
    TableQuery() : handler(channel, core) { core.readyBook(); }

    // Stores one contact under a key the test chooses, so answers can be compared by id. The
    // ASSERT needs a void function and leaves only add() when it fails; the calling test goes on.
    void add(const char* id, const char* name, const char* surname, const char* company,
             const char* email = "", const char* category = "", const char* group = "") {
        UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
        contact->setKey(UniStr(id));
        contact->setText(Contact::TEXT_NAME, name);
        contact->setText(Contact::TEXT_SURNAME, surname);
        contact->setText(Contact::TEXT_COMPANY, company);
        contact->setText(Contact::TEXT_EMAIL, email);
        contact->setText(Contact::TEXT_CATEGORY, category);
        contact->setText(Contact::TEXT_GROUP, group);
        ASSERT_EQ(core.book->addContact(contact.get()), 0) << id;
    }
    // The order of kTen matters: kAll and the unordered edge cases expect the contacts back in the
    // order they were added.
    void addTen() {
        for (const ContactRow& row : kTen) add(row.id, row.name, row.surname, row.company);
    }

    // The ids of the answer and its invalid-parameter text.
    struct Answer {
        std::vector<std::string> ids;
        std::string invalid;
        std::string text;
    };
    // Runs one query given as JSON text. The checks are EXPECT and not ASSERT, because ASSERT
    // cannot be used in a function that returns a value; a failed check still gives back an
    // Answer, possibly with no ids.
    Answer query(const std::string& params) {
        JSON_object object;
        EXPECT_TRUE(object.fromString(UniStr(params.c_str()))) << params;
        JSON_object result;
        EXPECT_TRUE(handler.queryTable(object, result));
        Answer answer;
        // The whole answer is kept too, for tests that compare its exact JSON and for the failure
        // message below.
        answer.text = result.toString().c_str();
        const JSON_array* list = result.getArray(UniStr("contacts"));
        EXPECT_NE(list, nullptr) << answer.text;
        for (int i = 0; list != nullptr && i < list->getCount(); ++i)
            answer.ids.push_back(list->getObject(i)->getString(UniStr("id")).c_str());
        // A query with nothing rejected has no such member in its answer; it then has to read as
        // empty text, which is what EdgeCase::invalid holds for "none".
        answer.invalid = result.getString(UniStr("invalidOptionalParameters")).c_str();
        return answer;
    }

    // Members are built in this order and destroyed in reverse, so core and channel exist before
    // the handler that is given them and outlive it.
    FakeTableCore core;
    RecordingTableChannel channel;
    AddressBookHandlerJSON handler;
};

// "a b {c d} e": ids in order, a braced group in any order among itself.
bool matchesGroups(const std::vector<std::string>& ids, const std::string& expected) {
    std::istringstream in(expected);
    std::string word;
    // Index of the first id not yet matched; single words and groups both move it forward.
    size_t at = 0;
    std::multiset<std::string> group;
    bool inGroup = false;
    // Running out of ids counts as a mismatch, so an answer that is too short fails here instead
    // of being read past its end.
    auto take = [&](const std::string& id) {
        if (at >= ids.size()) return false;
        return ids[at++] == id;
    };
    while (in >> word) {
        if (word.front() == '{') {
            inGroup = true;
            word.erase(0, 1);
        }
        // Looked at after the opening brace is gone, so a group of one, "{k0}", opens and closes
        // on the same word.
        const bool closes = !word.empty() && word.back() == '}';
        if (closes) word.pop_back();
        if (inGroup) {
            group.insert(word);
            if (closes) {
                // Takes as many ids as the group has and compares them without order. For "k3 {k0
                // k1}" and the ids k3 k1 k0, k3 is matched alone, then k1 and k0 are collected and
                // equal the group. A multiset keeps repeats, so k0 k0 would not pass.
                std::multiset<std::string> got;
                for (size_t n = 0; n < group.size(); ++n) {
                    if (at >= ids.size()) return false;
                    got.insert(ids[at++]);
                }
                if (got != group) return false;
                group.clear();
                inGroup = false;
            }
        } else if (!take(word)) {
            return false;
        }
    }
    // Ids left over are a mismatch as well; an empty expected text therefore matches only an empty
    // answer.
    return at == ids.size();
}

// Besides the messages, SameIdsAsSqlite compares these texts directly. That works because the ids
// contain no blank, so equal texts mean equal sequences.
std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
    return out;
}

// One query with its expected answer over kTen. SameIdsAsSqlite uses only params, since its
// contacts are others.
struct EdgeCase {
    const char* what;
    const char* params;
    const char* ids;      // matchesGroups form
    const char* invalid;  // "invalidOptionalParameters", "" for none
};

// The order of adding, expected when a query has no ordering and also when a rejected parameter is
// dropped and the rest is answered as if it were absent.
constexpr const char* kAll = "k0 k1 k2 k3 k4 k5 k6 k7 k8 k9";

// Three cases are worth tracing. A negative start also rejects limit, which is accepted only
// beside a valid start. With surname and name as order fields, k2 has no surname and sorts as
// "Zoe", after "Zed"; a leading blank would put it first. In the last case the company leaves k1
// k3 k5 k7 k9, the search for "A" leaves k1 and k3, descending names give k3 k1, and start 1
// leaves k1 although the limit is 2.
const EdgeCase kEdgeCases[] = {
    {"a page: the third to the fifth", R"({"start":2,"limit":3})", "k2 k3 k4", ""},
    {"limit without start", R"({"limit":5})", kAll, R"("limit")"},
    {"negative start", R"({"start":-1,"limit":3})", kAll, R"("start", "limit")"},
    {"quoted start is no integer", R"({"start":"2"})", kAll, R"("start")"},
    {"limit 0", R"({"start":0,"limit":0})", kAll, R"("limit")"},
    {"start past the end", R"({"start":10,"limit":3})", "", ""},
    {"start alone skips", R"({"start":8})", "k8 k9", ""},
    {"DESC in lower case", R"({"orderBy":{"fields":["name"],"order":"desc"}})",
     "k2 k9 k8 k7 k6 k5 k4 k3 {k0 k1}", ""},
    {"ASC in mixed case", R"({"orderBy":{"fields":["name"],"order":"aSc"}})",
     "{k0 k1} k3 k4 k5 k6 k7 k8 k9 k2", ""},
    {"an unknown order text", R"({"orderBy":{"fields":["name"],"order":"up"}})", kAll,
     R"("orderBy")"},
    {"order not a string", R"({"orderBy":{"fields":["name"],"order":1}})", kAll, R"("orderBy")"},
    {"one unknown field among known", R"({"orderBy":{"fields":["name","nope"]}})", kAll,
     R"("orderBy")"},
    {"no fields", R"({"orderBy":{"fields":[]}})", kAll, R"("orderBy")"},
    {"orderBy not an object: absent", R"({"orderBy":"name"})", kAll, ""},
    {"a quoted field name", R"({"orderBy":{"fields":["\"name\""],"order":"DESC"}})",
     "k2 k9 k8 k7 k6 k5 k4 k3 {k0 k1}", ""},
    {"an empty first field: no blank", R"({"orderBy":{"fields":["surname","name"]}})",
     "k9 k8 k7 k6 k5 k4 k3 k1 k0 k2", ""},
    {"ordering before paging", R"({"orderBy":{"fields":["surname","name"]},"start":1,"limit":2})",
     "k8 k7", ""},
    {"two values of one field", R"({"filter":[{"name":"Anna"},{"name":"Eve"}]})", "k0 k5", ""},
    {"two fields", R"({"filter":[{"company":"Blip","name":"anna"}]})", "k1", ""},
    {"two fields, one missed", R"({"filter":[{"company":"Acme","name":"anna"}]})", "", ""},
    {"filter case-sensitive", R"({"filter":[{"name":"ANNA"}]})", "", ""},
    {"an unknown filter field has no effect", R"({"filter":[{"nope":"x","name":"Eve"}]})", "k5",
     ""},
    {"non-string filter values ignored", R"({"filter":[{"name":5},"Eve"]})", kAll, ""},
    {"search ignores case", R"({"search":{"text":"ANNA"}})", "k0 k1", ""},
    {"search over chosen fields", R"({"search":{"text":"a","fields":["surname"]}})", "k1 k8", ""},
    {"search field names are case-sensitive", R"({"search":{"text":"a","fields":["Surname"]}})", "",
     ""},
    {"an empty text", R"({"search":{"text":""}})", kAll, R"("text")"},
    {"no text", R"({"search":{"fields":["name"]}})", kAll, R"("text")"},
    {"everything at once",
     R"({"start":1,"limit":2,"orderBy":{"fields":["name"],"order":"DESC"},)"
     R"("filter":[{"company":"Blip"}],"search":{"text":"A","fields":["name","surname"]}})",
     "k1", ""},
};

// All cases run on one filled store, so they rely on a query leaving it unchanged. EXPECT lets the
// remaining cases run after a failure.
TEST_F(TableQuery, EdgeCases) {
    addTen();
    for (const EdgeCase& edge : kEdgeCases) {
        const Answer answer = query(edge.params);
        EXPECT_TRUE(matchesGroups(answer.ids, edge.ids))
            << edge.what << ": " << joined(answer.ids) << " wanted " << edge.ids;
        EXPECT_EQ(answer.invalid, edge.invalid) << edge.what;
    }
}

TEST_F(TableQuery, EmptyStoreAndNoStore) {
    // Comparing the full text also shows that the member for invalid parameters is left out, not
    // empty, when nothing was rejected.
    EXPECT_EQ(query(R"({"start":0,"limit":5})").text, R"({"contacts":[]})");
    // From here the core hands out an empty reference for the book. The query must still succeed
    // with an empty list, and must still check its parameters: limit lacks its start.
    core.withBook = false;
    EXPECT_EQ(query(R"({"limit":5})").text,
              R"({"contacts":[],"invalidOptionalParameters":"\"limit\""})");
}

// Pins the form of a listed contact to Contact::toJSON(), member order included, because the two
// texts are compared.
TEST_F(TableQuery, ContactFormsAreTheStoresOwn) {
    addTen();
    JSON_object params;
    JSON_object result;
    params.fromString(UniStr(R"({"filter":[{"name":"Eve"}]})"));
    handler.queryTable(params, result);
    // Index 5 is k5, "Eve", the sixth contact added and the only one the filter matches. adopt()
    // takes over the reference that getAt() returns.
    UniRef<UniRecord> stored = UniRef<UniRecord>::adopt(core.book->getAt(5));
    EXPECT_EQ(result.getArray(UniStr("contacts"))->getObject(0)->toString(),
              static_cast<Contact&>(*stored).toJSON().toString());
}

// --- the comparison with SQLite ---------------------------------------------------

constexpr const char* kNames[] = {"Anna", "anna",  "ANNA", "Bob", "bob", "Carla", "Dario",
                                  "Eve",  "Émile", "Fay",  "Gus", "Hal", "Ivy",   ""};
// The pools are small on purpose of the comparison: 200 contacts drawn from eight surnames must
// repeat, which gives equal order keys and filters with several hits. Case variants, empty texts
// and a blank or hyphen inside a value bring in the edge cases of comparing.
constexpr const char* kSurnames[] = {"Rossi", "rossi", "Bianchi",    "Verdi",
                                     "",      "Neri",  "Neri-Rossi", "Bruno"};
constexpr const char* kCompanies[] = {"Acme", "acme", "Blip", "Corex", "", "Blip Ltd"};
constexpr const char* kCategories[] = {"work", "home", "Work", ""};
constexpr const char* kGroups[] = {"a", "b", "A", ""};
// Contains names that make an ordering invalid, such as "nope", and "name" inside its own quotes,
// which is accepted as the plain field.
constexpr const char* kOrderFields[] = {"name",       "surname",  "company",     "category",
                                        "group",      "email",    "description", "sip_id",
                                        "cell_phone", "favorite", "nope",        "\"name\""};
constexpr const char* kFilterFields[] = {"name", "surname", "company", "category", "group", "nope"};
// "Name" differs from a field only in case and so finds nothing by itself.
constexpr const char* kSearchFields[] = {"name", "surname", "company", "email", "Name", "category"};
constexpr const char* kOrders[] = {"ASC", "DESC", "desc", "Asc", "up"};
// "x@" is in every generated email, while "zz" and "e " with its blank are in no value of the
// pools.
constexpr const char* kSearchTexts[] = {"an", "ROSS", "a",  "bl",       "é",  "e ",
                                        "n",  "Work", "x@", "STANDARD", "zz", "-"};

// N is deduced from the array, so a pool can grow without other changes. Both bounds of the
// distribution are inclusive, hence N - 1. The result refers into the pool and is not a copy.
template <typename T, size_t N>
const T& pick(std::mt19937& random, const T (&values)[N]) {
    return values[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

// Draws 0 to 99, so 0 percent never holds and 100 percent always does.
bool chance(std::mt19937& random, int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
}

// Lets the JSON class add the quotes and escapes, which the order field that itself contains
// quotes depends on.
std::string jsonQuoted(const std::string& text) {
    return JSON_primitive(UniStr(text.c_str())).getText().c_str();
}

// Each member is drawn independently, so all combinations can occur, among them "{}": 0.5 * 0.5 *
// 0.6 * 0.6 * 0.6 is about 5 queries in 100.
std::string randomQuery(std::mt19937& random) {
    std::vector<std::string> members;
    if (chance(random, 50)) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        // Kinds 0 and 1 give invalid values, a negative number and a quoted one. Kinds 2 to 9 give
        // 0, 7, 14 and so on up to 49.
        members.push_back("\"start\":" +
                          (kind == 0   ? std::string("-1")
                           : kind == 1 ? std::string("\"3\"")
                                       : std::to_string(kind * 7 - 14 < 0 ? 0 : kind * 7 - 14)));
    }
    if (chance(random, 50)) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        // 0 and the quoted number are invalid, the other kinds give 10 to 45. As start is drawn
        // separately, a limit without start comes up as well.
        members.push_back("\"limit\":" + (kind == 0   ? std::string("0")
                                          : kind == 1 ? std::string("\"5\"")
                                                      : std::to_string(kind * 5)));
    }
    if (chance(random, 40)) {
        std::string fields = jsonQuoted(pick(random, kOrderFields));
        // The second field may repeat the first or be an unknown one; both are wanted.
        if (chance(random, 50)) fields += "," + jsonQuoted(pick(random, kOrderFields));
        // The object stays open here, since the order text is optional; the brace is added when
        // the member is stored.
        std::string order = "{\"fields\":[" + fields + "]";
        if (chance(random, 70)) order += ",\"order\":" + jsonQuoted(pick(random, kOrders));
        members.push_back("\"orderBy\":" + order + "}");
    }
    if (chance(random, 40)) {
        std::string filter;
        // The elements of a filter are alternatives, while the members inside one element must all
        // match.
        const int elements = std::uniform_int_distribution<int>(1, 3)(random);
        for (int e = 0; e < elements; ++e) {
            std::string element = "{";
            const int count = std::uniform_int_distribution<int>(1, 2)(random);
            std::string previous;
            for (int m = 0; m < count; ++m) {
                // One name once per element: JSON readers differ on repeats.
                const std::string field = pick(random, kFilterFields);
                // Only the second round can be skipped, as previous starts empty and no field name
                // is. So an element always has its first member, and the comma chosen by m > 0 is
                // right.
                if (field == previous) continue;
                previous = field;
                // The value comes from the pool of its own field, otherwise hardly any filter
                // would match. "nope" falls through to the groups; its value has no effect.
                std::string value;
                if (field == "name")
                    value = pick(random, kNames);
                else if (field == "surname")
                    value = pick(random, kSurnames);
                else if (field == "company")
                    value = pick(random, kCompanies);
                else if (field == "category")
                    value = pick(random, kCategories);
                else
                    value = pick(random, kGroups);
                element += (m > 0 ? "," : "") + jsonQuoted(field) + ":" + jsonQuoted(value);
            }
            filter += (e > 0 ? "," : "") + element + "}";
        }
        members.push_back("\"filter\":[" + filter + "]");
    }
    if (chance(random, 40)) {
        std::string search = "{\"text\":" + jsonQuoted(pick(random, kSearchTexts));
        if (chance(random, 60)) {
            search += ",\"fields\":[" + jsonQuoted(pick(random, kSearchFields));
            if (chance(random, 50)) search += "," + jsonQuoted(pick(random, kSearchFields));
            search += "]";
        }
        members.push_back("\"search\":" + search + "}");
    }
    std::string text = "{";
    for (size_t i = 0; i < members.size(); ++i) text += (i > 0 ? "," : "") + members[i];
    return text + "}";
}

// Fills the store, writes its records and all queries to one JSON file, lets the script answer
// them, then runs the same queries through the handler and compares answer by answer.
TEST_F(TableQuery, SameIdsAsSqlite) {
    // A fixed seed repeats the same data on each run. How the distributions map the generator's
    // numbers is left to the standard library, so another toolchain may draw other contacts and
    // queries.
    std::mt19937 random(20261229);
    for (int i = 0; i < 200; ++i) {
        char id[16];
        // Padded to three digits, so the ids c000 to c199 sort as text in the order of adding.
        std::snprintf(id, sizeof(id), "c%03d", i);
        const std::string email =
            std::string(pick(random, kNames)) + "x@" + pick(random, kCompanies) + ".example";
        add(id, pick(random, kNames), pick(random, kSurnames), pick(random, kCompanies),
            email.c_str(), pick(random, kCategories), pick(random, kGroups));
    }
    std::vector<std::string> queries;
    for (const EdgeCase& edge : kEdgeCases) queries.emplace_back(edge.params);
    // The edge cases come first; an index below this count marks an edge query in the messages.
    const size_t edgeCount = queries.size();
    for (int i = 0; i < 200; ++i) queries.push_back(randomQuery(random));

    // The records as the store gives them: every field's value.
    JSON_array fields;
    // Made only to ask for the field names. Their order is the order of the values in each row
    // below, so both loops must run over the same field indexes.
    UniRef<Contact> sample = UniRef<Contact>::adopt(new Contact());
    for (int f = 0; f < sample->getFieldCount(); ++f) fields.addString(sample->getFieldName(f));
    JSON_array rows;
    for (int i = 0; i < core.book->getCount(); ++i) {
        UniRef<UniRecord> record = UniRef<UniRecord>::adopt(core.book->getAt(i));
        JSON_object row;
        // The key travels beside the values, as the name by which the script's answers refer to a
        // row.
        row.set(UniStr("id"), JSON_primitive(static_cast<Contact&>(*record).key()));
        JSON_array values;
        for (int f = 0; f < record->getFieldCount(); ++f) values.addString(record->getValue(f));
        row.set(UniStr("values"), values);
        rows.add(row);
    }
    // A fixed list, sent in addition to the store's own field names. Of kOrderFields, "favorite",
    // "nope" and the quoted name do not appear in it.
    JSON_array known;
    for (const char* name : {"name", "surname", "company", "address", "std_phone", "cell_phone",
                             "email", "category", "position", "picture_file", "sip_id",
                             "presenceStatus", "readOnly", "description", "group", "contactType"})
        known.addString(UniStr(name));
    // The queries go in as raw JSON, not as strings, so each must be valid JSON by itself or the
    // whole input is unreadable.
    std::string queryList;
    for (size_t i = 0; i < queries.size(); ++i) queryList += (i > 0 ? "," : "") + queries[i];
    const std::string input = std::string("{\"fields\":") + fields.toString().c_str() +
                              ",\"known\":" + known.toString().c_str() +
                              ",\"rows\":" + rows.toString().c_str() + ",\"queries\":[" +
                              queryList + "]}";
    const std::string inPath = core.folder.write("truth-in.json", input);
    const std::string outPath = core.folder / "truth-out.json";
    // Starts as a failure, so the test cannot pass on a status that was never set. Error output is
    // merged into the text, which the assertion below then shows.
    int status = -1;
    const std::string output =
        loopback_test::runCommand("/usr/bin/python3 " UNI_TEST_SOURCE_DIR "/table_truth.py " +
                                      inPath + " " + outPath + " 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    JSON_array answers;
    ASSERT_TRUE(answers.fromString(UniStr(text.str().c_str())));
    // Answers are matched to queries by position alone, so the counts must agree before the loop.
    ASSERT_EQ(answers.getCount(), static_cast<int>(queries.size()));

    int ordered = 0, nonEmpty = 0, withInvalid = 0, compared = 0;
    for (size_t q = 0; q < queries.size(); ++q) {
        const JSON_object* truth = answers.getObject(static_cast<int>(q));
        ASSERT_NE(truth, nullptr);
        const Answer mine = query(queries[q]);
        const std::string context = (q < edgeCount ? "edge " : "random ") + queries[q];
        std::vector<std::string> expected;
        const JSON_array* ids = truth->getArray(UniStr("ids"));
        for (int i = 0; i < ids->getCount(); ++i) expected.push_back(ids->getString(i).c_str());
        std::vector<UniStr> invalidNames;
        const JSON_array* invalid = truth->getArray(UniStr("invalid"));
        for (int i = 0; i < invalid->getCount(); ++i) invalidNames.push_back(invalid->getString(i));
        // The expected names go through the handler's own joining function, so this compares which
        // names were rejected and in which order. The text form itself is pinned by EdgeCases.
        EXPECT_EQ(mine.invalid, std::string(ParamReader::joinInvalidOptional(invalidNames).c_str()))
            << context;
        // Must stop the test on a difference: the loop below uses one index for both lists.
        ASSERT_EQ(mine.ids.size(), expected.size())
            << context << "\n mine " << joined(mine.ids) << "\n sqlite " << joined(expected);
        // With an ordering, the key at each position is compared instead of the id. If c003 and
        // c010 have equal keys, either may come first.
        if (truth->getBool(UniStr("ordered"))) {
            ++ordered;
            const JSON_object* keys = truth->getObject(UniStr("keys"));
            std::set<std::string> seen;
            for (size_t i = 0; i < expected.size(); ++i) {
                bool found = false;
                // Looked up among the keys and not in expected: when equal keys straddle the end
                // of a page, the handler may rightly list another of the tied contacts than SQLite
                // did.
                const UniStr mineKey = keys->getString(UniStr(mine.ids[i].c_str()), &found);
                EXPECT_TRUE(found) << context << ": " << mine.ids[i] << " does not match";
                EXPECT_EQ(mineKey, keys->getString(UniStr(expected[i].c_str())))
                    << context << " at " << i;
                // Without this, c003 listed twice in place of c003 and c010 would pass, because
                // their keys are equal.
                EXPECT_TRUE(seen.insert(mine.ids[i]).second)
                    << context << ": twice " << mine.ids[i];
            }
        } else {
            // Without an ordering there are no ties to allow for, and the sequence must be the
            // same id by id.
            EXPECT_EQ(joined(mine.ids), joined(expected)) << context;
        }
        if (!expected.empty()) ++nonEmpty;
        if (!mine.invalid.empty()) ++withInvalid;
        ++compared;
    }
    std::printf(
        "[ sqlite ] %d queries compared (%zu edge, %zu random): %d ordered, %d non-empty, "
        "%d with invalid parameters\n",
        compared, edgeCount, queries.size() - edgeCount, ordered, nonEmpty, withInvalid);
    // The random queries must exercise every path, or the comparison proves little.
    EXPECT_GT(ordered, 40);
    // The counts include the 29 edge cases, so this asks for more than 150 of 229 queries. A
    // change to the pools or the chances can push a count below its bound.
    EXPECT_GT(nonEmpty, 150);
    EXPECT_GT(withInvalid, 40);
}

}  // namespace
