#pragma once

#include <cstdint>
#include <string>

#include "base/text/UniStr.h"

class ArcHandler;

// An entry of a resource archive as it was when it was read: its size and
// change time (ArcHandler::getChangeTime). Both unknown (-1) when the
// archive cannot tell; such an entry is read again every time.
struct ResourceStamp {
    long size = -1;
    int64_t changed = -1;
    bool known() const { return size >= 0 && changed >= 0; }
    bool operator==(const ResourceStamp&) const = default;

    static ResourceStamp of(ArcHandler* archive, const UniStr& name);
};

// Which container an archive is: a folder by its root (a host may hand out a
// new handler of the same folder each time), another by the object itself,
// which whoever keeps the key holds a reference of.
std::string resourceArchiveKey(ArcHandler* archive);
