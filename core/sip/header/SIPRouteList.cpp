#include "sip/header/SIPRouteList.h"

#include "base/text/UniStrBuf.h"
#include "sip/header/SipText.h"

namespace {

constexpr int kInitialCapacity = 32;

}  // namespace

SIPRouteList::SIPRouteList() {
    uris_.reserve(kInitialCapacity);
}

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

SIPRouteList::~SIPRouteList() = default;

void SIPRouteList::parse(const UniStrAbstract& text) {
    clear();
    sip_text::Pieces pieces(text.view(), ",");
    std::string_view piece;
    while (size() < kMaxEntries && pieces.next(piece)) {
        append(URI(sip_text::toUniStr(sip_text::trimSpaces(piece)), "sip"));
    }
}

void SIPRouteList::append(const URI& uri) {
    uris_.push_back(std::make_unique<URI>(uri));
}

SIPRouteList SIPRouteList::subList(int first, int count) const {
    SIPRouteList part;
    if (first < 0 || (count < 0 && count != -1)) return part;
    for (int i = first; i < size() && (count == -1 || i - first < count); ++i) part.append(*get(i));
    return part;
}

bool SIPRouteList::insertAt(const URI& uri, int index) {
    if (index < 0 || index > size()) return false;
    uris_.insert(uris_.begin() + index, std::make_unique<URI>(uri));
    return true;
}

bool SIPRouteList::removeAt(int index) {
    if (!get(index)) return false;
    uris_.erase(uris_.begin() + index);
    return true;
}

void SIPRouteList::clear() {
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
