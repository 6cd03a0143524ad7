#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/text/UniStr.h"

class JSON_abstract;
class JSON_array;
class JSON_member;
class JSON_object;
struct CommandContext;

// What a parameter must hold.
enum class ParamType : std::uint8_t {
    STRING,  // a JSON string
    CHAR,    // a JSON string of exactly one byte ("String[1]")
    INT,     // a JSON number; its leading integer digits (2.9 gives 2), held to the int range
    INT64,   // the same, held to the 64-bit range
    DOUBLE,  // a JSON number
    BOOL,    // exactly true or false
    NAME,    // a JSON string that is one of ParamSpec::names; the value is its index
    OBJECT,  // a JSON object
    ARRAY,   // a JSON array
};

// How a parameter is checked.
//
//   mode             absent            of another kind (*)      outcome of a failure
//   STRICT           MissingParameter  WrongParameter           the command ends
//   LENIENT          MissingParameter  MissingParameter         the command ends
//   STRICT_OPTIONAL  value kept        WrongParameter           the command ends
//   LENIENT_OPTIONAL value kept        value kept, no log       -
//   COLLECTED        value kept        warning, value kept,     the name joins
//                                      name collected           "invalidOptionalParameters"
//   SILENT           value kept        warning, value kept      -
//
// (*) For the primitive types (STRING to NAME) only members holding a
// primitive count: an object or an array under the name is as absent (so
// MissingParameter for STRICT), except for COLLECTED and SILENT, where it is
// a value of the wrong kind. A NAME whose text is not in the list, or a CHAR
// of another length, is of another kind. For OBJECT and ARRAY every member
// of the name counts.
//
// "Value kept": the variable passed to read() keeps what it held, which is
// the documented default (or, for SILENT, the current value).
enum class ParamMode : std::uint8_t {
    STRICT,
    LENIENT,
    STRICT_OPTIONAL,
    LENIENT_OPTIONAL,
    COLLECTED,
    SILENT,
};

// One parameter as a handler reads it. Names are compared exactly (letter
// case included); a NAME's list is compared exactly unless namesIgnoreCase.
struct ParamSpec {
    std::string_view name;
    ParamType type = ParamType::STRING;
    ParamMode mode = ParamMode::STRICT;
    // The expected-type name of the log texts ("String", "Number", "bool",
    // "VideoFormat", ...); empty: the type's own (expectedTypeName()).
    std::string_view expected = {};
    // The name in the error members, the log texts and the invalid-optional
    // list when it differs from the member's name ("control", "appDropReason").
    std::string_view reportedName = {};
    std::span<const std::string_view> names = {};
    bool namesIgnoreCase = false;
};

// The outcome of one read.
enum class ParamRead : std::uint8_t {
    GIVEN,    // the value was present and valid and is stored
    ABSENT,   // not given (or not counted, see ParamMode); the variable kept its value
    INVALID,  // an optional value of the wrong kind: logged, the variable kept its value
    FAILED,   // a required or strict check failed, or an earlier one had: the command ends
};

// The one reader of command parameters. A handler reads its parameters in its
// order; the first read that fails puts the one error into the result object
// ("error": "MissingParameter" or "WrongParameter", "paramName", and for a
// wrong value "paramContent": its JSON text, a string with its quotes) and
// logs it; from then on every read answers FAILED and writes nothing, so a
// handler may read all its parameters and look at failed() once, and the
// result holds exactly one error.
//
// Log texts (category "TaveshCoreJSON"): errors at level ERROR, wrong
// optional values at WARN, naming the class, the method (the command name
// unless the handler says otherwise) and the instance (the channel). The
// value of a parameter whose name marks a secret shows as "***" in the log;
// "paramContent" carries it unchanged to the sender, who sent it.
class ParamReader {
public:
    static constexpr const char* kLoggerName = "TaveshCoreJSON";
    static constexpr const char* kDefaultClassName = "TaveshCoreJSON";

    // The command's parameters and result; the method is the command's name.
    explicit ParamReader(CommandContext& context);
    // instance: the identity printed for "%p" (the channel).
    ParamReader(const JSON_object& params, JSON_object& result, const void* instance,
                std::string_view methodName, std::string_view className = kDefaultClassName);

    ParamReader(const ParamReader&) = delete;
    ParamReader& operator=(const ParamReader&) = delete;

