#pragma once

#include <memory>
#include <vector>

#include "net/uri/URI.h"

// An ordered list of URIs that owns its entries (Route, Record-Route and
// Service-Route values, a dialog's route set). Every copy into or out of a
// list is a deep copy. A list built from text keeps at most kMaxEntries
// entries, so a remote header cannot make it grow without bound.
class SIPRouteList {
public:
    static constexpr int kMaxEntries = 256;

    SIPRouteList();
    // The URIs of a comma-separated text (spaces trimmed, default scheme sip).
    explicit SIPRouteList(const UniStrAbstract& text);
    SIPRouteList(const SIPRouteList& other);
    SIPRouteList& operator=(const SIPRouteList& other);
    ~SIPRouteList();

    // Replaces the entries by those of a comma-separated text.
    void parse(const UniStrAbstract& text);
    int size() const { return static_cast<int>(uris_.size()); }
    // The entry at index, or null.
    const URI* get(int index) const {
        return index >= 0 && index < size() ? uris_[static_cast<size_t>(index)].get() : nullptr;
    }
    void append(const URI& uri);
    void assign(const SIPRouteList& other) { *this = other; }
    // Entries from first on, at most count of them (-1: all to the end; any
    // other negative count: none).
    SIPRouteList subList(int first, int count) const;
    // False when index is past the end.
    bool insertAt(const URI& uri, int index);
    // False when index is out of range.
    bool removeAt(int index);
    void clear();
    // Every entry as "<uri>", joined by "," without spaces.
    UniStr toString() const;

private:
    std::vector<std::unique_ptr<URI>> uris_;
};
