#include "base/container/UniBody.h"

#include <string_view>

#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"

// Multipart layout as read here (all searches are plain substring searches;
// a delimiter need not start a line):
//
//   preamble
//   --boundary\r\n                       <- hit 0: part 0 starts here
//   Content-Type: text/plain\r\n
//   \r\n
//   content\r\n
//   --boundary\r\n                       <- hit 1: part 0 ends, part 1 starts
//   ...
//   --boundary--                         <- closing delimiter, the last hit
//
// A part's content runs from its blank line ("\r\n\r\n", kept) to the next
// delimiter, stripped of spaces only.

namespace {

UniLogger* bodyLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitbase.UniBody");
    return logger;
}

constexpr std::string_view kMultipartMarker = "multipart/";
constexpr std::string_view kBoundaryParam = "boundary=";
constexpr std::string_view kPartContentType = "Content-Type:";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";

constexpr size_t npos = std::string_view::npos;

std::string_view trimSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Position of hit number `hit` (0-based) of the delimiter; each search resumes
// one character after the previous hit. npos when there are fewer hits.
size_t findHit(std::string_view content, std::string_view delimiter, int hit) {
    size_t pos = content.find(delimiter);
    for (int i = 0; i < hit && pos != npos; ++i) pos = content.find(delimiter, pos + 1);
    return pos;
}

}  // namespace

// --- construction ----------------------------------------------------------------

UniBody::UniBody(const char* contentType) : contentType_(contentType) {}

UniBody::UniBody(const UniStrAbstract& contentType) : contentType_(contentType) {}

UniBody::UniBody(const char* contentType, const char* content) : contentType_(contentType) {
    setContent(content);
}

UniBody::UniBody(const char* contentType, const UniStrAbstract& content)
    : content_(content), contentType_(contentType) {}

UniBody::UniBody(const UniStrAbstract& contentType, const UniStrAbstract& content)
    : content_(content), contentType_(contentType) {}

UniBody::UniBody(const UniBody& other) {
    copyFrom(other);
}

UniBody& UniBody::operator=(const UniBody& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

void UniBody::copyFrom(const UniBody& other) {
    content_ = other.content_;
    contentType_ = other.contentType_;
    depth_ = other.depth_;
}

void UniBody::setContent(const char* content) {
    content_ = content ? content : "";
}

void UniBody::setContent(const UniStrAbstract& content) {
    content_ = content;
}

UniStr UniBody::getContentLengthText() const {
    UniStr text;
    text += content_.length();
    return text;
}

// --- multipart -----------------------------------------------------------------------

bool UniBody::isMultipart() const {
    return contentType_.view().find(kMultipartMarker) != npos;
}

UniStr UniBody::getBoundary() const {
    const std::string_view type = contentType_.view();
    const size_t param = type.find(kBoundaryParam);
    if (param == npos) return UniStr();
    std::string_view boundary = type.substr(param + kBoundaryParam.size());
    if (!boundary.empty() && boundary.front() == '"') {
        const size_t close = boundary.find('"', 1);
        if (close == npos) {
            bodyLogger()->warn("getBoundary: unclosed quote in content type '%s'",
                               contentType_.c_str());
            return UniStr();
        }
        boundary = boundary.substr(1, close - 1);
    } else {
        // The boundary ends where the next parameter begins.
        boundary = trimSpaces(boundary.substr(0, boundary.find(';')));
    }
    if (boundary.empty()) return UniStr();
    return "--" + text_scan::toUniStr(boundary);
}

int UniBody::getPartCount() const {
    if (!isMultipart()) return 1;
    const UniStr delimiter = getBoundary();
    if (delimiter.isEmpty()) return 1;
    const std::string_view content = content_.view();
    int hits = 0;
    for (size_t pos = content.find(delimiter.view()); pos != npos;
         pos = content.find(delimiter.view(), pos + 1)) {
        if (++hits > kMaxParts + 1) {
            bodyLogger()->warn("getPartCount: more than %d parts, body refused", kMaxParts);
            return -1;
        }
    }
    if (hits == 0) {
        bodyLogger()->warn("getPartCount: delimiter '%s' not found in a body of %d bytes",
                           delimiter.c_str(), content_.length());
    }
    return hits - 1;
}

UniBody* UniBody::getPart(int index) const {
    if (index < 0 || !isMultipart()) return nullptr;
    const UniStr delimiter = getBoundary();
    if (delimiter.isEmpty()) {
        bodyLogger()->warn("getPart: multipart content type without boundary: '%s'",
                           contentType_.c_str());
        return nullptr;
    }
    if (index >= kMaxParts) {
        bodyLogger()->warn("getPart: part %d is beyond the limit of %d parts", index, kMaxParts);
        return nullptr;
    }
    if (depth_ >= kMaxNesting) {
        bodyLogger()->warn("getPart: multipart nesting deeper than %d levels refused", kMaxNesting);
        return nullptr;
    }

    const std::string_view content = content_.view();
    const size_t start = findHit(content, delimiter.view(), index);
    const size_t end = start == npos ? npos : content.find(delimiter.view(), start + 1);
    if (end == npos) {
        bodyLogger()->warn("getPart: no complete part %d (missing or truncated)", index);
        return nullptr;
    }
    const std::string_view part = content.substr(start, end - start);

    // The part's own header lines end at its blank line; a "Content-Type:"
    // inside the part's content does not describe the part.
    const size_t blank = part.find(kBlankLine);
    const std::string_view headers = part.substr(0, blank);
    std::string_view partType;
    const size_t typeAt = headers.find(kPartContentType);
    if (typeAt != npos) {
        const size_t valueAt = typeAt + kPartContentType.size();
        const size_t lineEnd = part.find(kLineEnd, valueAt);
        if (lineEnd != npos) partType = trimSpaces(part.substr(valueAt, lineEnd - valueAt));
    }
    const std::string_view partContent = blank == npos ? std::string_view() : part.substr(blank);

    UniBody* body =
        new UniBody(text_scan::toUniStr(partType), text_scan::toUniStr(trimSpaces(partContent)));
    body->depth_ = depth_ + 1;
    return body;
}
