/*
 * Implements typed aliases and the list that owns copies of them. One table links each alias type
 * to its display text and its JSON key, so the keys written by toJSON are the ones fromJSON can
 * read back. The list holds raw pointers to objects it allocates itself, and it must delete each
 * one before dropping its pointer. Copying, filtering by type and reading from JSON all build
 * their result through add.
 */
#include "callcontrol/config/TlcAlias.h"

#include <strings.h>

#include <cstring>

#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

// The display text goes into toString output and the key into JSON, so changing a key affects
// whether stored JSON can still be read.
struct AliasTypeNames {
    int32_t type;
    const char* display;
    const char* key;
};

// Table order is the order in which key names are parsed.
constexpr AliasTypeNames kAliasTypes[] = {
    {TlcAlias::ALIAS_URL_ID, "URL ID", "URLID"},
    {TlcAlias::ALIAS_EMAIL_ID, "E-mail ID", "EMAILID"},
    {TlcAlias::ALIAS_TRANSPORT_ADDRESS, "Transport IP Address", "TRANSPORTADDRESS"},
    {TlcAlias::ALIAS_PARTY_NUMBER, "Party Number", "PARTYNUMBER"},
    {TlcAlias::ALIAS_SIP_URI, "SIP URI", "SIPURI"},
    {TlcAlias::ALIAS_DEVICE_ID, "x-DeviceId", "x-DeviceId"},
    {TlcAlias::ALIAS_PDS_PARTICIPANT_ID, "pdsParticipantId", "pdsParticipantId"},
};

// This text is no key in the table, so a type without a row, such as 512, is written to JSON as
// "Unknown" and read back as type 0.
constexpr const char* kUnknownAliasName = "Unknown";

// Compares the whole number, not single bits: the mask 12 (4 + 8) matches no row and gives null.
const AliasTypeNames* findType(int32_t type) {
    for (const AliasTypeNames& names : kAliasTypes) {
        if (names.type == type) return &names;
    }
    return nullptr;
}

}  // namespace

// Type 32 with value 42 gives Party Number:"42". Quotes inside the value are not escaped, so the
// text is for reading, not for parsing.
UniStr TlcAlias::toString() const {
    UniStr text(displayName(type_));
    text += ":\"";
    text += value_;
    text += '"';
    return text;
}

bool TlcAlias::equals(const TlcAlias& other) const {
    return type_ == other.getType() && value_.equals(other.getValue().c_str());
}

bool TlcAlias::equalsIgnoreCase(const TlcAlias& other) const {
    return type_ == other.getType() && value_.equalsIgnoreCase(other.getValue().c_str());
}

const char* TlcAlias::displayName(int32_t type) {
    const AliasTypeNames* names = findType(type);
    return names ? names->display : kUnknownAliasName;
}

const char* TlcAlias::keyName(int32_t type) {
    const AliasTypeNames* names = findType(type);
    return names ? names->key : kUnknownAliasName;
}

int32_t TlcAlias::parseKeyName(const char* name) {
    // strcmp must not be given a null pointer, so a missing name is answered here as no match.
    if (name == nullptr) return 0;
    for (const AliasTypeNames& names : kAliasTypes) {
        if (std::strcmp(names.key, name) == 0) return names.type;
    }
    return 0;
}

const TlcAlias& TlcAlias::empty() {
    // Built on the first call and kept until the process exits. getAlias hands out its address, so
    // callers must not delete what they get.
    static const TlcAlias emptyAlias;
    return emptyAlias;
}

TlcAliasList::TlcAliasList(const TlcAliasList& other) {
    *this = other;
}

TlcAliasList::TlcAliasList(const TlcAliasList& source, int32_t typeMask) {
    for (int i = 0; i < source.getCount(); ++i) {
        const TlcAlias* alias = source.aliases_.get(i);
        // A mask of 96 (32 + 64) keeps party numbers and SIP URIs. An alias of type 0 has no bit
        // set and is left out for any mask.
        if ((alias->getType() & typeMask) != 0) add(*alias);
    }
}

TlcAliasList& TlcAliasList::operator=(const TlcAliasList& other) {
    // Without this test, self-assignment would delete the aliases in clear before they could be
    // copied.
    if (this == &other) return *this;
    clear();
    for (int i = 0; i < other.getCount(); ++i) add(*other.aliases_.get(i));
    return *this;
}

TlcAliasList::~TlcAliasList() {
    clear();
}

UniStr TlcAliasList::toString() const {
    UniStr text;
    for (int i = 0; i < getCount(); ++i) {
        if (i > 0) text += ',';
        text += aliases_.get(i)->toString();
    }
    return text;
}

void TlcAliasList::add(const TlcAlias& alias) {
    TlcAlias* copy = new TlcAlias(alias.getType(), alias.getValue());
    // If the vector does not take the pointer, nothing else owns the copy, so it is freed here.
    if (!aliases_.add(copy)) delete copy;
}

bool TlcAliasList::insert(int index, const TlcAlias& alias) {
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > getCount()) return false;
    TlcAlias* copy = new TlcAlias(alias.getType(), alias.getValue());
    if (!aliases_.insertAt(copy, index)) {
        delete copy;
        return false;
    }
    return true;
}

void TlcAliasList::remove(int index) {
    if (index < 0 || index >= getCount()) return;
    // The object is deleted while its slot can still be read; after removeAt the index no longer
    // leads to it.
    delete aliases_.get(index);
    aliases_.removeAt(index);
}

void TlcAliasList::clear() {
    // The vector holds bare pointers, so clearing it alone would leak the aliases.
    for (TlcAlias* alias : aliases_) delete alias;
    aliases_.clear();
}

const TlcAlias* TlcAliasList::getAlias(int index) const {
    if (index < 0) return nullptr;
    // Lets a caller read getAlias(0) of an empty list without a null check: it gets type 0 and an
    // empty value.
    if (index >= getCount()) return &TlcAlias::empty();
    return aliases_.get(index);
}

int TlcAliasList::indexOf(const TlcAlias& alias) const {
    for (int i = 0; i < getCount(); ++i) {
        if (aliases_.get(i)->equals(alias)) return i;
    }
    return -1;
}

int TlcAliasList::indexOfIgnoreCase(const TlcAlias& alias) const {
    for (int i = 0; i < getCount(); ++i) {
        if (aliases_.get(i)->equalsIgnoreCase(alias)) return i;
    }
    return -1;
}

JSON_array* TlcAliasList::toJSON() const {
    auto* array = new JSON_array();
    for (int i = 0; i < getCount(); ++i) {
        const TlcAlias* alias = aliases_.get(i);
        JSON_object element;
        element.set(UniStr("type"), JSON_primitive(TlcAlias::keyName(alias->getType())));
        element.set(UniStr("alias"), JSON_primitive(alias->getValue()));
        array->add(element);
    }
    return array;
}

TlcAliasList* TlcAliasList::fromJSON(const JSON_array& array) {
    auto* list = new TlcAliasList();
    for (int i = 0; i < array.getCount(); ++i) {
        JSON_object* element = array.getObject(i);
        const UniStr type = element->getString(UniStr("type"));
        // An element with an unrecognised key is added with type 0 instead of being skipped, so
        // its value is kept.
        list->add(
            TlcAlias(TlcAlias::parseKeyName(type.c_str()), element->getString(UniStr("alias"))));
    }
    return list;
}
