#pragma once

#include <QtCore/QString>

namespace ak {

// The general pasteboard: plain text, and text with an HTML form beside it
// (the statistics window copies both). Main thread only.
class Pasteboard {
public:
    static void setString(const QString& text);
    static void setStringAndHtml(const QString& text, const QString& html);
    static QString string();
    static QString html();
};

// The system beep of a refused click or input. Tests count the beeps instead.
class Beep {
public:
    static void beep();
    static int count();
    // True: beeps are counted only (no sound).
    static void setSilent(bool silent);
};

}  // namespace ak
