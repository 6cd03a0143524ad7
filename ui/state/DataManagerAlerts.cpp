// The alert sheets of failed operations, of a failed favourite save and of a
// diagnostics collection, all on the main window with the state singleton
// owning them until they end.
#include <QtWidgets/QProgressBar>
#include <algorithm>

#include "platform/appkitqt/Alert.h"
#include "platform/foundation/MainQueue.h"
#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/shell/kit/KitFormat.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/state/DataManager.h"

namespace state {

namespace {

// One shared fallback, built at the first call and kept for the rest of the program, so a
// reference from facade() stays valid even if no role was ever set.
StateFacadeRole& defaultFacade() {
    static StateFacadeRole facade;
    return facade;
}

StateToneRole& defaultTone() {
    static StateToneRole tone;
    return tone;
}

QString text(const char* key) {
    return kit::UIUtils::localizedStringForKey(QString::fromUtf8(key));
}

// The format is itself a lookup key: the text found for it is filled, so a translation has to
// carry the same placeholders as the key.
QString format(const char* key, const QStringList& arguments) {
    return kit::fillFormat(text(key), arguments);
}

// A text looked up by key, or our own wording while the string tables have
// none for it.
QString textOr(const char* key, const char* wording) {
    const QString found = text(key);
    // A lookup that gives back its own key counts as "no entry". A table entry spelled exactly
    // like its key would therefore be passed over for the wording as well.
    return found == QString::fromUtf8(key) ? QString::fromUtf8(wording) : found;
}

// Callers take constData() inside the log call itself: the temporary byte array lives until that
// full expression ends, so the pointer must not be kept beyond it.
QByteArray utf8(const QString& value) {
    return value.toUtf8();
}

}  // namespace

// The role is borrowed, not owned: it has to outlive its use here, and setting null goes back to
// the default one.
void DataManager::setFacadeRole(StateFacadeRole* role) {
    facade_ = role;
}

void DataManager::setToneRole(StateToneRole* role) {
    tone_ = role;
}

void DataManager::observeAlertRequests(fnd::NotificationCenter& center) {
    // Only the first call subscribes. A later call, even with another center, changes nothing, so
    // no request is handled twice.
    if (alertRequests_) return;
    alertRequests_ = std::make_unique<fnd::NotificationObservations>(center);
    // Adding a request takes one row: the notification's name and the member function that unpacks
    // its payload.
    const struct {
        const char* name;
        void (DataManager::*handler)(const fnd::Notification&);
    } requests[] = {
        {"RequestErrorInfoAlert", &DataManager::handleErrorAlert},
        {"RequestSetFavoriteFailed", &DataManager::handleFavoriteSaveFailed},
        {"NotificationCoronerInfo", &DataManager::handleCoronerInfo},
    };
    for (const auto& request : requests) {
        // The handler is copied into the closure, because the table and the loop variable are gone
        // by the time a notification arrives.
        alertRequests_->observe(
            QString::fromUtf8(request.name), nullptr,
            [this, handler = request.handler](const fnd::Notification& n) { (this->*handler)(n); });
    }
}

StateFacadeRole& DataManager::facade() const {
    return facade_ != nullptr ? *facade_ : defaultFacade();
}

StateToneRole& DataManager::tone() const {
    return tone_ != nullptr ? *tone_ : defaultTone();
}

// The pointers are borrowed, in the order the sheets were shown. Each is good only until its sheet
// ends, so callers should not store them.
std::vector<ak::Alert*> DataManager::openSheets() const {
    std::vector<ak::Alert*> open;
    for (const OpenSheet& sheet : sheets_) open.push_back(sheet.alert.get());
    return open;
}

// Takes ownership of the alert. The entry is stored before the sheet begins, so sheetEnded finds
// it however early the end is reported. The raw pointer is taken before the move and serves as the
// key for that search. An empty end action is allowed.
void DataManager::showSheet(std::unique_ptr<ak::Alert> alert, std::function<void(int)> end) {
    ak::Alert* shown = alert.get();
    sheets_.push_back(OpenSheet{std::move(alert), std::move(end)});
    shown->beginSheetModalForWindow(shell_->window(),
                                    [this, shown](int code) { sheetEnded(shown, code); });
}

// The single exit for a sheet, reached from its own end callback or directly from endCoronerSheet.
// Whichever comes first removes the entry; a second call for the same alert finds nothing and
// returns, so an end action runs at most once.
void DataManager::sheetEnded(ak::Alert* alert, int returnCode) {
    auto found = std::find_if(sheets_.begin(), sheets_.end(), [alert](const OpenSheet& sheet) {
        return sheet.alert.get() == alert;
    });
    if (found == sheets_.end()) return;
    // A sheet ends inside its own button's signal: it goes once that is done.
    std::shared_ptr<ak::Alert> ended(found->alert.release());
    std::function<void(int)> end = std::move(found->end);
    // The entry goes before its end action runs: that action may show another sheet, which grows
    // sheets_ and would leave the iterator dangling.
    sheets_.erase(found);
    // The empty block does its work by its capture: it holds a share of the alert until the main
    // queue has run it. The local share also keeps the address in use, so the pointer comparison
    // below cannot match a newer alert.
    fnd::MainQueue::async([ended] {});
    if (end) end(returnCode);
    // An ended sheet is never the one shown, whatever its end action did.
    if (coronerAlert_ == alert) {
        coronerAlert_ = nullptr;
        didChange(QStringLiteral("coronerAlert"));
    }
}

// A payload that is missing or of another type comes out of the variant as a null pointer, and the
// request is dropped without sound or sheet.
void DataManager::handleErrorAlert(const fnd::Notification& notification) {
    const auto info = notification.userInfo.value(QStringLiteral("object"))
                          .value<std::shared_ptr<const bridge::ErrorInfo>>();
    if (info) showErrorAlert(*info);
}

// Picks title and message by type, plays the tone, then shows the sheet. A type without a case
// leaves the message empty, which gives the tone alone.
void DataManager::showErrorAlert(const bridge::ErrorInfo& info) {
    using bridge::ErrorInfo;
    const int type = info.ErrorInfoType;
    // The failed resynchronisations are retried quietly.
    if (type == ErrorInfo::REFRESH_RECENTS || type == ErrorInfo::REFRESH_CONTACTS) return;
    const QString& data = info.ErrorData;
    QString title, message;
    switch (type) {
        case ErrorInfo::DELETE_RECENTS:
            title = text("Deleting Recents");
            message = text("Unable to delete the entry from Recents.");
            break;
        case ErrorInfo::DIAL_CALL:
            title = text("Dialing Call");
            message = text("Unable to place the call.");
            break;
        case ErrorInfo::START_RECORDING:
            title = text("Start Recording");
            // The reason is optional here: empty data picks a sentence without brackets. With data
            // "busy" and no translation the message reads "Unable to start recording (busy)."
            message = data.isEmpty() ? text("Unable to start recording.")
                                     : format("Unable to start recording (%@).", {data});
            break;
        case ErrorInfo::STOP_RECORDING:
            title = text("Stop Recording");
            message = format("Unable to stop recording (%@).", {data});
            break;
        case ErrorInfo::MUTE_OTHERS:
            title = text("Mute Others in Conference");
            message = format("Unable to mute others in the conference (%@).", {data});
            break;
        case ErrorInfo::MUTE_PARTICIPANT:
            title = text("Mute Participant");
            message = format("Unable to mute a participant in the conference (%@).", {data});
            break;
        default:
            break;
    }
    tone().bonk();
    // This test comes after the tone on purpose of order: moved above it, error types without a
    // text would pass in silence.
    if (message.isEmpty()) return;
    log("-[DataManager handleErrorAlert:]", "title '%s' msg '%s'", utf8(title).constData(),
        utf8(message).constData());
    auto alert = std::make_unique<ak::Alert>();
    alert->setMessageText(title);
    alert->setInformativeText(message);
    alert->setAlertStyle(ak::Alert::Style::Informational);
    showSheet(std::move(alert), nullptr);
}

void DataManager::handleFavoriteSaveFailed(const fnd::Notification& notification) {
    // toLongLong gives 0 for a missing or non-numeric object, and favoriteSaveFailed ignores 0, so
    // such a notification shows nothing.
    favoriteSaveFailed(notification.userInfo.value(QStringLiteral("object")).toLongLong());
}

// Three codes have their own sentence; any other nonzero code is shown as a number, so -7 reads
// "Unable to save as a favorite. (-7)" when untranslated.
void DataManager::favoriteSaveFailed(qint64 code) {
    if (code == 0) {
        log("-[DataManager handleFavoriteSaveFailed:]",
            "saveMeeting indicated as failed but with a 0 return code, which means success -- "
            "ignoring");
        return;
    }
    QString message;
    if (code == -6) {
        message = text("You have reached the maximum number of favorites.");
    } else if (code == -5) {
        message = text("You are not authorized to save favorites.");
    } else if (code == -4) {
        message = text(
            "The system was unable to save favorites because this feature is disabled. Contact "
            "your account manager for assistance.");
    } else {
        // The arguments are strings, so the number is turned into text first although its
        // placeholder is %ld.
        message = format("Unable to save as a favorite. (%ld)", {QString::number(code)});
    }
    auto alert = std::make_unique<ak::Alert>();
    alert->setMessageText(text("Saving Favorites"));
    alert->setInformativeText(message);
    alert->setAlertStyle(ak::Alert::Style::Warning);
    showSheet(std::move(alert), nullptr);
    tone().bonk();
}

void DataManager::handleCoronerInfo(const fnd::Notification& notification) {
    coronerInfo(notification.userInfo.value(QStringLiteral("object")).toString());
}

// Built from coronerFile_ and coronerFolder_, which the "report" step of coronerInfo fills; it has
// to be called after that. A wording from the string table names the file only. Otherwise file
// "x.zip" in folder "/a/my dir" gives: The diagnostic data was saved in the file "x.zip" in the
// report folder /a/my dir.
QString DataManager::savedFileText() const {
    static constexpr const char* KEY = "SavedDiagnosticDataOnYourDesktopInFile";
    const QString found = text(KEY);
    if (found != QString::fromUtf8(KEY)) return kit::fillFormat(found, {coronerFile_});
    // The core keeps its reports in a folder of its own, not on a desktop:
    // the wording names the folder the core reported.
    QString saved = kit::fillFormat(
        QStringLiteral("The diagnostic data was saved in the file \"%@\""), {coronerFile_});
    saved += coronerFolder_.isEmpty()
                 ? QStringLiteral(" in the report folder.")
                 : QStringLiteral(" in the report folder ") + coronerFolder_ + QStringLiteral(".");
    return saved;
}

// Closes whichever diagnostics sheet is open, progress or result, without a button press. It calls
// sheetEnded itself, so coronerAlert_ is null on return and the next sheet can take its place. If
// hiding the box has already reported the end, the second call finds no entry.
void DataManager::endCoronerSheet() {
    if (coronerAlert_ == nullptr) return;
    ak::Alert* open = coronerAlert_;
    if (open->box() != nullptr) open->box()->hide();
    sheetEnded(open, SHEET_STOPPED);
}

void DataManager::endDiagnosticsForSignOut() {
    if (coronerAlert_ == nullptr) return;
    // The sheet ends with SHEET_STOPPED, which does not count as "Cancel", so the collection has
    // to be stopped by the separate call below.
    endCoronerSheet();
    facade().stopCoroner();
}

// coronerAlert_ follows one sheet at a time. Callers end the progress sheet first; otherwise it
// would stay open with nothing pointing to it.
void DataManager::showCoronerResult(const QString& title, const QString& message) {
    auto alert = std::make_unique<ak::Alert>();
    alert->setMessageText(title);
    alert->setInformativeText(message);
    alert->setAlertStyle(ak::Alert::Style::Informational);
    coronerAlert_ = alert.get();
    didChange(QStringLiteral("coronerAlert"));
    showSheet(std::move(alert), [this](int code) { coronerAlertDidEnd(code); });
}

// Steps through a collection by the text's first word: "started", then "report" with a path, then
// "uploadId" or "uploadFailed" where uploading is supported, or "failed". Other texts are only
// logged, and steps that lack their second word are ignored.
void DataManager::coronerInfo(const QString& info) {
    log("-[DataManager handleCoronerInfo:]", "info=%s", utf8(info).constData());
    const QStringList parts = info.split(u' ');
    const QString collected = text("Diagnostics Collected");
    if (info == u"started") {
        auto alert = std::make_unique<ak::Alert>();
        alert->setMessageText(text("Collecting Diagnostics"));
        // The first button added is the one reported as kFirstButtonReturn, which
        // coronerCancelAlertDidEnd takes as "Cancel". A button added before it would break that.
        alert->addButtonWithTitle(text("Cancel"));
        alert->setInformativeText(QString(""));
        alert->setAlertStyle(ak::Alert::Style::Informational);
        // An indeterminate spinner of 16 x 16 points, running while shown.
        auto* spinner = new QProgressBar;
        // Equal minimum and maximum of 0 make Qt draw a busy indicator instead of a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(16, 16);
        alert->setAccessoryView(spinner);
        coronerAlert_ = alert.get();
        didChange(QStringLiteral("coronerAlert"));
        showSheet(std::move(alert), [this](int code) { coronerCancelAlertDidEnd(code); });
    } else if (info.startsWith(u"report")) {
        if (parts.size() < 2) return;
        // The path is everything after the first blank: a report folder
        // may have blanks in its name.
        const QString path = info.section(u' ', 1);
        // "report /a/my dir/x.zip" gives file "x.zip" and folder "/a/my dir". A path without a
        // slash is all file name and leaves the folder empty.
        coronerFile_ = path.split(u'/').last();
        coronerFolder_ = path.contains(u'/') ? path.section(u'/', 0, -2) : QString();
        didChange(QStringLiteral("coronerFile"));
        // With upload support the progress sheet stays open: the file is only remembered here, and
        // the upload's outcome brings the result sheet.
        if (facade().supportsCoronerUpload()) return;
        endCoronerSheet();
        showCoronerResult(collected, savedFileText());
    } else if (info.startsWith(u"uploadId")) {
        // Without upload support the "report" step has already shown its result, so an incident
        // number is not expected and is passed over.
        if (!facade().supportsCoronerUpload() || parts.size() < 2) return;
        endCoronerSheet();
        QString message = textOr("RecordTheIncidentId",
                                 "The diagnostic data was sent to support as incident %@. Give "
                                 "this number when you contact your support representative.");
        message = kit::fillFormat(message, {parts[1]});
        // The saved file is mentioned only if a "report" step has named one.
        if (!coronerFile_.isEmpty()) message += QStringLiteral("\n\n") + savedFileText();
        showCoronerResult(collected, message);
    } else if (info.startsWith(u"uploadFailed")) {
        if (parts.size() < 2) return;
        endCoronerSheet();
        QString message = text(
            "Failed to upload the diagnostic data. Send the saved file to your support "
            "representative.");
        if (!coronerFile_.isEmpty()) message += QStringLiteral("\n\n") + savedFileText();
        showCoronerResult(collected, message);
        tone().bonk();
    } else if (info == u"failed") {
        endCoronerSheet();
        showCoronerResult(text("Diagnostics Collection Failed"),
                          text("Unable to collect diagnostics. Restart the app and try again."));
        tone().bonk();
    }
}

void DataManager::coronerCancelAlertDidEnd(int returnCode) {
    log("-[DataManager coronerCancelAlertDidEnd:returnCode:contextInfo:]", "returnCode=%ld",
        static_cast<long>(returnCode));
    // Only the user's "Cancel" stops the collection; a progress sheet ended
    // by a result leaves it alone.
    if (returnCode != ak::Alert::kFirstButtonReturn) return;
    // Clearing the pointer here also keeps sheetEnded from announcing the same change again after
    // this action returns.
    facade().stopCoroner();
    coronerAlert_ = nullptr;
    didChange(QStringLiteral("coronerAlert"));
}

// The button does not matter for a result sheet: any end just clears the pointer and tells the
// observers.
void DataManager::coronerAlertDidEnd(int) {
    coronerAlert_ = nullptr;
    didChange(QStringLiteral("coronerAlert"));
}

}  // namespace state
