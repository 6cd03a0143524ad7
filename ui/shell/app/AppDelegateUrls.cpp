// URLs handed to the application: the scheme taken as written, accepted by
// the mode, dialled at once while signed in, else kept (one, the newest)
// until the sign-in completes.
#include <QtCore/QUrl>

#include "platform/appkitqt/Window.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/shell/app/AppDelegate.h"

namespace shell {

namespace {

bool schemeStart(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool schemeCharacter(QChar c) {
    return schemeStart(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// The text as a log line shows it: control characters (a forged line end)
// as "?".
QString printable(const QString& text) {
    QString shown = text;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = u'?';
        }
    }
    return shown;
}

}  // namespace

QString AppDelegate::schemeOf(const QString& text) {
    // RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":". The
    // case stays as written: "SIP:" is not "sip:".
    const qsizetype colon = text.indexOf(u':');
    if (colon < 1 || !schemeStart(text.front())) return QString();
    for (qsizetype i = 1; i < colon; ++i) {
        if (!schemeCharacter(text[i])) return QString();
    }
    // The rest must make a well-formed URL (no spaces, no control
    // characters, no stray percent signs).
    if (!QUrl(text, QUrl::StrictMode).isValid()) return QString();
    return text.left(colon);
}

bool AppDelegate::acceptedScheme(const QString& scheme, bool onpremMode) {
    if (scheme == QLatin1String("sip") || scheme == QLatin1String("callto")) return true;
    return scheme == QLatin1String(onpremMode ? "korvantavideo" : "korvanta");
}

void AppDelegate::handleGetURLEvent(const QString& text) {
    static const char* kMethod = "-[AppDelegate handleGetURLEvent:withReplyEvent:]";
    if (text.size() > MAX_URL_LENGTH) {
        log(kMethod, QStringLiteral("launch URL of %1 characters refused").arg(text.size()));
        return;
    }
    const bool onprem = sdk_ && sdk_->onpremMode.get();
    if (!acceptedScheme(schemeOf(text), onprem)) {
        log(kMethod, QStringLiteral("unknown launch URL scheme: ") + printable(text));
        return;
    }
    deminiaturizeMainWindow();
    if (data_->zunAuthenticated.get()) {
        conferenceManager().dialURL(text);
    } else {
        launchURL_ = text;
    }
    log(kMethod, QStringLiteral("launchURL=") + text);
}

void AppDelegate::handleLaunchURL() {
    if (launchURL_.isEmpty()) return;
    // Cleared first: the dial may end in a sign-in change that asks again.
    const QString url = std::exchange(launchURL_, QString());
    conferenceManager().dialURL(url);
}

QString AppDelegate::launchURLDialString() const {
    if (launchURL_.isEmpty()) return QString();
    return conferenceManager().dialStringFromURL(launchURL_);
}

}  // namespace shell
