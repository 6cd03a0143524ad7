#pragma once

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_array.h"

class Capability;
class CapSet;

// One capability descriptor: the capability sets that a party can use at the
// same time (one for audio, one for video, one for the presentation video and
// so on). Each set holds alternatives for one medium; the descriptor holds one
// reference to each set, never a null, in insertion order, and that order is
// kept in printing, JSON, matching and equality.
class CapDesc : public ReferencedObject {
public:
    using Sets = TUniVector<CapSet*>;

    CapDesc();
    ~CapDesc() override;

    CapDesc(const CapDesc&) = delete;
    CapDesc& operator=(const CapDesc&) = delete;

    // Appends with a reference added; false for null.
    virtual bool add(CapSet* set);
    // Inserts before index (the count appends) with a reference added; false for
    // null, a negative index or one above the count.
    virtual bool insertAt(CapSet* set, int index);
    virtual int getCount() const;
    // Borrowed; null outside [0, count).
    virtual CapSet* peekAt(int index) const;
    // With a reference added for the caller; null outside [0, count).
    virtual CapSet* getAt(int index) const;
    // Removes and releases the set, keeping the order of the rest; false
    // outside [0, count).
    virtual bool removeAt(int index);
    // OR of the sets' answers; 0 without sets.
    virtual int getTypes(int classMask, int direction) const;
    virtual int getVideoTypes(int roleMask, int direction) const;
    virtual int getVideoFormats(int typeMask) const;
    // The SUM of the sets' largest bit rates in bit/s (the sets are used
    // together), saturating at INT32_MAX.
    virtual int getMaxBitRateBps() const;
    // A new descriptor (caller's reference) with every non-empty match of one of
    // these sets, in order, against one of the other's sets, in order.
    virtual CapDesc* match(const CapDesc& other) const;
    // Verbose: "CapDesc\n" and one numbered block per set, indented; short: the
    // sets' short forms, each in "{ " and " }", separated by ", ".
    virtual UniStr toString(bool verbose, int indent) const;
    // Installs a new empty array (capacity 32), releasing the sets held before.
    virtual void initList();

    // Each set's operation of the same name; a set left empty is removed from
    // the descriptor and released. The total number of capabilities removed.
    int removeByType(int type);
    int removeByClass(int capClass);
    int removeByRoles(int roleMask);

    // The first capability, over the sets in order, with that payload type
    // (reference added), or null.
    Capability* findByPayloadType(int payloadType) const;

    // A JSON array of the sets' JSON arrays.
    JSON_array toJSON() const;

    // True for the same object; false for null or a different set count; else
    // every set of the other equals this one's at the same index under mask.
    bool equals(const CapDesc* other, int mask) const;

private:
    Sets* sets_ = nullptr;
};
