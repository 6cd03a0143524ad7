/*
 * Takes pictures from producer threads and draws them as textured quads on the composer's render
 * thread. A producer leaves a borrowed data pointer or a referenced image in the pending fields
 * under the mutex; the next draw uploads it, clears the pending flag and wakes the producer
 * through the condition variable. Drawing then computes the placement, sets the matrices and
 * paints one RGB texture or three I420 planes. Locks are taken in the order context, composer
 * mutex, renderer mutex. GL objects must be deleted with the context current, so the destructor
 * hands them to the render thread where it can.
 */
#include "gui/composer/RendererVideoVCompOGL.h"

#include <GL/glew.h>

#include <chrono>
#include <string>

#include "base/logging/UniLogger.h"
#include "composer/layout/VideoSourceLayout.h"
#include "gui/composer/VideoComposerOGL.h"
#include "gui/gl/GLFragmentProgram.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/gl/GLTexture.h"
#include "gui/toolkit/GuiComponent.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

// Texture 0 is luma, texture 1 goes into tmp.g and texture 2 into tmp.r. The first MAD stretches
// luma: 16/255 * 1.164 - 0.073 gives about 0, and 235/255 gives about 1. Chroma is centred by
// taking off 0.5; texture 2 then feeds red and green, texture 1 green and blue. The output alpha
// is the vertex colour's, which is how the opacity set in drawTextures takes effect. All three
// planes are sampled at the coordinates of unit 0.
const char* const RendererVideoVCompOGL::kI420Program =
    "!!ARBfp1.0ATTRIB coord = fragment.texcoord[0];TEMP col, tmp;TEX col, coord, texture[0], "
    "2D;MAD col, col, 1.164, -0.073;TEX tmp.g, coord, texture[1], 2D;TEX tmp.r, coord, "
    "texture[2], 2D;SUB tmp.rg, tmp, { 0.5, 0.5 };MAD col, { 1.596, -0.813, 0, 1.0 }, tmp.rrra, "
    "col;MAD col, { 0, -0.391, 2.018, 1.0 }, tmp.ggga, col;MUL result.color, fragment.color, "
    "col;MOV result.color.a, fragment.color.a;END";

namespace {

bool isPlanarYuv(int format) {
    return format == PIXEL_FORMAT_I420 || format == PIXEL_FORMAT_I420A;
}

// A picture of imageW x imageH fitted into a view, keeping its shape.
struct ViewFit {
    int width;
    int height;
    int offsetX;
    int offsetY;
};

// The side with the larger image-to-view ratio fills the view and the other is centred, rounded
// down to whole pixels. For 1280x720 in a 400x400 view the ratios are 3.2 across and 1.8 down, so
// the result is 400x225 at offset (0, 87). The image and view sizes must not be zero; both callers
// check that first.
ViewFit fitIntoView(int imageW, int imageH, int viewW, int viewH) {
    const double byHeight = static_cast<double>(imageH) / viewH;
    const double byWidth = static_cast<double>(imageW) / viewW;
    if (byHeight > byWidth) {
        const int w = static_cast<int>(static_cast<double>(viewH) * imageW / imageH);
        return {w, viewH, (viewW - w) / 2, 0};
    }
    if (byHeight < byWidth) {
        const int h = static_cast<int>(static_cast<double>(viewW) * imageH / imageW);
        return {viewW, h, 0, (viewH - h) / 2};
    }
    return {viewW, viewH, 0, 0};
}

}  // namespace

// getGLRenderCtx returns a new reference, which the destructor gives back; it is null when the
// composer has no context.
RendererVideoVCompOGL::RendererVideoVCompOGL(VideoComposerOGL* composer, const char* name)
    : RendererVideoVComp(composer, name, "OGL", KIND_DRAWN),
      composerOGL_(composer),
      logger_(UniLogger::getLogger("libquenbitogl.RendererVideoVCompOGL")),
      ctx_(composer->getGLRenderCtx()) {
    textures_.reserve(32);
}

