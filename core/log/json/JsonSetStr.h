#pragma once

class JSON_object;

// Sets the member name of object to the string value (an existing member of
// that name gets the new value, otherwise the member is appended) through
// JSON_object::set, and returns what set returns; false for a null object,
// name or value.
bool jsonSetStr(JSON_object* object, const char* name, const char* value);
