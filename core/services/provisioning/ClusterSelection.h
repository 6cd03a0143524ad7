#pragma once

#include <vector>

#include "base/text/UniStr.h"

class UniLogger;

// How the probed nodes of a cluster are ordered: the fastest first and, among
// nodes about as fast, the one with the fewest registered users. Pure rules
// over the probes' results, tested on tables.
namespace ClusterSelection {

// A node within this many ms of the fastest counts as about as fast.
constexpr unsigned SPEED_WINDOW_MS = 50;
// At most this many completed probes are ordered.
constexpr int MAX_CANDIDATES = 256;
// The elapsed time the minimum starts from, and a user count never picked.
constexpr unsigned NO_TIME = 1000000;
constexpr int NO_PICK_USERS = 1000000;

struct Candidate {
    // The probe's index in creation order (for the log).
    int index = 0;
    UniStr description;
    UniStr address;
    unsigned elapsedMs = 0;
    int registeredUsers = 0;
};

// The order in which the candidates' addresses are to be tried: while
// candidates are left, every one slower than the fastest (measured once,
// over all candidates) by more than SPEED_WINDOW_MS is dropped, and of the
// rest the one with the fewest users (the earliest on a tie) is taken. A
// node with NO_PICK_USERS or more users is never taken. Candidates beyond
// MAX_CANDIDATES are not looked at. Logs each step on the logger.
std::vector<UniStr> order(std::vector<Candidate> candidates, UniLogger* logger);

// A node's label in the service's host names: "x", the bytes of its system id
// as lower-case hexadecimal without padding, "-", then "lan", "wan" or
// nothing for an unknown net type. Empty for an empty system id.
UniStr nodeLabel(const UniStrAbstract& systemId, int netType);

}  // namespace ClusterSelection
