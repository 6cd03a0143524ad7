#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "composer/RendererVideoVComp.h"

class GLFragmentProgram;
class GLRenderCtx;
class GLTexture;
class GuiComponent;
class UniImgBuffer;
class UniLogger;
class VideoComposerOGL;

// A source of the OpenGL composer. Producers hand it a raw frame (taken over
// by the render thread before renderFrame returns, or dropped) or a shared
// image (kept with a reference); the render thread uploads it into textures
// and draws them: one RGB texture, or the three planes of I420 converted on
// the card by a fragment program. When the program is refused the renderer
// asks for RGB32 frames from then on.
//
// Its mutex guards the pending picture, the textures and the GUI component;
// the layout entry is the composer's (its mutex).
class RendererVideoVCompOGL : public RendererVideoVComp {
public:
    static constexpr int kLogEvery = 100;
    // The conversion the card does for I420 (studio range, BT.601).
    static const char* const kI420Program;

    RendererVideoVCompOGL(VideoComposerOGL* composer, const char* name);

    const char* getClassName() override { return "RendererVideoVCompOGL"; }
    bool hasImage() override { return true; }
    bool isVisible() override;
    bool setVisible(bool visible) override;
    bool clearImage() override;
    // Blocks until the render thread took the frame, at most
    // VideoComposerOGL::kUploadWaitMs; a frame that could not be taken is
    // dropped (counted, logged at the 1st, 101st, ... time) and the answer
    // is false.
    bool renderFrame(const uint8_t* data, int width, int height) override;
    bool renderImage(UniImgBuffer* image) override;
    // The base's transition, timed by the composer's clock; shows or hides
    // the GUI component with the entry.
    bool setLayout(const VideoSourceLayoutEntry& entry) override;

    // Keeps a reference (null clears).
    void setGuiComponent(GuiComponent* component);
    // The component with a new reference, or null.
    GuiComponent* getGuiComponent();
    int getTextureCount();
    int getDroppedFrames();

    // A composite conference picture in a view rectangle (pixels) of an
    // output of outW x outH: the picture's "SRC_DATA" fitted into the view
    // keeping its shape, "SRC_VIEW" set to where it landed, the entry placed
    // over the data rectangle. Needs both layouts; a view of width or height
    // 0 disables the entry. No transition is started.
    void fitToView(int outW, int outH, int viewX, int viewY, int viewW, int viewH);
    // One participant of that picture: its own "SRC_VIEW" fitted the same
    // way; the entry over it, keeping the aspect ratio, enabled.
    void fitRegionToView(int outW, int outH, int viewX, int viewY, int viewW, int viewH);

    // ---- render thread, composer mutex held, context acquired ----

    // Uploads what is pending and draws the picture at its placement; true
    // when the source has nothing to show.
    bool draw(double aspect, uint32_t nowMs);
    float getOpacity() const { return opacity_; }
    // Deletes the textures and the program while the context is still there
    // (the render thread, before it ends).
    void dropTextures();
    // Wakes the producers waiting for an upload (the render thread ends).
    void wakeProducers();

protected:
    ~RendererVideoVCompOGL() override;

private:
    bool uploadPending();
    bool uploadData(int format, const uint8_t* data, int width, int height);
    void drawTextures();
    void countDropped(const char* why);

    VideoComposerOGL* composerOGL_;
    UniLogger* logger_;
    GLRenderCtx* ctx_;  // one reference, may be null
    bool visible_ = false;
    bool cleared_ = true;
    std::vector<GLTexture*> textures_;  // one reference each
    GLFragmentProgram* program_ = nullptr;
    bool programFailed_ = false;
    const uint8_t* pendingData_ = nullptr;
    int pendingWidth_ = 0;
    int pendingHeight_ = 0;
    bool pendingFrame_ = false;
    std::condition_variable_any uploadedCv_;
    double pixelAspect_ = 1.0;
    bool pendingImage_ = false;
    UniImgBuffer* image_ = nullptr;  // one reference
    GuiComponent* guiComponent_ = nullptr;
    float opacity_ = 0;
    int dropped_ = 0;
};