RendererVideoVCompOGL::~RendererVideoVCompOGL() {
    std::vector<GLTexture*> textures;
    GLFragmentProgram* program = nullptr;
    {
        // Only swaps the objects out under the mutex; handing them over or deleting them happens
        // after it is released.
        std::lock_guard<UniMutex> guard(mutex_);
        textures.swap(textures_);
        std::swap(program, program_);
    }
    // The render thread holds the context for its whole life: it deletes
    // them itself, unless it has ended.
    if (!textures.empty() || program != nullptr) {
        // On success the composer owns the references and has emptied both variables. On false
        // they are still ours, so the context is made current here before they are released.
        if (!composerOGL_->retire(textures, program)) {
            if (ctx_ != nullptr) ctx_->acquire();
            for (GLTexture* texture : textures) texture->release();
            if (program != nullptr) program->release();
            if (ctx_ != nullptr) ctx_->releaseCtx();
        }
    }
    uniReleaseAndClear(image_);
    uniReleaseAndClear(guiComponent_);
    // Goes last, since the fallback above still needs the context to delete textures.
    uniReleaseAndClear(ctx_);
}

bool RendererVideoVCompOGL::isVisible() {
    std::lock_guard<UniMutex> guard(mutex_);
    return visible_;
}

bool RendererVideoVCompOGL::setVisible(bool visible) {
    std::lock_guard<UniMutex> guard(mutex_);
    visible_ = visible;
    return true;
}

bool RendererVideoVCompOGL::clearImage() {
    std::lock_guard<UniMutex> guard(mutex_);
    // Only marks the picture as not to be shown; the textures stay allocated until an upload needs
    // a different number of them. The next successful upload lifts the mark.
    cleared_ = true;
    return true;
}

// Must be called with mutex_ held, which guards the counter.
void RendererVideoVCompOGL::countDropped(const char* why) {
    if (dropped_++ % kLogEvery == 0) {
        logger_->warn("RendererVideoVCompOGL[%s]: frame dropped, %s (%d times, logged every 100)",
                      getName().c_str(), why, dropped_);
    }
}

// The data pointer is borrowed, not copied, so the call may only return once the render thread has
// uploaded from it or the pending frame has been withdrawn.
bool RendererVideoVCompOGL::renderFrame(const uint8_t* data, int width, int height) {
    std::unique_lock<UniMutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(VideoComposerOGL::kUploadWaitMs);
    // Also true when the render thread takes no frames, so a wake-up at its end does not leave the
    // producer waiting for an upload that will not come.
    auto taken = [this] { return !pendingFrame_ || !composerOGL_->isTakingFrames(); };
    if (data == nullptr) {
        // An empty frame queues behind the one in flight, never in its place.
        uploadedCv_.wait_until(lock, deadline, taken);
    } else if (!composerOGL_->isTakingFrames()) {
        countDropped("the window is hidden or the render thread has ended");
        return false;
    }
    // Still set when another producer's frame, or an empty one, has not been uploaded yet; the
    // newer frame replaces it.
    if (pendingFrame_) {
        countDropped("the render thread did not take the frame before it");
        pendingFrame_ = false;
    }
    pendingData_ = data;
    pendingWidth_ = width;
    pendingHeight_ = height;
    pendingFrame_ = true;
    // Raw frames carry no pixel aspect, so a value left by an earlier image must not stretch them.
    pixelAspect_ = 1.0;
    pendingImage_ = false;
    UniImgBuffer* old = image_;
    image_ = nullptr;
    // An empty frame borrows no memory, so there is nothing to wait for. When the render thread
    // takes it, uploadPending reports failure and draw clears the picture, unless the layout has
    // IGNORE_IF_INVALID.
    if (data == nullptr) {
        if (old != nullptr) old->release();
        return true;
    }
    // The wait gives up the mutex, which lets draw get in and upload from the caller's buffer.
    const bool done = uploadedCv_.wait_until(lock, deadline, taken);
    // The flag decides, not the result of the wait: the predicate also holds when the render
    // thread merely stopped taking frames.
    if (pendingFrame_) {
        // Not taken in time: the caller's data stops being valid when we return.
        pendingFrame_ = false;
        pendingData_ = nullptr;
        countDropped(done ? "the render thread stopped taking frames"
                          : "the render thread did not take it in time");
        lock.unlock();
        if (old != nullptr) old->release();
        return false;
    }
    lock.unlock();
    if (old != nullptr) old->release();
    return true;
}

