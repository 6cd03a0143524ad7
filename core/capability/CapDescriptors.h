#pragma once

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_array.h"

class CapDesc;
class Capability;
class CapSet;

// The capability descriptors of one party: a list of descriptors (each one a
// combination of capability sets usable at the same time), a number, up to 16
// extended-capability values and a printable name. The local list is built by
// the negotiator; the remote one comes from the far end's session description.
//
// `number` is -1 when none is known; the negotiator reads a non-negative number
// as the far end's maximum bandwidth in units of 100 bit/s.
class CapDescriptors : public ReferencedObject {
public:
    using Descriptors = TUniVector<CapDesc*>;

    static constexpr int kMaxExtendedCaps = 16;

    // No descriptors, number -1, all extended values 0.0, empty name.
    CapDescriptors();
    ~CapDescriptors() override;

    CapDescriptors(const CapDescriptors&) = delete;
    CapDescriptors& operator=(const CapDescriptors&) = delete;

    int getCount() const;
    // Appends with a reference added; false for null.
    bool add(CapDesc* desc);
    // Borrowed; null outside [0, count).
    CapDesc* peekAt(int index) const;
    // With a reference added for the caller; null outside [0, count).
    CapDesc* getAt(int index) const;
    // Removes and releases; false outside [0, count).
    bool removeAt(int index);

    int getNumber() const { return number_; }
    void setNumber(int number) { number_ = number; }
    const UniStr& getName() const { return name_; }
    void setName(const UniStrAbstract& name) { name_ = name; }

    // A deep copy (caller's reference) named "Clone of " + this name, with the
    // same number and extended values, that shares no descriptor, set or
    // capability with this list.
    CapDescriptors* clone() const;

    // The descriptors' operations of the same name; a descriptor left without
    // sets is removed and released. The total number of capabilities removed.
    int removeByType(int type);
    int removeByClass(int capClass);
    int removeByRoles(int roleMask);

    // True when some capability has exactly that type, respectively class.
    bool containsType(int type) const;
    bool containsClass(int capClass) const;

    // OR of the descriptors' answers.
    int getTypes(int classMask, int direction) const;
    int getVideoTypes(int roleMask, int direction) const;
    int getVideoFormats(int typeMask) const;
    // The type names of getTypes(0, 0), separated by blanks.
    UniStr getTypesText() const;
    // The largest of the descriptors' sums, in bit/s; 0 without descriptors.
    int getMaxBitRateBps() const;

    // A new set without owner (caller's reference) holding, with references
    // added, every capability over all descriptors and sets in order that has
    // that class, type and direction (each filter skipped when 0). A capability
    // held by several sets is collected each time.
    CapSet* collectByClass(int capClass, int type, int direction) const;
    // The same for video capabilities, filtered by H.239 roles as
    // CapSet::removeByRoles does: a negative mask takes all, 0 those whose roles
    // are below 1, any other mask those whose roles are 0 or more and share a bit.
    CapSet* collectVideoByRoles(int roleMask, int type, int direction) const;

    // The first match over all descriptors and sets in order, reference added,
    // or null. find() skips each filter that is 0.
    Capability* findByPayloadType(int payloadType) const;
    Capability* find(int type, int capClass, int direction) const;

    // Gives every capability without an RTP payload type a dynamic one from 96
    // up, reusing the other list's payload type of a capability of the same
    // type and bit-rate bounds, else the next value free in both lists. False
    // when the values run out: reaching 127 counts as running out.
    bool assignPayloadTypes(const CapDescriptors* other);

    // Extended capabilities: the values fill the slots from the first; 0.0
    // marks an empty slot.
    int getExtendedCapCount() const;
    bool addExtendedCap(double value);
    double getExtendedCap(int index) const;
    // False for a value of 0 or less; 6184, 6184.1 and 6184.2 are looked up as
    // 3984, 3984.1 and 3984.2.
    bool hasExtendedCap(double value) const;

    // A new list (caller's reference) named "<this> && <other>" holding every
    // non-empty match of one of these descriptors against one of the other's;
    // its number is the smaller of two non-negative numbers, else the
    // non-negative one, else the other's. Extended values are not carried over.
    CapDescriptors* intersect(const CapDescriptors& other) const;

    // "\"<name>\"[<number>]:" then the descriptors, verbose or short.
    UniStr toString(bool verbose) const;
    // A JSON array of the descriptors' JSON arrays.
    JSON_array toJSON() const;
    // True for the same object; false for null or a different count; else each
    // descriptor of the other equals this one's at the same index under mask.
    bool equals(const CapDescriptors* other, int mask) const;

private:
    template <typename Visit>
    Capability* forEachCap(Visit visit) const;
    // True when this list or the other (when given) holds the payload type.
    bool payloadTypeInUse(const CapDescriptors* other, int payloadType) const;

    Descriptors descriptors_;
    int number_ = -1;
    double extendedCaps_[kMaxExtendedCaps] = {};
    UniStr name_;
};
