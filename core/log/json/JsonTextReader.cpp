#include "log/json/detail/JsonTextReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The records of the children of the containers being read, innermost last:
// values, and the names of members. Readers on one thread nest strictly, so
// each works above the marks it started at. The records hold nothing outside
// the tree's arena, so dropping them frees nothing.
thread_local std::vector<JsonNodeData> tValues;
thread_local std::vector<JsonNameData> tNames;
// What an idle thread keeps of the scratch stacks (records): enough for the
// children of a container of some thousand members, so that reading large
// documents one after the other does not grow the stacks again each time.
constexpr std::size_t kScratchKept = 16384;

template <typename Record>
void dropScratch(std::vector<Record>& scratch) {
    scratch.clear();
    if (scratch.capacity() > kScratchKept) scratch.shrink_to_fit();
}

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
        for (const int c : {' ', '\t', '\n', '\v', '\f', '\r'})
            of[c] |= kBlank | kBareStop | kSeparator;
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
[[gnu::always_inline]] inline int findQuoteStop(const char* text, int i, int length,
                                                bool controls) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte is a stop when it equals '"' or '\\'
    // or, with controls, when it is at most 0x1F (its unsigned maximum with
    // 0x1F is 0x1F).
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (i <= length - 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        if (controls) {
            stops =
                _mm_or_si128(stops, _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl));
        }
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
        i += 16;
    }
#endif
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
// text[start] (a double quote), or -1 with the reason it is none. escaped:
// set when the string holds an escape.
int scanJsonString(const char* text, int start, int length, const char*& problem,
                   bool* escaped = nullptr) {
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
        if (escaped != nullptr) *escaped = true;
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

}  // namespace

// --- entry points and failures ---------------------------------------------------

JsonTextReader::Entry::Entry() : outermost_(tState.entries++ == 0) {
    if (outermost_) {
        tState.errorPos = -1;
        tState.reason = nullptr;
        tValues.clear();
        tNames.clear();
    }
}

