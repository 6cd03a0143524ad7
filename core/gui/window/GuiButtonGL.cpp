/*
 * Draws a button with immediate-mode OpenGL inside the context shared from its parent, and keeps
 * the state that decides how it looks. Setters and draw meet under the tree's lock: applyVisible
 * starts a fade, and draw advances it, picks the colours by state, maps the unit square onto the
 * button and paints either the icon or the frame, background and text. Glyph atlas, font and
 * vertex buffer are made lazily by drawText, so a button without text never creates them. The
 * context must be current when draw is called, since draw does not acquire it.
 */
#include "gui/window/GuiButtonGL.h"

#include <GL/glew.h>

#include <mutex>
#include <string>

#include "base/time/MillisecondClock.h"
#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/gl/GLTexture.h"
#include "gui/toolkit/GuiButtonDraw.h"
#include "gui/toolkit/GuiTextLayout.h"
#include "gui/window/GuiTextKitGlyphs.h"
#include "platform/freetypegl/TextureAtlas.h"
#include "platform/freetypegl/TextureFont.h"
#include "platform/freetypegl/VertexBuffer.h"

namespace {

constexpr double kBorderLineWidth = 1.0;
constexpr double kTextLineWidth = 1.5;
constexpr double kTextPointSize = 0.1;

void setColorAt(const GuiRGBA& color, double opacity) {
    // The table's own alpha is scaled, not replaced: alpha 0.5 at opacity 0.5 gives 0.25.
    glColor4d(color.r, color.g, color.b, color.a * opacity);
}

void unitSquareLoop() {
    glBegin(GL_LINE_LOOP);
    glVertex2d(0, 0);
    glVertex2d(1, 0);
    glVertex2d(1, 1);
    glVertex2d(0, 1);
    glEnd();
}

void unitRect(double x0, double y0, double x1, double y1) {
    glBegin(GL_QUADS);
    glVertex2d(x0, y0);
    glVertex2d(x1, y0);
    glVertex2d(x1, y1);
    glVertex2d(x0, y1);
    glEnd();
}

bool hasMultitexture() {
    // Both are needed: the flag says that the driver offers the extension, the pointer that GLEW
    // has loaded the call.
    return GLEW_ARB_multitexture && glActiveTextureARB != nullptr;
}

}  // namespace

GuiButtonGL::GuiButtonGL(MillisecondClock* clock) : clock_(MillisecondClock::orMonotonic(clock)) {
    setFlags(getFlags() | GUI_FLAG_BORDER | GUI_FLAG_BACKGROUND);
}

GuiButtonGL::~GuiButtonGL() {
    uniReleaseAndClear(image_);
    // A texture can be deleted only with its context current, so this must come before detach
    // gives ctx_ up. Without a texture or a context there is nothing to delete on the GL side.
    if (glyphAtlas_ != nullptr && glyphAtlas_->getTextureId() != 0 && ctx_ != nullptr) {
        // The atlas texture lives in the shared context.
        ctx_->acquire();
        glyphAtlas_->deleteTexture();
        ctx_->releaseCtx();
    }
    // The font was made on a raw pointer to the atlas, so it goes first.
    glyphFont_.reset();
    glyphAtlas_.reset();
    vertexBuffer_.reset();
    detach();
}

bool GuiButtonGL::onParentChanging(GuiComponent* newParent) {
    if (newParent == nullptr) {
        detach();
        return true;
    }
    const int type = newParent->getType();
    if (type != GUI_TYPE_WIN && type != GUI_TYPE_BUTTON) return false;
    // The type test alone does not prove that the parent has a context to share. A parent without
    // one is still accepted, but the context of the former parent is dropped.
    if (const auto* aux = dynamic_cast<const GuiCompGLAux*>(newParent)) {
        attachFrom(aux);
    } else {
        detach();
    }
    return true;
}

bool GuiButtonGL::applyVisible(bool show) {
    std::lock_guard<GuiComponent> guard(*this);
    // The fade starts on clock_, while draw advances it with the painter's nowMs, so both times
    // must have the same origin.
    fade_.start(show, clock_->nowMs());
    return true;
}

bool GuiButtonGL::isVisible() {
    std::lock_guard<GuiComponent> guard(*this);
    return fade_.isVisible();
}

bool GuiButtonGL::setEnabled(bool enabled) {
    std::lock_guard<GuiComponent> guard(*this);
    enabled_ = enabled;
    return true;
}

bool GuiButtonGL::isEnabled() {
    std::lock_guard<GuiComponent> guard(*this);
    return enabled_;
}

