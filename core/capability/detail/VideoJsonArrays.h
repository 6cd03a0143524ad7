#pragma once

#include <cstdint>

#include "capability/detail/CapabilityJsonReader.h"
#include "log/json/JSON_array.h"

// Reading counted arrays of the video capabilities' JSON form ("numX" beside
// an array "f_..."): the count must lie within the field's limit and within
// the array given, and each element must be of the expected kind.
namespace capability_detail {

// The array member, or null (with an error noted) when it is present with
// another kind; null without error when it is missing.
const JSON_array* readArray(CapabilityJsonReader& reader, const char* key);

// Reads "countKey" and checks it against limit and against the length of the
// array "arrayKey" (which may only be missing for a count of 0). False, with
// the error noted, when the count is refused; true with count -1 when the
// count is missing (nothing to read).
bool readCount(CapabilityJsonReader& reader, const char* countKey, const char* arrayKey, int limit,
               int32_t& count, const JSON_array*& array);

// Element index of the array as a plain decimal 32-bit integer; false (error
// noted under key) for any other element.
bool readIntElement(CapabilityJsonReader& reader, const char* key, const JSON_array& array,
                    int index, int32_t& out);

}  // namespace capability_detail
