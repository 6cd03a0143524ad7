#include "log/json/JsonSetInt.h"

#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

bool jsonSetInt(JSON_object* object, const char* name, int value) {
    if (object == nullptr || name == nullptr) return false;
    return object->set(UniStr(name), JSON_primitive(value));
}
