#include "log/json/detail/JsonTextReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/detail/JsonArena.h"
#include "log/json/detail/JsonNodes.h"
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

// The children of the containers being read, innermost last. Readers on one
// thread nest strictly, so each works above the mark it started at.
thread_local std::vector<void*> tScratch;
// What an idle thread keeps of the scratch stack (pointers).
constexpr std::size_t kScratchKept = 4096;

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

// Byte classes of the token scans.
enum : unsigned char {
    kBlank = 1,      // white space as isspace() reports it
    kDelimiter = 2,  // ',', ']', '}': the end of a scalar outside quotes
    kBareStop = 4,   // ends the fast scan of an unquoted token
    kSeparator = 8   // skipped between the children of a container: blanks and ','
};

struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (const int c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] |= kBlank | kBareStop | kSeparator;
        for (const int c : {',', ']', '}'}) of[c] |= kDelimiter | kBareStop;
        of[static_cast<int>(',')] |= kSeparator;
        of[static_cast<int>('"')] |= kBareStop;
        of[static_cast<int>('\\')] |= kBareStop;
    }
};

constexpr ByteClasses kClasses;

inline bool is(char c, unsigned char byteClass) {
    return (kClasses.of[static_cast<unsigned char>(c)] & byteClass) != 0;
}

// Word-at-a-time search for the bytes that end a quoted run: a double quote,
// a backslash and, when asked, any byte below 0x20. The lowest flagged byte
// of each test is always a real match (a false flag only follows a real one).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t zeroBytes(std::uint64_t x) {
    return (x - kOnes) & ~x & kHighBits;
}

inline std::uint64_t bytesBelow(std::uint64_t x, unsigned n) {
    return (x - kOnes * n) & ~x & kHighBits;
}

// The first index in [i, length) that holds '"' or '\\' (or, with controls,
// a byte below 0x20); length when there is none.
inline int findQuoteStop(const char* text, int i, int length, bool controls) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (i <= length - 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        std::uint64_t found = zeroBytes(word ^ (kOnes * '"')) | zeroBytes(word ^ (kOnes * '\\'));
        if (controls) found |= bytesBelow(word, 0x20);
        if (found != 0) return i + (__builtin_ctzll(found) >> 3);
        i += 8;
    }
#endif
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || (controls && c < 0x20)) return i;
    }
    return length;
}

bool isTokenDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the valid escape at text[i] (a backslash): 2, 6, or 12 for a
// surrogate pair; else the reason it is no valid escape.
constexpr const char* kInvalidEscape = "invalid escape in a string";
constexpr const char* kLoneLow = "lone low surrogate in a string";
constexpr const char* kLoneHigh = "high surrogate without its low surrogate";

int jsonEscapeLength(const char* text, int i, int length, const char*& problem) {
    if (i + 1 >= length) {
        problem = "string without its closing quote";
        return 0;
    }
    if (jsonIsShortEscape(text[i + 1])) return 2;
    const std::string_view token(text, static_cast<size_t>(length));
    const int unit = text[i + 1] == 'u' ? jsonUnicodeEscapeAt(token, static_cast<size_t>(i)) : -1;
    if (unit < 0xD800 || unit > 0xDFFF) {
        if (unit < 0) problem = kInvalidEscape;
        return unit < 0 ? 0 : 6;
    }
    if (unit >= 0xDC00) {
        problem = kLoneLow;
        return 0;
    }
    const int low = jsonUnicodeEscapeAt(token, static_cast<size_t>(i) + 6);
    if (low < 0xDC00 || low > 0xDFFF) {
        problem = kLoneHigh;
        return 0;
    }
    return 12;
}

