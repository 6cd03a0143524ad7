// The long-lived controllers, made once from the table in its order, the
// video views' parent, the debug and statistics windows, and the
// diagnostics' files.
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

#include "platform/appkitqt/Window.h"
#include "platform/launchservices/UrlOpener.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/shell/app/AppDelegate.h"

namespace shell {

namespace {

// Runs twice over the same table, once for the views and once for the windows; the flag picks the
// rows. The table's order is the order of creation.
void makeControllers(AppDelegate& app, const std::vector<AppControllerRow>& rows, bool windows,
                     std::array<std::unique_ptr<AppController>, APP_CONTROLLER_COUNT>& made,
                     std::vector<QString>& created) {
    for (const AppControllerRow& row : rows) {
        // A row without a factory is a controller that is not built; its slot stays null, and
        // callers of controller() check for that.
        if (row.window != windows || !row.make) continue;
        const auto index = static_cast<size_t>(row.id);
        // The slot comes from the row's id, not from its position. If two rows share an id the
        // first one wins, and a further run replaces nothing that exists.
        if (index >= made.size() || made[index]) continue;
        made[index] = row.make(app);
        // A factory may yield nothing; then the name is not recorded and no window is loaded.
        if (!made[index]) continue;
        created.push_back(QString::fromUtf8(row.className));
        // Each window is loaded right after its controller is made, before the next row, whereas
        // addViews() places the views only after all of them exist.
        if (windows) made[index]->loadWindow();
    }
}

}  // namespace

void AppDelegate::addViews() {
    makeControllers(*this, seams_.controllers, false, controllers_, created_);
    QWidget* content = outlets_.contentView;
    for (AppControllerId id : {AppControllerId::ContactsView, AppControllerId::CallEndedView}) {
        if (AppController* view = controller(id)) view->addToSuperview(content);
    }
    updateVideoViewControllerSuperview();
}

void AppDelegate::addDialogs() {
    makeControllers(*this, seams_.controllers, true, controllers_, created_);
}

// Also called from the state layer through SignInShell, so it can run again after the launch and
// must cope with controllers that were never made.
void AppDelegate::updateVideoViewControllerSuperview() {
    for (AppControllerId id :
         {AppControllerId::VideoView, AppControllerId::InCallView, AppControllerId::GlassView}) {
        if (AppController* view = controller(id)) view->addToSuperview(outlets_.videoSuperview);
    }
    // The container is told even when there is no chat controller; it then receives null.
    if (outlets_.chatContainerView != nullptr) {
        outlets_.chatContainerView->setChatSessionViewController(
            controller(AppControllerId::ChatSessionView));
    }
}

void AppDelegate::showDebugConsole() {
    if (AppController* console = controller(AppControllerId::DebugConsoleWindow)) console->toggle();
}

void AppDelegate::showAudioAnalyzer() {
    if (AppController* analyzer = controller(AppControllerId::AudioAnalyzerWindow)) {
        analyzer->toggle();
    }
}

void AppDelegate::showCallStats() {
    if (AppController* stats = controller(AppControllerId::CallStatsWindow)) stats->showCallStats();
}

void AppDelegate::showAdvancedCallStats() {
    if (AppController* stats = controller(AppControllerId::CallStatsAdvancedWindow)) {
        stats->showCallStats();
    }
}

// The session is not looked at: the answer is whether a chat is on screen at all, in the contacts
// panel or in the side panel.
bool AppDelegate::isChatSessionVisible(const void* /*session*/) const {
    if (outlets_.window == nullptr || !outlets_.window->isVisible()) return false;
    const AppController* contacts = controller(AppControllerId::ContactsView);
    if (contacts != nullptr && contacts->isChatVisible()) return true;
    const AppController* chat = controller(AppControllerId::ChatSessionView);
    // Both conditions count: the chat view can sit in a window while the container around it is
    // hidden.
    return chat != nullptr && chat->viewInWindow() && outlets_.chatContainerView != nullptr &&
           !outlets_.chatContainerView->isHidden();
}

void AppDelegate::showDebugLog() {
    showDebugLogFile(QStringLiteral("console.log"));
}

void AppDelegate::showPrevDebugLog() {
    showDebugLogFile(QStringLiteral("previous.log"));
}

void AppDelegate::showDebugLogFile(const QString& name) {
    // The interface's core host keeps its logs in its base folder.
    const QString path = bridge::TaveshSDK::baseFolder() + u'/' + name;
    log("-[AppDelegate showDebugLogFile:]", QStringLiteral("Debug Log: ") + path);
    // A test can put its own opener into the seams and read the URLs back; otherwise the system's
    // opener is used.
    UrlOpener& opener = seams_.opener != nullptr ? *seams_.opener : UrlOpener::system();
    opener.openUrl(UniStr(QUrl::fromLocalFile(path).toString().toUtf8().constData()));
}

// Folder, name and time are passed in, so the result depends on the arguments and, for an empty
// folder, on the home folder. "My App" becomes "My_App-" followed by fourteen digits, from the
// year down to the second.
QString AppDelegate::coronerPath(const QString& desktopFolder, const QString& processName,
                                 const QDateTime& now) {
    const QString desktop =
        desktopFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/Desktop") : desktopFolder;
    QString name = processName;
    // Spaces are replaced in the process name only; the folder has to stay as it is on disk.
    name.replace(u' ', u'_');
    return desktop + u'/' + name + u'-' + now.toString(QStringLiteral("yyyyMMddHHmmss"));
}

void AppDelegate::createCoronerWithReason(const QString& reason, const QString& description,
                                          bool upload) {
    // The full path serves the log line; only the part after the last slash goes to the core. When
    // no desktop folder can be determined the location is empty, and coronerPath() falls back to
    // "Desktop" in the home folder.
    const QString path =
        coronerPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                    processName(), QDateTime::currentDateTime());
    log("-[AppDelegate createCoronerWithReason:description:thenUpload:]",
        QStringLiteral("Coroner: ") + path);
    // The core writes its reports only into its own report folder: it is
    // handed the file's name, without the folder.
    if (sdk_) sdk_->startCoroner(reason, description, path.section(u'/', -1), upload);
}

}  // namespace shell
