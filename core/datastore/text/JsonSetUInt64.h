#pragma once

#include <cstdint>

class JSON_object;

// Sets the member name of object to an unsigned 64-bit number (its unsigned
// decimal text) through JSON_object::set: an existing member of that name
// gets the value, otherwise the member is appended. What set returns; false
// for a null object or name.
bool jsonSetUInt64(JSON_object* object, const char* name, uint64_t value);
