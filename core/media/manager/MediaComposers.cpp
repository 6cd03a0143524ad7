#include "media/manager/MediaComposers.h"

#include "base/logging/UniLogger.h"
#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "composer/software/VideoComposerSW.h"
#include "media/engine/EngineVideo.h"
#include "media/engine/EngineVideoOwner.h"

namespace {

constexpr size_t kAddedReserve = 32;

// The engine's and composers' getters, the one place of the manager that
// calls them.
UniRef<VideoComposer> engineComposerAt(EngineVideo* engine, int slot) {
    return engine->getComposer(slot);
}

UniRef<VideoComposer> engineComposerNamed(EngineVideo* engine, const char* name) {
    return engine->getComposerByName(name);
}

UniRef<RendererVideoVComp> composerSource(VideoComposer* composer, const char* name) {
    return composer->getSource(name);
}

UniRef<RendererVideoVComp> composerAddSource(VideoComposer* composer) {
    return composer->addSource("OGL");
}

UniRef<RendererVideoVComp> engineMainRenderer(EngineVideo* engine,
                                              MediaComposers::MainRenderer which) {
    switch (which) {
        case MediaComposers::MAIN_LOCAL:
            return engine->getMainLocalRenderer();
        case MediaComposers::MAIN_REMOTE:
            return engine->getMainRemoteRenderer();
        case MediaComposers::MAIN_REMOTE_PRESENTATION:
            return engine->getMainRemotePresentationRenderer();
    }
    return nullptr;
}

}  // namespace

MediaComposers::MediaComposers(UniLogger* logger, UniLogger* layoutsLogger)
    : logger_(logger), layoutsLogger_(layoutsLogger) {
    added_.reserve(kAddedReserve);
}

MediaComposers::~MediaComposers() = default;

UniRef<VideoComposer> MediaComposers::create(const char* name, int composerClass) {
    const int chosen = composerClass == 0 ? VideoComposer::TYPE_OPENGL : composerClass;
    UniRef<VideoComposer> composer;
    if (chosen == VideoComposer::TYPE_SOFTWARE) {
        composer = UniRef<VideoComposer>::adopt(new VideoComposerSW(name));
    } else if (chosen == VideoComposer::TYPE_OPENGL) {
        composer = UniRef<VideoComposer>::adopt(new VideoComposer_OSX(name));
    }
    if (composer && composer->isAvailable()) {
        logger_->info("Created VideoComposer \"%s\" for class 0x%08x (%s).", name, chosen,
                      VideoComposer::getTypeName(chosen));
        return composer;
    }
    if (composer) {
        logger_->debug("Destroying invalid VideoComposer \"%s\", class 0x%08x (%s).", name, chosen,
                       VideoComposer::getTypeName(chosen));
    }
    logger_->error("Failed to create VideoComposer \"%s\" for class 0x%08x (%s).", name, chosen,
                   VideoComposer::getTypeName(chosen));
    return nullptr;
}

UniRef<VideoComposer> MediaComposers::findLocked(EngineVideo* engine, const char* name) {
    if (name == nullptr || engine == nullptr) return nullptr;
    if (UniRef<VideoComposer> composer = engineComposerNamed(engine, name)) return composer;
    for (const UniRef<VideoComposer>& composer : added_) {
        if (composer->getName().equals(name)) return composer;
    }
    return nullptr;
}

UniRef<VideoComposer> MediaComposers::find(EngineVideo* engine, const char* name) {
    std::lock_guard<std::mutex> guard(mutex_);
    return findLocked(engine, name);
}

bool MediaComposers::add(EngineVideo* engine, const char* name) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (findLocked(engine, name)) return false;
    UniRef<VideoComposer> composer = create(name, EngineVideoOwner::COMPOSER_CLASS_DEFAULT);
    if (!composer) return false;
    added_.push_back(std::move(composer));
    return true;
}

bool MediaComposers::remove(EngineVideo* engine, const char* name) {
    std::vector<UniRef<VideoComposer>> gone;
    std::lock_guard<std::mutex> guard(mutex_);
    const UniRef<VideoComposer> found = findLocked(engine, name);
    if (!found) return false;
    for (auto it = added_.begin(); it != added_.end();) {
        if (*it == found) {
            gone.push_back(std::move(*it));
            it = added_.erase(it);
        } else {
            ++it;
        }
    }
    return !gone.empty();
}

void MediaComposers::clear() {
    std::vector<UniRef<VideoComposer>> gone;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        gone.swap(added_);
    }
    // The last first, as they were added.
    while (!gone.empty()) gone.pop_back();
}

bool MediaComposers::addSource(EngineVideo* engine, const char* composerName,
                               const char* sourceName) {
    const UniRef<VideoComposer> composer = find(engine, composerName);
    if (!composer) return false;
    if (composerSource(composer.get(), sourceName)) return false;
    const UniRef<RendererVideoVComp> source = composerAddSource(composer.get());
    if (!source) return false;
    source->setName(UniStr(sourceName));
    return true;
}

bool MediaComposers::removeSource(EngineVideo* engine, const char* composerName,
                                  const char* sourceName) {
    const UniRef<VideoComposer> composer = find(engine, composerName);
    return composer && composer->removeSource(sourceName);
}

UniRef<RendererVideoVComp> MediaComposers::source(EngineVideo* engine, const char* composerName,
                                                  const char* sourceName) {
    const UniRef<VideoComposer> composer = find(engine, composerName);
    if (!composer) return nullptr;
    return composerSource(composer.get(), sourceName);
}

UniRef<RendererVideoVComp> MediaComposers::mainRenderer(EngineVideo* engine, MainRenderer which) {
    if (engine == nullptr) return nullptr;
    return engineMainRenderer(engine, which);
}

// ---- layouts ----

UniRef<VideoComposer> MediaComposers::atSlot(EngineVideo* engine, int slot) {
    if (engine == nullptr || slot < 0) return nullptr;
    return engineComposerAt(engine, slot);
}

void MediaComposers::setLayoutText(EngineVideo* engine, int slot, const char* text,
                                   const UniStr& what) {
    const UniRef<VideoComposer> composer = atSlot(engine, slot);
    if (!composer) return;
    VideoComposerLayout layout;
    composer->getLayout(layout);
    layout.setFromString(text, layoutsLogger_);
    composer->setLayout(layout);
    if (layoutsLogger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        VideoComposerLayout current;
        composer->getLayout(current);
        layoutsLogger_->debug("Current %s macro layout:\n%s", what.c_str(),
                              current.toString().c_str());
    }
}

bool MediaComposers::layoutAt(EngineVideo* engine, int slot, VideoComposerLayout* layout) {
    const UniRef<VideoComposer> composer = atSlot(engine, slot);
    if (!composer) return false;
    composer->getLayout(*layout);
    return true;
}

bool MediaComposers::changeLayoutAt(EngineVideo* engine, int slot,
                                    const std::function<bool(VideoComposerLayout&)>& change) {
    const UniRef<VideoComposer> composer = atSlot(engine, slot);
    if (!composer) return false;
    VideoComposerLayout layout;
    composer->getLayout(layout);
    return change(layout) && composer->setLayout(layout);
}
