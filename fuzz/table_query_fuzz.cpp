// Fuzz target of the table handlers' list query: the input is read as the
// command's "params" object (text that is no object gives the empty one)
// and queried over a fixed address book of 200 contacts.
//
// Invariants:
// - The result holds the array "contacts" and at most
//   "invalidOptionalParameters", nothing else.
// - Every element names a stored contact by its "id" (the first three are
//   that contact's whole form), and no contact comes twice.
// - Never more elements than the table has; with an integer "start" >= 0
//   and an integer "limit" >= 1, never more than the limit, and exactly
//   min(limit, matches - start) when there is neither filter nor search.
// - "invalidOptionalParameters" names only "start", "limit", "orderBy" and
//   "text", each once, quoted and joined by ", ", in that order.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TableFuzzSupport.h"
#include "api/tables/AddressBookHandlerJSON.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
constexpr int kContacts = 200;
constexpr int kFormsCompared = 3;
const char* const kNames[] = {"Anna", "anna", "Bob", "Carla", "", "Émile", "Zoe"};
const char* const kCompanies[] = {"Acme", "acme", "Blip", ""};

struct Fixture {
    Fixture() : handler(channel, core) {
        UniLogger::getLogger("TaveshCoreJSON")->setLevel(UniLogger::LEVEL_OFF);
        UniLogger::getLogger("AddressBook")->setLevel(UniLogger::LEVEL_OFF);
        for (int i = 0; i < kContacts; ++i) {
            UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
            contact->setKey(UniStr(("c" + std::to_string(i)).c_str()));
            contact->setText(Contact::TEXT_NAME, kNames[i % 7]);
            contact->setText(Contact::TEXT_SURNAME, kNames[(i / 7) % 7]);
            contact->setText(Contact::TEXT_COMPANY, kCompanies[i % 4]);
            contact->setText(Contact::TEXT_CATEGORY, (i % 3) == 0 ? "work" : "home");
            FUZZ_CHECK(core.addressBook->addContact(contact.get()) == 0);
            forms.push_back(contact->toJSON().toString().c_str());
        }
    }
    fuzz_support::QuietTableCore core;
    fuzz_support::SilentTableChannel channel;
    AddressBookHandlerJSON handler;
    std::vector<std::string> forms;
};

// An integer member as the query reads one, or -1.
long long integerOf(const JSON_object& params, const char* name) {
    const JSON_primitive* value = params.getPrimitive(UniStr(name));
    long long read = -1;
    if (value == nullptr || value->isString() || !value->isNumber() || !value->getInt64(read))
        return -1;
    return read;
}

bool allowedInvalidList(const std::string& text) {
    static const char* const order[] = {"\"start\"", "\"limit\"", "\"orderBy\"", "\"text\""};
    size_t at = 0;
    int next = 0;
    bool first = true;
    while (at < text.size()) {
        if (!first) {
            if (text.compare(at, 2, ", ") != 0) return false;
            at += 2;
        }
        first = false;
        bool matched = false;
        while (next < 4 && !matched) {
            const std::string name = order[next++];
            if (text.compare(at, name.size(), name) == 0) {
                at += name.size();
                matched = true;
            }
        }
        if (!matched) return false;
    }
    return !first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static Fixture* fixture = new Fixture();
    JSON_object params;
    if (!params.fromString(UniStr(fuzz_support::asText(data, size).c_str()))) params.clear();
    JSON_object result;
    FUZZ_CHECK(fixture->handler.queryTable(params, result));

    bool found = false;
    const JSON_array* list = result.getArray(UniStr("contacts"), &found);
    FUZZ_CHECK(found && list != nullptr);
    bool hasInvalid = false;
    const UniStr invalid = result.getString(UniStr("invalidOptionalParameters"), &hasInvalid);
    FUZZ_CHECK(result.getCount() == (hasInvalid ? 2 : 1));
    if (hasInvalid) FUZZ_CHECK(allowedInvalidList(invalid.c_str()));

    std::set<int> seen;
    for (int i = 0; i < list->getCount(); ++i) {
        bool isObject = false;
        const JSON_object* form = list->getObject(i, &isObject);
        FUZZ_CHECK(isObject && form != nullptr);
        const std::string id = form->getString(UniStr("id")).c_str();
        FUZZ_CHECK(id.size() >= 2 && id[0] == 'c');
        const int index = std::atoi(id.c_str() + 1);
        FUZZ_CHECK(index >= 0 && index < kContacts && id == "c" + std::to_string(index));
        FUZZ_CHECK(seen.insert(index).second);
        // The whole form for the first few (printing every one halves the rate).
        if (i < kFormsCompared)
            FUZZ_CHECK(fixture->forms[static_cast<size_t>(index)] == form->toString().c_str());
    }
    FUZZ_CHECK(list->getCount() <= kContacts);
    const long long start = integerOf(params, "start");
    const long long limit = integerOf(params, "limit");
    if (start >= 0 && limit >= 1) {
        FUZZ_CHECK(list->getCount() <= limit);
        bool filtered = false;
        params.getArray(UniStr("filter"), &filtered);
        bool searched = false;
        params.getObject(UniStr("search"), &searched);
        if (!filtered && !searched) {
            const long long rest = start >= kContacts ? 0 : kContacts - start;
            FUZZ_CHECK(list->getCount() == (limit < rest ? limit : rest));
        }
    }
    return 0;
}
