#pragma once

#include <QtCore/QString>
#include <cstdint>

namespace state {

// One row of a call's statistics window, as display texts: the label column
// and the receive and transmit columns. Value rows are indented by two
// blanks; a section row is a heading with the column titles; a spacer is an
// empty separator. Built on the main thread afresh at every rebuild.
struct CallStatItem {
    QString label;
    QString rx;
    QString tx;
    bool isSection = false;
    bool isSpacer = false;

    // "label,rx,tx\n" (without a label "rx,tx\n"); a spacer is "\n".
    QString toString() const;
    // One table row; a section's cells are headings. A spacer opens a row
    // with one cell over the three columns and leaves it to the next row to
    // close (HTML closes it implicitly). The texts are escaped.
    QString toHtml() const;
};

// Which presentation the application reports at the time of the rebuild.
struct CallStatPresentationState {
    bool rxStarted = false;
    bool txStarted = false;
};

// Makes rows of every kind. A plain maker gives the window's ordinary rows;
// a presentation maker gives presentation rows, which leave the column of
// the direction not in use empty: the transmit column while a presentation
// is received, the receive column while one is sent (section and spacer
// too). A null label stands for the kind's default label where it has one.
class CallStatItemMaker {
public:
    static CallStatItemMaker plain() { return CallStatItemMaker(false, {}); }
    static CallStatItemMaker presentation(CallStatPresentationState state) {
        return CallStatItemMaker(true, state);
    }

    // The texts as given; the label indented.
    CallStatItem row(const QString& label, const QString& rx, const QString& tx) const;
    // The title unindented, with "Receive" and "Transmit".
    CallStatItem section(const QString& title) const;
    CallStatItem spacer() const;
    // Default "Codec" (also for an empty label); an empty name shows "--".
    CallStatItem codec(const QString& label, const QString& rx, const QString& tx) const;
    // Bits per second as kb/s (of 1024); -1024 and below show "--".
    CallStatItem kbps(const QString& label, int64_t rx, int64_t tx) const;
    // Width and height; "--" unless both are above 0. Default "Resolution".
    CallStatItem res(const QString& label, int64_t rxWidth, int64_t rxHeight, int64_t txWidth,
                     int64_t txHeight) const;
    // Rounded frames a second; negative shows "--". Default "Frame Rate".
    CallStatItem fps(const QString& label, double rx, double tx) const;
    CallStatItem ms(const QString& label, int64_t rx, int64_t tx) const;
    // "999 Hz", "48 kHz" (truncated); negative shows "--".
    CallStatItem hz(const QString& label, int64_t rx, int64_t tx) const;
    // Fractions as rounded percent ("25 %"); negative shows "--".
    CallStatItem percent(const QString& label, double rx, double tx) const;
    CallStatItem ints(const QString& label, int64_t rx, int64_t tx) const;
    // "Encrypted" or "Unencrypted". Default "Security".
    CallStatItem security(const QString& label, bool rx, bool tx) const;

private:
    CallStatItemMaker(bool presentation, CallStatPresentationState state)
        : presentation_(presentation), state_(state) {}
    // The last step of every kind: presentation rows blank a column.
    CallStatItem finish(CallStatItem item) const;

    bool presentation_;
    CallStatPresentationState state_;
};

// The placeholder of a value that is not known.
inline constexpr const char* CALL_STAT_PLACEHOLDER = "--";

}  // namespace state