double GuiButtonGL::getSurfaceWidth() {
    UniRef<GuiComponent> parent = getParent();
    // The question climbs through nested buttons until a window answers with its pixel size. A
    // button without a parent falls back to its own width.
    return parent ? parent->getSurfaceWidth() : getWidth();
}

double GuiButtonGL::getSurfaceHeight() {
    UniRef<GuiComponent> parent = getParent();
    return parent ? parent->getSurfaceHeight() : getHeight();
}

double GuiButtonGL::getAlpha() {
    std::lock_guard<GuiComponent> guard(*this);
    UniRef<GuiComponent> parent = getParent();
    // Opacities multiply along the chain: a button at 0.5 inside a parent at 0.5 is drawn at 0.25.
    return parent ? parent->getAlpha() * fade_.getAlpha() : fade_.getAlpha();
}

void GuiButtonGL::onEvent(GuiEvent& event) {
    (void)event;
}

bool GuiButtonGL::acceptsEvent(const GuiEvent& event) {
    std::lock_guard<GuiComponent> guard(*this);
    return guiButtonAcceptsEvent(event.type, enabled_, fade_.isVisible(), ignoredEvents_);
}

void GuiButtonGL::setImage(GLTexture* texture, int x, int y, int w, int h) {
    std::lock_guard<GuiComponent> guard(*this);
    uniReleaseAndClear(image_);
    // The rectangle is reset together with the image, so clearing the icon leaves no old
    // coordinates behind. The pressed rectangle is independent and is kept.
    imageRect_ = GuiTexRect();
    if (texture == nullptr) return;
    texture->addRef();
    image_ = texture;
    setFlags(getFlags() | GUI_FLAG_BACKGROUND);
    imageRect_ = GuiTexRect::inAtlas(x, y, w, h, kAtlasSize);
}

void GuiButtonGL::setPressedImageRect(int x, int y, int w, int h) {
    std::lock_guard<GuiComponent> guard(*this);
    pressedImageRect_ = GuiTexRect::inAtlas(x, y, w, h, kAtlasSize);
}

void GuiButtonGL::setFadeTimes(double inMs, double outMs, double inShape, double outShape) {
    std::lock_guard<GuiComponent> guard(*this);
    fade_.setTimes(inMs, outMs, inShape, outShape);
}

void GuiButtonGL::setFontData(const void* data, size_t size) {
    std::lock_guard<GuiComponent> guard(*this);
    fontData_ = data;
    // A null pointer forces size 0, so the pair never describes bytes that are not there. Nothing
    // is parsed here; drawText reads the data when it makes the font.
    fontDataSize_ = data != nullptr ? size : 0;
}

void GuiButtonGL::setPressed(bool pressed) {
    std::lock_guard<GuiComponent> guard(*this);
    pressed_ = pressed;
}

bool GuiButtonGL::isPressed() {
    std::lock_guard<GuiComponent> guard(*this);
    return pressed_;
}

void GuiButtonGL::setToggleImage(bool toggle) {
    std::lock_guard<GuiComponent> guard(*this);
    toggleImage_ = toggle;
}

void GuiButtonGL::setIgnoredEvents(int32_t mask) {
    std::lock_guard<GuiComponent> guard(*this);
    ignoredEvents_ = mask;
}

void GuiButtonGL::setFontSize(double points) {
    std::lock_guard<GuiComponent> guard(*this);
    fontSize_ = points;
}

void GuiButtonGL::setColors(const GuiButtonColors& colors) {
    std::lock_guard<GuiComponent> guard(*this);
    colors_ = colors;
}

GuiButtonColors GuiButtonGL::getColors() {
    std::lock_guard<GuiComponent> guard(*this);
    return colors_;
}

GuiTexRect GuiButtonGL::getImageRect() {
    std::lock_guard<GuiComponent> guard(*this);
    return imageRect_;
}

GuiTexRect GuiButtonGL::getPressedImageRect() {
    std::lock_guard<GuiComponent> guard(*this);
    return pressedImageRect_;
}

double GuiButtonGL::getTargetAlpha() {
    std::lock_guard<GuiComponent> guard(*this);
    return fade_.getTargetAlpha();
}

size_t GuiButtonGL::getTextVertexCount() {
    std::lock_guard<GuiComponent> guard(*this);
    return vertexBuffer_ != nullptr ? vertexBuffer_->getVertexCount() : 0;
}

