// Fuzz target of the contact's JSON form: the input is a JSON text read as a
// contact with fromJSON, whose toJSON is read back again.
// What must hold: any object gives a contact (members of another type keep
// their initial values); its form has the 37 members in their fixed order,
// "readOnly", "favorite" and the flags as booleans; reading that form gives
// a contact with the very same form, except that a form read without
// "inviteURL" may gain the invitation built from the template (an empty URL
// read on a contact with an extension is filled in); from then on the form
// stays the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DataStoreFuzzSupport.h"
#include "FuzzSupport.h"
#include "base/text/UniStrBuf.h"
#include "datastore/contact/Contact.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

std::string printed(const JSON_object& object) {
    UniStrBuf out;
    object.appendTo(out);
    return std::string(out.c_str(), static_cast<size_t>(out.length()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    JSON_object object;
    if (!object.fromString(UniStr(fuzz_support::asText(data, size).c_str()))) return 0;
    CfgParams values;
    values.guestInviteURLForUser = "https://guest.example/%UserID%/%extension%";
    UniRef<Contact> contact = UniRef<Contact>::adopt(Contact::fromJSON(object, values));
    const JSON_object form = contact->toJSON();
    FUZZ_CHECK(form.getCount() == 37);
    FUZZ_CHECK(form.getMemberAt(0)->getName().equals("id"));
    FUZZ_CHECK(form.getMemberAt(16)->getName().equals("favorite"));
    FUZZ_CHECK(form.getMemberAt(36)->getName().equals("supportsPresentationOnly"));
    bool found = false;
    form.getBool(UniStr("readOnly"), &found);
    FUZZ_CHECK(found);
    form.getBool(UniStr("favorite"), &found);
    FUZZ_CHECK(found);

    bool hadInvite = false;
    object.getString(UniStr("inviteURL"), &hadInvite);
    JSON_object reread;
    FUZZ_CHECK(reread.fromString(UniStr(printed(form).c_str())));
    UniRef<Contact> again = UniRef<Contact>::adopt(Contact::fromJSON(reread, values));
    const JSON_object second = again->toJSON();
    if (hadInvite) {
        FUZZ_CHECK(printed(second) == printed(form));
    } else {
        JSON_object withInvite = form;
        withInvite.set(UniStr("inviteURL"), JSON_primitive(second.getString(UniStr("inviteURL"))));
        FUZZ_CHECK(printed(second) == printed(withInvite));
    }
    JSON_object third;
    FUZZ_CHECK(third.fromString(UniStr(printed(second).c_str())));
    UniRef<Contact> last = UniRef<Contact>::adopt(Contact::fromJSON(third, values));
    FUZZ_CHECK(printed(last->toJSON()) == printed(second));
    return 0;
}
