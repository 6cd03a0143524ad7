#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class EngineVideo;
class RendererVideoVComp;
class UniLogger;
class VideoComposer;
class VideoComposerLayout;

// The manager's composers and their layouts: the factory the video engine
// makes its composers through, the composers the application adds by name
// beside the engine's, their sources, and the macro layouts of the engine's
// composer slots. Every composer or source this class hands out is a
// UniRef; the engine's and composers' getters that return a reference are
// taken over here and nowhere else in the manager.
//
// Threads: any caller; `mutex_` guards the list of added composers and is
// never held while a composer's layout is read or changed.
class MediaComposers {
public:
    MediaComposers(UniLogger* logger, UniLogger* layoutsLogger);
    ~MediaComposers();

    // A composer of the class (0: OpenGL), or null when that class cannot
    // run here.
    UniRef<VideoComposer> create(const char* name, int composerClass);

    // The engine's composer of that name, else one added here; null without
    // an engine.
    UniRef<VideoComposer> find(EngineVideo* engine, const char* name);
    // A composer of the default class under a name no composer has yet.
    bool add(EngineVideo* engine, const char* name);
    // Only an added composer can go.
    bool remove(EngineVideo* engine, const char* name);
    void clear();

    // A source of a composer found by name.
    bool addSource(EngineVideo* engine, const char* composerName, const char* sourceName);
    bool removeSource(EngineVideo* engine, const char* composerName, const char* sourceName);
    UniRef<RendererVideoVComp> source(EngineVideo* engine, const char* composerName,
                                      const char* sourceName);

    // The main composer's renderers.
    enum MainRenderer { MAIN_LOCAL, MAIN_REMOTE, MAIN_REMOTE_PRESENTATION };
    static UniRef<RendererVideoVComp> mainRenderer(EngineVideo* engine, MainRenderer which);

    // The composer of an engine slot (VCOMP_*), or null.
    static UniRef<VideoComposer> atSlot(EngineVideo* engine, int slot);
    // A slot's layout changed by a macro layout text; what names the slot
    // in the debug log ("input", "line #0 output").
    void setLayoutText(EngineVideo* engine, int slot, const char* text, const UniStr& what);
    // A copy of a slot's layout; false when the slot has no composer.
    static bool layoutAt(EngineVideo* engine, int slot, VideoComposerLayout* layout);
    // Reads a slot's layout, lets change edit it and sets it when change
    // answers true; false when there is no composer or nothing was set.
    static bool changeLayoutAt(EngineVideo* engine, int slot,
                               const std::function<bool(VideoComposerLayout&)>& change);

private:
    UniRef<VideoComposer> findLocked(EngineVideo* engine, const char* name);

    UniLogger* logger_;
    UniLogger* layoutsLogger_;
    std::mutex mutex_;
    std::vector<UniRef<VideoComposer>> added_;  // mutex_
};
