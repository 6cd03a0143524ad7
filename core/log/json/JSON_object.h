#pragma once

#include "base/text/UniStrList.h"
#include "log/json/JSON_abstract.h"
#include "log/json/JSON_member.h"

class JSON_array;
class JSON_primitive;

// A JSON object: owned members in insertion order. A member's address (and
// its value's) stays the same for as long as it is in the object.
// Names need not be unique: parsed text keeps duplicates, lookups take the
// first match and remove() the last.
//
// Lookups pass the key through JSON_member::unquote (so "a" and "\"a\"" find
// the same member) and compare names of equal length without regard to ASCII
// letter case. A type argument other than TYPE_ANY also requires the value's
// type. Absent members give null, the shared empty containers (read-only; never
// write into them) or the typed default with found false.
class JSON_object : public JSON_abstract {
public:
    JSON_object();
    JSON_object(const JSON_object& other);
    JSON_object& operator=(const JSON_object& other);
    ~JSON_object();

    // Deletes all members, last first.
    void clear();
    int getCount() const { return static_cast<int>(data_.count); }
    // The member at index (in member order), or null.
    JSON_member* getMemberAt(int index) const;

    bool hasMember(const UniStrAbstract& name, int type = TYPE_ANY) const;
    JSON_member* findMember(const UniStrAbstract& name, int type = TYPE_ANY) const;
    JSON_abstract* getMember(const UniStrAbstract& name, int type = TYPE_ANY) const;
    JSON_primitive* getPrimitive(const UniStrAbstract& name) const;
    // The first member of that name holding an object (an array), else the
    // shared empty object (array).
    JSON_object* getObject(const UniStrAbstract& name, bool* found = nullptr) const;
    JSON_array* getArray(const UniStrAbstract& name, bool* found = nullptr) const;

    // The first member of that name holding a primitive, read with the
    // primitive's reader; defaults false, -1, 0, -1, 0, -1.0 and "".
    bool getBool(const UniStrAbstract& name, bool* found = nullptr) const;
    int getInt(const UniStrAbstract& name, bool* found = nullptr) const;
    unsigned int getUInt(const UniStrAbstract& name, bool* found = nullptr) const;
    long long getInt64(const UniStrAbstract& name, bool* found = nullptr) const;
    unsigned long long getUInt64(const UniStrAbstract& name, bool* found = nullptr) const;
    double getDouble(const UniStrAbstract& name, bool* found = nullptr) const;
    UniStr getString(const UniStrAbstract& name, bool* found = nullptr) const;

    // The first member of that name (any type) gets a copy of value and keeps
    // its place and stored name; otherwise a new member is appended. True.
    bool set(const UniStrAbstract& name, const JSON_abstract& value);
    // Appends a new member without looking for one of that name first: for
    // a builder that writes each name once. True.
    bool append(const UniStrAbstract& name, const JSON_abstract& value);
    bool setNull(const UniStrAbstract& name);
    bool setUndefined(const UniStrAbstract& name);
    // Deletes the last member of that name (any type); false when none matches.
    bool remove(const UniStrAbstract& name);
    // Copies of the member names, in member order.
    UniStrList getNames() const;

    // Deletes all members, then reads the object from the text; anything after
    // the closing brace is ignored. False, with the object left empty, for
    // refused text.
    bool fromString(const UniStrAbstract& text);
    JSON_abstract* clone() const;
    // On -1 the members added by this call are deleted again.
    int parseAt(const UniStrAbstract& text, int pos);
    using JSON_abstract::parseAt;
    void appendTo(UniStrBuf& out) const;
    int getTextLength() const;

    // Element reader of parseContainer for objects: appends a new member and
    // reads it. Characters consumed, or -1.
    static int parseMember(const UniStrAbstract& text, int pos, JSON_abstract* container);

    // The shared empty object (and array) that the object getters return.
    static JSON_object* emptyObject();
    static JSON_array* emptyArray();

private:
    friend struct uni_detail::JsonNodes;

    // Takes the record as it is (it holds what a value of this type holds).
    explicit JSON_object(const uni_detail::JsonNodeData& data) : JSON_abstract(data) {}
    friend class uni_detail::JsonTextReader;

    int indexOf(const UniStrAbstract& name, int type) const;
};
