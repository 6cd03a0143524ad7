#include "capability/detail/VideoJsonArrays.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "log/json/JSON_primitive.h"

namespace capability_detail {

const JSON_array* readArray(CapabilityJsonReader& reader, const char* key) {
    if (!reader.has(key)) return nullptr;
    JSON_abstract* value = reader.json().getMember(UniStr(key), JSON_abstract::TYPE_ARRAY);
    if (value == nullptr) {
        reader.fail(key, "is not an array");
        return nullptr;
    }
    return static_cast<const JSON_array*>(value);
}

bool readCount(CapabilityJsonReader& reader, const char* countKey, const char* arrayKey, int limit,
               int32_t& count, const JSON_array*& array) {
    count = -1;
    array = nullptr;
    int32_t value = 0;
    if (!reader.readInt(countKey, value)) return reader.ok();
    if (value < 0 || value > limit) {
        reader.fail(countKey, "is outside the allowed count");
        return false;
    }
    array = readArray(reader, arrayKey);
    if (!reader.ok()) return false;
    const int available = array != nullptr ? array->getCount() : 0;
    if (value > available) {
        reader.fail(countKey, "exceeds the length of its array");
        return false;
    }
    count = value;
    return true;
}

bool readIntElement(CapabilityJsonReader& reader, const char* key, const JSON_array& array,
                    int index, int32_t& out) {
    const JSON_abstract* element = array.getElement(index, JSON_abstract::TYPE_PRIMITIVE);
    if (element != nullptr) {
        const UniStr& text = static_cast<const JSON_primitive*>(element)->getText();
        const char* s = text.c_str();
        const int sign = s[0] == '-' ? 1 : 0;
        bool digits = text.length() > sign && text.length() - sign <= 10;
        for (int i = sign; digits && i < text.length(); ++i) digits = s[i] >= '0' && s[i] <= '9';
        if (digits) {
            const long long value = std::strtoll(s, nullptr, 10);
            if (value >= INT32_MIN && value <= INT32_MAX) {
                out = static_cast<int32_t>(value);
                return true;
            }
        }
    }
    reader.fail(key, "holds an element that is not a 32-bit integer");
    return false;
}

}  // namespace capability_detail
