#pragma once

#include "base/text/UniStr.h"

class JSON_array;

// The client-API version names of the conferencing service: "v1.0" to
// "v1.14", numbered 0 to 14.
class ClientApiVersion {
public:
    static constexpr int HIGHEST = 14;

    // "v1." and the number for 1 to 14, "v1.0" for any other number.
    static UniStr getApiVersionName(int number);
    // The number of an exact name "v1.1" to "v1.14"; 0 for any other text.
    static int getApiVersionNumber(const UniStrAbstract& name);
    // The highest number among the elements' texts; 0 for an empty array.
    static int getMaxApiVersion(const JSON_array& names);
};
