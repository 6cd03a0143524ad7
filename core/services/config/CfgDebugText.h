#pragma once

#include "base/text/UniStr.h"

// The debug text of the configuration: a version digit and a JSON object
// from which the lines read their debug switches. Version 3 is the current
// form; the file holds "3" and the object.
class CfgDebugText {
public:
    static constexpr int CURRENT_VERSION = 3;
    // The object of the default debug text.
    static constexpr const char* DEFAULT_OBJECT =
        "{\"VRFO\":{\"RX\":false,\"TX\":false},\"FEC\":{\"old\":false}}";

    // The object of a stored text: version 3 as it stands; version 2 with the
    // FEC switch migrated (from the first "new" after "FEC" on, every "new"
    // becomes "old" and every "true" "false"); the default object for an
    // empty text, a text without a version before its '{', or any other
    // version.
    static UniStr fromStored(const UniStrAbstract& stored);
    // The stored form: the current version and the object.
    static UniStr toStored(const UniStrAbstract& object);
};