// Unlike a raw frame, an image is kept by reference, so the call does not wait for its upload.
bool RendererVideoVCompOGL::renderImage(UniImgBuffer* image) {
    std::unique_lock<UniMutex> lock(mutex_);
    // Gives a raw frame in flight the chance to be uploaded before the image takes its place;
    // after the timeout the image goes ahead anyway.
    uploadedCv_.wait_for(lock, std::chrono::milliseconds(VideoComposerOGL::kUploadWaitMs),
                         [this] { return !pendingFrame_ || !composerOGL_->isTakingFrames(); });
    pendingImage_ = true;
    UniImgBuffer* old = nullptr;
    // The same image handed in again needs no new reference, only the mark for another upload, as
    // its contents may have changed.
    if (image != image_) {
        if (image != nullptr) image->addRef();
        old = image_;
        image_ = image;
        pendingFrame_ = false;
        pendingData_ = nullptr;
    }
    lock.unlock();
    if (old != nullptr) old->release();
    return true;
}

bool RendererVideoVCompOGL::setLayout(const VideoSourceLayoutEntry& entry) {
    VideoSourceLayoutEntry& layout = getLayoutEntry();
    // Compared before setTarget changes the entry. True tells the caller that the drawing order
    // may have to be sorted again, as the priority or the enabled state differs.
    const bool resort = entry.priority != layout.priority || layout.enabled != entry.enabled;
    layout.setTarget(entry, kTransitionMs, composerOGL_->nowMs());
    GuiComponent* component = getGuiComponent();
    if (component != nullptr) {
        component->setVisible(entry.enabled);
        component->release();
    }
    return resort;
}

// Turns pixel rectangles into the entry's fractions of the output. Take a 1280x720 picture with a
// data rectangle of 640x720 at (320, 0), and a 400x400 view at (100, 50) of a 1000x500 output. The
// picture lands as 400x225 at offset (0, 87). That gives x = (100 + 100) / 1000 = 0.2, y = 137 /
// 500 = 0.274, scale = 0.4 * 640 / 1280 = 0.2 and scaleY = 0.45.
void RendererVideoVCompOGL::fitToView(int outW, int outH, int viewX, int viewY, int viewW,
                                      int viewH) {
    const UniRef<VideoSourceLayout> data = getSourceLayout(VideoSourceLayout::kData);
    const UniRef<VideoSourceLayout> view = getSourceLayout(VideoSourceLayout::kView);
    if (data && view && outW > 0 && outH > 0) {
        // The layout entry is guarded by the composer's mutex, not by this renderer's.
        std::lock_guard<VideoComposer> composerGuard(*composerOGL_);
        VideoSourceLayoutEntry& entry = getLayoutEntry();
        const int iw = data->imageWidth;
        const int ih = data->imageHeight;
        if (viewW == 0 || viewH == 0) {
            entry.enabled = false;
        } else if (iw > 0 && ih > 0) {
            const ViewFit f = fitIntoView(iw, ih, viewW, viewH);
            VideoSourceLayout placed{UniStr(VideoSourceLayout::kView)};
            placed.x = f.offsetX;
            placed.y = f.offsetY;
            placed.width = f.width;
            placed.height = f.height;
            placed.imageWidth = iw;
            placed.imageHeight = ih;
            // Height over width; draw takes the shape of the source from it instead of from the
            // texture.
            placed.aspect = static_cast<double>(f.height) / f.width;
            setSourceLayout(placed);
            entry.x = (viewX + f.offsetX + static_cast<double>(data->x) * f.width / iw) / outW;
            entry.y = (viewY + f.offsetY + static_cast<double>(data->y) * f.height / ih) / outH;
            entry.scale = static_cast<double>(f.width) / outW * data->width / iw;
            entry.scaleY = static_cast<double>(f.height) / outH * data->height / ih;
        }
    }
}

