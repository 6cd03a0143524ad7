#include "Pasteboard.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>

namespace ak {

namespace {

int gBeeps = 0;
bool gSilent = false;

}  // namespace

void Pasteboard::setString(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

void Pasteboard::setStringAndHtml(const QString& text, const QString& html) {
    auto* data = new QMimeData;
    data->setText(text);
    data->setHtml(html);
    QGuiApplication::clipboard()->setMimeData(data);
}

QString Pasteboard::string() {
    return QGuiApplication::clipboard()->text();
}

QString Pasteboard::html() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && data->hasHtml() ? data->html() : QString();
}

void Beep::beep() {
    ++gBeeps;
    if (!gSilent) QApplication::beep();
}

int Beep::count() {
    return gBeeps;
}
void Beep::setSilent(bool silent) {
    gSilent = silent;
}

}  // namespace ak
