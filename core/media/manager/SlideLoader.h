#pragma once

#include <string>
#include <vector>

#include "base/file/ArcHandler.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "media/manager/ResourceStamp.h"
#include "settings/CfgParams.h"

class EngineVideo;
class UniLogger;

// The slides and icons the video engine shows in place of missing video
// (call start, audio only, privacy, no webcam, on hold, the recording
// overlay) and on the head-up display: one row each, a user's choice from
// the settings where there is one, else the resource archive's default. A
// row whose setting and entries are as they were at its last load keeps the
// picture the engine holds. Not thread-safe: the manager calls it under its
// mutex.
class SlideLoader {
public:
    explicit SlideLoader(UniLogger* logger) : logger_(logger) {}

    // Every row from the archive.
    void loadAll(EngineVideo* engine, const UniRef<ArcHandler>& archive, const CfgParams& cfg);
    // One slide: the user's entry when there is an acceptable one that
    // loads, else the default; false when neither loads.
    bool loadOne(EngineVideo* engine, int source, const char* what, const UniStr& userPath,
                 const char* defaultPath, ArcHandler* archive);
    // A user-chosen slide path is a relative name inside the resource
    // archive, without "..": anything else could show a local file, also to
    // the far end.
    static bool isAcceptablePath(const UniStr& path);

private:
    // What a row loaded last: the setting and the stamps of the user's and
    // the default entry; valid only when that load succeeded.
    struct Loaded {
        bool valid = false;
        UniRef<ArcHandler> archive;
        std::string archiveKey;
        UniStr userPath;
        ResourceStamp user;
        ResourceStamp fallback;
    };

    UniLogger* logger_;
    std::vector<Loaded> loaded_;
};
