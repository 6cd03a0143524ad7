#pragma once

#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"

class JSON_array;

// One typed address of a party: a SIP URI, a number, a device id ...
// Types are single bits, so a set of types is a mask.
class TlcAlias {
public:
    static constexpr int32_t ALIAS_URL_ID = 4;
    static constexpr int32_t ALIAS_EMAIL_ID = 8;
    static constexpr int32_t ALIAS_TRANSPORT_ADDRESS = 16;
    static constexpr int32_t ALIAS_PARTY_NUMBER = 32;
    static constexpr int32_t ALIAS_SIP_URI = 64;
    static constexpr int32_t ALIAS_DEVICE_ID = 128;
    static constexpr int32_t ALIAS_PDS_PARTICIPANT_ID = 256;

    TlcAlias() = default;
    TlcAlias(int32_t type, const UniStrAbstract& value) : type_(type), value_(value) {}
    TlcAlias(int32_t type, const char* value) : type_(type), value_(value) {}
    TlcAlias(const TlcAlias&) = default;
    TlcAlias& operator=(const TlcAlias&) = default;
    virtual ~TlcAlias() = default;

    // Display name, ":\"", the value and a closing double quote.
    virtual UniStr toString() const;
    virtual const UniStr& getValue() const { return value_; }
    virtual int32_t getType() const { return type_; }
    // Same type and same value (case-sensitive).
    virtual bool equals(const TlcAlias& other) const;
    // Same type, value compared ignoring case.
    virtual bool equalsIgnoreCase(const TlcAlias& other) const;

    // "SIP URI", "x-DeviceId", ...; "Unknown" for any other type.
    static const char* displayName(int32_t type);
    // "SIPURI", "x-DeviceId", ...; "Unknown" for any other type.
    static const char* keyName(int32_t type);
    // Exact (case-sensitive) match against the key names; 0 when none matches.
    static int32_t parseKeyName(const char* name);

    // The process's empty alias (type 0, empty value).
    static const TlcAlias& empty();

private:
    int32_t type_ = 0;
    UniStr value_;
};

// An ordered list of owned alias copies: a call's local and remote aliases,
// registrations. Not locked: one owner at a time.
class TlcAliasList {
public:
    TlcAliasList() = default;
    TlcAliasList(const TlcAliasList& other);
    // The aliases of source whose type has a bit in typeMask, in order.
    TlcAliasList(const TlcAliasList& source, int32_t typeMask);
    TlcAliasList& operator=(const TlcAliasList& other);
    virtual ~TlcAliasList();

    // Aliases' texts joined by "," without spaces.
    virtual UniStr toString() const;

    void add(const TlcAlias& alias);
    // Inserts before index (0..count); false for any other index.
    bool insert(int index, const TlcAlias& alias);
    // Deletes the alias at a valid index; nothing otherwise.
    void remove(int index);
    void clear();

    // The alias at index; at or past the end the empty alias; negative: null.
    const TlcAlias* getAlias(int index) const;
    int getCount() const { return aliases_.size(); }
    int indexOf(const TlcAlias& alias) const;
    int indexOfIgnoreCase(const TlcAlias& alias) const;

    // [{"type": key name, "alias": value}, ...] in order; the caller owns it.
    JSON_array* toJSON() const;
    // A new list from such an array (type 0 for an absent or unknown type).
    static TlcAliasList* fromJSON(const JSON_array& array);

private:
    TUniVector<TlcAlias*> aliases_;
};
