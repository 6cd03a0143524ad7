#pragma once

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"

// An ordered list of strings that it owns: each entry is a copy made by the
// list and deleted by it. Entries are never null. Comparisons are byte-exact
// or fold ASCII letters only; lookups scan in order.
class UniStrList {
public:
    using Strings = TUniVector<UniStr*, false, UniStr*&>;

    UniStrList() = default;
    // The parts of text between characters of separators (see split).
    UniStrList(const UniStrAbstract& text, const char* separators, bool skipEmpty);
    UniStrList(const UniStrAbstract& text, char separator, bool skipEmpty);
    // Copies of the vector's strings; a null entry becomes an empty string.
    explicit UniStrList(const Strings& strings);
    UniStrList(const UniStrList& other);
    // Deletes its strings and takes copies of the other's; nothing for itself.
    UniStrList& operator=(const UniStrList& other);
    ~UniStrList();

    // Replaces the contents with the parts of text. A part runs from the
    // current position to the next character of separators or the end;
    // scanning resumes one past that separator. With skipEmpty, runs of
    // separators are passed over, so only non-empty parts are kept; without
    // it, adjacent separators give empty parts and a trailing separator a final
    // empty one. The empty text gives no part. A null set separates nothing.
    void split(const UniStrAbstract& text, const char* separators, bool skipEmpty);

    int size() const { return strings_.size(); }
    bool isEmpty() const { return strings_.size() == 0; }

    // The string at index, or UniStr::EMPTY outside the list.
    const UniStr& get(int index) const;
    const UniStr& getAt(int index) const { return get(index); }

    // A copy inserted at index (0 to size), appended for -1 or any other
    // index. False only when the list cannot grow.
    bool add(const UniStrAbstract& text, int index = -1);
    bool addCString(const char* text, int index = -1);  // null adds an empty string
    // Copies of all the other's strings, in order, from index on (appended for
    // a negative index or one at or past the end). The number added.
    int addAll(const UniStrList& other, int index = -1);
    int appendAll(const UniStrList& other) { return addAll(other, -1); }

    // Replaces the text at index; false when there is no string there.
    bool setAt(const UniStrAbstract& text, int index);
    bool setAtCString(const char* text, int index);
    // Deletes the string at index and closes the gap; false when there is none.
    bool removeAt(int index);
    // Deletes every string.
    void clear();

    // Byte-exact comparison: an index or -1.
    int indexOf(const UniStrAbstract& text) const;
    int indexOfCString(const char* text) const;
    bool contains(const UniStrAbstract& text) const { return indexOf(text) >= 0; }
    bool containsCString(const char* text) const { return indexOfCString(text) >= 0; }
    // ASCII case-insensitive comparison.
    int indexOfNoCase(const UniStrAbstract& text) const;
    int indexOfNoCaseCString(const char* text) const;
    bool containsNoCase(const UniStrAbstract& text) const { return indexOfNoCase(text) >= 0; }
    bool containsNoCaseCString(const char* text) const { return indexOfNoCaseCString(text) >= 0; }

    // Quicksort in byte order (caseSensitive) or ignoring ASCII case; not
    // stable. False, and no change, when the list holds a null entry.
    bool sort(bool caseSensitive);
    bool sortDescending(bool caseSensitive);

    // Every string between two quote texts, separated by separator (null
    // texts count as empty); the empty text for an empty list.
    UniStr join(const char* separator, const char* quote) const;

    // Read-only access to the owned strings, in order.
    const Strings& strings() const { return strings_; }

private:
    bool insertCopy(const char* text, int length, int index);
    bool sortStrings(bool caseSensitive, bool descending);
    void quickSort(int low, int high, bool caseSensitive, bool descending);

    Strings strings_;
};
