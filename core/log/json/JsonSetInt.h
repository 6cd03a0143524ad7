#pragma once

class JSON_object;

// Sets the member name of object to the int value (an existing member of that
// name gets the new value, otherwise the member is appended) through
// JSON_object::set, and returns what set returns; false for a null object or
// name.
bool jsonSetInt(JSON_object* object, const char* name, int value);
