#pragma once

#include <QtGui/QColor>
#include <optional>

class QWidget;

namespace kit {

// The interface's named colours, each made once on first use; every call
// returns the same object.
class ColorHolder {
public:
    static const QColor& modeButtonNormalColor();
    static const QColor& modeButtonSelectedColor();
    static const QColor& activeMeetingColor();
    static const QColor& normalColor();
    static const QColor& participatingColor();
    static const QColor& selectedColor();
    static const QColor& korvantaButtonColor();
    static const QColor& korvantaButtonHighlightColor();
    static const QColor& chatMessageTextColor();
    static const QColor& detectedLinkTextColor();
    static const QColor& receiveChatCellBackgroundColor();
    static const QColor& sendChatCellBackgroundColor();
};

// The shared colours that list and chat code reads directly.
const QColor& sharedNormalColor();  // the very object ColorHolder::normalColor returns
const QColor& sharedSeparatorGrayColor();
const QColor& sharedSlateGrayColor();

// The layer properties that interface files set by key on any view. Without
// a layer, reads give none, 0 or NO and writes do nothing.
namespace viewlayer {
std::optional<QColor> backgroundColor(const QWidget* view);
void setBackgroundColor(QWidget* view, std::optional<QColor> color);
std::optional<QColor> borderColor(const QWidget* view);
void setBorderColor(QWidget* view, std::optional<QColor> color);
double borderWidth(const QWidget* view);
void setBorderWidth(QWidget* view, double width);
double cornerRadius(const QWidget* view);
void setCornerRadius(QWidget* view, double radius);
bool maskToBounds(const QWidget* view);
void setMaskToBounds(QWidget* view, bool masks);
}  // namespace viewlayer

}  // namespace kit
