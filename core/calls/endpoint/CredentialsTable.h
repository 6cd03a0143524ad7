#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/text/UniStr.h"

class MillisecondClock;

// The credentials the endpoint answered each server challenge with, one entry
// per (realm, account) pair, with what the server made of them. Every
// operation takes the table's own lock.
//
// A server may challenge with as many realms as it likes: the table holds at
// most kMaxEntries and refuses new pairs beyond that.
class CredentialsTable {
public:
    static constexpr int STATE_PENDING = 0;
    static constexpr int STATE_ACCEPTED = 1;
    static constexpr int STATE_REJECTED = 2;
    // findState's answer for a pair without an entry.
    static constexpr int STATE_ABSENT = -1;

    static constexpr int kMaxEntries = 64;
    // A pending entry is looked at every kPendingPollMs until it has been
    // pending for kPendingWaitMs.
    static constexpr uint32_t kPendingPollMs = 20;
    static constexpr uint32_t kPendingWaitMs = 4000;

    int size() const;
    void clear();

    // The pair's state, or STATE_ABSENT.
    int findState(const UniStr& realm, const UniStr& account) const;
    // A pending entry with empty credentials at the end; false when the pair
    // is already there or the table is full.
    bool add(const UniStr& realm, const UniStr& account);
    // The pair's credentials replaced (its state kept); false without entry.
    bool store(const UniStr& realm, const UniStr& account, const UniStr& user,
               const UniStr& password);
    // The stored credentials; false without entry.
    bool credentials(const UniStr& realm, const UniStr& account, UniStr* user,
                     UniStr* password) const;
    // The server's verdict: an entry that is not accepted yet becomes
    // accepted or rejected; an accepted entry stays accepted. False without
    // entry.
    bool setResult(const UniStr& realm, const UniStr& account, bool accepted);
    // The application declined: an accepted entry stays (false); any other is
    // removed (true). False without entry.
    bool removeUnlessAccepted(const UniStr& realm, const UniStr& account);

    // Looks at a pending entry every kPendingPollMs (pause is called with that
    // many ms between looks; null sleeps) until it is no longer pending or
    // kPendingWaitMs passed on clock (null: monotonic). The last state seen.
    int waitWhilePending(const UniStr& realm, const UniStr& account, MillisecondClock* clock,
                         const std::function<void(uint32_t)>& pause) const;

    // A stored user name "DOMAIN\user" gives the domain and the user name;
    // without a backslash the user name is the whole text and the domain is
    // left alone.
    static void splitDomain(const UniStr& stored, UniStr* user, UniStr* domain);

private:
    struct Entry {
        UniStr realm;
        UniStr account;
        UniStr user;
        UniStr password;
        int state = STATE_PENDING;
    };

    // Under the lock; -1 when absent.
    int indexOf(const UniStr& realm, const UniStr& account) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};
