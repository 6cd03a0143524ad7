// The state singleton's services to the whole interface: its log lines, the
// account password in the keychain, UUIDs, the device set-up prompt and the
// small flags with rules of their own.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/logging/UniLogger.h"
#include "platform/appkitqt/Alert.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/state/DataManager.h"

namespace state {

namespace {

// --- log lines ---------------------------------------------------------------

std::atomic<UniLogger*> gStateLogger{nullptr};
std::mutex gStateLoggerLookup;

struct LevelForm {
    int level;
    const char* fallbackPrefix;
};

constexpr LevelForm kInfo{UniLogger::LEVEL_INFO, "INFO:"};
constexpr LevelForm kDebug{UniLogger::LEVEL_DEBUG, "DEBUG:"};
constexpr LevelForm kWarn{UniLogger::LEVEL_WARN, "WARN:"};
constexpr LevelForm kError{UniLogger::LEVEL_ERROR, "ERROR:"};

std::string filled(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

void writeLine(const LevelForm& form, const char* label, const char* format, va_list args) {
    const char* method = label != nullptr ? label : "";
    if (DataManager::loggerReady()) {
        UniLogger* logger = gStateLogger.load(std::memory_order_acquire);
        // The level first: a dropped line costs no formatting.
        if (logger->getLevel() < form.level) return;
        logger->logFormat(form.level, "%s %s", method, filled(format, args).c_str());
        return;
    }
    fnd::SystemLog::write(QStringLiteral("%1 %2 %3")
                              .arg(QLatin1String(form.fallbackPrefix), QString::fromUtf8(method),
                                   QString::fromStdString(filled(format, args))));
}

// --- the keychain item -------------------------------------------------------

constexpr const char* kServicePrefix = "KorvantaCloud";

QString userName(const fnd::UserDefaults& defaults) {
    return defaults.stringForKey(QStringLiteral("zunUsername"));
}

}  // namespace

bool DataManager::loggerReady() {
    if (gStateLogger.load(std::memory_order_acquire) != nullptr) return true;
    // The first callers, from any thread, ask one at a time, and all keep the
    // logger the first one got.
    std::lock_guard<std::mutex> guard(gStateLoggerLookup);
    if (gStateLogger.load(std::memory_order_relaxed) == nullptr) {
        gStateLogger.store(UniLogger::getLogger(LOG_CATEGORY), std::memory_order_release);
    }
    return gStateLogger.load(std::memory_order_relaxed) != nullptr;
}

#define STATE_LOG_FAMILY(name, form)                                                        \
    void DataManager::name##WithArgs(const char* label, const char* format, va_list args) { \
        writeLine(form, label, format, args);                                               \
    }                                                                                       \
    void DataManager::name(const char* label, const char* format, ...) {                    \
        va_list args;                                                                       \
        va_start(args, format);                                                             \
        writeLine(form, label, format, args);                                               \
        va_end(args);                                                                       \
    }
STATE_LOG_FAMILY(log, kInfo)
STATE_LOG_FAMILY(debug, kDebug)
STATE_LOG_FAMILY(warn, kWarn)
STATE_LOG_FAMILY(error, kError)
#undef STATE_LOG_FAMILY

QString DataManager::createUUID() {
    return fnd::newUuidString();
}

QString DataManager::zunKeychainServiceName() const {
    const QString user = userName(defaults_);
    if (user.isEmpty()) return QLatin1String(kServicePrefix);
    return QStringLiteral("%1 (%2)").arg(QLatin1String(kServicePrefix), user);
}

QString DataManager::loadPassword() {
    static constexpr const char* kLabel = "-[DataManager loadPassword]";
    const QString user = userName(defaults_);
    if (user.isEmpty()) return QString();
    const std::string account = user.toStdString();
    std::string password;
    const sec::Keychain::Result found =
        keychain_->findPassword(zunKeychainServiceName().toStdString(), account, &password);
    switch (found.status) {
        case sec::Keychain::Status::NotFound:
            return QString();
        case sec::Keychain::Status::Failed:
            log(kLabel, "loading password for %s failed: %s", account.c_str(),
                found.message.c_str());
            return QString();
        case sec::Keychain::Status::Ok:
            break;
    }
    if (password.empty()) {
        log(kLabel, "loaded password succeeded, but no password returned");
        return QString();
    }
    const QString text = QString::fromStdString(password);
    sec::Keychain::wipe(password);
    log(kLabel, "loaded password for %s", account.c_str());
    return text;
}

void DataManager::savePassword(const QString& password) {
    static constexpr const char* kLabel = "-[DataManager savePassword:]";
    const QString user = userName(defaults_);
    if (user.isEmpty()) return;
    const std::string service = zunKeychainServiceName().toStdString();
    const std::string account = user.toStdString();
    std::string bytes = password.toStdString();
    if (!keychain_->findItem(service, account).ok()) {
        const sec::Keychain::Result added = keychain_->addPassword(service, account, bytes);
        if (added.ok()) {
            log(kLabel, "saved password for %s", account.c_str());
        } else {
            log(kLabel, "saving password for %s failed: %s", account.c_str(),
                added.message.c_str());
        }
    } else {
        const sec::Keychain::Result updated = keychain_->modifyPassword(service, account, bytes);
        if (updated.ok()) {
            log(kLabel, "updated password for %s", account.c_str());
        } else {
            log(kLabel, "updating password for %s failed: %s", account.c_str(),
                updated.message.c_str());
        }
    }
    sec::Keychain::wipe(bytes);
}

void DataManager::handlePtzStatusChanged(const fnd::Notification& notification) {
    const bool supported = notification.userInfo.value(QStringLiteral("object")).toBool();
    setHasLocalCameraControl(supported);
    log("-[DataManager handlePtzStatusChanged:]", "hasLocalCameraControl=%d", supported ? 1 : 0);
}

void DataManager::setHasLocalCameraControl(bool value) {
    if (hasLocalCameraControl.get() != value) hasLocalCameraControl = value;
}

void DataManager::setZunGuest(bool value) {
    if (zunGuest.get() != value) zunGuest = value;
}

void DataManager::setStartWithPresentationInWindow(bool value) {
    if (startWithPresentationInWindow.get() == value) return;
    startWithPresentationInWindow = value;
    defaults_.setValue(QStringLiteral("zunStartWithPresentationInWindow"), value);
}

void DataManager::setContactsShown(bool value) {
    // The panel stays closed while a connected call resizes the window.
    contactsShown = autoResizing.get() && calls_->lineConnected() ? false : value;
}

void DataManager::setActiveApp(bool value) {
    if (activeApp.get() == value) return;
    log("-[DataManager setActiveApp:]", "activeApp=%d", value ? 1 : 0);
    activeApp = value;
}

void DataManager::checkFirstLogin() {
    static const QString kNoted = QStringLiteral("zunFirstLoginNoted");
    if (defaults_.boolForKey(kNoted)) return;
    // Noted first: the prompt is offered once, whatever the user answers.
    defaults_.setValue(kNoted, true);
    auto alert = std::make_unique<ak::Alert>();
    alert->setMessageText(
        kit::UIUtils::localizedStringForKey(QStringLiteral("Device Configuration")));
    alert->addButtonWithTitle(kit::UIUtils::localizedStringForKey(QStringLiteral("Yes")));
    alert->addButtonWithTitle(kit::UIUtils::localizedStringForKey(QStringLiteral("No")));
    alert->setInformativeText(kit::UIUtils::localizedStringForKey(
        QStringLiteral("WouldYouLikeToConfigureAndTestAudioAndVideo")));
    alert->setAlertStyle(ak::Alert::Style::Informational);
    firstLoginAlert_ = std::move(alert);
    didChange(QStringLiteral("firstLoginAlert"));
    firstLoginAlert_->beginSheetModalForWindow(shell_->window(),
                                               [this](int code) { firstLoginAlertEnded(code); });
}

void DataManager::firstLoginAlertEnded(int returnCode) {
    // The alert ends inside its own button's signal: it goes once that is done.
    if (firstLoginAlert_) {
        std::shared_ptr<ak::Alert> ended(firstLoginAlert_.release());
        fnd::MainQueue::async([ended] {});
        didChange(QStringLiteral("firstLoginAlert"));
    }
    if (returnCode == ak::Alert::kFirstButtonReturn) shell_->showDevicesPreferencePanel();
}

void DataManager::handleFullScreenToggle() {
    anyShown = true;
}

void DataManager::handleWindowMiniaturizedToggle(const QWidget* window, bool miniaturized) {
    if (window == nullptr || window != shell_->window()) return;
    log("-[DataManager handleWindowMiniaturizedToggle:]", "window.miniaturized=%d",
        miniaturized ? 1 : 0);
    setActiveApp(!miniaturized);
    miniaturizedApp = miniaturized;
}

}  // namespace state