// The index after the closing quote of the JSON string that starts at
// text[start] (a double quote), or -1 with the reason it is none.
int scanJsonString(const char* text, int start, int length, const char*& problem) {
    int i = start + 1;
    for (;;) {
        i = findQuoteStop(text, i, length, true);
        if (i >= length) {
            problem = "string without its closing quote";
            return -1;
        }
        const char c = text[i];
        if (c == '"') return i + 1;
        if (c != '\\') {
            problem = "control character in a string";
            return -1;
        }
        const int escape = jsonEscapeLength(text, i, length, problem);
        if (escape == 0) return -1;
        i += escape;
    }
}

// The index after the JSON number that starts at text[i], or -1 when none
// starts there. mayOverflow: the magnitude may reach 10^308, so that only a
// conversion can tell whether a double holds it.
int scanJsonNumber(const char* text, int i, int length, bool& mayOverflow) {
    if (i < length && text[i] == '-') ++i;
    if (i >= length || !isTokenDigit(text[i])) return -1;
    const int integerStart = i;
    if (text[i] == '0') {
        ++i;
    } else {
        while (i < length && isTokenDigit(text[i])) ++i;
    }
    const int integerDigits = i - integerStart;
    if (i < length && text[i] == '.') {
        ++i;
        if (i >= length || !isTokenDigit(text[i])) return -1;
        while (i < length && isTokenDigit(text[i])) ++i;
    }
    long exponent = 0;
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i >= length || !isTokenDigit(text[i])) return -1;
        for (; i < length && isTokenDigit(text[i]); ++i) {
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    mayOverflow = integerDigits + exponent > 308;
    return i;
}

// True when the JSON number [text, text + length) is too large for a double;
// one too small reads as zero and is accepted.
bool jsonNumberOverflows(const char* text, int length) {
    double value = 0;
    const std::from_chars_result result = std::from_chars(text, text + length, value);
    if (result.ec == std::errc() && std::isfinite(value)) return false;
    // Out of range either way: too large, or (after many leading zeros) too small.
    const std::string terminated(text, static_cast<size_t>(length));
    return std::isinf(std::strtod(terminated.c_str(), nullptr));
}

// Why the quoted token [text, text + length) is no JSON string, or null.
const char* jsonStringProblem(const char* text, int length) {
    const char* problem = nullptr;
    const int end = scanJsonString(text, 0, length, problem);
    if (end < 0) return problem;
    return end == length ? nullptr : "text after a string";
}

// Why the token [text, text + length) is no JSON number, or null.
const char* jsonNumberProblem(const char* text, int length) {
    bool mayOverflow = false;
    if (scanJsonNumber(text, 0, length, mayOverflow) != length) return "malformed number";
    return mayOverflow && jsonNumberOverflows(text, length) ? "number out of range" : nullptr;
}

template <typename Child>
void discardFrom(std::vector<void*>& scratch, std::size_t mark) {
    for (std::size_t i = scratch.size(); i > mark; --i) {
        JsonNodes::destroy(static_cast<Child*>(scratch[i - 1]));
    }
    scratch.resize(mark);
}

}  // namespace

// --- entry points and failures ---------------------------------------------------

JsonTextReader::Entry::Entry() : outermost_(tState.entries++ == 0) {
    if (outermost_) {
        tState.errorPos = -1;
        tState.reason = nullptr;
        tScratch.clear();
    }
}