// Same arithmetic as fitToView, but the rectangle comes from the region's own view layout, which
// is read and not replaced.
void RendererVideoVCompOGL::fitRegionToView(int outW, int outH, int viewX, int viewY, int viewW,
                                            int viewH) {
    const UniRef<VideoSourceLayout> view = getSourceLayout(VideoSourceLayout::kView);
    if (!view) return;
    if (outW > 0 && outH > 0) {
        std::lock_guard<VideoComposer> composerGuard(*composerOGL_);
        VideoSourceLayoutEntry& entry = getLayoutEntry();
        const int iw = view->imageWidth;
        const int ih = view->imageHeight;
        if (viewW == 0 || viewH == 0) {
            entry.enabled = false;
        } else if (iw > 0 && ih > 0) {
            const ViewFit f = fitIntoView(iw, ih, viewW, viewH);
            entry.x = (viewX + f.offsetX + static_cast<double>(view->x) * f.width / iw) / outW;
            entry.y = (viewY + f.offsetY + static_cast<double>(view->y) * f.height / ih) / outH;
            entry.scale = static_cast<double>(f.width) / outW * view->width / iw;
            entry.scaleY = static_cast<double>(f.height) / outH * view->height / ih;
            // Replaces the whole flag set, so flags set earlier, such as IGNORE_IF_INVALID, do not
            // survive this call.
            entry.flags = VideoSourceLayoutEntry::KEEP_ASPECT_RATIO;
            entry.enabled = true;
        }
    }
}

void RendererVideoVCompOGL::setGuiComponent(GuiComponent* component) {
    // Taken before the old reference is dropped, so setting the component that is already there
    // cannot destroy it.
    if (component != nullptr) component->addRef();
    GuiComponent* old = nullptr;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        old = guiComponent_;
        guiComponent_ = component;
    }
    if (old != nullptr) old->release();
}

// The reference is added under the mutex, so a concurrent setGuiComponent cannot release the
// component in between. The caller must release it.
GuiComponent* RendererVideoVCompOGL::getGuiComponent() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (guiComponent_ != nullptr) guiComponent_->addRef();
    return guiComponent_;
}

int RendererVideoVCompOGL::getTextureCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(textures_.size());
}

int RendererVideoVCompOGL::getDroppedFrames() {
    std::lock_guard<UniMutex> guard(mutex_);
    return dropped_;
}

void RendererVideoVCompOGL::wakeProducers() {
    // Holding the mutex keeps the signal from falling between a producer's check of the predicate
    // and its sleep. The composer must have stopped taking frames before this call, or the
    // producers go back to waiting.
    std::lock_guard<UniMutex> guard(mutex_);
    uploadedCv_.notify_all();
}

void RendererVideoVCompOGL::dropTextures() {
    // The context before the renderer's mutex, as the render thread takes them.
    if (ctx_ != nullptr) ctx_->acquire();
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (GLTexture* texture : textures_) texture->release();
        // Leaves nothing for the destructor to retire if the renderer outlives the render thread.
        textures_.clear();
        uniReleaseAndClear(program_);
    }
    if (ctx_ != nullptr) ctx_->releaseCtx();
}

// Needs mutex_ held and the context current. The number of textures tells drawTextures how to
// draw: three mean planes to convert, one means a ready RGB picture. For I420A the alpha plane is
// not uploaded.
bool RendererVideoVCompOGL::uploadData(int format, const uint8_t* data, int width, int height) {
    const size_t wanted = isPlanarYuv(format) ? 3 : 1;
    // Trimmed from the back, so texture 0 is reused when the format changes.
    while (textures_.size() > wanted) {
        textures_.back()->release();
        textures_.pop_back();
    }
    while (textures_.size() < wanted) {
        const std::string name =
            std::string(getName().c_str()) + "[" + std::to_string(textures_.size()) + "]";
        textures_.push_back(new GLTexture(ctx_, name.c_str()));
    }
    glActiveTexture(GL_TEXTURE0);
    if (!isPlanarYuv(format)) return textures_[0]->upload(format, data, width, height);
    // The planes lie one after another without padding. For 352x288 the luma takes 101376 bytes
    // and each chroma plane 25344, so the planes start at 0, 101376 and 126720.
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = static_cast<size_t>(width / 2) * (height / 2);
    return textures_[0]->upload(PIXEL_FORMAT_MONO, data, width, height) &&
           textures_[1]->upload(PIXEL_FORMAT_MONO, data + lumaBytes, width / 2, height / 2) &&
           textures_[2]->upload(PIXEL_FORMAT_MONO, data + lumaBytes + chromaBytes, width / 2,
                                height / 2);
}