bool GuiButtonGL::draw(uint32_t nowMs, bool topPass, bool drawChildren) {
    std::lock_guard<GuiComponent> guard(*this);
    const int32_t flags = getFlags();
    // The test sees the opacity of the previous frame together with the fade's target, because the
    // fade is advanced only further down.
    if (guiButtonSkipsDrawing({ctx_ != nullptr, flags, topPass, fade_.getAlpha(),
                               fade_.getTargetAlpha(), toggleImage_, pressed_})) {
        return drawChildren;
    }
    // The index into the colour tables: enabled and hovered but not pressed is 1 + 4 = 5.
    const int state = GuiButtonColors::stateOf(enabled_, pressed_, isHovered());
    fade_.advance(nowMs);
    // Read after advancing, so this frame uses the new value. The call locks the tree again, which
    // the recursive lock allows.
    const double a = getAlpha();

    const UniStr text = getText();
    GuiButtonGeometry geometry{
        getX(),          getY(),           getWidth(),      getHeight(), getPixelX(), getPixelY(),
        getPixelWidth(), getPixelHeight(), !text.isEmpty(), 0.0,         0.0};
    geometry.surfaceWidth = getSurfaceWidth();
    geometry.surfaceHeight = getSurfaceHeight();
    const GuiButtonFrame frame = guiButtonFrame(geometry);
    // Returns before the matrix is pushed, so the stack stays balanced; false is returned whatever
    // drawChildren was.
    if (!frame.drawable) return false;
    // The parent's absolute position plus this button's, as converted.
    const double absoluteX = getAbsoluteX() - getX() + frame.x;
    const double absoluteY = getAbsoluteY() - getY() + frame.y;
    const GuiButtonTransform transform = guiButtonTransform(getAnchor(), absoluteX, absoluteY);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Bottom 1 and top 0 make y grow downwards, as in the component coordinates.
    if (transform.ortho) glOrtho(transform.left, transform.right, 1, 0, 0, 1);
    glTranslated(transform.translateX, transform.translateY, 0);
    // From here on all shapes are drawn in the unit square. With a translation of 0.5 and a width
    // of 0.25, x = 1 lands at 0.75. OpenGL applies the last matrix call first, so scaling must
    // follow translating.
    glScaled(frame.width, frame.height, 1);

    const GuiButtonOpacities look =
        guiButtonOpacities({a, flags, image_ != nullptr, !text.isEmpty(), enabled_, pressed_,
                            isHovered(), toggleImage_});
    if (look.iconDrawn) {
        // The no-image flag suppresses the icon but does not fall back to the other branch, so
        // neither frame nor text is drawn then.
        if ((flags & GUI_FLAG_NO_IMAGE) == 0) {
            drawIcon(state, look.iconOpacity, look.borderOpacity, look.backgroundOpacity);
        }
    } else {
        if (flags & GUI_FLAG_BORDER) {
            glLineWidth(kBorderLineWidth);
            setColorAt(colors_.border[state], look.borderOpacity);
            unitSquareLoop();
        }
        if (look.background == GuiButtonBackground::ROUNDED) {
            setColorAt(colors_.background[state], look.backgroundOpacity);
            const GuiRoundedShape shape = guiRoundedBackground(getPixelWidth(), getPixelHeight());
            // The rounded shape is built from the pixel size but drawn in unit coordinates, so it
            // must be computed again whenever the size changes. Rectangles fill the body and
            // triangle fans the curved parts.
            for (const GuiUnitRect& rect : shape.rects)
                unitRect(rect.x0, rect.y0, rect.x1, rect.y1);
            for (const auto& fan : shape.fans) {
                glBegin(GL_TRIANGLE_FAN);
                for (const GuiUnitPoint& point : fan) glVertex2d(point.x, point.y);
                glEnd();
            }
        } else if (look.background == GuiButtonBackground::PLAIN) {
            setColorAt(colors_.background[state], look.backgroundOpacity);
            unitRect(0, 0, 1, 1);
        }
        if (!text.isEmpty()) {
            glLineWidth(kTextLineWidth);
            glPointSize(kTextPointSize);
            setColorAt(colors_.text[state], look.textOpacity);
            // Smoothing is switched on and off around the call rather than inside it, so the early
            // returns of drawText cannot leave it on for later drawing.
            glEnable(GL_LINE_SMOOTH);
            glEnable(GL_POINT_SMOOTH);
            drawText(state, a, frame.surfaceWidth, frame.width);
            glDisable(GL_LINE_SMOOTH);
            glDisable(GL_POINT_SMOOTH);
        }
    }
    // Nothing returns between the push and this pop, which must stay so: each missed pop would use
    // up a level of the matrix stack.
    glPopMatrix();
    return drawChildren;
}

