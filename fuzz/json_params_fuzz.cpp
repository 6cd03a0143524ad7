// Fuzz target of the command parameter reader: the first byte picks the
// check mode, the rest is read as a "params" object (text that is no object
// gives the empty one), and a table of one parameter per type is read through
// ParamReader in order, then finish() runs as a handler's end would.
//
// Invariants:
// - A required or strict failure leaves exactly one error object in the
//   result: "error" MissingParameter with "paramName", or WrongParameter with
//   "paramName" and "paramContent" (the JSON text of a value given under that
//   name); the name is the first parameter whose read failed, every later
//   read fails too and nothing else is in the result.
// - Otherwise the result is empty, or holds only "invalidOptionalParameters"
//   naming, in order and quoted, exactly the parameters read as INVALID
//   (COLLECTED mode only).
// - A parameter not read as GIVEN keeps its documented default; one read as
//   GIVEN holds a value of its type taken from a member of exactly its name.
// - Each mode gives only its own outcomes (LENIENT_OPTIONAL never fails nor
//   logs, SILENT never fails nor collects, ...).
// - The result reads back as it prints; when the input is UTF-8, an
//   independent reader (nlohmann-json) accepts it too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "api/commands/ParamReader.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr std::size_t kMaxInput = 16 * 1024;
constexpr std::array<ParamMode, 6> kModes = {
    ParamMode::STRICT,           ParamMode::LENIENT,   ParamMode::STRICT_OPTIONAL,
    ParamMode::LENIENT_OPTIONAL, ParamMode::COLLECTED, ParamMode::SILENT};
constexpr std::array<std::string_view, 3> kNames = {"auto", "inband", "outband"};

// The documented defaults the variables start from.
constexpr int kIntDefault = -1;
constexpr long long kInt64Default = -7;
constexpr double kDoubleDefault = 0.5;
const char* const kTextDefault = "dflt";

struct Values {
    UniStr text{kTextDefault};
    UniStr character{kTextDefault};
    int integer = kIntDefault;
    long long wide = kInt64Default;
    double real = kDoubleDefault;
    bool flag = false;
    int name = kIntDefault;
    const JSON_object* object = nullptr;
    const JSON_array* array = nullptr;
};

// The first member of exactly that name, of any kind, or null.
const JSON_abstract* memberNamed(const JSON_object& params, std::string_view name,
                                 bool primitiveOnly) {
    for (int i = 0; i < params.getCount(); ++i) {
        const JSON_member* member = params.getMemberAt(i);
        if (member->nameView() != name || member->getValue() == nullptr) continue;
        if (primitiveOnly && member->getValue()->getType() != JSON_abstract::TYPE_PRIMITIVE)
            continue;
        return member->getValue();
    }
    return nullptr;
}

// Whether the bytes are well-formed UTF-8 (RFC 3629).
bool isUtf8(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = data[i];
        size_t extra = 0;
        uint32_t low = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, low = 0x80, code = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, low = 0x800, code = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, low = 0x10000, code = lead & 0x07u;
        } else {
            return false;
        }
        if (size - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (data[i + k] & 0x3Fu);
        }
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool outcomeFitsMode(ParamMode mode, ParamRead read, bool failedBefore) {
    if (failedBefore) return read == ParamRead::FAILED;
    switch (mode) {
        case ParamMode::STRICT:
        case ParamMode::LENIENT:
            return read == ParamRead::GIVEN || read == ParamRead::FAILED;
        case ParamMode::STRICT_OPTIONAL:
            return read != ParamRead::INVALID;
        case ParamMode::LENIENT_OPTIONAL:
            return read == ParamRead::GIVEN || read == ParamRead::ABSENT;
        case ParamMode::COLLECTED:
        case ParamMode::SILENT:
            return read != ParamRead::FAILED;
    }
    return false;
}

// A GIVEN value matches the member it came from; any other keeps its default.
void checkValue(const ParamSpec& spec, ParamRead read, const Values& v, const JSON_object& params) {
    const bool given = read == ParamRead::GIVEN;
    const JSON_abstract* member =
        memberNamed(params, spec.name,
                    spec.type != ParamType::OBJECT && spec.type != ParamType::ARRAY &&
                        spec.mode != ParamMode::COLLECTED && spec.mode != ParamMode::SILENT);
    if (given) FUZZ_CHECK(member != nullptr);
    switch (spec.type) {
        case ParamType::STRING:
            if (!given) FUZZ_CHECK(v.text == kTextDefault);
            break;
        case ParamType::CHAR:
            FUZZ_CHECK(given ? v.character.length() == 1 : v.character == kTextDefault);
            break;
        case ParamType::INT:
            if (!given) FUZZ_CHECK(v.integer == kIntDefault);
            break;
        case ParamType::INT64:
            if (!given) FUZZ_CHECK(v.wide == kInt64Default);
            break;
        case ParamType::DOUBLE:
            if (!given) FUZZ_CHECK(v.real == kDoubleDefault);
            break;
        case ParamType::BOOL:
            if (!given) FUZZ_CHECK(!v.flag);
            break;
        case ParamType::NAME:
            FUZZ_CHECK(given ? v.name >= 0 && v.name < static_cast<int>(kNames.size())
                             : v.name == kIntDefault);
            break;
        case ParamType::OBJECT:
            FUZZ_CHECK(given ? v.object == member : v.object == nullptr);
            break;
        case ParamType::ARRAY:
            FUZZ_CHECK(given ? v.array == member : v.array == nullptr);
            break;
    }
}