    // The method and class names of the log texts, for handlers whose texts
    // name others ("enableOnMicSignalPowerNotification", "TaveshCore").
    void setMethodName(std::string_view methodName);
    void setClassName(std::string_view className);

    // One read per ParamType: STRING and CHAR into a UniStr; INT into an int;
    // INT64 into a long long; DOUBLE into a double; BOOL into a bool; NAME
    // into an int (the index in spec.names); OBJECT and ARRAY into a pointer
    // to the member's value inside the parameters (valid while they are). A
    // ParamSpec whose type does not fit the variable is a programming error: it
    // answers FAILED with "WrongParameter" logged as such.
    ParamRead read(const ParamSpec& spec, UniStr& value);
    ParamRead read(const ParamSpec& spec, int& value);
    ParamRead read(const ParamSpec& spec, long long& value);
    ParamRead read(const ParamSpec& spec, double& value);
    ParamRead read(const ParamSpec& spec, bool& value);
    ParamRead read(const ParamSpec& spec, const JSON_object*& value);
    ParamRead read(const ParamSpec& spec, const JSON_array*& value);

    // The same reads of a value the caller has found already: found is what
    // the lookup of spec.name would give for spec's mode (null: absent). For
    // a handler that walks the parameters once instead of once per name.
    ParamRead readFound(const ParamSpec& spec, const JSON_abstract* found, UniStr& value);
    ParamRead readFound(const ParamSpec& spec, const JSON_abstract* found, int& value);
    ParamRead readFound(const ParamSpec& spec, const JSON_abstract* found, bool& value);
    ParamRead readFound(const ParamSpec& spec, const JSON_abstract* found,
                        const JSON_object*& value);
    ParamRead readFound(const ParamSpec& spec, const JSON_abstract* found,
                        const JSON_array*& value);
    // The member read() takes for spec: the first of exactly its name whose
    // value counts for the mode, or null.
    static const JSON_abstract* lookUp(const JSON_object& params, const ParamSpec& spec);

    // Reports a required parameter as missing or wrong for a check of the
    // handler's own that a ParamSpec cannot express (a parameter required only
    // when another is set); the same texts and the same one-error rule.
    void reportMissing(std::string_view paramName);
    void reportWrong(std::string_view paramName, const JSON_abstract& value,
                     std::string_view expected);

    // A value found under an optional parameter that a handler's own check
    // refuses after the type read took it (an object without its members, a
    // text that does not decipher): the warning of a wrong optional value
    // (masked as for any read), the name collected for COLLECTED; INVALID.
    ParamRead rejectOptional(const ParamSpec& spec, const JSON_abstract& found);

    bool failed() const { return failed_; }
    // The names collected by COLLECTED reads, in order.
    const std::vector<UniStr>& invalidOptional() const { return invalidOptional_; }

    // After the operation: when names were collected, sets
    // "invalidOptionalParameters" to each name in double quotes, joined by
    // ", ". Does nothing after a failure.
    void finish();

    // The log expectation of a type: "String", "String[1]", "Number",
    // "Boolean", "JSON Object", "JSON Array".
    static std::string_view expectedTypeName(ParamType type);
    // The text of "invalidOptionalParameters" for these names.
    static UniStr joinInvalidOptional(std::span<const UniStr> names);

private:
    template <typename T>
    ParamRead readAs(const ParamSpec& spec, T& value);
    template <typename T>
    ParamRead readFoundAs(const ParamSpec& spec, const JSON_abstract* found, T& value);
    // A failed or invalid read of a value that was found (found null: absent).
    ParamRead reject(const ParamSpec& spec, const JSON_abstract* found);
    void reportWrong(std::string_view paramName, const JSON_abstract& value,
                     std::string_view expected, bool secret);
    static std::string_view reportedName(const ParamSpec& spec);
    static bool isSecret(const ParamSpec& spec);
    // The value as a log line shows it: secrets (the whole value, or members
    // of a container) as "***".
    static UniStr loggedValue(bool secret, const JSON_abstract& value);

    const JSON_object& params_;
    JSON_object& result_;
    const void* instance_;
    UniStr methodName_;
    UniStr className_;
    bool failed_ = false;
    std::vector<UniStr> invalidOptional_;
};