JsonTextReader::Entry::~Entry() {
    --tState.entries;
    if (outermost_) {
        dropScratch(tValues);
        dropScratch(tNames);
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
    // A parsed tree takes about twice its text in records and long tokens: a
    // short document gets room for a little more than that in one chunk (the
    // arena sizes a second one for the rest, if needed, from how the first
    // filled); a long one starts with a full chunk.
    if (length <= 0) return 0;
    const std::size_t bytes = static_cast<std::size_t>(length);
    return std::min(bytes * 9 / 4 + 64, JsonArena::kChunk);
}

int JsonTextReader::skipBlanks(int pos) const {
    while (pos < length_ && jsonIsBlank(text_[pos])) ++pos;
    return pos;
}

JSON_abstract* JsonTextReader::createAt(int pos) const {
    const int at = inRange(pos) ? skipBlanks(pos) : length_;
    return newHeapValueFor(at < length_ ? text_[at] : '\0');
}

JSON_abstract* JsonTextReader::newHeapValueFor(char c) {
    if (c == '{') return new JSON_object();
    if (c == '[') return new JSON_array();
    return new JSON_primitive();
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

// --- values of existing nodes --------------------------------------------------------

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
    return readTree(object, pos, '{');
}

int JsonTextReader::readArray(JSON_array& array, int pos) {
    return readTree(array, pos, '[');
}

template <typename Container>
int JsonTextReader::readTree(Container& container, int pos, char open) {
    if (container.getCount() != 0) {
        // Children read into a filled container are added as heap copies; on
        // failure it keeps only those it had.
        Container read;
        const int consumed = readTree(read, pos, open);
        if (consumed < 0) return -1;
        if (!JsonNodes::appendCopies(read, container)) return fail(pos, "out of memory");
        return consumed;
    }
    // An emptied container may still hold storage of its earlier children.
    JsonNodes::releaseChildren(container);
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    if (start >= length_ || text_[start] != open) {
        return fail(start, open == '{' ? "'{' expected" : "'[' expected");
    }
    arena_ = JsonArena::create(firstChunkBytes_ > 0 ? firstChunkBytes_ : JsonArena::kMinChunk);
    progress_ = start;
    arena_->followText(&progress_, length_);
    JsonNodeData data;
    const int end =
        open == '{' ? readObjectData(start, data, true) : readArrayData(start, data, true);
    if (end < 0 || data.count == 0) {
        // A refused document leaves nothing behind, its arena included.
        JsonArena::destroy(arena_);
    } else {
        arena_->followText(nullptr, 0);
        JsonNodes::adoptSlots(container,
                              static_cast<JsonListHeader*>(const_cast<void*>(data.pointer)) - 1,
                              data.count);
    }
    arena_ = nullptr;
    return end < 0 ? -1 : end - pos;
}

int JsonTextReader::readObjectMember(JSON_object& object, int pos) {
    auto member = std::make_unique<JSON_member>();
    const int consumed = readMember(*member, pos);
    if (consumed < 1) return consumed;
    JsonMemberList members = JsonNodes::children(object);
    if (!members.reserve(static_cast<std::uint32_t>(members.size()) + 1)) {
        return fail(pos, "out of memory");
    }
    members.add(member.release());
    return consumed;
}

int JsonTextReader::readArrayElement(JSON_array& array, int pos) {
    const int at = inRange(pos) ? skipBlanks(pos) : length_;
    std::unique_ptr<JSON_abstract> element(newHeapValueFor(at < length_ ? text_[at] : '\0'));
    const int consumed = readValue(*element, pos);
    if (consumed < 1) return -1;
    JsonElementList elements = JsonNodes::children(array);
    if (!elements.reserve(static_cast<std::uint32_t>(elements.size()) + 1)) {
        return fail(pos, "out of memory");
    }
    elements.add(element.release());
    return consumed;
}

int JsonTextReader::readMember(JSON_member& member, int pos) {
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    JsonNameData name;
    const int valueStart = readNameData(start, name);
    if (valueStart < 0) return -1;
    JsonNodes::setStoredName(member, jsonNameOf(name).data(), name.length, nullptr,
                             (name.flags & kNameNeedsEscape) != 0);
    const char c = valueStart < length_ ? text_[valueStart] : '\0';
    std::unique_ptr<JSON_abstract> value(newHeapValueFor(c));
    const int consumed = readValue(*value, valueStart);
    if (consumed < 1) return fail(valueStart, "empty value");
    JsonNodes::moveValue(member, *value);
    return valueStart + consumed - pos;
}

int JsonTextReader::readScalar(JSON_primitive& primitive, int pos) {
    if (!inRange(pos)) return fail(pos, "position outside the text");
    const int start = skipBlanks(pos);
    int end = start;
    int tokenEnd = start;
    bool plainString = false;
    const bool checked = findScalarEnd(start, end, tokenEnd, plainString);
    if (tokenEnd == start) {
        fail(start, "empty value");
        return 0;
    }
    if (!checked) {
        if (const char* problem = scalarProblem(text_ + start, tokenEnd - start)) {
            return fail(start, problem);
        }
    }
    JsonNodes::setScalarText(primitive, text_ + start, static_cast<size_t>(tokenEnd - start));
    return end - pos;
}

int JsonTextReader::readWholeScalar(JSON_primitive& primitive) {
    if (const char* problem = scalarProblem(text_, length_)) return fail(0, problem);
    JsonNodes::setScalarText(primitive, text_, static_cast<size_t>(length_));
    return 0;
}

// --- trees: records gathered on the scratch stacks, placed at each closing bracket --------

int JsonTextReader::readValueData(int start, JsonNodeData& data) {
    if (start < length_) {
        if (text_[start] == '{') return readObjectData(start, data, false);
        if (text_[start] == '[') return readArrayData(start, data, false);
    }
    int end = start;
    int tokenEnd = start;
    bool plainString = false;
    const bool checked = findScalarEnd(start, end, tokenEnd, plainString);
    if (tokenEnd == start) return fail(start, "empty value");
    if (!checked) {
        if (const char* problem = scalarProblem(text_ + start, tokenEnd - start)) {
            return fail(start, problem);
        }
    }
    data = JsonNodes::scalarData(text_ + start, static_cast<size_t>(tokenEnd - start), arena_,
                                 static_cast<size_t>(length_ - start));
    if (plainString) data.hints = kPlainString;
    return end;
}

void* JsonTextReader::allocateList(std::size_t count, std::size_t slotBytes, bool top) {
    if (!top) return arena_->allocateNode(count * slotBytes);
    // The top container's list keeps its arena in a header right before it.
    void* block = arena_->allocateNode(sizeof(JsonListHeader) + count * slotBytes);
    JsonListHeader* header = ::new (block) JsonListHeader();
    header->arena = arena_;
    return header + 1;
}

int JsonTextReader::readObjectData(int start, JsonNodeData& data, bool top) {
    DepthGuard depth;
    if (depth.tooDeep()) return fail(start, "nesting too deep");
    std::vector<JsonNodeData>& values = tValues;
    std::vector<JsonNameData>& names = tNames;
    const std::size_t mark = values.size();
    const std::size_t nameMark = names.size();
    int i = start + 1;
    for (;;) {
        while (i < length_ && is(text_[i], kSeparator)) ++i;
        if (i >= length_) {
            values.resize(mark);
            names.resize(nameMark);
            return fail(length_, "'}' missing");
        }
        if (text_[i] == '}') break;
        progress_ = i;
        JsonNameData name;
        JsonNodeData value;
        const int valueStart = readNameData(i, name);
        const int end = valueStart < 0 ? -1 : readValueData(valueStart, value);
        if (end < 0) {
            values.resize(mark);
            names.resize(nameMark);
            return fail(i, "empty value");
        }
        values.push_back(value);
        names.push_back(name);
        i = end;
    }
    const std::size_t count = values.size() - mark;
    data = JsonNodes::containerData(JSON_abstract::TYPE_OBJECT);
    if (count > 0) {
        unsigned char* slots =
            static_cast<unsigned char*>(allocateList(count, sizeof(JSON_member), top));
        for (std::size_t k = 0; k < count; ++k) {
            JsonNodes::placeMember(slots + k * sizeof(JSON_member), values[mark + k],
                                   names[nameMark + k]);
        }
        values.resize(mark);
        names.resize(nameMark);
        data.form = kListSlots | (top ? kListHeader : 0);
        data.count = static_cast<std::uint32_t>(count);
        data.pointer = slots;
    }
    return i + 1;
}

int JsonTextReader::readArrayData(int start, JsonNodeData& data, bool top) {
    DepthGuard depth;
    if (depth.tooDeep()) return fail(start, "nesting too deep");
    std::vector<JsonNodeData>& values = tValues;
    const std::size_t mark = values.size();
    int i = start + 1;
    for (;;) {
        while (i < length_ && is(text_[i], kSeparator)) ++i;
        if (i >= length_) {
            values.resize(mark);
            return fail(length_, "']' missing");
        }
        if (text_[i] == ']') break;
        progress_ = i;
        JsonNodeData value;
        const int end = readValueData(i, value);
        if (end < 0) {
            values.resize(mark);
            return fail(i, "empty value");
        }
        values.push_back(value);
        i = end;
    }
    const std::size_t count = values.size() - mark;
    data = JsonNodes::containerData(JSON_abstract::TYPE_ARRAY);
    if (count > 0) {
        unsigned char* slots =
            static_cast<unsigned char*>(allocateList(count, sizeof(JsonNodeData), top));
        for (std::size_t k = 0; k < count; ++k) {
            JsonNodes::placeFromData(slots + k * sizeof(JsonNodeData), values[mark + k]);
        }
        values.resize(mark);
        data.form = kListSlots | (top ? kListHeader : 0);
        data.count = static_cast<std::uint32_t>(count);
        data.pointer = slots;
    }
    return i + 1;
}

// --- names -----------------------------------------------------------------------------------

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

int JsonTextReader::readNameData(int start, JsonNameData& nameData) {
    if (start >= length_) return fail(start, "member expected");
    // The most common shape first: a quoted name without escapes or control
    // bytes, blanks at most, then the colon.
    if (text_[start] == '"') {
        const int closing = findQuoteStop(text_, start + 1, length_, true);
        if (closing < length_ && text_[closing] == '"') {
            int colon = closing + 1;
            while (colon < length_ && jsonIsBlank(text_[colon])) ++colon;
            if (colon < length_ && text_[colon] == ':') {
                setNameData(nameData, text_ + start + 1, closing - start - 1, false);
                return skipBlanks(colon + 1);
            }
        }
    }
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
    setNameData(nameData, name.data(), static_cast<int>(name.size()), needsEscape);
    return skipBlanks(colon + 1);
}

void JsonTextReader::setNameData(JsonNameData& nameData, const char* name, int length,
                                 bool needsEscape) const {
    // Outside a tree the caller copies the name: the record only points at it.
    if (arena_ != nullptr) {
        nameData = JsonNodes::nameData(name, static_cast<size_t>(length), arena_, needsEscape,
                                       static_cast<size_t>(text_ + length_ - name));
    } else {
        nameData = JsonNameData();
        nameData.form = kTextBorrowed;
        nameData.pointer = name;
        nameData.length = static_cast<std::uint32_t>(length);
        nameData.flags = needsEscape ? kNameNeedsEscape : 0;
    }
}

// --- scalars -------------------------------------------------------------------------------

bool JsonTextReader::findScalarEnd(int start, int& end, int& tokenEnd, bool& plainString) const {
    plainString = false;
    if (start < length_) {
        const char first = text_[start];
        int j = -1;
        bool checked = false;
        if (first == '"') {
            // A JSON string, then blanks at most before the delimiter.
            const char* problem = nullptr;
            bool escaped = false;
            j = scanJsonString(text_, start, length_, problem, &escaped);
            checked = true;
            plainString = j > start && !escaped;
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
    plainString = false;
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

}  // namespace uni_detail
