#pragma once

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "net/socket/UniIPAndPort.h"

// An ordered list of UniIPAndPort copies that it owns: entries are deleted when
// the list is cleared, assigned or destroyed. Starts with room for 32 entries
// and doubles when full. Not locked: one owner at a time.
class UniIPAndPortArray {
public:
    UniIPAndPortArray() = default;
    UniIPAndPortArray(const UniIPAndPortArray& other);
    UniIPAndPortArray& operator=(const UniIPAndPortArray& other);
    virtual ~UniIPAndPortArray();

    void clear();
    int getCount() const { return entries_.size(); }
    // The entry, or a shared all-zero entry for an index out of range.
    const UniIPAndPort& getAt(int index) const;

    // A copy inserted at index; an index below 0 or above the count appends.
    bool insert(const UniIPAndPort& value, int index = -1);
    // Copies of all the other's entries from index on (appended for an index
    // out of range). The number inserted.
    int insertAll(const UniIPAndPortArray& other, int index = -1);
    // False when the index is out of range.
    bool replaceAt(int index, const UniIPAndPort& value);
    bool removeAt(int index);

    // Address comparison by equalsHost when hostOnly, else by equals.
    bool contains(const DSocketAddr& address, bool hostOnly) const {
        return indexOf(address, hostOnly) >= 0;
    }
    int indexOf(const DSocketAddr& address, bool hostOnly) const;

    // The entries' texts joined with the separator.
    UniStr toString(const char* separator) const;
    // Same count and pairwise equal addresses (transports not compared);
    // false for null.
    bool equals(const UniIPAndPortArray* other) const;
    // Clears, then appends every blank-separated piece parsed as
    // UniIPAndPort(text) unless an entry with an equal address is present.
    void setFromString(const char* text);

private:
    TUniVector<UniIPAndPort*> entries_;
};
