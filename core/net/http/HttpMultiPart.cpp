#include "net/http/HttpMultiPart.h"

#include "base/math/UniRand.h"
#include "base/stream/Reader.h"
#include "base/text/UniStrBuf.h"
#include "net/http/HttpMultiPartReader.h"
#include "net/http/detail/HeaderText.h"

namespace {

// The 75 boundary characters of MIME (RFC 2046 "bchars"), in ASCII order.
constexpr char kBoundaryChars[] =
    " '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
static_assert(sizeof kBoundaryChars - 1 == 75);

const char* mediaTypeOf(int kind) {
    switch (kind) {
        case HttpMultiPart::KIND_FORM_DATA:
            return "multipart/form-data";
        case HttpMultiPart::KIND_ALTERNATIVE:
            return "multipart/alternative";
        case HttpMultiPart::KIND_DIGEST:
            return "multipart/digest";
        default:
            return "multipart/mixed";
    }
}

}  // namespace

struct HttpMultiPart::Entry {
    HttpPart* part;  // one reference held
    UniStr name;
};

HttpMultiPart::HttpMultiPart(int kind) : kind_(kind) {
    drawBoundary();
    UniStrBuf type(mediaTypeOf(kind));
    type.append("; boundary=\"");
    type.append(boundary_);
    type.append('"');
    contentType_ = type;
}

HttpMultiPart::HttpMultiPart(const UniStr& mediaType) : kind_(KIND_MEDIA_TYPE) {
    drawBoundary();
    UniStrBuf type;
    uni_detail::appendHeaderValue(type, mediaType);
    type.append("; boundary=\"");
    type.append(boundary_);
    type.append('"');
    contentType_ = type;
}

HttpMultiPart::~HttpMultiPart() {
    for (int i = parts_.size() - 1; i >= 0; --i) {
        Entry* entry = parts_.get(i);
        entry->part->release();
        delete entry;
    }
    parts_.clear();
}

void HttpMultiPart::drawBoundary() {
    // Never a space at the end: a receiver may strip trailing blanks from the
    // boundary parameter.
    UniRand* rand = UniRand::getInstance();
    char text[BOUNDARY_LENGTH];
    for (int i = 0; i < BOUNDARY_LENGTH; ++i) {
        const int low = i == BOUNDARY_LENGTH - 1 ? 1 : 0;
        text[i] = kBoundaryChars[rand->getRange(low, 74)];
    }
    boundary_.assign(text, BOUNDARY_LENGTH);
}

bool HttpMultiPart::addPart(const UniStr& name, HttpPart* part) {
    if (part == nullptr) return false;
    auto* entry = new Entry{part, name};
    if (!parts_.add(entry)) {
        delete entry;
        return false;
    }
    part->addRef();
    return true;
}

HttpPart* HttpMultiPart::getPart(int index) const {
    const Entry* entry = parts_.get(index);
    return entry != nullptr ? entry->part : nullptr;
}

UniStr HttpMultiPart::getPartHeader(int index) const {
    const Entry* entry = parts_.get(index);
    if (entry == nullptr) return UniStr();
    HttpPart* part = entry->part;
    UniStrBuf out;
    out.append("\r\n--");
    out.append(boundary_);
    out.append("\r\nContent-Disposition: ");
    out.append(disposition_);
    if (!entry->name.isEmpty()) {
        out.append("; name=\"");
        uni_detail::appendQuotedParameter(out, entry->name);
        out.append('"');
    }
    if (part->hasDispositionParams()) {
        out.append("; ");
        uni_detail::appendHeaderValue(out, part->getDispositionParams());
    }
    out.append("\r\n");
    if (!part->getContentType().isEmpty()) {
        out.append("Content-Type: ");
        uni_detail::appendHeaderValue(out, part->getContentType());
        out.append("\r\n");
    }
    out.append("\r\n");
    return UniStr(out);
}

UniStr HttpMultiPart::getClosing() const {
    UniStrBuf out("\r\n--");
    out.append(boundary_);
    out.append("--\r\n");
    return UniStr(out);
}

Reader* HttpMultiPart::createPartReader(int index) const {
    HttpPart* part = getPart(index);
    return part != nullptr ? part->createReader() : nullptr;
}

bool HttpMultiPart::hasLength() {
    for (const Entry* entry : parts_) {
        if (!entry->part->hasLength() || entry->part->getLength() < 0) return false;
    }
    return true;
}

int64_t HttpMultiPart::getLength() {
    if (!hasLength()) return -1;
    int64_t length = 2 + getClosing().length();
    for (int i = 0; i < parts_.size(); ++i) {
        length += getPartHeader(i).length() + parts_.get(i)->part->getLength();
    }
    return length;
}

Reader* HttpMultiPart::createReader() {
    return new HttpMultiPartReader(this);
}
