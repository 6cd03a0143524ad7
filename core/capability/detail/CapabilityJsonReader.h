#pragma once

#include <cstdint>
#include <type_traits>

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

// Reads the members of one capability's JSON object for the fromJSON
// operations of the capability classes. Each reader changes its output only
// when the member is present with a value of the right kind; a member that is
// present with another kind, or an integer that does not fit the field, is
// left out, logged on the capability category (naming the member and the
// class being read), and remembered so that ok() answers false.
//
// Integers must be plain decimal integer text ("-12", "400"): a fraction, an
// exponent or trailing letters are refused rather than cut to an integer.
class UniLogger;

namespace capability_detail {

// The logger of the capability category (Capability::kLoggerName).
UniLogger* capabilityLogger();

}  // namespace capability_detail

class CapabilityJsonReader {
public:
    // context names what is being read in log lines, e.g. "CapabilityAudioG729".
    CapabilityJsonReader(const JSON_object& json, const char* context);

    bool readInt(const char* key, int32_t& out);
    bool readUInt(const char* key, uint32_t& out);
    bool readBool(const char* key, bool& out);
    bool readString(const char* key, UniStr& out);
    // The member's object, or null when the member is missing; a member of
    // another kind gives null and counts as an error.
    const JSON_object* readObject(const char* key);
    // True when the member is present (any kind).
    bool has(const char* key) const;

    // Records an error found by the caller (logged the same way).
    void fail(const char* key, const char* why);
    // Merges the outcome of a nested reader.
    void merge(bool nestedOk) { ok_ = ok_ && nestedOk; }

    bool ok() const { return ok_; }
    const JSON_object& json() const { return json_; }

private:
    // An integer member within [min, max]; rangeName is the log text for a
    // value outside.
    bool readInteger(const char* key, long long min, long long max, const char* rangeName,
                     long long& out);
    JSON_abstract* member(const char* key) const { return json_.getMember(UniStr(key)); }

    const JSON_object& json_;
    const char* context_;
    bool ok_ = true;
};

// Writes one member of a capability's JSON object (appended, or replacing the
// first member of that name): numbers, booleans and strings as JSON values.
template <typename T>
requires(!std::is_base_of_v<JSON_abstract, T>) inline void capJsonPut(JSON_object& json,
                                                                      const char* key,
                                                                      const T& value) {
    json.set(UniStr(key), JSON_primitive(value));
}
inline void capJsonPut(JSON_object& json, const char* key, const JSON_abstract& value) {
    json.set(UniStr(key), value);
}
