#pragma once

#include <QtCore/QObject>
#include <QtGui/QColor>
#include <optional>

class QWidget;

namespace ak {

// A view's backing layer, painted under the view's own drawing: background
// colour, border colour and width, corner radius, and clipping to the
// rounded bounds. A view has one once ensure() made it (the interface files
// turn layers on); reads of a view without one give none, 0 or NO, and the
// interface's writes to such a view do nothing.
//
// The layer paints from an event filter on the view's paint events, before
// the view paints itself; clipping masks the view to its rounded rectangle.
// Main thread only.
class Layer : public QObject {
public:
    static Layer* of(const QWidget* view);
    static Layer* ensure(QWidget* view);

    std::optional<QColor> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<QColor> color);
    std::optional<QColor> borderColor() const { return border_; }
    void setBorderColor(std::optional<QColor> color);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return masks_; }
    void setMasksToBounds(bool masks);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Layer(QWidget* view);
    void changed();
    void updateMask();

    QWidget* view_;
    std::optional<QColor> background_;
    std::optional<QColor> border_;
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
    bool masks_ = false;
};

}  // namespace ak
