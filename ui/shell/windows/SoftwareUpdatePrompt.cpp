/*
 * Turns three notifications into a prompt in the sign-in window and its button clicks into
 * commands for the facade. Each notification's record is unpacked by its handler and passed to the
 * method that picks a phase; setControls() then shows the buttons of that phase, and
 * showMainTabView(false) gives the prompt the tabs' place. The last request and the last ready
 * record are kept, because texts, forced() and the install step read them long after their
 * notification. registerObservers() must run once the controller's outlets exist.
 */
#include "ui/shell/windows/SoftwareUpdatePrompt.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "platform/appkitqt/Window.h"
#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/shell/kit/KitFormat.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/shell/windows/LoginWindowController.h"
#include "ui/state/DataManager.h"

namespace shell {

using state::DataManager;

namespace {

// The lookup comes first because the key still holds its %@ marks; the arguments are put into the
// localized text, in the order given.
QString localizedFormat(const char* key, const QStringList& arguments) {
    return kit::fillFormat(kit::UIUtils::localizedStringForKey(QString::fromUtf8(key)), arguments);
}

// The bytes live until the end of the full expression, so constData() may be used within the log
// call's arguments but must not be kept.
QByteArray promptUtf8(const QString& text) {
    return text.toUtf8();
}

// A missing key or a record of another type gives a null pointer, as QVariant::value() then
// returns a default-constructed value; the callers therefore check for null.
template <class T>
std::shared_ptr<const T> payloadOf(const fnd::Notification& notification) {
    return notification.userInfo.value(QLatin1String(bridge::PAYLOAD_KEY))
        .value<std::shared_ptr<const T>>();
}

}  // namespace

// Nothing is observed or connected yet, and the controller is only referenced; it must outlive the
// prompt.
SoftwareUpdatePrompt::SoftwareUpdatePrompt(LoginWindowController& controller,
                                           fnd::NotificationCenter& center)
    : controller_(controller), notifications_(center) {}

SoftwareUpdatePrompt::~SoftwareUpdatePrompt() = default;

void SoftwareUpdatePrompt::registerObservers() {
    notifications_.observe(QString::fromLatin1(REQUEST_NOTIFICATION), nullptr,
                           [this](const fnd::Notification& n) { handleSoftwareUpdateRequest(n); });
    notifications_.observe(
        QString::fromLatin1(STATUS_NOTIFICATION), nullptr,
        [this](const fnd::Notification& n) { handleSoftwareUpdateDownloadStatus(n); });
    notifications_.observe(QString::fromLatin1(READY_NOTIFICATION), nullptr,
                           [this](const fnd::Notification& n) { handleSoftwareUpdateReady(n); });
    connectButtons();
}

// Qt adds a further connection for each connect(), so without the flag a second call would make
// one click run its action twice.
void SoftwareUpdatePrompt::connectButtons() {
    if (connected_) return;
    connected_ = true;
    const LoginWindowOutlets& o = controller_.outlets();
    // The lambdas capture this, which is no QObject; with the window as context, Qt drops the
    // connections when the window is destroyed.
    QObject* context = &controller_.window();
    const auto click = [context](QPushButton* button, auto action) {
        QObject::connect(button, &QPushButton::clicked, context, action);
    };
    click(o.updateNowButton, [this] { updateNowButtonClicked(); });
    click(o.remindLaterButton, [this] { remindLaterButtonClicked(); });
    click(o.skipUpdateButton, [this] { skipUpdateButtonClicked(); });
    click(o.releaseNotesButton, [this] { releaseNotesButtonClicked(); });
    click(o.cancelDownloadButton, [this] { cancelDownloadButtonClicked(); });
    click(o.installUpdateButton, [this] { installUpdateButtonClicked(); });
    click(o.cancelInstallButton, [this] { cancelInstallButtonClicked(); });
}

// The label is the source of the version, so a change to what it displays also changes the
// prompt's texts and the log.
QString SoftwareUpdatePrompt::currentVersion() const {
    return controller_.outlets().versionLabel->text();
}
QString SoftwareUpdatePrompt::latestVersion() const {
    return request_ ? request_->latestVersion : QString();
}
// Without a request the update counts as optional.
bool SoftwareUpdatePrompt::forced() const {
    return request_ && request_->forced;
}

// Text alone is not enough: the facade must be able to make a URL of it, or the notes button stays
// hidden.
bool SoftwareUpdatePrompt::hasReleaseNotes() const {
    return request_ &&
           controller_.facade().makeURL(request_->releaseNotesURL, QString()).has_value();
}

// Sets the visibility of every button from the phase alone, so phases may follow each other in any
// order. forced() and the notes read request_, which must be stored before this runs.
void SoftwareUpdatePrompt::setControls(Phase phase) {
    const LoginWindowOutlets& o = controller_.outlets();
    const bool offer = phase == Phase::OFFER;
    o.updateNowButton->setHidden(!offer);
    if (offer) o.updateNowButton->setChecked(true);
    o.remindLaterButton->setHidden(!offer || forced());
    o.skipUpdateButton->setHidden(!offer || forced());
    o.releaseNotesButton->setHidden(!hasReleaseNotes());
    // Kept after the download ends: when it failed, this button is the way back to the sign-in
    // tabs.
    o.cancelDownloadButton->setHidden(phase != Phase::RUNNING && phase != Phase::FINISHED);
    o.installUpdateButton->setHidden(phase != Phase::READY);
    if (phase == Phase::READY) o.installUpdateButton->setChecked(true);
    o.cancelInstallButton->setHidden(phase != Phase::READY);
    o.downloadProgress->setHidden(phase != Phase::RUNNING);
}

void SoftwareUpdatePrompt::handleSoftwareUpdateRequest(const fnd::Notification& notification) {
    softwareUpdateRequest(payloadOf<bridge::SoftwareUpdateRequest>(notification));
}

void SoftwareUpdatePrompt::softwareUpdateRequest(
    std::shared_ptr<const bridge::SoftwareUpdateRequest> request) {
    // Stored before the check, so forced() and latestVersion() describe the last request received,
    // even one turned away below.
    request_ = std::move(request);
    // A request without a version cannot be offered, but the core still gets an answer; the view
    // stays as it was.
    if (!request_ || request_->latestVersion.isEmpty()) {
        DataManager::log("-[LoginWindowController handleSoftwareUpdateRequest:]",
                         "no update version, skip for now...");
        controller_.facade().remindUpdateLater();
        return;
    }
    controller_.application().activateIgnoringOtherApps();
    // The main window may be gone or not set yet; the prompt is then shown without raising it.
    if (ak::Window* main = controller_.mainWindow()) {
        main->deminiaturize();
        main->activateWindow();
    }
    setControls(Phase::OFFER);
    // With 1.0 on the label and 1.1 offered, the text reads "Update from 1.0 to 1.1?", or "You
    // must update from 1.0 to 1.1." when forced.
    const QString text =
        forced()
            ? localizedFormat("You must update from %@ to %@.", {currentVersion(), latestVersion()})
            : localizedFormat("Update from %@ to %@?", {currentVersion(), latestVersion()});
    controller_.outlets().updateInfoLabel->setText(text);
    // Shown last, when buttons and text already belong to this offer.
    controller_.showMainTabView(false);
    DataManager::log("-[LoginWindowController handleSoftwareUpdateRequest:]", "update info: %s",
                     promptUtf8(text).constData());
}

void SoftwareUpdatePrompt::handleSoftwareUpdateDownloadStatus(
    const fnd::Notification& notification) {
    // The local pointer keeps the record alive during the call; the method below takes a raw
    // pointer and does not store it.
    const auto status = payloadOf<bridge::SoftwareUpdateDownloadStatus>(notification);
    softwareUpdateDownloadStatus(status.get());
}

void SoftwareUpdatePrompt::softwareUpdateDownloadStatus(
    const bridge::SoftwareUpdateDownloadStatus* status) {
    if (status == nullptr) return;
    // The user's own stop needs no message: the tabs come back and the prompt's controls are left
    // as they are behind them.
    if (status->status == QLatin1String("STOPPED_BY_USER")) {
        controller_.showMainTabView(true);
        return;
    }
    const bool failed = status->status == QLatin1String("FAILED");
    const bool complete = status->status == QLatin1String("DOWNLOAD_COMPLETED");
    // A status other than the three named ones counts as a running download.
    setControls(failed || complete ? Phase::FINISHED : Phase::RUNNING);
    const LoginWindowOutlets& o = controller_.outlets();
    // Clamped as a 64-bit value before the cast, so 120 becomes 100 and -1 becomes 0; QProgressBar
    // ignores a value outside its range and would keep the old one.
    if (!failed && !complete)
        o.downloadProgress->setValue(int(std::clamp<qint64>(status->percentComplete, 0, 100)));
    const QString text = failed     ? localizedFormat("Download of %@ failed.", {latestVersion()})
                         : complete ? localizedFormat("Download of %@ complete.", {latestVersion()})
                                    : localizedFormat("Downloading %@...", {latestVersion()});
    o.updateInfoLabel->setText(text);
    controller_.showMainTabView(false);
}

void SoftwareUpdatePrompt::handleSoftwareUpdateReady(const fnd::Notification& notification) {
    softwareUpdateReady(payloadOf<bridge::SoftwareUpdateReady>(notification));
}

void SoftwareUpdatePrompt::softwareUpdateReady(
    std::shared_ptr<const bridge::SoftwareUpdateReady> ready) {
    ready_ = std::move(ready);
    // Without a file there is nothing to install, so the current view stays.
    if (!ready_ || ready_->filePath.isEmpty()) return;
    setControls(Phase::READY);
    controller_.showMainTabView(false);
    // The version comes from the request, not from the ready record; without one the label keeps
    // its earlier text.
    if (!latestVersion().isEmpty())
        controller_.outlets().updateInfoLabel->setText(
            localizedFormat("Ready to install %@.", {latestVersion()}));
}

// The prompt stays up as it is; the download's status notifications move it on to the next phase.
void SoftwareUpdatePrompt::updateNowButtonClicked() {
    DataManager::log("-[LoginWindowController updateNowButtonClicked:]", "starting update to %s",
                     promptUtf8(latestVersion()).constData());
    controller_.facade().startUpdate();
}

void SoftwareUpdatePrompt::remindLaterButtonClicked() {
    DataManager::log("-[LoginWindowController remindLaterButtonClicked:]",
                     "remind about update to %s later", promptUtf8(latestVersion()).constData());
    controller_.facade().remindUpdateLater();
    controller_.showMainTabView(true);
}

// The version is passed along, so the skip is tied to this offer and not to updates in general.
void SoftwareUpdatePrompt::skipUpdateButtonClicked() {
    DataManager::log("-[LoginWindowController skipUpdateButtonClicked:]", "skipping %s update",
                     promptUtf8(latestVersion()).constData());
    controller_.facade().skipUpdate(latestVersion());
    controller_.showMainTabView(true);
}

void SoftwareUpdatePrompt::releaseNotesButtonClicked() {
    // The URL is made again from the stored request at the click, by the same call that decides
    // whether the button is shown.
    const auto url = request_ ? controller_.facade().makeURL(request_->releaseNotesURL, QString())
                              : std::nullopt;
    if (!url) {
        controller_.bonk();
        return;
    }
    // The offer comes from the network: only a web page is opened from it.
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        DataManager::log("-[LoginWindowController releaseNotesButtonClicked:]",
                         "refusing release notes of scheme '%s'", promptUtf8(scheme).constData());
        controller_.bonk();
        return;
    }
    controller_.workspace().openURL(*url);
}