// Called by draw with mutex_ held. A raw frame goes before an image; an image pending beside it
// waits for the next draw. False means that there is no new valid picture.
bool RendererVideoVCompOGL::uploadPending() {
    bool ok = true;
    if (pendingFrame_) {
        ok = pendingData_ != nullptr && pendingWidth_ > 0 && pendingHeight_ > 0 &&
             uploadData(getPixelFormat(), pendingData_, pendingWidth_, pendingHeight_);
        // Cleared whether or not the upload worked, because the producer is blocked on this flag
        // and its buffer is no longer needed.
        pendingFrame_ = false;
        pendingData_ = nullptr;
        uploadedCv_.notify_all();
    } else {
        pendingImage_ = false;
        ok = false;
        if (image_ != nullptr) {
            // Held over the upload, so that size, format and data are read under one lock.
            image_->lock();
            pixelAspect_ = image_->pixelAspectRatio;
            // The image says what it holds; a renderer that fell back to RGB32
            // is handed RGB32 images from then on.
            ok = image_->getData() != nullptr && image_->width > 0 && image_->height > 0 &&
                 uploadData(image_->pixelFormat, image_->getData(), image_->width, image_->height);
            image_->unlock();
        }
    }
    return ok;
}

bool RendererVideoVCompOGL::draw(double aspect, uint32_t nowMs) {
    bool uploadFailed = false;
    bool drawn = false;
    double width = 1;
    double height = 1;
    bool invalid = false;
    {
        // Under the context, which the render thread holds throughout.
        std::lock_guard<UniMutex> guard(mutex_);
        if (pendingFrame_ || pendingImage_) {
            const bool ok = uploadPending();
            const bool keep = getLayoutEntry().has(VideoSourceLayoutEntry::IGNORE_IF_INVALID);
            if (ok) {
                cleared_ = false;
            } else if (keep) {
                uploadFailed = true;
            } else {
                cleared_ = true;
            }
        }
        int pw = 0;
        int ph = 0;
        if (!cleared_ && !textures_.empty()) {
            pw = textures_[0]->getContentWidth();
            ph = textures_[0]->getContentHeight();
        }
        // Without a picture a 1x1 shape stands in, so the placement below is not computed from
        // zero sizes.
        invalid = pw <= 0 || ph <= 0;
        // Widens pictures with non-square pixels: 720 pixels at a pixel aspect of 16/15 count as
        // 768.
        width = invalid ? 1 : pw * pixelAspect_;
        height = invalid ? 1 : ph;
        // A region of a composite picture has the shape its view gives it.
        if (const UniRef<VideoSourceLayout> view = getSourceLayout(VideoSourceLayout::kView)) {
            if (view->aspect != 0) {
                width = 1;
                height = view->aspect;
            }
        }
    }
    drawn = isDrawn();
    if (!drawn) return false;
    const SourcePlacement p = getLayoutEntry().animate(1, aspect, width, height, nowMs);
    // Set before the early return, because the composer reads it afterwards: at 0 it leaves out
    // the source's GUI component.
    opacity_ = invalid ? 0.0f : p.opacity;
    if (uploadFailed || invalid || p.opacity <= 0) return true;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is the surface width on both axes, with y running down from 0 to aspect. The
    // translation and scale then map the unit square onto the placement. They stay in force after
    // the return, and the composer draws the outline with them.
    glOrtho(0, 1, aspect, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(p.x, p.y, 0);
    glScaled(p.width, p.height, 1);
    drawTextures();
    return false;
}

void RendererVideoVCompOGL::drawTextures() {
    if (ctx_ != nullptr) ctx_->acquire();
    std::lock_guard<UniMutex> guard(mutex_);
    // The mutex was free between draw's check and this point, so the textures are looked at again.
    if (textures_.empty()) {
        if (ctx_ != nullptr) ctx_->releaseCtx();
        return;
    }
    for (size_t i = 0; i < textures_.size() && i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, textures_[i]->getTextureId());
    }
    const GLTexture* t = textures_[0];
    const double tw = t->getTextureWidth();
    const double th = t->getTextureHeight();
    // Half a texel inside the picture's edges, so that filtering does not blend in unused texels.
    // A 640 pixel wide picture in a 1024 texel texture runs from 0.5/1024 to 639.5/1024.
    const double u0 = 1 / (2 * tw);
    const double u1 = t->getContentWidth() / tw - 1 / (2 * tw);
    const double v0 = 1 / (2 * th);
    const double v1 = t->getContentHeight() / th - 1 / (2 * th);
    bool drawQuad = true;
    const bool planar = textures_.size() == 3;
    double du0 = u0;
    double du1 = u1;
    double dv0 = v0;
    double dv1 = v1;
    const UniRef<VideoSourceLayout> data =
        planar ? getSourceLayout(VideoSourceLayout::kData) : nullptr;
    if (data) {
        // Only that region of the picture; each value counts from 1 pixel on.
        if (data->x >= 1) du0 = data->x / tw + 1 / (2 * tw);
        if (data->y >= 1) dv0 = data->y / th + 1 / (2 * th);
        // With x = 320 and width = 640 in a 2048 texel texture, du0 is 320.5/2048 and du1 is du0 +
        // 0.3125.
        if (data->width >= 1) du1 = du0 + data->width / tw;
        if (data->height >= 1) dv1 = dv0 + data->height / th;
    }
    if (planar) {
        // Loaded at the first planar draw, when the context is sure to be current. A refusal is
        // remembered, so it is not tried again for each frame.
        if (program_ == nullptr && !programFailed_) {
            logger_->info("%p: Fragment programs supported.", static_cast<void*>(this));
            program_ = new GLFragmentProgram(ctx_);
            if (program_->load(kI420Program)) {
                logger_->info("%p: Using GPU fragment program for I420 to RGB conversion.",
                              static_cast<void*>(this));
            } else {
                logger_->error(
                    "%p: Failed to set I420 to RGB fragment program. Fallback to RGB textures.",
                    static_cast<void*>(this));
                programFailed_ = true;
                uniReleaseAndClear(program_);
                // Only texture 0 is kept, and it holds bare luma, so this frame's quad is left out
                // until an RGB32 picture arrives.
                for (size_t i = 1; i < textures_.size(); ++i) textures_[i]->release();
                textures_.resize(1);
                setPixelFormat(PIXEL_FORMAT_RGB32);
                drawQuad = false;
            }
        }
        if (program_ != nullptr) {
            glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program_->getProgramId());
            glEnable(GL_FRAGMENT_PROGRAM_ARB);
        }
    }
    if (drawQuad) {
        const bool region = planar && program_ != nullptr;
        const double qu0 = region ? du0 : u0;
        const double qu1 = region ? du1 : u1;
        const double qv0 = region ? dv0 : v0;
        const double qv1 = region ? dv1 : v1;
        // White leaves the colours as they are; the alpha carries the opacity into the blending.
        glColor4d(1, 1, 1, opacity_);
        glBegin(GL_QUADS);
        glMultiTexCoord2d(GL_TEXTURE0, qu0, qv0);
        glVertex2d(0, 0);
        glMultiTexCoord2d(GL_TEXTURE0, qu1, qv0);
        glVertex2d(1, 0);
        glMultiTexCoord2d(GL_TEXTURE0, qu1, qv1);
        glVertex2d(1, 1);
        glMultiTexCoord2d(GL_TEXTURE0, qu0, qv1);
        glVertex2d(0, 1);
        glEnd();
    }
    // The program would otherwise also apply to the outline and GUI drawn after this.
    if (planar && program_ != nullptr) glDisable(GL_FRAGMENT_PROGRAM_ARB);
    // Counts down so that unit 0 is the active one at the end and keeps texturing enabled; the
    // composer's drawing that follows relies on this.
    for (int i = 2; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, 0);
        if (i > 0) glDisable(GL_TEXTURE_2D);
    }
    if (ctx_ != nullptr) ctx_->releaseCtx();
}
