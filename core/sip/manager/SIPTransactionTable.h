#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class SIPMessage;
class SIPTransaction;

// The SIP manager's client and server transactions. Each list keeps its
// transactions in the order they were added, each with one reference. Beside
// the lists, an index by the branch of the request's top Via field: every
// matching rule needs equal branches (RFC 3261 compares them directly, the
// RFC 2543 rule compares whole Via texts), so a lookup tests only the
// transactions of that branch, in list order, and stays cheap with thousands
// of live transactions. Client transactions are also indexed by Call-ID for
// the loop check. The owner notes each transaction that ends
// (noteTermination), so the periodic purge takes out just those instead of
// looking at every live transaction (hundreds of thousands wait out Timer J
// under an OPTIONS load).
//
// Completed non-INVITE server transactions that keep only their record
// (SIPTransactionRecord) wait out Timer J, 32 s; a flood of requests would
// hold one record per request for that long. The table lists them in the
// order they completed and, above a limit, hands the oldest out to be ended
// early (takeOverLimit): what a flood holds is bounded by the limit. A
// retransmission that comes after its transaction left is a new request,
// answered again.
//
// One recursive mutex (the manager's transactionsLock) guards everything;
// lookups add a reference to their result before they release it.
class SIPTransactionTable {
public:
    // Sides of count and size.
    static constexpr int SIDE_BOTH = 0;
    static constexpr int SIDE_CLIENT = 1;
    static constexpr int SIDE_SERVER = 2;

    using Matcher = bool (*)(SIPTransaction* transaction, SIPMessage* message, bool mark);

    SIPTransactionTable() = default;
    ~SIPTransactionTable();

    SIPTransactionTable(const SIPTransactionTable&) = delete;
    SIPTransactionTable& operator=(const SIPTransactionTable&) = delete;

    UniMutex& mutex() { return mutex_; }

    // Appends the transaction to its role's list, taking a reference.
    void add(SIPTransaction* transaction);
    // The first live (not TERMINATED) transaction, client list first, that the
    // matcher accepts for the message; reference added; null when none.
    SIPTransaction* find(SIPMessage* message, bool mark, Matcher matcher);
    // Calls visit for every live client transaction whose request has the
    // Call-ID, under the lock, until it returns true; whether one did.
    bool anyClientWithCallId(const UniStrAbstract& callId,
                             const std::function<bool(SIPTransaction*)>& visit);
    // The transaction is about to be TERMINATED (called by the owner's
    // onTransactionTerminated, before the state is stored); nothing when it
    // is not in the table. Only the pointer is kept until the next takeOut.
    void noteTermination(SIPTransaction* transaction);
    // onlyTerminated: takes out every noted transaction that is TERMINATED
    // by now, in the order they were noted (one noted but not yet stored
    // waits for the next call). Otherwise takes out every transaction, the
    // client list and then the server list, each from its end. The caller
    // owns the references appended to out.
    void takeOut(bool onlyTerminated, std::vector<SIPTransaction*>& out);
    // The transaction keeps only its record now (noted once, with a reference).
    void noteRecordKept(SIPTransaction* transaction);
    // Transactions keeping only their record that are not TERMINATED yet,
    // beyond the limit, oldest first, each with a reference for the caller
    // (who ends them); the ones that ended meanwhile are let go.
    void takeOverLimit(std::vector<SIPTransaction*>& out);
    // How many completed transactions may keep their record at once.
    static constexpr int kDefaultRecordLimit = 16384;
    void setRecordLimit(int limit);
    int recordLimit();
    // Transactions with a record that are listed (ended ones included until
    // takeOverLimit lets them go).
    int recordCount();

    // Every transaction (server list first, then client) that the filter
    // accepts, each with a reference added.
    std::vector<SIPTransaction*> collect(const std::function<bool(SIPTransaction*)>& filter);
    // Live transactions of a method (0: any) on a side; a positive limit ends
    // the count when reached.
    int count(int methodBit, int side, int limit);
    // Entries of a side, terminated ones included.
    int size(int side);

    // The key of a message: the branch of its top Via field ("" without).
    static std::string branchKey(SIPMessage* message);

private:
    // Looked up by a view of the message's text: no key is built per lookup.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using Index =
        std::unordered_map<std::string, std::vector<SIPTransaction*>, KeyHash, std::equal_to<>>;
    using IndexEntry = Index::value_type;
    struct Side {
        // In the order added.
        std::list<SIPTransaction*> list;
        Index byBranch;
    };
    // Where a transaction is listed and the index entries it sits in (an
    // entry stays where it is until its last transaction leaves it), so
    // removal needs neither a scan nor a parse.
    struct Entry {
        std::list<SIPTransaction*>::iterator position;
        IndexEntry* branch = nullptr;
        IndexEntry* callId = nullptr;
    };

    static void unindex(Index& index, IndexEntry* indexed, SIPTransaction* transaction);
    Side& sideOf(const SIPTransaction* transaction);
    // Removes a listed transaction from its list and indexes (its reference
    // passes to the caller).
    void remove(SIPTransaction* transaction,
                std::unordered_map<const SIPTransaction*, Entry>::iterator entry);

    UniMutex mutex_;
    Side client_;
    Side server_;
    Index clientByCallId_;
    std::unordered_map<const SIPTransaction*, Entry> entries_;
    // Noted terminations not yet taken out; a pointer is only followed while
    // entries_ lists it (the table's reference keeps it alive).
    std::vector<SIPTransaction*> ending_;
    // Transactions keeping only their record, oldest first; a reference each.
    std::deque<SIPTransaction*> recorded_;
    int recordLimit_ = kDefaultRecordLimit;
};
