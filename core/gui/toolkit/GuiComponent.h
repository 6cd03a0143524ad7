#pragma once

#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "gui/toolkit/GuiEvent.h"
#include "gui/toolkit/GuiListener.h"
#include "gui/toolkit/GuiTreeLock.h"

// A node of the toolkit drawn into video: windows, buttons and the native
// window at the root. Geometry is in fractions of the window's surface,
// relative to the parent; the pixel rectangle is an alternative description
// that the drawing subclasses convert when they draw.
//
// Threads and lifetime:
// - Every component of one tree shares the tree's one recursive lock
//   (GuiTreeLock): dispatching, painting, laying out, hit tests and
//   re-parenting all take it, so none of them can wait on another in a
//   second order. The listener and the drawing hooks run with it held.
// - A listener or drawing hook works on its own tree; reaching into another
//   tree from there is done with setParent only, which never waits long on
//   the other tree (GuiTreeLock::kJoinWaitMs) and answers false instead.
// - The parent holds one reference on each child; getParent, findChild and
//   findAncestor hand out references of their own.
class GuiComponent : public virtual ReferencedObject {
public:
    static constexpr int GUI_TYPE_WIN = 1;
    static constexpr int GUI_TYPE_BUTTON = 2;

    static constexpr int GUI_FLAG_PAINT = 0x1;
    static constexpr int GUI_FLAG_NO_DRAW = 0x2;
    static constexpr int GUI_FLAG_PROPAGATE_VISIBLE = 0x4;
    static constexpr int GUI_FLAG_LAYOUT_CHILDREN = 0x8;
    static constexpr int GUI_FLAG_AUTO_X = 0x10;
    static constexpr int GUI_FLAG_AUTO_Y = 0x20;
    static constexpr int GUI_FLAG_FILL_WIDTH = 0x40;
    static constexpr int GUI_FLAG_FILL_HEIGHT = 0x80;
    static constexpr int GUI_FLAG_ALIGN_RIGHT = 0x100;
    static constexpr int GUI_FLAG_CENTER_X = 0x200;
    static constexpr int GUI_FLAG_ALIGN_BOTTOM = 0x400;
    static constexpr int GUI_FLAG_CENTER_Y = 0x800;
    static constexpr int GUI_FLAG_NO_LISTENER = 0x1000;
    static constexpr int GUI_FLAG_TOP_PASS = 0x2000;
    static constexpr int GUI_FLAG_NO_IMAGE = 0x4000;
    static constexpr int GUI_FLAG_BORDER = 0x8000;
    static constexpr int GUI_FLAG_BACKGROUND = 0x10000;
    static constexpr int GUI_FLAG_ROUNDED = 0x20000;
    static constexpr int GUI_FLAG_CAPTION_STRIP = 0x40000;

    // "WIN", "BUTTON", "[GUITYPE_UNKNOWN]" for any other value.
    static const char* getTypeName(int type);

    virtual void setListener(GuiListener* listener);
    virtual GuiListener* getListener();
    // WIN_"name"_0x followed by the address as "%p" prints it.
    virtual UniStr toString();
    ~GuiComponent() override;
    virtual bool acceptsEvent(const GuiEvent& event);
    virtual bool hitTest(const GuiEvent& event);
    // Mask of the component types accepted as children.
    virtual int32_t getAcceptedChildTypes() = 0;
    // The component's consent to a new parent (null: detaching).
    virtual bool onParentChanging(GuiComponent* newParent);
    // Shows or hides the component itself.
    virtual bool applyVisible(bool show);
    virtual bool isVisible() = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    // Pixel size of the drawing surface.
    virtual double getSurfaceWidth() = 0;
    virtual double getSurfaceHeight() = 0;
    virtual double getAlpha();
    // Draws the component itself; answers whether its children are drawn.
    virtual bool draw(uint32_t nowMs, bool topPass, bool drawChildren) = 0;
    // Called first by dispatchEvent.
    virtual void onEvent(GuiEvent& event) = 0;

