#pragma once

#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "capability/Capability.h"
#include "log/json/JSON_array.h"

class CapDesc;

// An ordered, reference-counted list of capabilities that are alternatives or
// companions of one medium. The set holds one reference to each capability it
// contains (the same object may be held twice); order is insertion order and
// counts everywhere: printing, JSON, matching and equality. The set has no
// lock of its own.
class CapSet : public ReferencedObject {
public:
    using Caps = TUniVector<Capability*, false, Capability*&>;

    // owner: the descriptor that holds the set (a plain back pointer), or null.
    explicit CapSet(CapDesc* owner = nullptr);
    ~CapSet() override;

    // --- virtual operations, in slot order ----------------------------------
    // OR of getType() over the members whose class shares a bit with classMask
    // (when not 0) and whose direction equals direction (when not 0).
    virtual int getTypes(int classMask, int direction) const;
    // OR of getType() over the video members whose direction equals direction
    // (when not 0) and whose H.239 roles pass the role test of removeByRoles.
    virtual int getVideoTypes(int roleMask, int direction) const;
    // OR of the video-format masks of the video members whose type shares a
    // bit with typeMask.
    virtual int getVideoFormats(int typeMask) const;
    // The largest getMaxBitRate() of the members (from 0) times 100: bit/s;
    // saturates at INT32_MAX.
    virtual int getMaxBitRateBps() const;
    // The capabilities this set and the other have in common, in this set's
    // order, narrowed per type (count 1, no owner).
    virtual CapSet* match(const CapSet& other) const;
    // Verbose: "CapSet[%p]\n" then one line per member with indent blanks, its
    // index and ": ". Short: "{ a, b }".
    virtual UniStr toString(bool verbose, int indent) const;
    virtual JSON_array toJSON() const;

    // --- plain operations ----------------------------------------------------
    // A new set (no owner) holding a clone of every member, in order.
    CapSet* clone() const;
    int getCount() const { return caps_.size(); }
    // The member with a reference added for the caller, or null for an index
    // out of range.
    Capability* getAt(int index) const;
    // The member without a reference (valid while the set holds it), or null.
    Capability* peekAt(int index) const;
    // Appends with a reference added; false (and nothing done) for null.
    bool add(Capability* cap);
    // The first member of the type (payload type, explicit or default) with a
    // reference added, or null.
    Capability* findByType(int type) const;
    Capability* findByPayloadType(int payloadType) const;
    // Remove every member whose getType() (getClass()) equals the value, in
    // one pass that keeps the order of the rest; the number removed.
    int removeByType(int type);
    int removeByClass(int mediaClass);
    // Video members only: a negative mask removes all; 0 removes those whose
    // roles are below 1; any other mask those whose roles are 0 or more and
    // share a bit with the mask. The number removed.
    int removeByRoles(int roleMask);
    // Gives every member the same crypto suites.
    void setCryptoSuites(uint32_t suites);
    // True for the same object; else the counts must match and, index by
    // index, the types must be equal and other's compare(this's, mask) be 0.
    bool equals(const CapSet& other, int mask) const;

    CapDesc* getOwner() const { return owner_; }
    void setOwner(CapDesc* owner) { owner_ = owner; }

    // The role test shared by getVideoTypes and removeByRoles (and the
    // descriptors): negative mask passes all; 0 passes roles below 1; else
    // roles 0 or more that share a bit with the mask.
    static bool rolesPass(int roles, int roleMask);

private:
    // Removes, in one order-keeping pass, the members the predicate picks.
    template <typename Predicate>
    int removeIf(Predicate pick);
    // True when a member of the candidate's type compares equal to it under
    // mask 0 (the duplicate test of match).
    bool holdsEqual(const Capability& candidate) const;

    CapDesc* owner_;
    Caps caps_;
};
