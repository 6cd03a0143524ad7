#pragma once

class Capability;

namespace uni_detail {

// The per-type narrowing of CapSet::match: narrows the candidate (a clone of
// this set's capability) to what the other capability of the same type also
// offers. False when the pair does not match and the candidate is dropped:
// H.263 of different levels, G.722.1 (Annex C) of different bit rates.
// Other types go on unchanged.
bool narrowMatchCandidate(Capability& candidate, const Capability& other);

}  // namespace uni_detail
