#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

namespace ak {

// A top-level window as the interface's code drives it: y-up frames (animated
// or not), minimum and maximum sizes with the largest single-precision value
// as "unlimited", the style bits for miniaturising and full screen, the
// full-screen-primary collection flag, miniaturising, child windows and
// window levels.
//
// The mapping onto the window system (X11 or Wayland through Qt):
// - MINIATURIZABLE (4) is the window manager's minimise button hint;
//   FULL_SCREEN (16384) reports Qt's full-screen state and cannot be set
//   through the mask (toggleFullScreen does that).
// - FULL_SCREEN_PRIMARY (128) allows toggleFullScreen; without it the toggle
//   does nothing.
// - Child windows are transient for their parent (the window manager keeps
//   them above it) and move by the parent's moves; they are not re-stacked
//   or hidden with it.
// - Levels: NORMAL_LEVEL (4) no flag; MODAL_PANEL_LEVEL (10) and
//   SCREEN_SAVER_LEVEL (13) both "stay on top", the one layer above normal
//   windows that window managers offer, so the two are not ordered against
//   each other.
// - Occlusion: Qt reports none, so a window is never occluded.
//
// Main thread only.
class Window : public QWidget {
public:
    static constexpr unsigned TITLED = 1;
    static constexpr unsigned CLOSABLE = 2;
    static constexpr unsigned MINIATURIZABLE = 4;
    static constexpr unsigned RESIZABLE = 8;
    static constexpr unsigned FULL_SCREEN = 16384;
    static constexpr unsigned FULL_SCREEN_PRIMARY = 128;
    static constexpr int NORMAL_LEVEL = 4;
    static constexpr int MODAL_PANEL_LEVEL = 10;
    static constexpr int SCREEN_SAVER_LEVEL = 13;
    // The largest single-precision value: no limit.
    static constexpr double UNLIMITED = 3.4028234663852886e38;

    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    // The frame in y-up screen terms; animated through the Animator.
    QRectF frame() const;
    void setFrame(const QRectF& frame, bool animate = false);

    // Sizes at or beyond UNLIMITED (and negative ones for the minimum) mean
    // no limit.
    void setMinSize(const QSizeF& size);
    void setMaxSize(const QSizeF& size);
    QSizeF minSize() const;
    QSizeF maxSize() const;

    unsigned styleMask() const;
    // Every bit but FULL_SCREEN, which stays as the window's state has it.
    void setStyleMask(unsigned mask);
    unsigned collectionBehavior() const { return collection_; }
    void setCollectionBehavior(unsigned behavior) { collection_ = behavior; }

    bool isFullScreenWindow() const;
    // Into or out of full screen; false (and nothing done) without
    // FULL_SCREEN_PRIMARY when entering.
    bool toggleFullScreen();

    void miniaturize();
    void deminiaturize();
    bool isMiniaturized() const;

    // The child follows this window's moves and is transient for it.
    void addChildWindow(Window* child);
    void removeChildWindow(Window* child);
    QList<Window*> childWindows() const;
    Window* parentWindow() const { return parent_; }

    int level() const { return level_; }
    void setLevel(int level);

    // Qt reports no occlusion state.
    bool isOccluded() const { return false; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyTransientParent();

    unsigned collection_ = 0;
    int level_ = NORMAL_LEVEL;
    QList<QPointer<Window>> children_;
    QPointer<Window> parent_;
};

}  // namespace ak
