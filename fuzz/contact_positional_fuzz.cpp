// Fuzz target of the service's positional contact form: the first byte picks
// an element, the rest is that element's JSON text, put into a complete form
// of every client-API version 0 to 14 and parsed with parseServerContact;
// the whole rest is also parsed as a form of its own.
// What must hold: no parse crashes or reads outside the array; a form parses
// exactly when the element lies past the version's elements or holds the
// type its place needs; a parsed contact carries the reply key as key and
// service index, its name is element 1, and its JSON form has 37 members.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DataStoreFuzzSupport.h"
#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "datastore/contact/AddressBook.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
constexpr int kElementCounts[15] = {9, 13, 13, 15, 15, 19, 21, 24, 25, 26, 27, 28, 29, 30, 31};

// What each place of the form holds: 's' string, 'b' boolean, 'i' integer.
constexpr char kElementTypes[] = "sssssssbbbssbssssiisssssbssssbs";
static_assert(sizeof(kElementTypes) == 32, "one type per place of the v1.14 form");

std::string defaultElement(int index, int version) {
    switch (kElementTypes[index]) {
        case 'b':
            return "false";
        case 'i':
            return "3";
        default:
            return index == 0 ? "\"v1." + std::to_string(version) + "\""
                              : "\"t" + std::to_string(index) + "\"";
    }
}

// Whether the element (parsed alone) has the type the place needs.
bool fitsPlace(const JSON_array& holder, int index) {
    bool found = false;
    switch (kElementTypes[index]) {
        case 'b':
            holder.getBool(0, &found);
            break;
        case 'i':
            holder.getInt(0, &found);
            break;
        default:
            holder.getString(0, &found);
            break;
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    static fuzz_support::QuietDataStoreHost* host = new fuzz_support::QuietDataStoreHost();
    static AddressBook* book = new AddressBook(*host, UniStr("/nonexistent/contacts.db"));
    UniLogger* logger = UniLogger::getLogger("fuzz.quiet");
    const int place = 1 + data[0] % 30;
    const std::string element = fuzz_support::asText(data + 1, size - 1);
    // The element alone, parsed as the whole text of a one-element array.
    JSON_array probe;
    const UniStr wrapped(("[" + element + "]").c_str());
    const bool elementIsJson = element.find('\0') == std::string::npos &&
                               probe.parseAt(wrapped, 0) == wrapped.length() &&
                               probe.getCount() == 1;

    for (int version = 0; version <= 14; ++version) {
        host->setApiVersion(version);
        const CfgParams values = host->getCfgParams();
        const UserSettingsParams settings = host->getUserSettings();

        // The element in a complete form of this version.
        if (elementIsJson) {
            std::string form = "[";
            for (int i = 0; i < kElementCounts[version]; ++i) {
                if (i > 0) form += ",";
                form += i == place ? element : defaultElement(i, version);
            }
            form += "]";
            UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
            const bool parsed = book->parseServerContact(
                contact.get(), UniStr("k7"), UniStr(form.c_str()), values, settings, logger);
            const bool expected = place >= kElementCounts[version] || fitsPlace(probe, place);
            FUZZ_CHECK(parsed == expected);
            if (parsed) {
                FUZZ_CHECK(contact->key().equals("k7"));
                FUZZ_CHECK(contact->text(Contact::TEXT_SERVER_INDEX) == "k7");
                FUZZ_CHECK(contact->toJSON().getCount() == 37);
                if (place == 1) {
                    // Contact texts are C texts, as their file holds them: a
                    // name decoded with a NUL (\u0000) ends there.
                    const UniStr name(probe.getString(0).c_str());
                    FUZZ_CHECK(contact->getText(Contact::TEXT_NAME) == name);
                }
            }
        }

        // The input as a whole form.
        UniRef<Contact> whole = UniRef<Contact>::adopt(new Contact());
        if (book->parseServerContact(whole.get(), UniStr("k8"), UniStr(element.c_str()), values,
                                     settings, logger)) {
            FUZZ_CHECK(whole->key().equals("k8"));
            FUZZ_CHECK(whole->toJSON().getCount() == 37);
        }
    }
    return 0;
}
