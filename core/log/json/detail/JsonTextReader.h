#pragma once

#include "log/json/JSON_abstract.h"

class JSON_array;
class JSON_member;
class JSON_object;
class JSON_primitive;

namespace uni_detail {

// The JSON parser: a recursive reader over a counted text that builds each
// value in place in its container. Every read checks the index against the
// length first, so the text need not end in NUL. Positions and results follow
// JSON_abstract::parseAt: characters consumed from the position given, or -1.
//
// Nesting is counted per thread across all readers, so that the public entry
// points (which may call each other) share one depth limit. The first refusal
// of a read is remembered and logged once by the outermost entry point (see
// Entry).
class JsonTextReader {
public:
    JsonTextReader(const char* text, int length) : text_(text), length_(length) {}

    // Reads into a value of any type.
    int readValue(JSON_abstract& value, int pos);
    int readObject(JSON_object& object, int pos);
    int readArray(JSON_array& array, int pos);
    int readMember(JSON_member& member, int pos);
    // A scalar token up to its delimiter; 0 for an empty token.
    int readScalar(JSON_primitive& primitive, int pos);
    // The whole text as a primitive's fromString takes it: 0, or -1 with the
    // primitive unchanged.
    int readWholeScalar(JSON_primitive& primitive);
    // The element readers of objects and arrays: append a new child and read it;
    // on failure the child is removed again, so that no incomplete child stays.
    int readObjectMember(JSON_object& object, int pos);
    int readArrayElement(JSON_array& array, int pos);
    // The container loop with an outside element reader (parseContainer).
    int readContainer(int pos, char open, char close, const UniStrAbstract& text,
                      JSON_abstract* container, JSON_abstract::ElementParser elementParser);

    // A new empty value for the first non-blank character at or after pos.
    JSON_abstract* createAt(int pos) const;
    // The first index at or after pos that is not white space (length_ at most).
    int skipBlanks(int pos) const;

    // A whole text as a primitive's fromString takes it.
    static bool isAcceptedScalarText(const char* text, int length, bool wholeText);

    // Remembers why the read failed (the first reason wins) and returns -1.
    int fail(int pos, const char* reason) const;

    // Marks a public entry point. The outermost one on a thread starts with a
    // clean failure record and, when its result is below minimumSuccess, logs the
    // remembered reason once.
    class Entry {
    public:
        Entry();
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        int finish(int result, int minimumSuccess, int length);

    private:
        bool outermost_;
    };

private:
    // The container loop shared by objects and arrays, with an element reader
    // int(int pos).
    template <typename ReadElement>
    int readContainerWith(int pos, char open, char close, ReadElement&& readElement);

    bool inRange(int pos) const { return pos >= 0 && pos <= length_; }

    const char* text_;
    int length_;
};

}  // namespace uni_detail
