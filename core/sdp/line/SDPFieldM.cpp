#include "sdp/line/SDPFieldM.h"

#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

namespace {

// One or more digits, optionally "/" and one or more digits.
bool looksLikePort(std::string_view token) {
    const size_t slash = token.find('/');
    if (slash == std::string_view::npos) return sdp_text::isDigits(token);
    return sdp_text::isDigits(token.substr(0, slash)) &&
           sdp_text::isDigits(token.substr(slash + 1));
}

// A number of the port text: 0 when empty, else a port or -1.
int readPortNumber(std::string_view text) {
    return text.empty() ? 0 : sdp_text::readBoundedNumber(text, SDPFieldM::kMaxPort);
}

// The remaining tokens joined by single blanks.
UniStr joinRest(sdp_text::Tokens& tokens) {
    UniStrBuf text;
    std::string_view token;
    while (tokens.next(token)) {
        if (!text.isEmpty()) text.append(' ');
        text.append(token.data(), static_cast<int>(token.size()));
    }
    return UniStr(text);
}

}  // namespace

SDPFieldM::SDPFieldM(int mediaIndex) : SDPField(TYPE_M, mediaIndex) {}

UniStr SDPFieldM::getValueText() const {
    UniStrBuf text;
    text.append(media_);
    text.append(' ');
    text.append(portText_);
    text.append(' ');
    text.append(protocol_);
    text.append(' ');
    text.append(formats_);
    return UniStr(text);
}

SDPField* SDPFieldM::clone() const {
    SDPFieldM* copy = new SDPFieldM(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldM::parse(const UniStrAbstract& value) {
    sdp_text::Tokens tokens(value.view());
    std::string_view media;
    std::string_view second;
    if (!tokens.next(media)) media = {};
    if (!tokens.next(second)) second = {};
    media_ = sdp_text::toUniStr(media);
    if (second.empty() || looksLikePort(second)) {
        portText_ = sdp_text::toUniStr(second);
        std::string_view protocol;
        if (!tokens.next(protocol)) protocol = {};
        protocol_ = sdp_text::toUniStr(protocol);
    } else {
        portText_ = "0";
        protocol_ = sdp_text::toUniStr(second);
    }
    formats_ = joinRest(tokens);
    return hasPortInRange();
}

void SDPFieldM::copyFrom(SDPField* target) const {
    SDPFieldM* m = dynamic_cast<SDPFieldM*>(target);
    if (!m || m == this) return;
    m->media_ = media_;
    m->portText_ = portText_;
    m->protocol_ = protocol_;
    m->formats_ = formats_;
    SDPField::copyFrom(target);
}

bool SDPFieldM::setPort(unsigned port, int count) {
    if (port > static_cast<unsigned>(kMaxPort) || count < 1) return false;
    UniStrBuf text;
    text.append(port);
    if (count > 1) {
        text.append('/');
        text.append(count);
    }
    portText_ = text;
    return true;
}

int SDPFieldM::getPort() const {
    const std::string_view text = portText_.view();
    return readPortNumber(text.substr(0, text.find('/')));
}

int SDPFieldM::getPortCount() const {
    const std::string_view text = portText_.view();
    const size_t slash = text.find('/');
    return slash == std::string_view::npos ? 1 : readPortNumber(text.substr(slash + 1));
}

bool SDPFieldM::hasPortInRange() const {
    const int port = getPort();
    const int count = getPortCount();
    return port >= 0 && count >= 1 && count - 1 <= kMaxPort - port;
}

int SDPFieldM::getFormatCount() const {
    sdp_text::Pieces pieces(formats_.view(), " ");
    std::string_view token;
    int count = 0;
    while (pieces.next(token)) ++count;
    return count;
}

UniStr SDPFieldM::getFormat(int index) const {
    if (index < 0) return UniStr();
    sdp_text::Pieces pieces(formats_.view(), " ");
    std::string_view token;
    for (int i = 0; pieces.next(token); ++i) {
        if (i == index) return sdp_text::toUniStr(token);
    }
    return UniStr();
}

bool SDPFieldM::hasFormat(const UniStrAbstract& format) const {
    sdp_text::Pieces pieces(formats_.view(), " ");
    std::string_view token;
    while (pieces.next(token)) {
        if (sdp_text::equalsIgnoreCase(token, format.view())) return true;
    }
    return false;
}

bool SDPFieldM::hasFormat(const char* format) const {
    return hasFormat(UniStr(format));
}

void SDPFieldM::addFormat(const UniStrAbstract& format) {
    if (hasFormat(format)) return;
    UniStr text = formats_ + " " + format;
    formats_ = text.trim();
}

void SDPFieldM::addFormat(const char* format) {
    addFormat(UniStr(format));
}

void SDPFieldM::removeFormat(const UniStrAbstract& format) {
    UniStrBuf kept;
    sdp_text::Pieces pieces(formats_.view(), " ");
    std::string_view token;
    while (pieces.next(token)) {
        if (sdp_text::equalsIgnoreCase(token, format.view())) continue;
        if (!kept.isEmpty()) kept.append(' ');
        kept.append(token.data(), static_cast<int>(token.size()));
    }
    formats_ = kept;
}

void SDPFieldM::removeFormat(const char* format) {
    removeFormat(UniStr(format));
}
