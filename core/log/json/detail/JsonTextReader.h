#pragma once

#include <cstddef>

#include "log/json/JSON_abstract.h"
#include "log/json/detail/JsonNodeData.h"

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
// Storage: a container read as a whole (an object's or array's parseAt,
// fromString) becomes the top of a tree in an arena of its own. While a
// container is read, the records of its children (detail/JsonNodeData.h) are
// gathered on per-thread scratch stacks; at its closing bracket they are
// placed side by side in the arena, so a refused container never had any of
// them. A container that already has children gets heap copies of those read
// appended. Scalars and members read outside a tree get heap text of their
// own (or keep short text in their records).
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
    // firstChunkBytes: the first chunk of the arena of a tree read here; 0
    // for a small one.
    JsonTextReader(const char* text, int length, std::size_t firstChunkBytes = 0)
        : text_(text), length_(length), firstChunkBytes_(firstChunkBytes) {}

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
    // read a new child and append it; on failure nothing is appended.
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
    // Reads a container whose opening bracket is open as the top of a new tree.
    template <typename Container>
    int readTree(Container& container, int pos, char open);

    // The tree readers: the value starting at start (no blank there) into
    // data, its children placed in arena_. The index after the value (for a
    // scalar, its delimiter), or -1. top: the list gets the arena's header.
    int readValueData(int start, JsonNodeData& data);
    int readObjectData(int start, JsonNodeData& data, bool top);
    int readArrayData(int start, JsonNodeData& data, bool top);
    // A member's name starting at start: its record (copied into arena_, or
    // pointing into the text without one) and the index of the value after
    // the colon, or -1.
    int readNameData(int start, JsonNameData& name);
    void setNameData(JsonNameData& name, const char* text, int length, bool needsEscape) const;
    // Room for count children in arena_ (after a header for the top).
    void* allocateList(std::size_t count, std::size_t slotBytes, bool top);

    static JSON_abstract* newHeapValueFor(char c);
    // Index of the colon that ends a name starting at start (length_ if none).
    // quotedFast: the name is the quoted text right before it; special: that
    // text holds a backslash or a byte below 0x20.
    int findNameColon(int start, bool& quotedFast, bool& special) const;
    // The end (delimiter index) and token end of a scalar starting at start;
    // true when the token was found to be a JSON string or number on the way.
    // plainString: it is a JSON string without escapes.
    bool findScalarEnd(int start, int& end, int& tokenEnd, bool& plainString) const;
    void findScalarEndSlow(int start, int& end, int& tokenEnd) const;

    bool inRange(int pos) const { return pos >= 0 && pos <= length_; }

    const char* text_;
    int length_;
    std::size_t firstChunkBytes_;
    // The arena of the tree being read, if any, and the position of the
    // child being read (the arena sizes its chunks by it).
    JsonArena* arena_ = nullptr;
    int progress_ = 0;
};

}  // namespace uni_detail
