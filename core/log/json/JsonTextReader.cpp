#include "log/json/detail/JsonTextReader.h"

#include <cstring>
#include <string_view>

#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/detail/JsonText.h"

namespace uni_detail {
namespace {

// Per-thread parse state shared by nested entry points.
struct ParseState {
    int depth = 0;      // open containers
    int entries = 0;    // public entry points on the stack
    int errorPos = -1;  // where the first refusal happened
    const char* reason = nullptr;
};

thread_local ParseState tState;

// Counts one open container for as long as it is being read.
class DepthGuard {
public:
    DepthGuard() { ++tState.depth; }
    ~DepthGuard() { --tState.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool tooDeep() const { return tState.depth > JSON_abstract::kMaxNestingDepth; }
};

UniLogger* parserLogger() {
    static UniLogger* const logger = UniLogger::getLogger(JSON_abstract::kLoggerName);
    return logger;
}

bool isWord(const char* text, int length, const char* word) {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(length) == n && std::memcmp(text, word, n) == 0;
}

}  // namespace

JsonTextReader::Entry::Entry() : outermost_(tState.entries++ == 0) {
    if (outermost_) {
        tState.errorPos = -1;
        tState.reason = nullptr;
    }
}

JsonTextReader::Entry::~Entry() {
    --tState.entries;
}

int JsonTextReader::Entry::finish(int result, int minimumSuccess, int length) {
    if (result >= minimumSuccess || !outermost_) return result;
    UniLogger* logger = parserLogger();
    if (logger->isEnabledFor(UniLogger::LEVEL_WARN)) {
        logger->warn("JSON text refused at offset %d of %d: %s", tState.errorPos, length,
                     tState.reason != nullptr ? tState.reason : "empty value");
    }
    return result;
}

int JsonTextReader::fail(int pos, const char* reason) const {
    if (tState.reason == nullptr) {
        tState.reason = reason;
        tState.errorPos = pos;
    }
    return -1;
}

int JsonTextReader::skipBlanks(int pos) const {
    while (pos < length_ && jsonIsBlank(text_[pos])) ++pos;
    return pos;
}

JSON_abstract* JsonTextReader::createAt(int pos) const {
    const int at = inRange(pos) ? skipBlanks(pos) : length_;
    if (at < length_ && text_[at] == '{') return new JSON_object();
    if (at < length_ && text_[at] == '[') return new JSON_array();
    return new JSON_primitive();
}

bool JsonTextReader::isAcceptedScalarText(const char* text, int length, bool wholeText) {
    if (length <= 0) return false;
    if (text[0] == '"') return !wholeText || (length > 1 && text[length - 1] == '"');
    if (jsonIsNumberStart(std::string_view(text, static_cast<size_t>(length)))) return true;
    return isWord(text, length, "true") || isWord(text, length, "false") ||
           isWord(text, length, "null");
}

template <typename ReadElement>
int JsonTextReader::readContainerWith(int pos, char open, char close, ReadElement&& readElement) {
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    if (start >= length_ || text_[start] != open) {
        return fail(start, open == '{' ? "'{' expected" : "'[' expected");
    }
    DepthGuard depth;
    if (depth.tooDeep()) return fail(start, "nesting too deep");
    int i = start + 1;
    while (i < length_) {
        const char c = text_[i];
        if (c == close) return i + 1 - pos;
        if (c == ',' || jsonIsBlank(c)) {
            ++i;
            continue;
        }
        const int consumed = readElement(i);
        if (consumed < 1) return fail(i, "empty value");
        i += consumed;
    }
    return fail(length_, close == '}' ? "'}' missing" : "']' missing");
}

int JsonTextReader::readContainer(int pos, char open, char close, const UniStrAbstract& text,
                                  JSON_abstract* container,
                                  JSON_abstract::ElementParser elementParser) {
    if (container == nullptr || elementParser == nullptr) return -1;
    return readContainerWith(pos, open, close,
                             [&](int at) { return elementParser(text, at, container); });
}

int JsonTextReader::readValue(JSON_abstract& value, int pos) {
    switch (value.getType()) {
        case JSON_abstract::TYPE_OBJECT:
            return readObject(static_cast<JSON_object&>(value), pos);
        case JSON_abstract::TYPE_ARRAY:
            return readArray(static_cast<JSON_array&>(value), pos);
        default:
            return readScalar(static_cast<JSON_primitive&>(value), pos);
    }
}

int JsonTextReader::readObject(JSON_object& object, int pos) {
    const int before = object.getCount();
    const int consumed =
        readContainerWith(pos, '{', '}', [&](int at) { return readObjectMember(object, at); });
    if (consumed < 0) object.truncate(before);
    return consumed;
}

int JsonTextReader::readArray(JSON_array& array, int pos) {
    const int before = array.getCount();
    const int consumed =
        readContainerWith(pos, '[', ']', [&](int at) { return readArrayElement(array, at); });
    if (consumed < 0) array.truncate(before);
    return consumed;
}

int JsonTextReader::readObjectMember(JSON_object& object, int pos) {
    JSON_member* member = new JSON_member();
    if (!object.members_.add(member)) {
        delete member;
        return fail(pos, "out of memory");
    }
    const int consumed = readMember(*member, pos);
    if (consumed < 1) object.truncate(object.getCount() - 1);
    return consumed;
}

int JsonTextReader::readArrayElement(JSON_array& array, int pos) {
    JSON_abstract* element = createAt(pos);
    if (!array.elements_.add(element)) {
        delete element;
        return fail(pos, "out of memory");
    }
    const int consumed = readValue(*element, pos);
    if (consumed < 1) array.truncate(array.getCount() - 1);
    return consumed < 1 ? -1 : consumed;
}

int JsonTextReader::readMember(JSON_member& member, int pos) {
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    if (start >= length_) return fail(start, "member expected");
    // The name ends at the first colon outside double quotes.
    bool inString = false;
    int colon = start;
    for (; colon < length_; ++colon) {
        const char c = text_[colon];
        if (c == '\\') {
            ++colon;
        } else if (c == '"') {
            inString = !inString;
        } else if (c == ':' && !inString) {
            break;
        }
    }
    if (colon >= length_) return fail(start, "member without ':'");
    if (colon == start) return fail(start, "member without a name");
    member.setName(text_ + start, colon - start);

    const int valueStart = skipBlanks(colon + 1);
    JSON_abstract* value = createAt(valueStart);
    member.adoptValue(value);
    const int consumed = readValue(*value, valueStart);
    if (consumed < 1) return fail(valueStart, "empty value");
    return valueStart + consumed - pos;
}

int JsonTextReader::readWholeScalar(JSON_primitive& primitive) {
    if (!isAcceptedScalarText(text_, length_, true)) return fail(0, "not a JSON scalar");
    primitive.text_.assign(text_, length_);
    return 0;
}

int JsonTextReader::readScalar(JSON_primitive& primitive, int pos) {
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    // The token runs to the first ',', ']' or '}' outside double quotes.
    // A byte behind a backslash is never trimmed, so that a stored token never
    // ends in a backslash that would escape the delimiter printed after it.
    bool inString = false;
    int end = start;
    int escapedEnd = start;
    for (; end < length_; ++end) {
        const char c = text_[end];
        if (c == '\\') {
            ++end;
            escapedEnd = end + 1;
        } else if (c == '"') {
            inString = !inString;
        } else if (!inString && (c == ',' || c == ']' || c == '}')) {
            break;
        }
    }
    if (end > length_) end = length_;  // a backslash as the last byte
    if (escapedEnd > length_) escapedEnd = length_;
    int tokenEnd = end;
    while (tokenEnd > escapedEnd && jsonIsBlank(text_[tokenEnd - 1])) --tokenEnd;
    if (tokenEnd == start) {
        fail(start, "empty value");
        return 0;
    }
    if (!isAcceptedScalarText(text_ + start, tokenEnd - start, false)) {
        return fail(start, "not a JSON value");
    }
    primitive.text_.assign(text_ + start, tokenEnd - start);
    return end - pos;
}

}  // namespace uni_detail