JsonTextReader::Entry::~Entry() {
    --tState.entries;
    if (outermost_ && tScratch.capacity() > kScratchKept) {
        tScratch.clear();
        tScratch.shrink_to_fit();
    }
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

// --- helpers ---------------------------------------------------------------------------

std::size_t JsonTextReader::arenaSizeFor(int length) {
    // A parsed tree takes three to four times its text in nodes and token
    // bytes: a short document gets room for all of it in one chunk. A long one
    // starts with a chunk of at most kLargestFirst, so that the allocator hands
    // it out from (and takes it back to) its heap like the later chunks,
    // rather than mapping and unmapping fresh pages for every document.
    constexpr std::size_t kShort = 16 * 1024;
    constexpr std::size_t kLargestFirst = std::size_t{1} << 20;
    if (length <= 0) return 0;
    const std::size_t bytes = static_cast<std::size_t>(length);
    return bytes <= kShort ? bytes * 4 + 256 : std::min(bytes * 2, kLargestFirst);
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

JSON_abstract* JsonTextReader::newValueFor(char c) const {
    if (c == '{') return JsonNodes::newObject(arena_);
    if (c == '[') return JsonNodes::newArray(arena_);
    return JsonNodes::newPrimitive(arena_);
}

const char* JsonTextReader::scalarProblem(const char* text, int length) {
    if (length <= 0) return "empty value";
    const char first = text[0];
    if (first == '"') return jsonStringProblem(text, length);
    if (first == '-' || (first >= '0' && first <= '9')) return jsonNumberProblem(text, length);
    if (isWord(text, length, "true") || isWord(text, length, "false") ||
        isWord(text, length, "null")) {
        return nullptr;
    }
    return "not a JSON value";
}

// --- containers ------------------------------------------------------------------------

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

template <typename Container>
int JsonTextReader::readAsArenaRoot(Container& container, int pos) {
    const bool wasEmpty = container.getCount() == 0;
    JsonArena* arena = JsonNodes::arenaOf(
        container, firstChunkBytes_ > 0 ? firstChunkBytes_ : JsonArena::kMinChunk);
    JsonTextReader reader(text_, length_, arena);
    const int consumed = reader.readValue(container, pos);
    // A refused document leaves nothing behind, its arena included.
    if (consumed < 0 && wasEmpty) container.clear();
    return consumed;
}

template <typename Container>
bool JsonTextReader::attachChildren(Container& container, std::size_t mark) {
    auto& children = JsonNodes::children(container);
    using Child = std::remove_pointer_t<std::remove_cv_t<
        std::remove_pointer_t<decltype(children.begin())>>>;
    std::vector<void*>& scratch = tScratch;
    const std::size_t count = scratch.size() - mark;
    if (count == 0) return true;
    void* const* from = scratch.data() + mark;
    const std::size_t total = static_cast<std::size_t>(children.size()) + count;
    if (total > JsonChildren<Child>::kMaxCount) {
        discardFrom<Child>(scratch, mark);
        return false;
    }
    if (children.empty() && arena_ != nullptr) {
        auto** items = static_cast<Child**>(arena_->allocateNode(count * sizeof(Child*)));
        for (std::size_t i = 0; i < count; ++i) items[i] = static_cast<Child*>(from[i]);
        children.adoptExternal(items, static_cast<std::uint32_t>(count));
    } else {
        if (!children.reserve(static_cast<std::uint32_t>(total))) {
            discardFrom<Child>(scratch, mark);
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) children.add(static_cast<Child*>(from[i]));
    }
    scratch.resize(mark);
    return true;
}

int JsonTextReader::readMembers(int i, std::size_t mark) {
    std::vector<void*>& scratch = tScratch;
    for (;;) {
        while (i < length_ && is(text_[i], kSeparator)) ++i;
        if (i >= length_) {
            discardFrom<JSON_member>(scratch, mark);
            return fail(length_, "'}' missing");
        }
        if (text_[i] == '}') return i + 1;
        JSON_member* member = JsonNodes::newMember(arena_);
        scratch.push_back(member);
        const int consumed = readMember(*member, i);
        if (consumed < 1) {
            discardFrom<JSON_member>(scratch, mark);
            return fail(i, "empty value");
        }
        i += consumed;
    }
}

int JsonTextReader::readElements(int i, std::size_t mark) {
    std::vector<void*>& scratch = tScratch;
    for (;;) {
        while (i < length_ && is(text_[i], kSeparator)) ++i;
        if (i >= length_) {
            discardFrom<JSON_abstract>(scratch, mark);
            return fail(length_, "']' missing");
        }
        const char c = text_[i];
        if (c == ']') return i + 1;
        JSON_abstract* element = newValueFor(c);
        scratch.push_back(element);
        const int consumed = readValue(*element, i);
        if (consumed < 1) {
            discardFrom<JSON_abstract>(scratch, mark);
            return fail(i, "empty value");
        }
        i += consumed;
    }
}

int JsonTextReader::readObject(JSON_object& object, int pos) {
    if (arena_ == nullptr) return readAsArenaRoot(object, pos);
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    if (start >= length_ || text_[start] != '{') return fail(start, "'{' expected");
    DepthGuard depth;
    if (depth.tooDeep()) return fail(start, "nesting too deep");
    const std::size_t mark = tScratch.size();
    const int end = readMembers(start + 1, mark);
    if (end < 0) return -1;
    if (!attachChildren(object, mark)) return fail(start, "out of memory");
    return end - pos;
}

int JsonTextReader::readArray(JSON_array& array, int pos) {
    if (arena_ == nullptr) return readAsArenaRoot(array, pos);
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    if (start >= length_ || text_[start] != '[') return fail(start, "'[' expected");
    DepthGuard depth;
    if (depth.tooDeep()) return fail(start, "nesting too deep");
    const std::size_t mark = tScratch.size();
    const int end = readElements(start + 1, mark);
    if (end < 0) return -1;
    if (!attachChildren(array, mark)) return fail(start, "out of memory");
    return end - pos;
}

int JsonTextReader::readObjectMember(JSON_object& object, int pos) {
    JsonChildren<JSON_member>& members = JsonNodes::children(object);
    if (!members.reserve(static_cast<std::uint32_t>(members.size()) + 1)) {
        return fail(pos, "out of memory");
    }
    JSON_member* member = JsonNodes::newMember(arena_);
    members.add(member);
    const int consumed = readMember(*member, pos);
    if (consumed < 1) {
        members.removeLast();
        JsonNodes::destroy(member);
    }
    return consumed;
}

int JsonTextReader::readArrayElement(JSON_array& array, int pos) {
    JsonChildren<JSON_abstract>& elements = JsonNodes::children(array);
    if (!elements.reserve(static_cast<std::uint32_t>(elements.size()) + 1)) {
        return fail(pos, "out of memory");
    }
    const int at = inRange(pos) ? skipBlanks(pos) : length_;
    JSON_abstract* element = newValueFor(at < length_ ? text_[at] : '\0');
    elements.add(element);
    const int consumed = readValue(*element, pos);
    if (consumed < 1) {
        elements.removeLast();
        JsonNodes::destroy(element);
    }
    return consumed < 1 ? -1 : consumed;
}

// --- members -------------------------------------------------------------------------------

int JsonTextReader::findNameColon(int start, bool& quotedFast, bool& special) const {
    quotedFast = false;
    special = false;
    // The common shape: a quoted name, blanks at most, then the colon.
    if (text_[start] == '"') {
        int j = start + 1;
        for (;;) {
            j = findQuoteStop(text_, j, length_, true);
            if (j >= length_ || text_[j] == '"') break;
            special = true;
            j += text_[j] == '\\' ? 2 : 1;
        }
        if (j < length_) {
            int k = j + 1;
            while (k < length_ && jsonIsBlank(text_[k])) ++k;
            if (k < length_ && text_[k] == ':') {
                quotedFast = true;
                return k;
            }
        }
    }
    // Any other: the first colon outside double quotes.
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
    return colon < length_ ? colon : length_;
}

int JsonTextReader::readMember(JSON_member& member, int pos) {
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    if (start >= length_) return fail(start, "member expected");
    bool quotedFast = false;
    bool special = false;
    const int colon = findNameColon(start, quotedFast, special);
    if (colon >= length_) return fail(start, "member without ':'");
    if (colon == start) return fail(start, "member without a name");
    std::string_view name;
    if (quotedFast) {
        // Trimmed and unquoted, the range before the colon is what lies
        // between the quotes.
        const int closing = static_cast<int>(
            std::string_view(text_ + start, static_cast<size_t>(colon - start)).rfind('"'));
        name = std::string_view(text_ + start + 1, static_cast<size_t>(closing - 1));
    } else {
        name = jsonUnquote(std::string_view(text_ + start, static_cast<size_t>(colon - start)));
        special = findQuoteStop(name.data(), 0, static_cast<int>(name.size()), true) <
                  static_cast<int>(name.size());
    }
    // Only a name with a quote, a backslash or a control byte can print
    // differently from how it is stored.
    const bool needsEscape =
        special && jsonPrintedNameLength(name) != static_cast<int>(name.size());
    JsonNodes::setStoredName(member, name.data(), name.size(), arena_, needsEscape);

    const int valueStart = skipBlanks(colon + 1);
    JSON_abstract* value = newValueFor(valueStart < length_ ? text_[valueStart] : '\0');
    JsonNodes::adoptValue(member, value);
    const int consumed = readValue(*value, valueStart);
    if (consumed < 1) return fail(valueStart, "empty value");
    return valueStart + consumed - pos;
}

// --- scalars -------------------------------------------------------------------------------

bool JsonTextReader::findScalarEnd(int start, int& end, int& tokenEnd) const {
    if (start < length_) {
        const char first = text_[start];
        int j = -1;
        bool checked = false;
        if (first == '"') {
            // A JSON string, then blanks at most before the delimiter.
            const char* problem = nullptr;
            j = scanJsonString(text_, start, length_, problem);
            checked = true;
        } else if (first == '-' || isTokenDigit(first)) {
            // A JSON number likewise.
            bool mayOverflow = false;
            j = scanJsonNumber(text_, start, length_, mayOverflow);
            checked = !mayOverflow;
        } else {
            // A word likewise (checked by the caller).
            j = start;
            while (j < length_ && !is(text_[j], kBareStop)) ++j;
            if (j == start || (j < length_ && (text_[j] == '"' || text_[j] == '\\'))) j = -1;
        }
        if (j > start) {
            int k = j;
            while (k < length_ && jsonIsBlank(text_[k])) ++k;
            if (k < length_ && is(text_[k], kDelimiter)) {
                end = k;
                tokenEnd = j;
                return checked;
            }
        }
    }
    findScalarEndSlow(start, end, tokenEnd);
    return false;
}

// The token runs to the first ',', ']' or '}' outside double quotes. A byte
// behind a backslash is never trimmed, so that a stored token never ends in a
// backslash that would escape the delimiter printed after it.
void JsonTextReader::findScalarEndSlow(int start, int& end, int& tokenEnd) const {
    bool inString = false;
    end = start;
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
    tokenEnd = end;
    while (tokenEnd > escapedEnd && jsonIsBlank(text_[tokenEnd - 1])) --tokenEnd;
}

int JsonTextReader::readScalar(JSON_primitive& primitive, int pos) {
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    int end = start;
    int tokenEnd = start;
    const bool checked = findScalarEnd(start, end, tokenEnd);
    if (tokenEnd == start) {
        fail(start, "empty value");
        return 0;
    }
    if (!checked) {
        if (const char* problem = scalarProblem(text_ + start, tokenEnd - start)) {
            return fail(start, problem);
        }
    }
    JsonNodes::setScalarText(primitive, text_ + start, static_cast<size_t>(tokenEnd - start),
                             arena_);
    return end - pos;
}

int JsonTextReader::readWholeScalar(JSON_primitive& primitive) {
    if (const char* problem = scalarProblem(text_, length_)) return fail(0, problem);
    JsonNodes::setScalarText(primitive, text_, static_cast<size_t>(length_), arena_);
    return 0;
}

}  // namespace uni_detail
