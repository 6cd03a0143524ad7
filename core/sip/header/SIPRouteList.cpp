#include "sip/header/SIPRouteList.h"

#include "base/text/UniStrBuf.h"
#include "sip/detail/SipText.h"

namespace {

constexpr int kInitialCapacity = 32;

}  // namespace

SIPRouteList::SIPRouteList() : uris_(kInitialCapacity) {}

SIPRouteList::SIPRouteList(const UniStrAbstract& text) : SIPRouteList() {
    parse(text);
}

SIPRouteList::SIPRouteList(const SIPRouteList& other) : SIPRouteList() {
    for (int i = 0; i < other.size(); ++i) append(*other.get(i));
}

SIPRouteList& SIPRouteList::operator=(const SIPRouteList& other) {
    if (this == &other) return *this;
    clear();
    for (int i = 0; i < other.size(); ++i) append(*other.get(i));
    return *this;
}

SIPRouteList::~SIPRouteList() {
    clear();
}

void SIPRouteList::parse(const UniStrAbstract& text) {
    clear();
    sip_text::Pieces pieces(text.view(), ",");
    std::string_view piece;
    while (uris_.size() < kMaxEntries && pieces.next(piece)) {
        append(URI(sip_text::toUniStr(sip_text::trimSpaces(piece)), "sip"));
    }
}

void SIPRouteList::append(const URI& uri) {
    URI* copy = new URI(uri);
    if (!uris_.add(copy)) delete copy;
}

SIPRouteList SIPRouteList::subList(int first, int count) const {
    SIPRouteList part;
    if (first < 0 || (count < 0 && count != -1)) return part;
    for (int i = first; i < size() && (count == -1 || i - first < count); ++i) part.append(*get(i));
    return part;
}

bool SIPRouteList::insertAt(const URI& uri, int index) {
    if (index < 0 || index > size()) return false;
    URI* copy = new URI(uri);
    if (!uris_.insertAt(copy, index)) {
        delete copy;
        return false;
    }
    return true;
}

bool SIPRouteList::removeAt(int index) {
    URI* uri = uris_.get(index);
    if (!uri) return false;
    uris_.removeAt(index);
    delete uri;
    return true;
}

void SIPRouteList::clear() {
    for (int i = 0; i < uris_.size(); ++i) delete uris_.get(i);
    uris_.clear();
}

UniStr SIPRouteList::toString() const {
    UniStrBuf text;
    for (int i = 0; i < size(); ++i) {
        if (i > 0) text.append(',');
        text.append('<');
        text.append(get(i)->toString(false));
        text.append('>');
    }
    return UniStr(text);
}