void GuiButtonGL::drawIcon(int state, double iconOpacity, double borderOpacity,
                           double backgroundOpacity) {
    const int32_t flags = getFlags();
    // A disabled button shows its icon alone, without frame or background.
    if (enabled_) {
        if (flags & GUI_FLAG_BORDER) {
            glLineWidth(kBorderLineWidth);
            setColorAt(colors_.border[state], borderOpacity);
            unitSquareLoop();
        }
        if (flags & GUI_FLAG_BACKGROUND) {
            setColorAt(colors_.background[state], backgroundOpacity);
            unitRect(0, 0, 1, 1);
        }
    }
    const bool multitexture = hasMultitexture();
    if (multitexture) glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, image_->getTextureId());
    glEnable(GL_TEXTURE_2D);
    // GL_ADD adds the texture's colour to the current one and multiplies the alphas, so the
    // background colour tints the icon and iconOpacity still fades it.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
    const GuiTexRect& r = pressed_ ? pressedImageRect_ : imageRect_;
    setColorAt(colors_.background[state], iconOpacity);
    // Each row is x, y, u, v, walking round the square so that the quad does not cross itself.
    const double corners[4][4] = {
        {0, 0, r.u0, r.v0}, {1, 0, r.u1, r.v0}, {1, 1, r.u1, r.v1}, {0, 1, r.u0, r.v1}};
    glBegin(GL_QUADS);
    for (const auto& c : corners) {
        // glVertex2d takes the coordinates current at that moment, so they have to be set before
        // it.
        glTexCoord2d(c[2], c[3]);
        if (multitexture) glMultiTexCoord2dARB(GL_TEXTURE0_ARB, c[2], c[3]);
        glVertex2d(c[0], c[1]);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

void GuiButtonGL::drawText(int state, double opacity, double surfaceWidth, double width) {
    if (glyphAtlas_ == nullptr) {
        glyphAtlas_ =
            std::make_unique<TextureAtlas>(TextureAtlas::kDefaultSide, TextureAtlas::kDefaultSide);
    }
    if (glyphFont_ == nullptr && fontData_ != nullptr) {
        glyphFont_ = TextureFont::fromMemory(glyphAtlas_.get(), static_cast<float>(fontSize_),
                                             fontData_, fontDataSize_, nullptr);
    }
    // A fresh buffer for each text drawing, made before the font test, so that without a font the
    // vertex count is 0 and not that of an earlier text.
    vertexBuffer_ = std::make_unique<VertexBuffer>("v3f:t2f:c4f");
    if (glyphFont_ == nullptr) return;

    const GuiRGBA& color = colors_.text[state];
    GuiTextKitGlyphs glyphs(glyphFont_.get());
    // The layout works in pixels: a surface of 704 and a width of 0.25 leave 176 for the text.
    const GuiTextPlacement placement{surfaceWidth * width, getPixelHeight(), fontSize_,
                                     getTextCentered() == 1};
    // Laying out also loads missing glyphs into the atlas, so it must come before the upload check
    // below.
    const GuiTextQuads quads =
        guiLayoutText(glyphs, getText().c_str(), placement, {color.r, color.g, color.b, opacity});
    // Position 3, texture 2 and colour 4 make nine floats. The cast in the loop relies on this
    // layout having no padding.
    static_assert(sizeof(GuiTextVertex) == 9 * sizeof(float), "v3f:t2f:c4f");
    static constexpr uint32_t kQuadIndices[] = {0, 1, 2, 0, 2, 3};
    // Four vertices form one glyph, split into the triangles 0, 1, 2 and 0, 2, 3. An incomplete
    // group is not pushed: with 10 vertices the loop takes those from 0 and 4 and stops at 8.
    for (size_t first = 0; first + 4 <= quads.vertices.size(); first += 4) {
        vertexBuffer_->pushBack(reinterpret_cast<const float*>(&quads.vertices[first]), 4,
                                kQuadIndices, 6);
    }
    // The quads are already stored, so getTextVertexCount works even for invisible text or without
    // buffer objects.
    if (opacity == 0.0 || glBindBuffer == nullptr) return;
    // The atlas is uploaded again only when its used area has changed, which means new glyphs. The
    // initial -1 matches no real amount, and the value is recorded only after a successful upload.
    if (glyphAtlas_->getTextureId() == 0 || glyphAtlas_->getUsed() != uploadedAtlasUse_) {
        if (glyphAtlas_->upload() == 0) return;
        uploadedAtlasUse_ = glyphAtlas_->getUsed();
    }
    const bool multitexture = hasMultitexture();
    if (multitexture) glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, glyphAtlas_->getTextureId());
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
    vertexBuffer_->render(GL_TRIANGLES, "vtc");
    glDisable(GL_TEXTURE_2D);
}