// The core is told to stop first, then the tabs return. For an optional update that is all, and
// the sign-in is left alone.
void SoftwareUpdatePrompt::cancelDownloadButtonClicked() {
    DataManager::log("-[LoginWindowController cancelDownloadButtonClicked:]",
                     "cancelling the update download");
    controller_.facade().stopUpdate();
    controller_.showMainTabView(true);
    if (forced()) {
        controller_.cancelButtonClicked();
        controller_.data().forceLogout();
    }
}

void SoftwareUpdatePrompt::installUpdateButtonClicked() {
    DataManager::log("-[LoginWindowController installUpdateButtonClicked:]",
                     "starting update install");
    // The file is handed over before the quit begins, since the running version has to leave for
    // the new one to be installed.
    controller_.facade().installUpdateWithFile(ready_ ? ready_->filePath : QString());
    DataManager::log("-[LoginWindowController installUpdateButtonClicked:]",
                     "quitting version %s so %s can be installed",
                     promptUtf8(currentVersion()).constData(),
                     promptUtf8(latestVersion()).constData());
    controller_.application().quit();
}

void SoftwareUpdatePrompt::cancelInstallButtonClicked() {
    DataManager::log("-[LoginWindowController cancelInstallButtonClicked:]",
                     "cancelling the update install");
    // The download is already over, so the answer is a postponement and not stopUpdate().
    controller_.facade().remindUpdateLater();
    controller_.showMainTabView(true);
    if (forced()) {
        controller_.cancelButtonClicked();
        controller_.data().forceLogout();
    }
}

}  // namespace shell
