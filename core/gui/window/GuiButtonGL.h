#pragma once

#include <cstddef>
#include <memory>

#include "gui/gl/GuiCompGLAux.h"
#include "gui/toolkit/GuiButton.h"
#include "gui/toolkit/GuiButtonLook.h"
#include "gui/toolkit/GuiFade.h"

class GLTexture;
class MillisecondClock;
class TextureAtlas;
class TextureFont;
class VertexBuffer;

// The drawing component of the OpenGL GUI: a framed button with a text, an
// icon cut from a shared 512 x 512 icon atlas, a caption strip or a plain
// container of other buttons. It fades in and out, takes its colours from
// tables indexed by its state (bit 0 enabled, bit 1 pressed, bit 2 hovered)
// and draws its text with TrueType glyphs from our text kit.
//
// Every field, the fade's included, is kept under the tree's lock: setVisible
// starts a fade holding it, paint advances it holding it.
class GuiButtonGL : public virtual GuiButton, public GuiCompGLAux {
public:
    static constexpr double kAtlasSize = 512.0;
    static constexpr double kDefaultFontSize = 15.0;

    // The clock that starts fades (null: the monotonic clock); drawing takes
    // its time from the caller of paint, on the same clock.
    explicit GuiButtonGL(MillisecondClock* clock = nullptr);

    int32_t getAcceptedChildTypes() override { return GUI_TYPE_BUTTON; }
    // Null drops the shared context; a window or button parent is taken,
    // sharing its context when it is an OpenGL component; others are refused.
    bool onParentChanging(GuiComponent* newParent) override;
    // Starts a fade in or out.
    bool applyVisible(bool show) override;
    bool isVisible() override;
    bool setEnabled(bool enabled) override;
    bool isEnabled() override;
    double getSurfaceWidth() override;
    double getSurfaceHeight() override;
    // The opacity with every ancestor's.
    double getAlpha() override;
    bool draw(uint32_t nowMs, bool topPass, bool drawChildren) override;
    void onEvent(GuiEvent& event) override;
    bool acceptsEvent(const GuiEvent& event) override;

    // The icon: the texel rectangle (x, y) w x h of the atlas texture (one
    // reference is kept); null clears it.
    void setImage(GLTexture* texture, int x, int y, int w, int h);
    void setPressedImageRect(int x, int y, int w, int h);
    // 0 ms switches a direction to immediate changes.
    void setFadeTimes(double inMs, double outMs, double inShape, double outShape);
    // The TrueType file that the text is drawn with; it stays the caller's
    // and must outlive the button.
    void setFontData(const void* data, size_t size);

    void setPressed(bool pressed);
    bool isPressed();
    // A pressed icon drawn at full opacity, even while hidden.
    void setToggleImage(bool toggle);
    // Input event types that the button refuses (all bits of a type).
    void setIgnoredEvents(int32_t mask);
    // Points of the texture font, made at the first text drawing.
    void setFontSize(double points);
    void setColors(const GuiButtonColors& colors);
    GuiButtonColors getColors();
    GuiTexRect getImageRect();
    GuiTexRect getPressedImageRect();
    double getTargetAlpha();
    // The text of the last drawing as glyph quads: vertices and indices.
    size_t getTextVertexCount();

protected:
    ~GuiButtonGL() override;

private:
    void drawIcon(int state, double iconOpacity, double borderOpacity, double backgroundOpacity);
    void drawText(int state, double opacity, double surfaceWidth, double width);

    MillisecondClock* clock_;
    bool pressed_ = false;
    bool enabled_ = true;
    GuiButtonColors colors_;
    const void* fontData_ = nullptr;
    size_t fontDataSize_ = 0;
    std::unique_ptr<TextureAtlas> glyphAtlas_;
    std::unique_ptr<TextureFont> glyphFont_;
    int64_t uploadedAtlasUse_ = -1;
    GuiFade fade_;
    GuiTexRect imageRect_;
    GuiTexRect pressedImageRect_;
    GLTexture* image_ = nullptr;
    bool toggleImage_ = false;
    int32_t ignoredEvents_ = 0;
    std::unique_ptr<VertexBuffer> vertexBuffer_;
    double fontSize_ = kDefaultFontSize;
};
