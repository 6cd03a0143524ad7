#include "log/json/JsonSetStr.h"

#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

bool jsonSetStr(JSON_object* object, const char* name, const char* value) {
    if (object == nullptr || name == nullptr || value == nullptr) return false;
    return object->set(UniStr(name), JSON_primitive(UniStr(value)));
}