    int32_t getType() const { return type_; }
    UniStr getName();
    void setName(const char* name);
    void setName(const UniStrAbstract& name);

    UniRef<GuiComponent> getParent();
    // The nearest ancestor of that type.
    UniRef<GuiComponent> findAncestor(int type);

    // False, changing nothing, when the new parent does not take this type,
    // the component refuses, or (from inside another tree's listener or
    // drawing) the new parent's tree stayed busy.
    bool setParent(GuiComponent* parent);
    bool addChild(GuiComponent* child) { return child && child->setParent(this); }
    bool removeChild(GuiComponent* child) { return child && child->setParent(nullptr); }
    // Detaches the first child until none is left or one refuses; the number
    // detached.
    int removeAllChildren();
    int getChildCount();
    // The child at that index with a reference, or null.
    UniRef<GuiComponent> getChild(int index);

    // Depth first, each child before its descendants; 0 as type is any type.
    // Null when the first component of that name has another type.
    UniRef<GuiComponent> findChild(const char* name, bool recursive, int type);

    void setPosition(int anchor, double x, double y);
    // False, changing nothing, without a parent.
    bool setSize(double width, double height);
    int getAnchor();
    double getX();
    double getY();
    double getWidth();
    double getHeight();

    void setPixelRect(double x, double y, double width, double height);
    double getPixelX();
    double getPixelY();
    double getPixelWidth();
    double getPixelHeight();
    void setAlign(double alignX, double alignY);
    void setOffset(double offsetX, double offsetY);

    int32_t getFlags();
    void setFlags(int32_t flags);
    bool isHovered();

    // applyVisible, then the children's setVisible with
    // GUI_FLAG_PROPAGATE_VISIBLE; the result of applyVisible. Holds the
    // tree's lock throughout, so applyVisible may change drawing state.
    bool setVisible(bool show);

    // Sums of x (or y) over the component and its ancestors.
    double getAbsoluteX();
    double getAbsoluteY();

    void dispatchEvent(GuiEvent& event);
    void paint(uint32_t nowMs, bool topPass, bool drawChildren);
    // (x, y, width, height) is a frame in composer fractions, pixelsX and
    // pixelsY its size in pixels; vertical values are divided by frameRatio.
    void layoutChildren(double x, double y, double width, double height, double frameRatio,
                        double pixelsX, double pixelsY);

    // Hold the tree's lock across a sequence; unlock releases the lock that
    // the matching lock took, even when the component joined another tree in
    // between.
    bool lock();
    bool unlock();

protected:
    explicit GuiComponent(int type);

private:
    class TreeGuard;

    GuiTreeLockPtr currentTreeLock() const;
    GuiTreeLockPtr acquireTreeLock() const;
    void adoptTreeLock(const GuiTreeLockPtr& treeLock);
    void detachChildrenOnDestroy();
    void removeFromChildren(GuiComponent* child);
    void appendChild(GuiComponent* child);
    void layoutChild(GuiComponent& child, double x, double y, double width, double height,
                     double frameRatio, double pixelsX, double pixelsY);
    bool relinkTo(GuiComponent* newParent, bool askConsent);

    UniStr name_;
    const int32_t type_;
    int32_t anchor_ = 0;
    double x_ = 0.0;
    double y_ = 0.0;
    double width_ = 1.0;
    double height_ = 1.0;
    double pixelX_ = -1.0;
    double pixelY_ = -1.0;
    double pixelWidth_ = -1.0;
    double pixelHeight_ = -1.0;
    double alignX_ = 0.0;
    double alignY_ = 0.0;
    double offsetX_ = 0.0;
    double offsetY_ = 0.0;
    GuiListener* listener_ = nullptr;  // not owned
    GuiComponent* parent_ = nullptr;   // holds no reference
    TUniVector<GuiComponent*> children_;
    int32_t flags_ = GUI_FLAG_PAINT;
    bool hovered_ = false;
    // Shared by the whole tree; read and switched under a small lock of the
    // file's own, switched only with the old tree's lock held.
    GuiTreeLockPtr treeLock_;
};
