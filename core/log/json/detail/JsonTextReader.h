#pragma once

#include <cstddef>

#include "log/json/JSON_abstract.h"

class JSON_array;
class JSON_member;
class JSON_object;
class JSON_primitive;

namespace uni_detail {

class JsonArena;

// The JSON parser: a recursive reader over a counted text that builds each
// value in place. Every read checks the index against the length first, so the
// text need not end in NUL. Positions and results follow
// JSON_abstract::parseAt: characters consumed from the position given, or -1.
//
// Storage: a container read with no arena given becomes the root of an arena
// of its own (or keeps adding to the one it has), and everything below it is
// built there: the children of a container are gathered on a per-thread
// scratch stack and stored as one exact array when its closing bracket is
// read, so a refused container never had any of them. Scalars and names read
// outside any container's arena get heap text of their own.
//
// The common token shapes (a quoted name right before its colon, a quoted
// string or a bare number or word right before its delimiter) are read in one
// pass; anything else falls back to the general scans that the lenient
// grammar needs, so that both give the same results. Either way the token
// found is then checked for its JSON form (scalarProblem).
//
// Nesting is counted per thread across all readers, so that the public entry
// points (which may call each other) share one depth limit. The first refusal
// of a read is remembered and logged once by the outermost entry point (see
// Entry).
class JsonTextReader {
public:
    // arena: where new nodes go (null: see above). firstChunkBytes: the first
    // chunk of an arena that a container read here makes; 0 for a small one.
    JsonTextReader(const char* text, int length, JsonArena* arena = nullptr,
                   std::size_t firstChunkBytes = 0)
        : text_(text), length_(length), arena_(arena), firstChunkBytes_(firstChunkBytes) {}

    // The first chunk for the arena of a document of length bytes: room for
    // the tree of a typical document of that size.
    static std::size_t arenaSizeFor(int length);

    // Reads into a value of any type.
    int readValue(JSON_abstract& value, int pos);
    // Add the children read to those the container has; on -1 it keeps only
    // those it had.
    int readObject(JSON_object& object, int pos);
    int readArray(JSON_array& array, int pos);
    int readMember(JSON_member& member, int pos);
    // A scalar token up to its delimiter; 0 for an empty token.
    int readScalar(JSON_primitive& primitive, int pos);
    // The whole text as a primitive's fromString takes it: 0, or -1 with the
    // primitive unchanged.
    int readWholeScalar(JSON_primitive& primitive);
    // The element readers of objects and arrays (parseMember, parseElement):
    // append a new child and read it; on failure the child is removed again,
    // so that no incomplete child stays.
    int readObjectMember(JSON_object& object, int pos);
    int readArrayElement(JSON_array& array, int pos);
    // The container loop with an outside element reader (parseContainer).
    int readContainer(int pos, char open, char close, const UniStrAbstract& text,
                      JSON_abstract* container, JSON_abstract::ElementParser elementParser);

    // A new empty heap value for the first non-blank character at or after pos.
    JSON_abstract* createAt(int pos) const;
    // The first index at or after pos that is not white space (length_ at most).
    int skipBlanks(int pos) const;

    // Why a scalar token is no JSON value of RFC 8259, or null when it is one:
    // a string without raw control bytes whose escapes are all valid (a
    // surrogate only as a high and low pair), a number of the JSON grammar
    // whose value is finite as a double, or exactly true, false or null. Only
    // the form is checked; numbers are converted and strings decoded when read.
    static const char* scalarProblem(const char* text, int length);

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
    // The container loop of the outside element readers, with an element
    // reader int(int pos).
    template <typename ReadElement>
    int readContainerWith(int pos, char open, char close, ReadElement&& readElement);
    // The children of a container into the scratch stack from mark on: the
    // index after the closing bracket, or -1 with the stack back at mark.
    int readMembers(int start, std::size_t mark);
    int readElements(int start, std::size_t mark);
    // Moves the children from mark on into the container's list; false (with
    // them destroyed) when the list cannot grow.
    template <typename Container>
    bool attachChildren(Container& container, std::size_t mark);
    // Reads a container with no arena given: in the container's own arena.
    template <typename Container>
    int readAsArenaRoot(Container& container, int pos);

    // A new empty node for the value that starts with c.
    JSON_abstract* newValueFor(char c) const;
    // Index of the colon that ends a name starting at start (length_ if none).
    // quotedFast: the name is the quoted text right before it; special: that
    // text holds a backslash or a byte below 0x20.
    int findNameColon(int start, bool& quotedFast, bool& special) const;
    // The end (delimiter index) and token end of a scalar starting at start;
    // true when the token was found to be a JSON string or number on the way.
    bool findScalarEnd(int start, int& end, int& tokenEnd) const;
    void findScalarEndSlow(int start, int& end, int& tokenEnd) const;

    bool inRange(int pos) const { return pos >= 0 && pos <= length_; }

    const char* text_;
    int length_;
    JsonArena* arena_;
    std::size_t firstChunkBytes_;
};

}  // namespace uni_detail
