#include "datastore/text/JsonSetUInt64.h"

#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

bool jsonSetUInt64(JSON_object* object, const char* name, uint64_t value) {
    if (object == nullptr || name == nullptr) return false;
    return object->set(UniStr(name), JSON_primitive(static_cast<unsigned long long>(value)));
}
