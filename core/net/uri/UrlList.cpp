#include "net/uri/UrlList.h"

#include <cstdio>
#include <cstring>

#include "base/text/UniStrBuf.h"

namespace {

// Lines of a URL list file are read in pieces of at most this many bytes, the
// NUL included; a longer line is read as several lines.
constexpr int kLineBufferSize = 2048;

}  // namespace

UrlList::UrlList() = default;

UrlList::UrlList(const UrlList& other)
    : urls_(other.urls_.getCapacity() > 0 ? other.urls_.getCapacity() : 32) {
    for (const Url* url : other.urls_) add(*url);
}

UrlList& UrlList::operator=(const UrlList& other) {
    if (this == &other) return *this;
    deleteAll();
    for (const Url* url : other.urls_) add(*url);
    return *this;
}

UrlList::~UrlList() {
    deleteAll();
}

void UrlList::deleteAll() {
    for (int i = urls_.size() - 1; i >= 0; --i) delete urls_.get(i);
    urls_.clear();
}

bool UrlList::add(const Url& url) {
    Url* copy = new Url(url);
    if (!urls_.add(copy)) delete copy;
    return true;
}

bool UrlList::addText(const char* text) {
    Url* url = new Url(text);
    if (!urls_.add(url)) delete url;
    return true;
}

int UrlList::loadFromFile(const char* path) {
    if (path == nullptr) return -1;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return -1;
    char line[kLineBufferSize];
    int count = 0;
    while (count < MAX_FILE_LINES && std::fgets(line, sizeof line, file) != nullptr) {
        // Each line ends at its first CR or LF.
        line[std::strcspn(line, "\r\n")] = '\0';
        addText(line);
        ++count;
    }
    std::fclose(file);
    return count;
}

Url UrlList::getAt(int index) const {
    const Url* url = get(index);
    return url != nullptr ? Url(*url) : Url();
}

const Url* UrlList::get(int index) const {
    return urls_.get(index);
}

bool UrlList::addQueryParameterToAll(const char* name, const char* value, bool encode) {
    for (Url* url : urls_) url->addQueryParameter(name, value, encode);
    return true;
}

bool UrlList::addQueryParameterToAll(const UniStr& name, const UniStr& value, bool encode) {
    return addQueryParameterToAll(name.c_str(), value.c_str(), encode);
}

bool UrlList::addQueryStringToAll(const char* params) {
    for (Url* url : urls_) url->addQueryString(params);
    return true;
}

UniStr UrlList::toString() const {
    UniStrBuf out;
    for (const Url* url : urls_) {
        out.append(url->c_str());
        out.append('\n');
    }
    return UniStr(out);
}

UniStr UrlList::join(const char* separator) const {
    UniStrBuf out;
    for (int i = 0; i < urls_.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(urls_.get(i)->c_str());
    }
    return UniStr(out);
}

UniStr UrlList::join(const UniStr& separator) const {
    return join(separator.c_str());
}
