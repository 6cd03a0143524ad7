#pragma once

#include "base/text/UniStrList.h"
#include "log/json/JSON_abstract.h"

class JSON_object;
class JSON_primitive;

// A JSON array: owned elements in order; an element's address stays the same
// for as long as it is in the array. An unset
// position (a hole) holds a primitive "undefined"; the array operations keep
// holes only inside the array, never at its end. Holes print as the word
// undefined, which the parser refuses.
class JSON_array : public JSON_abstract {
public:
    JSON_array();
    JSON_array(const JSON_array& other);
    JSON_array& operator=(const JSON_array& other);
    ~JSON_array();

    // Deletes all elements, last first.
    void clear();
    // Elements, holes included.
    int getCount() const { return static_cast<int>(data_.count); }
    // The element at index when its type equals type exactly (TYPE_ANY matches
    // nothing here), else null.
    JSON_abstract* getElement(int index, int type) const;
    // The element when it is an object (an array), else the shared empty one.
    JSON_object* getObject(int index, bool* found = nullptr) const;
    JSON_array* getArray(int index, bool* found = nullptr) const;

    // As the object getters, with the same defaults; an index out of range or a
    // non-primitive element gives the default and found false.
    bool getBool(int index, bool* found = nullptr) const;
    int getInt(int index, bool* found = nullptr) const;
    unsigned int getUInt(int index, bool* found = nullptr) const;
    long long getInt64(int index, bool* found = nullptr) const;
    unsigned long long getUInt64(int index, bool* found = nullptr) const;
    double getDouble(int index, bool* found = nullptr) const;
    UniStr getString(int index, bool* found = nullptr) const;

    // Stores a copy at index, padding with holes; "undefined" at or past the
    // end changes nothing and at the last index removes it. A negative index
    // changes nothing. True.
    bool set(int index, const JSON_abstract& value);
    bool setBool(int index, bool value);
    bool setInt(int index, int value);
    bool setUInt(int index, unsigned int value);
    bool setInt64(int index, long long value);
    bool setUInt64(int index, unsigned long long value);
    bool setDouble(int index, double value);
    bool setString(int index, const UniStrAbstract& value);
    // The last element is deleted together with the holes before it; an inner
    // one becomes a hole. False for an index outside [-1, count).
    bool removeAt(int index);
    // Appends a copy; the primitive "undefined" is not appended. True.
    bool add(const JSON_abstract& value);
    bool addBool(bool value);
    bool addInt(int value);
    bool addUInt(unsigned int value);
    bool addInt64(long long value);
    bool addUInt64(unsigned long long value);
    bool addDouble(double value);
    bool addString(const UniStrAbstract& value);
    bool addStrings(const UniStrList& list);

    // One string per element: a string's unescaped content, any other
    // element's JSON text.
    UniStrList toStringList() const;

    // Deletes all elements, then reads the array from the text; anything after
    // the closing bracket is ignored. False, with the array left empty, for
    // refused text.
    bool fromString(const UniStrAbstract& text);
    JSON_abstract* clone() const;
    // On -1 the elements added by this call are deleted again.
    int parseAt(const UniStrAbstract& text, int pos);
    using JSON_abstract::parseAt;
    void appendTo(UniStrBuf& out) const;
    int getTextLength() const;

    // Element reader of parseContainer for arrays: creates the value, appends
    // it and reads it. Characters consumed, or -1.
    static int parseElement(const UniStrAbstract& text, int pos, JSON_abstract* container);

    // The shared empty array (and object) that the array getters return.
    static JSON_array* emptyArray();
    static JSON_object* emptyObject();

private:
    friend struct uni_detail::JsonNodes;

    // Takes the record as it is (it holds what a value of this type holds).
    explicit JSON_array(const uni_detail::JsonNodeData& data) : JSON_abstract(data) {}
    friend class uni_detail::JsonTextReader;

    JSON_primitive* primitiveAt(int index) const;
    bool isHoleAt(int index) const;
    // Replaces the element at index (in [0, count)) by a copy of value.
    bool replaceAt(int index, const JSON_abstract& value);
};
