#include "base/event/EvEvent.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/math/IntClampDetail.h"

namespace {

// Parameters are read by copy: the stored bytes need not be aligned for their type.
template <typename T>
T loadParam(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

bool loadBool(const void* data) {
    return *static_cast<const unsigned char*>(data) != 0;
}

long long parseInteger(const void* text) {
    return std::strtoll(static_cast<const char*>(text), nullptr, 10);
}

// A double outside the target's range would be undefined to convert: hold it to the range.
int doubleToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

uint32_t doubleToUInt32(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

}  // namespace

const void* EvEvent::typedParam(int index, int& type) const {
    type = EvEventDescriptor::PARAM_NONE;
    const void* data = getParamData(index);
    if (!data || !descriptor_) return nullptr;
    type = descriptor_->getParamType(index);
    return data;
}

int EvEvent::getInt(int index) const {
    int type;
    const void* data = typedParam(index, type);
    if (!data) return 0;
    switch (type) {
        case EvEventDescriptor::PARAM_INT32:
            return loadParam<int32_t>(data);
        case EvEventDescriptor::PARAM_UINT64:
            return static_cast<int32_t>(static_cast<uint32_t>(loadParam<uint64_t>(data)));
        case EvEventDescriptor::PARAM_BOOL:
            return loadBool(data) ? 1 : 0;
        case EvEventDescriptor::PARAM_DOUBLE:
            return doubleToInt(loadParam<double>(data));
        case EvEventDescriptor::PARAM_TEXT:
            return int_clamp_detail::clampToInt(parseInteger(data));
        default:
            return 0;
    }
}

uint64_t EvEvent::getULong(int index) const {
    int type;
    const void* data = typedParam(index, type);
    if (!data) return 0;
    switch (type) {
        case EvEventDescriptor::PARAM_INT32:
            return static_cast<uint32_t>(loadParam<int32_t>(data));
        case EvEventDescriptor::PARAM_UINT64:
            return loadParam<uint64_t>(data);
        case EvEventDescriptor::PARAM_BOOL:
            return loadBool(data) ? 1 : 0;
        case EvEventDescriptor::PARAM_DOUBLE:
            return doubleToUInt32(loadParam<double>(data));
        case EvEventDescriptor::PARAM_TEXT:
            return static_cast<uint32_t>(static_cast<uint64_t>(parseInteger(data)));
        default:
            return 0;
    }
}

bool EvEvent::getBool(int index) const {
    int type;
    const void* data = typedParam(index, type);
    if (!data) return false;
    switch (type) {
        case EvEventDescriptor::PARAM_INT32:
            return loadParam<int32_t>(data) != 0;
        case EvEventDescriptor::PARAM_UINT64:
            return loadParam<uint64_t>(data) != 0;
        case EvEventDescriptor::PARAM_BOOL:
            return loadBool(data);
        case EvEventDescriptor::PARAM_DOUBLE:
            return loadParam<double>(data) != 0.0;
        case EvEventDescriptor::PARAM_TEXT:
            return parseInteger(data) != 0;
        default:
            return false;
    }
}

double EvEvent::getDouble(int index) const {
    int type;
    const void* data = typedParam(index, type);
    if (!data) return 0.0;
    switch (type) {
        case EvEventDescriptor::PARAM_INT32:
            return loadParam<int32_t>(data);
        case EvEventDescriptor::PARAM_UINT64:
            return static_cast<double>(loadParam<uint64_t>(data));
        case EvEventDescriptor::PARAM_BOOL:
            return loadBool(data) ? 1.0 : 0.0;
        case EvEventDescriptor::PARAM_DOUBLE:
            return loadParam<double>(data);
        case EvEventDescriptor::PARAM_TEXT:
            return std::strtod(static_cast<const char*>(data), nullptr);
        default:
            return 0.0;
    }
}

void* EvEvent::getPointer(int index) const {
    int type;
    const void* data = typedParam(index, type);
    if (!data || type != EvEventDescriptor::PARAM_POINTER) return nullptr;
    return loadParam<void*>(data);
}

char* EvEvent::getText(int index, char* buffer, int length) const {
    if (!buffer || length < 1) return buffer;
    buffer[0] = '\0';
    if (length == 1) return buffer;
    int type;
    const void* data = typedParam(index, type);
    if (!data) return buffer;
    const size_t size = static_cast<size_t>(length);
    switch (type) {
        case EvEventDescriptor::PARAM_INT32:
            std::snprintf(buffer, size, "%d", loadParam<int32_t>(data));
            break;
        case EvEventDescriptor::PARAM_UINT64:
            std::snprintf(buffer, size, "%" PRIu64, loadParam<uint64_t>(data));
            break;
        case EvEventDescriptor::PARAM_BOOL:
            std::snprintf(buffer, size, "%s", loadBool(data) ? "1" : "0");
            break;
        case EvEventDescriptor::PARAM_DOUBLE:
            std::snprintf(buffer, size, "%f", loadParam<double>(data));
            break;
        case EvEventDescriptor::PARAM_TEXT:
            std::snprintf(buffer, size, "%s", static_cast<const char*>(data));
            break;
        default:
            break;
    }
    return buffer;
}
