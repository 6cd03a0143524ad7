#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtWidgets/QWidget>

namespace ak {

class Popover;

// What a popover tells its delegate: before it shows, before it closes and
// after it closed (also when a click outside closed it).
class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual void popoverWillShow(Popover*) {}
    virtual void popoverWillClose(Popover*) {}
    virtual void popoverDidClose(Popover*) {}
};

// A popover: a Qt::Popup window holding a content view, placed at one edge
// of a rectangle of a view, with an arrow pointing at the rectangle. The
// edges are counted as the interface's code counts them: 0 left, 1 below
// (min y), 2 right, 3 above (max y). A click outside closes it, as does
// close(); toggle() is for the control that opens it.
//
// Main thread only. The content view is not owned; it is handed back to no
// parent when the popover goes.
class Popover : public QObject {
public:
    enum Edge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };
    static constexpr int kArrowHeight = 10;
    static constexpr int kArrowWidth = 20;
    static constexpr int kCornerRadius = 6;

    explicit Popover(QObject* parent = nullptr);
    ~Popover() override;

    void setContentView(QWidget* content);
    QWidget* contentView() const { return content_; }
    void setDelegate(PopoverDelegate* delegate) { delegate_ = delegate; }

    // `rect` in y-up terms of `view`.
    void showRelativeToRect(const QRectF& rect, QWidget* view, int edge);
    void close();
    void toggle(const QRectF& rect, QWidget* view, int edge);
    bool isShown() const;
    // The popup window (for tests and placement checks).
    QWidget* window() const { return frame_; }
    int edge() const { return edge_; }

private:
    class Frame;
    void frameHidden();
    Frame* frame() const;

    QPointer<QWidget> content_;
    // The popup (a Frame, which paints and reports hiding).
    QWidget* frame_ = nullptr;
    PopoverDelegate* delegate_ = nullptr;
    int edge_ = MaxY;
    bool shown_ = false;
    bool closing_ = false;
};

}  // namespace ak
