#include "base/event/EvEventDescriptor.h"

#include <cstring>

int EvEventDescriptor::getParamIndex(const char* name) const {
    if (!name) return -1;
    const int count = getParamCount();
    for (int i = 0; i < count; ++i) {
        const char* paramName = getParamName(i);
        if (paramName && std::strcmp(paramName, name) == 0) return i;
    }
    return -1;
}
