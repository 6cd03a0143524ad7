#include "media/manager/ResourceStamp.h"

#include <cstdio>

#include "base/file/ArcHandler.h"
#include "base/file/ArcHandlerFileSys.h"

ResourceStamp ResourceStamp::of(ArcHandler* archive, const UniStr& name) {
    ResourceStamp stamp;
    if (archive == nullptr || name.isEmpty()) return stamp;
    stamp.changed = archive->getChangeTime(name.c_str());
    if (stamp.changed >= 0) stamp.size = archive->getSize(name.c_str());
    return stamp;
}

std::string resourceArchiveKey(ArcHandler* archive) {
    if (const auto* folder = dynamic_cast<const ArcHandlerFileSys*>(archive))
        return std::string("folder ") + folder->getRoot();
    char text[32];
    std::snprintf(text, sizeof(text), "archive %p", static_cast<const void*>(archive));
    return text;
}
