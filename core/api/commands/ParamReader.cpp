#include "api/commands/ParamReader.h"

#include <limits>
#include <memory>
#include <type_traits>

#include "api/commands/CommandContext.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/JsonSetStr.h"
#include "services/provisioning/SecretMasking.h"

namespace {

constexpr const char* kMissingText =
    "Missing parameter %s while proxying method %s::%s, instance %p.";
constexpr const char* kWrongText =
    "Wrong parameter %s while proxying method %s::%s, instance %p: found <%s> must be %s.";
constexpr const char* kWrongOptionalText =
    "Wrong optional parameter %s while proxying method %s::%s, instance %p: found <%s> must be %s.";

UniLogger& logger() {
    return *UniLogger::getLogger(ParamReader::kLoggerName);
}

UniStr textOf(std::string_view view) {
    return UniStr(view.data(), static_cast<int>(view.size()));
}

bool isPrimitiveType(ParamType type) {
    return type != ParamType::OBJECT && type != ParamType::ARRAY;
}

// Whether the variable a handler passes can hold a value of the ParamSpec's type.
template <typename T>
bool fits(ParamType type) {
    if constexpr (std::is_same_v<T, UniStr>)
        return type == ParamType::STRING || type == ParamType::CHAR;
    if constexpr (std::is_same_v<T, int>) return type == ParamType::INT || type == ParamType::NAME;
    if constexpr (std::is_same_v<T, long long>) return type == ParamType::INT64;
    if constexpr (std::is_same_v<T, double>) return type == ParamType::DOUBLE;
    if constexpr (std::is_same_v<T, bool>) return type == ParamType::BOOL;
    if constexpr (std::is_same_v<T, const JSON_object*>) return type == ParamType::OBJECT;
    if constexpr (std::is_same_v<T, const JSON_array*>) return type == ParamType::ARRAY;
    return false;
}

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    if (!ignoreCase) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const JSON_abstract* ParamReader::lookUp(const JSON_object& params, const ParamSpec& spec) {
    const bool primitivesOnly = isPrimitiveType(spec.type) && spec.mode != ParamMode::COLLECTED &&
                                spec.mode != ParamMode::SILENT;
    const int count = params.getCount();
    for (int i = 0; i < count; ++i) {
        const JSON_member* member = params.getMemberAt(i);
        const JSON_abstract* value = member->getValue();
        if (value == nullptr || member->nameView() != spec.name) continue;
        if (primitivesOnly && value->getType() != JSON_abstract::TYPE_PRIMITIVE) continue;
        return value;
    }
    return nullptr;
}

namespace {

// A number's leading integer digits, held to [low, high]; strtoll already
// saturates at the 64-bit limits.
template <typename T>
bool integerOf(const JSON_primitive& number, T& value) {
    long long wide = 0;
    if (!number.getInt64(wide)) return false;
    if (wide < std::numeric_limits<T>::min()) wide = std::numeric_limits<T>::min();
    if (wide > std::numeric_limits<T>::max()) wide = std::numeric_limits<T>::max();
    value = static_cast<T>(wide);
    return true;
}

// The value converted into the handler's variable; false (variable untouched)
// when it is not of the ParamSpec's kind.
template <typename T>
bool convert(const ParamSpec& spec, const JSON_abstract& found, T& value) {
    if constexpr (std::is_same_v<T, const JSON_object*>) {
        if (found.getType() != JSON_abstract::TYPE_OBJECT) return false;
        value = static_cast<const JSON_object*>(&found);
        return true;
    } else if constexpr (std::is_same_v<T, const JSON_array*>) {
        if (found.getType() != JSON_abstract::TYPE_ARRAY) return false;
        value = static_cast<const JSON_array*>(&found);
        return true;
    } else {
        if (found.getType() != JSON_abstract::TYPE_PRIMITIVE) return false;
        const auto& primitive = static_cast<const JSON_primitive&>(found);
        if constexpr (std::is_same_v<T, UniStr>) {
            UniStr text;
            if (!primitive.isString() || !primitive.getString(text)) return false;
            if (spec.type == ParamType::CHAR && text.length() != 1) return false;
            value = text;
            return true;
        } else if constexpr (std::is_same_v<T, bool>) {
            return primitive.getBool(value);
        } else if constexpr (std::is_same_v<T, double>) {
            return primitive.isNumber() && primitive.getDouble(value);
        } else if constexpr (std::is_same_v<T, long long>) {
            return primitive.isNumber() && integerOf(primitive, value);
        } else {
            static_assert(std::is_same_v<T, int>);
            if (spec.type == ParamType::INT)
                return primitive.isNumber() && integerOf(primitive, value);
            UniStr text;
            if (!primitive.isString() || !primitive.getString(text)) return false;
            for (std::size_t i = 0; i < spec.names.size(); ++i) {
                if (sameName(text.view(), spec.names[i], spec.namesIgnoreCase)) {
                    value = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        }
    }
}

bool isSecretName(std::string_view name) {
    return SecretMasking::isSecretKey(textOf(name));
}

// A copy of a container with the value of every secret member replaced by
// the mask, at any depth.
void maskSecrets(JSON_abstract& value) {
    if (value.getType() == JSON_abstract::TYPE_OBJECT) {
        auto& object = static_cast<JSON_object&>(value);
        for (int i = 0; i < object.getCount(); ++i) {
            JSON_member* member = object.getMemberAt(i);
            if (isSecretName(member->nameView())) {
                member->setValue(JSON_primitive(SecretMasking::MASK));
            } else if (member->getValue() != nullptr) {
                maskSecrets(*member->getValue());
            }
        }
    } else if (value.getType() == JSON_abstract::TYPE_ARRAY) {
        auto& array = static_cast<JSON_array&>(value);
        for (int i = 0; i < array.getCount(); ++i) {
            JSON_abstract* element = array.getElement(i, JSON_abstract::TYPE_ANY);
            if (element != nullptr) maskSecrets(*element);
        }
    }
}

}  // namespace

ParamReader::ParamReader(CommandContext& context)
    : ParamReader(context.params, context.result, &context.channel, context.name.view()) {}

ParamReader::ParamReader(const JSON_object& params, JSON_object& result, const void* instance,
                         std::string_view methodName, std::string_view className)
    : params_(params),
      result_(result),
      instance_(instance),
      methodName_(textOf(methodName)),
      className_(textOf(className)) {}

void ParamReader::setMethodName(std::string_view methodName) {
    methodName_ = textOf(methodName);
}

void ParamReader::setClassName(std::string_view className) {
    className_ = textOf(className);
}

std::string_view ParamReader::expectedTypeName(ParamType type) {
    switch (type) {
        case ParamType::STRING:
        case ParamType::NAME:
            return "String";
        case ParamType::CHAR:
            return "String[1]";
        case ParamType::INT:
        case ParamType::INT64:
        case ParamType::DOUBLE:
            return "Number";
        case ParamType::BOOL:
            return "Boolean";
        case ParamType::OBJECT:
            return "JSON Object";
        case ParamType::ARRAY:
            return "JSON Array";
    }
    return "?";
}

UniStr ParamReader::joinInvalidOptional(std::span<const UniStr> names) {
    UniStrBuf joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined.append(", ");
        joined.append("\"");
        joined.append(names[i]);
        joined.append("\"");
    }
    return UniStr(joined);
}

std::string_view ParamReader::reportedName(const ParamSpec& spec) {
    return spec.reportedName.empty() ? spec.name : spec.reportedName;
}

bool ParamReader::isSecret(const ParamSpec& spec) {
    return isSecretName(spec.name) || isSecretName(reportedName(spec));
}

UniStr ParamReader::loggedValue(bool secret, const JSON_abstract& value) {
    if (secret) return UniStr(SecretMasking::MASK);
    if (value.getType() == JSON_abstract::TYPE_PRIMITIVE) return value.toString();
    const std::unique_ptr<JSON_abstract> copy(value.clone());
    maskSecrets(*copy);
    return copy->toString();
}

void ParamReader::reportMissing(std::string_view paramName) {
    if (failed_) return;
    failed_ = true;
    const UniStr name = textOf(paramName);
    logger().error(kMissingText, name.c_str(), className_.c_str(), methodName_.c_str(), instance_);
    jsonSetStr(&result_, "error", "MissingParameter");
    jsonSetStr(&result_, "paramName", name.c_str());
}

void ParamReader::reportWrong(std::string_view paramName, const JSON_abstract& value,
                              std::string_view expected) {
    reportWrong(paramName, value, expected, isSecretName(paramName));
}

void ParamReader::reportWrong(std::string_view paramName, const JSON_abstract& value,
                              std::string_view expected, bool secret) {
    if (failed_) return;
    failed_ = true;
    const UniStr name = textOf(paramName);
    logger().error(kWrongText, name.c_str(), className_.c_str(), methodName_.c_str(), instance_,
                   loggedValue(secret, value).c_str(), textOf(expected).c_str());
    jsonSetStr(&result_, "error", "WrongParameter");
    jsonSetStr(&result_, "paramName", name.c_str());
    jsonSetStr(&result_, "paramContent", value.toString().c_str());
}

ParamRead ParamReader::reject(const ParamSpec& spec, const JSON_abstract* found) {
    const std::string_view name = reportedName(spec);
    const std::string_view expected =
        spec.expected.empty() ? expectedTypeName(spec.type) : spec.expected;
    if (found == nullptr) {
        if (spec.mode == ParamMode::STRICT || spec.mode == ParamMode::LENIENT) {
            reportMissing(name);
            return ParamRead::FAILED;
        }
        return ParamRead::ABSENT;
    }
    switch (spec.mode) {
        case ParamMode::STRICT:
        case ParamMode::STRICT_OPTIONAL:
            reportWrong(name, *found, expected, isSecret(spec));
            return ParamRead::FAILED;
        case ParamMode::LENIENT:
            reportMissing(name);
            return ParamRead::FAILED;
        case ParamMode::LENIENT_OPTIONAL:
            return ParamRead::ABSENT;
        case ParamMode::COLLECTED:
        case ParamMode::SILENT:
            break;
    }
    const UniStr text = textOf(name);
    logger().warn(kWrongOptionalText, text.c_str(), className_.c_str(), methodName_.c_str(),
                  instance_, loggedValue(isSecret(spec), *found).c_str(), textOf(expected).c_str());
    if (spec.mode == ParamMode::COLLECTED) invalidOptional_.push_back(text);
    return ParamRead::INVALID;
}

ParamRead ParamReader::rejectOptional(const ParamSpec& spec, const JSON_abstract& found) {
    if (failed_) return ParamRead::FAILED;
    ParamSpec optional = spec;
    if (optional.mode != ParamMode::COLLECTED) optional.mode = ParamMode::SILENT;
    return reject(optional, &found);
}

template <typename T>
ParamRead ParamReader::readAs(const ParamSpec& spec, T& value) {
    if (failed_) return ParamRead::FAILED;
    if (!fits<T>(spec.type)) {
        // A handler's ParamSpec and variable disagree: a fault of ours, answered
        // like a wrong parameter so that the command ends visibly.
        logger().error("Parameter %s of %s::%s is read into a variable of another type.",
                       textOf(spec.name).c_str(), className_.c_str(), methodName_.c_str());
        reportWrong(reportedName(spec), JSON_primitive(), expectedTypeName(spec.type));
        return ParamRead::FAILED;
    }
    return readFoundAs(spec, lookUp(params_, spec), value);
}

template <typename T>
ParamRead ParamReader::readFoundAs(const ParamSpec& spec, const JSON_abstract* found, T& value) {
    if (failed_) return ParamRead::FAILED;
    if (found != nullptr && convert(spec, *found, value)) return ParamRead::GIVEN;
    return reject(spec, found);
}

ParamRead ParamReader::readFound(const ParamSpec& spec, const JSON_abstract* found, UniStr& value) {
    return fits<UniStr>(spec.type) ? readFoundAs(spec, found, value) : readAs(spec, value);
}
ParamRead ParamReader::readFound(const ParamSpec& spec, const JSON_abstract* found, int& value) {
    return fits<int>(spec.type) ? readFoundAs(spec, found, value) : readAs(spec, value);
}
ParamRead ParamReader::readFound(const ParamSpec& spec, const JSON_abstract* found, bool& value) {
    return fits<bool>(spec.type) ? readFoundAs(spec, found, value) : readAs(spec, value);
}
ParamRead ParamReader::readFound(const ParamSpec& spec, const JSON_abstract* found,
                                 const JSON_object*& value) {
    return fits<const JSON_object*>(spec.type) ? readFoundAs(spec, found, value)
                                               : readAs(spec, value);
}
ParamRead ParamReader::readFound(const ParamSpec& spec, const JSON_abstract* found,
                                 const JSON_array*& value) {
    return fits<const JSON_array*>(spec.type) ? readFoundAs(spec, found, value)
                                              : readAs(spec, value);
}

ParamRead ParamReader::read(const ParamSpec& spec, UniStr& value) {
    return readAs(spec, value);
}
ParamRead ParamReader::read(const ParamSpec& spec, int& value) {
    return readAs(spec, value);
}
ParamRead ParamReader::read(const ParamSpec& spec, long long& value) {
    return readAs(spec, value);
}
ParamRead ParamReader::read(const ParamSpec& spec, double& value) {
    return readAs(spec, value);
}
ParamRead ParamReader::read(const ParamSpec& spec, bool& value) {
    return readAs(spec, value);
}
ParamRead ParamReader::read(const ParamSpec& spec, const JSON_object*& value) {
    return readAs(spec, value);
}
ParamRead ParamReader::read(const ParamSpec& spec, const JSON_array*& value) {
    return readAs(spec, value);
}

void ParamReader::finish() {
    if (failed_ || invalidOptional_.empty()) return;
    jsonSetStr(&result_, "invalidOptionalParameters",
               joinInvalidOptional(invalidOptional_).c_str());
}
