#include <cstring>

#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "media/engine/EngineVideo.h"
#include "media/engine/FrameProducerVCompWrapper.h"

namespace {

bool isLineOutputSlot(int composer) {
    return composer == VCOMP_LINE_0_OUT || composer == VCOMP_LINE_1_OUT ||
           composer == VCOMP_LINE_0_H239_OUT || composer == VCOMP_LINE_1_H239_OUT;
}

}  // namespace

bool EngineVideo::setComposerOutputSize(int composer, int width, int height) {
    if (width < 1 || height < 1 || !isLineOutputSlot(composer)) return false;
    VideoComposer* c = composers_[composer].get();
    if (c != nullptr) c->setOutputSize(width, height);
    if (composer == VCOMP_LINE_0_OUT || composer == VCOMP_LINE_1_OUT) {
        const int line = composer == VCOMP_LINE_0_OUT ? 0 : 1;
        const VideoRouteFlags flags = getFlags();
        if (!flags.cameraAttached && !flags.encoding[line]) refreshLineLocal(line);
    }
    return true;
}

int EngineVideo::getLineComposerId(int line, bool presentation) const {
    if (line < 0 || line > numLines_) return -1;
    if (presentation) return line == 0 ? VCOMP_LINE_0_H239_OUT : VCOMP_LINE_1_H239_OUT;
    return line == 0 ? VCOMP_LINE_0_OUT : VCOMP_LINE_1_OUT;
}

int EngineVideo::getLineLocalSource(int line) const {
    if (line < 0 || line > numLines_) return -1;
    return line == 0 ? VIDEO_SRC_LINE_0_LOCAL : VIDEO_SRC_LINE_1_LOCAL;
}

int EngineVideo::getLineRemoteSource(int line, bool presentation) const {
    if (line < 0 || line > numLines_) return -1;
    if (presentation)
        return line == 0 ? VIDEO_SRC_LINE_0_REMOTE_H239 : VIDEO_SRC_LINE_1_REMOTE_H239;
    return line == 0 ? VIDEO_SRC_LINE_0_REMOTE : VIDEO_SRC_LINE_1_REMOTE;
}

FrameProducer* EngineVideo::createFrameProducer(int composer) {
    if (!isLineOutputSlot(composer) || composers_[composer] == nullptr) return nullptr;
    static constexpr int kLocalSourceOf[kVideoComposerCount] = {
        VIDEO_SRC_LINE_0_LOCAL,      VIDEO_SRC_LINE_1_LOCAL,     -1, -1, -1, -1,
        VIDEO_SRC_LINE_0_LOCAL_H239, VIDEO_SRC_LINE_1_LOCAL_H239};
    return new FrameProducerVCompWrapper(this, composers_[composer].get(),
                                         kLocalSourceOf[composer]);
}

UniRef<VideoComposer> EngineVideo::getComposer(int composer) {
    if (composer < 0 || composer >= kVideoComposerCount) return nullptr;
    return composers_[composer];
}

UniRef<VideoComposer> EngineVideo::getComposerByName(const char* name) {
    if (name == nullptr) return nullptr;
    for (int slot = VCOMP_LOCAL_OUT_MONITOR; slot <= VCOMP_LINE_1_H239_IN; ++slot) {
        const UniRef<VideoComposer>& c = composers_[slot];
        if (c && c->getName().equals(name)) return c;
    }
    return nullptr;
}

bool EngineVideo::getComposerLayout(int composer, VideoComposerLayout& layout) {
    if (composer < 0 || composer >= kVideoComposerCount || composers_[composer] == nullptr)
        return false;
    composers_[composer]->getLayout(layout);
    return true;
}

bool EngineVideo::setComposerLayout(int composer, const VideoComposerLayout& layout) {
    if (composer < 0 || composer >= kVideoComposerCount || composers_[composer] == nullptr)
        return false;
    composers_[composer]->setLayout(layout);
    return true;
}

UniRef<RendererVideoVComp> EngineVideo::getSourceRenderer(int composer, int source) {
    if (composer < 0 || composer >= kVideoComposerCount || source < 0 ||
        source >= kVideoSourceCount || composers_[composer] == nullptr) {
        return nullptr;
    }
    return composers_[composer]->getSource(videoDestinationName(getRoute(composer, source)));
}

UniRef<RendererVideoVComp> EngineVideo::getDestinationRenderer(int composer, int destination) {
    if (composer < 0 || composer >= kVideoComposerCount || composers_[composer] == nullptr)
        return nullptr;
    return composers_[composer]->getSource(videoDestinationName(destination));
}

namespace {

UniRef<RendererVideoVComp> mainSourceNamed(EngineVideo& engine, const char* name) {
    const UniRef<VideoComposer> main = engine.getComposerByName(videoComposerName(VCOMP_MAIN));
    return main ? main->getSource(name) : nullptr;
}

}  // namespace

UniRef<RendererVideoVComp> EngineVideo::getMainLocalRenderer() {
    return mainSourceNamed(*this, videoDestinationName(VIDEO_DST_LOCAL));
}

UniRef<RendererVideoVComp> EngineVideo::getMainRemoteRenderer() {
    return mainSourceNamed(*this, videoSourceName(VIDEO_SRC_LINE_0_REMOTE));
}

UniRef<RendererVideoVComp> EngineVideo::getMainRemotePresentationRenderer() {
    return mainSourceNamed(*this, videoSourceName(VIDEO_SRC_LINE_0_REMOTE_H239));
}
