#pragma once

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "net/uri/Url.h"

// An ordered list of URLs that it owns (each entry a copy made by the list):
// the HTTP request engine tries them in order.
//
// Not locked: used by one thread at a time.
class UrlList {
public:
    using Urls = TUniVector<Url*, false, Url*&>;
    // loadFromFile reads at most this many lines, so that a huge file cannot
    // exhaust memory.
    static constexpr int MAX_FILE_LINES = 10000;

    UrlList();
    // Capacity of the source (32 when that is 0 or less) and copies of its URLs.
    UrlList(const UrlList& other);
    // Deletes its own URLs, then appends copies of the other's.
    UrlList& operator=(const UrlList& other);
    ~UrlList();

    int size() const { return urls_.size(); }
    bool isEmpty() const { return urls_.size() == 0; }

    // Appends a copy; true.
    bool add(const Url& url);
    // Appends a URL parsed from the text; true.
    bool addText(const char* text);
    // Appends one URL per line of the file (each line ends at its first CR or
    // LF; empty lines too); the number added, or -1 when the file cannot be
    // opened.
    int loadFromFile(const char* path);

    // A copy of the URL at index; the empty URL out of range.
    Url getAt(int index) const;
    // The URL at index itself, or null.
    const Url* get(int index) const;

    bool addQueryParameterToAll(const char* name, const char* value, bool encode);
    bool addQueryParameterToAll(const UniStr& name, const UniStr& value, bool encode);
    bool addQueryStringToAll(const char* params);

    // Every URL's text followed by "\n".
    UniStr toString() const;
    // The URL texts with the separator between them.
    UniStr join(const char* separator) const;
    UniStr join(const UniStr& separator) const;

private:
    void deleteAll();

    Urls urls_{2};
};