ParamRead readOne(ParamReader& reader, const ParamSpec& spec, Values& v) {
    switch (spec.type) {
        case ParamType::STRING:
            return reader.read(spec, v.text);
        case ParamType::CHAR:
            return reader.read(spec, v.character);
        case ParamType::INT:
            return reader.read(spec, v.integer);
        case ParamType::INT64:
            return reader.read(spec, v.wide);
        case ParamType::DOUBLE:
            return reader.read(spec, v.real);
        case ParamType::BOOL:
            return reader.read(spec, v.flag);
        case ParamType::NAME:
            return reader.read(spec, v.name);
        case ParamType::OBJECT:
            return reader.read(spec, v.object);
        case ParamType::ARRAY:
            return reader.read(spec, v.array);
    }
    return ParamRead::FAILED;
}

// firstFailed: the reported name of the first failed read; failedMember:
// the name of its member in the parameters.
void checkResult(const JSON_object& result, const JSON_object& params,
                 const std::string& firstFailed, std::string_view failedMember,
                 const std::string& invalidJoined, bool utf8) {
    const std::string text = result.toString().c_str();
    // Our reader takes strings that are not UTF-8 and prints them back as
    // they came; an independent reader refuses such text, so it reads the
    // result only when the input was UTF-8, and ours always reads it back.
    JSON_object again;
    FUZZ_CHECK(again.fromString(UniStr(text.c_str())) &&
               std::string(again.toString().c_str()) == text);
    if (!utf8) return;
    FUZZ_CHECK(nlohmann::json::accept(text));
    const nlohmann::json parsed = nlohmann::json::parse(text);
    if (!firstFailed.empty()) {
        FUZZ_CHECK(parsed.contains("error") && parsed.contains("paramName"));
        FUZZ_CHECK(parsed["paramName"] == firstFailed);
        if (parsed["error"] == "MissingParameter") {
            FUZZ_CHECK(parsed.size() == 2);
        } else {
            FUZZ_CHECK(parsed["error"] == "WrongParameter" && parsed.size() == 3);
            const std::string content = parsed["paramContent"].get<std::string>();
            FUZZ_CHECK(nlohmann::json::accept(content));
            FUZZ_CHECK(memberNamed(params, failedMember, false) != nullptr);
        }
        return;
    }
    if (invalidJoined.empty()) {
        FUZZ_CHECK(parsed.empty());
    } else {
        FUZZ_CHECK(parsed.size() == 1 && parsed["invalidOptionalParameters"] == invalidJoined);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        // The reader's lines are part of what runs; their appenders are not.
        UniLogger::getLogger(ParamReader::kLoggerName)->setLevel(UniLogger::LEVEL_DEBUG);
        return true;
    }();
    (void)quiet;
    if (size < 1 || size > kMaxInput) return 0;
    const ParamMode mode = kModes[data[0] % kModes.size()];
    JSON_object params;
    if (!params.fromText(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)))
        params.clear();

    const std::array<ParamSpec, 9> specs = {{
        {"s", ParamType::STRING, mode},
        {"c", ParamType::CHAR, mode},
        {"i", ParamType::INT, mode},
        {"l", ParamType::INT64, mode},
        {"d", ParamType::DOUBLE, mode},
        {"b", ParamType::BOOL, mode, "bool"},
        {"n", ParamType::NAME, mode, "String", "name", kNames, (data[0] & 0x80) != 0},
        {"o", ParamType::OBJECT, mode},
        {"a", ParamType::ARRAY, mode},
    }};

    JSON_object result;
    int instance = 0;
    ParamReader reader(params, result, &instance, "fuzz");
    Values values;
    std::string firstFailed;
    std::string_view failedMember;
    std::string invalidJoined;
    for (const ParamSpec& spec : specs) {
        const ParamRead read = readOne(reader, spec, values);
        FUZZ_CHECK(outcomeFitsMode(mode, read, !firstFailed.empty()));
        checkValue(spec, read, values, params);
        const std::string reported(spec.reportedName.empty() ? spec.name : spec.reportedName);
        if (read == ParamRead::FAILED && firstFailed.empty()) {
            firstFailed = reported;
            failedMember = spec.name;
        }
        if (read == ParamRead::INVALID && mode == ParamMode::COLLECTED) {
            invalidJoined += (invalidJoined.empty() ? "\"" : ", \"") + reported + "\"";
        }
    }
    FUZZ_CHECK(reader.failed() == !firstFailed.empty());
    reader.finish();
    checkResult(result, params, firstFailed, failedMember, invalidJoined,
                isUtf8(data + 1, size - 1));
    return 0;
}
