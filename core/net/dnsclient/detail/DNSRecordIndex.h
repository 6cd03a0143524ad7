#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/dns/DNSResourceRecord.h"
#include "net/dnsclient/detail/DNSNames.h"

// Finds the cached records of one name (ignoring case), type and class
// without walking the whole cache, which holds up to tens of thousands of
// records. Each bucket keeps its records in the cache's order, most recently
// added first. Holds no references and no lock: the cache's lock guards it,
// and every change of the cache is mirrored here.
class DNSRecordIndex {
public:
    using Bucket = std::vector<DNSResourceRecord*>;

    // The bucket of that name, type and class, or null.
    const Bucket* find(const char* name, int nameLength, int type, int cls) const {
        const auto it = buckets_.find(keyOf(name, nameLength, type, cls));
        return it != buckets_.end() ? &it->second : nullptr;
    }
    const Bucket* find(const DNSResourceRecord& record) const {
        return find(record.getName().c_str(), record.getName().length(), record.getType(),
                    record.getClass());
    }

    // The record is now the cache's newest.
    void addFront(DNSResourceRecord* record) {
        Bucket& bucket = buckets_[keyOf(*record)];
        bucket.insert(bucket.begin(), record);
    }

    void remove(const DNSResourceRecord* record) {
        const auto it = buckets_.find(keyOf(*record));
        if (it == buckets_.end()) return;
        Bucket& bucket = it->second;
        bucket.erase(std::remove(bucket.begin(), bucket.end(), record), bucket.end());
        if (bucket.empty()) buckets_.erase(it);
    }

    void clear() { buckets_.clear(); }

private:
    // Type and class, then the name with its letters folded.
    static std::string keyOf(const char* name, int nameLength, int type, int cls) {
        std::string key;
        key.reserve(static_cast<size_t>(nameLength) + 2 * sizeof(int));
        key.append(reinterpret_cast<const char*>(&type), sizeof(type));
        key.append(reinterpret_cast<const char*>(&cls), sizeof(cls));
        for (int i = 0; i < nameLength; ++i) key.push_back(dns_names::foldCase(name[i]));
        return key;
    }
    static std::string keyOf(const DNSResourceRecord& record) {
        return keyOf(record.getName().c_str(), record.getName().length(), record.getType(),
                     record.getClass());
    }

    std::unordered_map<std::string, Bucket> buckets_;
};
