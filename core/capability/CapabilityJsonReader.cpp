#include "capability/detail/CapabilityJsonReader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/logging/UniLogger.h"
#include "capability/Capability.h"
#include "log/json/JSON_primitive.h"

namespace capability_detail {

UniLogger* capabilityLogger() {
    static UniLogger* instance = UniLogger::getLogger(Capability::kLoggerName);
    return instance;
}

}  // namespace capability_detail

namespace {

// Plain decimal integer text: an optional minus and 1 to 19 digits, nothing
// else. Fractions, exponents and trailing letters are refused so that a value
// is never silently cut.
bool parseIntegerText(const UniStr& text, long long& out) {
    const char* s = text.c_str();
    int i = (s[0] == '-') ? 1 : 0;
    const int digits = text.length() - i;
    if (digits < 1 || digits > 19) return false;
    for (int k = i; k < text.length(); ++k) {
        if (s[k] < '0' || s[k] > '9') return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(s, &end, 10);
    if (errno == ERANGE || end != s + text.length()) return false;
    out = value;
    return true;
}

}  // namespace

CapabilityJsonReader::CapabilityJsonReader(const JSON_object& json, const char* context)
    : json_(json), context_(context != nullptr ? context : "Capability") {}

bool CapabilityJsonReader::has(const char* key) const {
    return member(key) != nullptr;
}

void CapabilityJsonReader::fail(const char* key, const char* why) {
    ok_ = false;
    capability_detail::capabilityLogger()->warn("%s: JSON member \"%s\" %s; member ignored",
                                                context_, key, why);
}

bool CapabilityJsonReader::readInteger(const char* key, long long min, long long max,
                                       const char* rangeName, long long& out) {
    JSON_abstract* value = member(key);
    if (value == nullptr) return false;
    long long parsed = 0;
    if (value->getType() != JSON_abstract::TYPE_PRIMITIVE ||
        !parseIntegerText(static_cast<JSON_primitive*>(value)->getText(), parsed)) {
        fail(key, "is not an integer");
        return false;
    }
    if (parsed < min || parsed > max) {
        fail(key, rangeName);
        return false;
    }
    out = parsed;
    return true;
}

bool CapabilityJsonReader::readInt(const char* key, int32_t& out) {
    long long value = 0;
    if (!readInteger(key, INT32_MIN, INT32_MAX, "is outside the 32-bit integer range", value)) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool CapabilityJsonReader::readUInt(const char* key, uint32_t& out) {
    long long value = 0;
    if (!readInteger(key, 0, UINT32_MAX, "is outside the unsigned 32-bit range", value)) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool CapabilityJsonReader::readBool(const char* key, bool& out) {
    JSON_abstract* value = member(key);
    if (value == nullptr) return false;
    bool parsed = false;
    if (value->getType() != JSON_abstract::TYPE_PRIMITIVE ||
        !static_cast<JSON_primitive*>(value)->getBool(parsed)) {
        fail(key, "is not a boolean");
        return false;
    }
    out = parsed;
    return true;
}

bool CapabilityJsonReader::readString(const char* key, UniStr& out) {
    JSON_abstract* value = member(key);
    if (value == nullptr) return false;
    UniStr parsed;
    if (value->getType() != JSON_abstract::TYPE_PRIMITIVE ||
        !static_cast<JSON_primitive*>(value)->getString(parsed)) {
        fail(key, "is not a string");
        return false;
    }
    out = parsed;
    return true;
}

const JSON_object* CapabilityJsonReader::readObject(const char* key) {
    JSON_abstract* value = member(key);
    if (value == nullptr) return nullptr;
    if (value->getType() != JSON_abstract::TYPE_OBJECT) {
        fail(key, "is not an object");
        return nullptr;
    }
    return static_cast<const JSON_object*>(value);
}
