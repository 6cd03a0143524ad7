#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <optional>
#include <vector>

#include "platform/appkitqt/Popover.h"
#include "platform/foundation/KeyPathObserver.h"

namespace kit {

// The text style of a badge: font and colour.
struct BadgeAttributes {
    QFont font;
    QColor color = Qt::white;
};

// An image button with any number of states (one image and tool tip each),
// an optional count badge in its top-right corner, an optional popover, and
// its clicks split into hooks. A left click advances the state (wrapping);
// a click on a disabled button beeps through the kit's host and calls no
// hook; entering or leaving the button cancels a click in progress. The
// button takes its own "enabled" (setControlEnabled), since Qt keeps mouse
// events from disabled widgets and the refusal must still beep.
// Main thread only.
class StateButton : public QWidget {
public:
    explicit StateButton(QWidget* parent = nullptr);

    int state() const { return state_; }
    virtual void setState(int state);
    void setImages(std::vector<QImage> images);
    const std::vector<QImage>& images() const { return images_; }
    void setToolTips(QStringList tips);
    void setImageNames(QStringList names) { names_ = std::move(names); }
    // The name of the first image (for log lines).
    QString name() const { return names_.isEmpty() ? QString() : names_.first(); }

    void setBadgeInfo(const QString& text);
    const QString& badgeInfo() const { return badgeInfo_; }
    // Made on the first badge drawing, for the height the button had then.
    const std::optional<BadgeAttributes>& badgeAttributes() const { return badgeAttributes_; }
    // The badge's rectangle (y-down, in the button) for the current size.
    QRectF badgeRect() const;

    void setPopover(ak::Popover* popover) { popover_ = popover; }
    ak::Popover* popover() const { return popover_; }
    virtual bool dark() const { return false; }
    virtual int popoverEdge() const { return dark() ? ak::Popover::MinY : ak::Popover::MaxY; }

    void setControlEnabled(bool enabled) { enabled_ = enabled; }
    bool isControlEnabled() const { return enabled_; }
    bool clickStarted() const { return clickStarted_; }
    fnd::KeyPathObserver& observations() { return observations_; }

    // The hooks: nothing here but leftClicked, which advances the state.
    virtual void leftDown() {}
    virtual void rightDown() {}
    virtual void leftClicked() { setState(state_ + 1); }
    virtual void rightClicked() {}
    virtual void clickCanceled() {}

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateToolTip();
    void drawBadge(class QPainter& painter);

    int state_ = 0;
    std::vector<QImage> images_;
    QStringList toolTips_;
    QStringList names_;
    QString badgeInfo_;
    std::optional<BadgeAttributes> badgeAttributes_;
    QPointer<ak::Popover> popover_;
    fnd::KeyPathObserver observations_;
    bool clickStarted_ = false;
    bool enabled_ = true;
};

// Shows its second image only while pressed; a click toggles its popover.
class MomentaryButton : public StateButton {
public:
    using StateButton::StateButton;
    void leftDown() override { setState(1); }
    void clickCanceled() override {
        StateButton::clickCanceled();
        setState(0);
    }
    void leftClicked() override;
};

// A disclosure triangle that says whether it is open.
class DisclosureButton : public QAbstractButton {
public:
    explicit DisclosureButton(QWidget* parent = nullptr);
    // Without an action of its own the button updates isOpen on each click.
    void awakeFromNib(bool hasAction = false);
    void updateIsOpen();
    bool isOpen() const { return open_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_ = false;
};

// A stand-alone rounded count badge (table cells, the chat view). Its colours
// and text attributes are made with it, so that it can draw before an
// interface file's set-up ran (drawing without them failed).
class BadgeView : public QWidget {
public:
    explicit BadgeView(QWidget* parent = nullptr);
    void awakeFromNib();

    void setBadgeInfo(const QString& text);
    void setIsTinted(bool tinted);
    void setIsLeftJustified(bool left) { leftJustified_ = left; }
    // The rectangle the last drawing filled (y-down, in the view).
    const QRectF& drawnRect() const { return drawnRect_; }

    QColor badgeColor;
    QColor badgeTintedColor;
    BadgeAttributes badgeAttributes;
    BadgeAttributes badgeTintedAttributes;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString badgeInfo_;
    bool tinted_ = false;
    bool leftJustified_ = false;
    QRectF drawnRect_;
};

// The fonts the badges use ("the system font"): 9 pixels, and bold 13.
QFont badgeSmallFont();
QFont badgeBoldFont();

}  // namespace kit
