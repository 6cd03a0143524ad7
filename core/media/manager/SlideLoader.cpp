#include "media/manager/SlideLoader.h"

#include "base/file/ArcHandler.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "media/engine/EngineVideo.h"

namespace {

struct SlideRow {
    int source;
    const char* what;
    UniStr CfgParams::*userKey;  // null: no user choice
    const char* defaultName;
};

// In the order they are loaded.
const SlideRow kSlides[] = {
    {VIDEO_SRC_RECORDING_OVERLAY, "recording", &CfgParams::recordingOverlay,
     "slides/RecordingOverlay.bmp"},
    {VIDEO_SRC_SLIDE_STARTING_CALL, "call start", nullptr, "slides/CallStart.bmp"},
    {VIDEO_SRC_SLIDE_AUDIO_ONLY, "audio only", &CfgParams::audioOnlySlide, "slides/AudioOnly.bmp"},
    {VIDEO_SRC_SLIDE_PRIVACY_MODE, "privacy mode", &CfgParams::privacyModeSlide,
     "slides/PrivacyMode.bmp"},
    {VIDEO_SRC_SLIDE_NO_WEBCAM, "no webcam", &CfgParams::noWebcamSlide, "slides/NoWebcam.bmp"},
    {VIDEO_SRC_SLIDE_CALL_ON_HOLD, "call on hold", nullptr, "slides/CallOnHold.bmp"},
    {VIDEO_SRC_ICON_CPU_SATURATION, "cpu saturation", nullptr, "slides/hud_icon_cpu.bmp"},
    {VIDEO_SRC_ICON_HIGH_PCK_LOSS, "high packet loss", nullptr, "slides/hud_icon_packetloss.bmp"},
    {VIDEO_SRC_ICON_ENCRYPTED_MEDIA, "encrypted media", nullptr, "slides/hud_icon_encrypted.bmp"},
};

bool isIconSource(int source) {
    return source >= VIDEO_SRC_ICON_CPU_SATURATION;
}

}  // namespace

bool SlideLoader::isAcceptablePath(const UniStr& path) {
    return !path.isEmpty() && UniPath::isConfinedRelative(path);
}

void SlideLoader::loadAll(EngineVideo* engine, const UniRef<ArcHandler>& archive,
                          const CfgParams& cfg) {
    constexpr size_t kRows = sizeof(kSlides) / sizeof(kSlides[0]);
    loaded_.resize(kRows);
    for (size_t i = 0; i < kRows; ++i) {
        const SlideRow& row = kSlides[i];
        const UniStr user = row.userKey != nullptr ? cfg.*row.userKey : UniStr();
        // Every call reinitialises the video: a slide whose setting and
        // files are unchanged keeps the picture the engine has.
        Loaded now;
        now.archive = archive;
        now.archiveKey = resourceArchiveKey(archive.get());
        now.userPath = user;
        now.user =
            isAcceptablePath(user) ? ResourceStamp::of(archive.get(), user) : ResourceStamp();
        now.fallback = ResourceStamp::of(archive.get(), UniStr(row.defaultName));
        const Loaded& last = loaded_[i];
        const bool unchanged = last.valid && last.archiveKey == now.archiveKey &&
                               last.userPath == user && last.user == now.user &&
                               last.fallback == now.fallback;
        if (unchanged) continue;
        const bool loaded =
            loadOne(engine, row.source, row.what, user, row.defaultName, archive.get());
        // Only what could be told unchanged next time is kept.
        now.valid = loaded && now.fallback.known() && (user.isEmpty() || now.user.known());
        loaded_[i] = now;
    }
}

bool SlideLoader::loadOne(EngineVideo* engine, int source, const char* what, const UniStr& userPath,
                          const char* defaultPath, ArcHandler* archive) {
    const char* kind = isIconSource(source) ? "icon" : "slide";
    bool loaded = false;
    if (!userPath.isEmpty()) {
        // Slides reach the far end: a configured path (which provisioning may
        // set) names an entry of the resource archive, nothing beside it.
        if (!isAcceptablePath(userPath)) {
            logger_->warn(
                "Refusing user-configured \"%s\" %s outside the resources: %s, loading the default "
                "one: %s",
                what, kind, userPath.c_str(), defaultPath);
        } else {
            logger_->info("Loading user-configured \"%s\" %s: %s", what, kind, userPath.c_str());
            loaded = engine->loadSourceImage(source, userPath.c_str(), archive);
            if (!loaded) {
                logger_->warn(
                    "Failed to load user-configured \"%s\" %s, loading the default one: %s", what,
                    kind, defaultPath);
            }
        }
    } else {
        logger_->info("Loading default \"%s\" %s: %s", what, kind, defaultPath);
    }
    if (!loaded) loaded = engine->loadSourceImage(source, defaultPath, archive);
    if (!loaded) logger_->warn("No \"%s\" %s found!", what, kind);
    return loaded;
}
