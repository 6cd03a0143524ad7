#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QAbstractButton>
#include <optional>

namespace kit {

// A button whose look is its layer's colour: the highlighted colour while it
// is pressed, the normal colour otherwise; with no colour for the state the
// layer keeps what it had. Its title is drawn as its attributed title when
// one was styled (font, colour, alignment), else plainly. The builder of an
// interface file sets the file's properties, then calls awakeFromNib().
//
// The button always has a layer. Main thread only.
class ColoredButton : public QAbstractButton {
public:
    explicit ColoredButton(QWidget* parent = nullptr);

    virtual std::optional<QColor> normalColor() const { return normal_; }
    virtual void setNormalColor(std::optional<QColor> color);
    virtual std::optional<QColor> highlightedColor() const { return highlighted_; }
    virtual void setHighlightedColor(std::optional<QColor> color);

    // The font an interface file gives the button; without one no title is
    // styled.
    void setButtonFont(const QFont& font) { buttonFont_ = font; }
    bool hasButtonFont() const { return buttonFont_.has_value(); }
    void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }

    struct StyledTitle {
        QString text;
        QFont font;
        QColor color;
        Qt::Alignment alignment;
    };
    const std::optional<StyledTitle>& attributedTitle() const { return styled_; }

    virtual QString title() const { return text(); }
    virtual void setTitle(const QString& title) { setText(title); }

    virtual void awakeFromNib();
    // Repaints the layer for the pressed state.
    void updateLayer();

protected:
    void styleTitleWithColor(const QColor& color);
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> normal_;
    std::optional<QColor> highlighted_;
    std::optional<QFont> buttonFont_;
    std::optional<StyledTitle> styled_;
    Qt::Alignment alignment_ = Qt::AlignCenter;
};

// The filled accent button: a white title over the accent fill, the 0.125
// white while pressed (each unless the interface file set it).
class KorvantaButton : public ColoredButton {
public:
    static QColor defaultNormalColor() {
        return QColor::fromRgbF(75.0f / 255, 69.0f / 255, 218.0f / 255, 1.0f);
    }
    static QColor defaultHighlightColor() { return QColor::fromRgbF(0.125f, 0.125f, 0.125f, 1.0f); }

    using ColoredButton::ColoredButton;
    void setTitle(const QString& title) override;
    void awakeFromNib() override;
};

// The outlined button: a clear fill, the 0.125 white while pressed, a
// one-point border and title in the slate colour.
class ClearKorvantaButton : public KorvantaButton {
public:
    explicit ClearKorvantaButton(QWidget* parent = nullptr);
    const QColor& buttonColor() const { return buttonColor_; }
    void setTitle(const QString& title) override;
    void awakeFromNib() override;

private:
    QColor buttonColor_;
};

}  // namespace kit
