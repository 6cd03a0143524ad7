#pragma once

#include <cstddef>
#include <list>
#include <unordered_map>

#include "net/dns/DNSResourceRecord.h"
#include "net/dnsclient/detail/DNSRecordIndex.h"

// The DNS client's cached records, newest first, with an index by name, type
// and class. Every change costs the same whatever the number of records: the
// order is a linked list and each record knows its place in it, so adding at
// the front, dropping the oldest and removing a given record move nothing
// else (a vector moved all 16,384 pointers on every insert at the front).
//
// Holds one reference per record: push takes over the caller's, take hands
// it back. No lock of its own: the client's cache lock guards it.
class DNSRecordCache {
public:
    using Order = std::list<DNSResourceRecord*>;

    DNSRecordCache() = default;
    ~DNSRecordCache() { clear(); }

    DNSRecordCache(const DNSRecordCache&) = delete;
    DNSRecordCache& operator=(const DNSRecordCache&) = delete;

    int size() const { return static_cast<int>(order_.size()); }
    bool contains(const DNSResourceRecord* record) const { return places_.count(record) != 0; }

    // The records of that name (any case), type and class, newest first, or null.
    const DNSRecordIndex::Bucket* find(const char* name, int nameLength, int type, int cls) const {
        return index_.find(name, nameLength, type, cls);
    }
    const DNSRecordIndex::Bucket* find(const DNSResourceRecord& record) const {
        return index_.find(record);
    }

    // The record becomes the newest; its reference passes to the cache. A
    // record already cached is left where it is (the reference is dropped).
    void pushFront(DNSResourceRecord* record) {
        if (contains(record)) {
            record->release();
            return;
        }
        order_.push_front(record);
        places_.emplace(record, order_.begin());
        index_.addFront(record);
    }

    // Takes the record out; its reference passes to the caller. False (and
    // nothing taken) when it is not cached.
    bool take(DNSResourceRecord* record) {
        const auto place = places_.find(record);
        if (place == places_.end()) return false;
        order_.erase(place->second);
        places_.erase(place);
        index_.remove(record);
        return true;
    }

    // Takes out and releases the record.
    void drop(DNSResourceRecord* record) {
        if (take(record)) record->release();
    }

    // Oldest first walks start at rbegin().
    Order::const_iterator begin() const { return order_.begin(); }
    Order::const_iterator end() const { return order_.end(); }
    Order::const_reverse_iterator rbegin() const { return order_.rbegin(); }
    Order::const_reverse_iterator rend() const { return order_.rend(); }
    // The oldest record (null when empty); still cached.
    DNSResourceRecord* oldest() const { return order_.empty() ? nullptr : order_.back(); }

    // Releases every record.
    void clear() {
        for (DNSResourceRecord* record : order_) record->release();
        order_.clear();
        places_.clear();
        index_.clear();
    }

private:
    Order order_;
    std::unordered_map<const DNSResourceRecord*, Order::iterator> places_;
    DNSRecordIndex index_;
};
