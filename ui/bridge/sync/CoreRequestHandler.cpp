/*
 * Answers the core's settings requests and drives the contact and history synchronisation from
 * posted notifications. The constructor subscribes the handlers; they call the core through
 * listener_ and read or set the sync status in the shared cache. Contacts and history run through
 * the same state machine in handleStoreChanged, each with its own retry count and timer.
 * Notifications the handler posts itself go through postLater, so they arrive in a later main
 * queue action and not inside the handler that caused them.
 */
#include "ui/bridge/sync/CoreRequestHandler.h"

#include <QtCore/QJsonObject>
#include <QtCore/QLocale>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/BridgeRoles.h"

namespace bridge {

namespace {

void logEntry(const char* method, const QString& message = QString()) {
    BridgeRoles::stateLog().log(method, message);
}

}  // namespace

CoreRequestHandler::CoreRequestHandler(TaveshCoreListener& listener,
                                       std::shared_ptr<CoreListenerHandler> cache,
                                       fnd::RunLoopClock* clock)
    : listener_(listener), cache_(std::move(cache)), clock_(clock) {
    observations_.observe("RequestSetUserSettings", nullptr,
                          [this](const fnd::Notification&) { handleSetUserSettingsRequest(); });
    observations_.observe("NotificationSetCoreSettings", nullptr,
                          [this](const fnd::Notification& n) { handleSetCoreSettings(n); });
    observations_.observe("NotificationSetApplicationSettings", nullptr,
                          [this](const fnd::Notification& n) { handleSetAppSettings(n); });
    // This one is only logged, so the callback needs no access to the handler.
    observations_.observe("NotificationAppSettingsChanged", nullptr, [](const fnd::Notification&) {
        logEntry("-[CoreRequestHandler handleAppSettingsChanged:]");
    });
    observations_.observe("NotificationContacts", nullptr, [this](const fnd::Notification& n) {
        handleStoreChanged(Store::CONTACTS, n);
    });
    observations_.observe("NotificationHistory", nullptr, [this](const fnd::Notification& n) {
        handleStoreChanged(Store::HISTORY, n);
    });
}

CoreRequestHandler::~CoreRequestHandler() {
    // Posts still waiting in the main queue share this flag and drop their notification once it is
    // false.
    alive_->store(false);
}

QString CoreRequestHandler::userSettingsLanguage(const fnd::Bundle& bundle,
                                                 const QStringList& languages) {
    for (const QString& language : languages) {
        // Each language is tried in both spellings before the next gets its turn: "pt-BR", then
        // "pt_BR", then the user's second choice. With no match at all the result is "en".
        for (const QString& form : {language, QString(language).replace('-', '_')}) {
            if (bundle.hasLocalization(form)) return form;
        }
    }
    return "en";
}

void CoreRequestHandler::handleSetUserSettingsRequest() {
    logEntry("-[CoreRequestHandler handleSetUserSettingsRequest:]");
    const QString language =
        userSettingsLanguage(fnd::Bundle::main(), QLocale::system().uiLanguages());
    listener_.setUserSettings(QJsonObject{{"enableInstantMsg", true},
                                          {"useInstantMsgEncryption", true},
                                          {"enablePresence", true},
                                          {"language", language}});
}

void CoreRequestHandler::postLater(const QString& name, const QVariant& payload) {
    // The action takes its own shared references to the flag and the cache and does not capture
    // the handler, so it can run after the handler is gone.
    auto alive = alive_;
    auto cache = cache_;
    fnd::MainQueue::async([alive, cache, name, payload] {
        if (alive->load()) cache->post(name, payload);
    });
}

void CoreRequestHandler::handleSetCoreSettings(const fnd::Notification& notification) {
    logEntry("-[CoreRequestHandler handleSetCoreSettings:]");
    if (notification.userInfo.contains(PAYLOAD_KEY)) postLater("RequestRefreshViewCoreSettings");
    // Only the first core settings notification forces the endpoint state out again, whether or
    // not it carries a payload; later ones at most refresh the view.
    if (!gotCoreSettings_) {
        gotCoreSettings_ = true;
        cache_->forceEndPointNotification();
    }
}

void CoreRequestHandler::handleSetAppSettings(const fnd::Notification& notification) {
    logEntry("-[CoreRequestHandler handleSetAppSettings:]");
    if (notification.userInfo.contains(PAYLOAD_KEY)) postLater("RequestRefreshViewCoreSettings");
}

void CoreRequestHandler::handleStoreChanged(Store store, const fnd::Notification& notification) {
    const bool contacts = store == Store::CONTACTS;
    const char* method = contacts ? "-[CoreRequestHandler handleContactsChanged:]"
                                  : "-[CoreRequestHandler handleHistoryChanged:]";
    logEntry(method);
    // Changes count only while authenticated and only when posted by this handler's own cache;
    // another sender's notification must not move this state machine.
    if (!BridgeRoles::stateLog().zunAuthenticated() || notification.object != cache_.get()) return;
    // A reference, so the resets and increments below reach the member counter of the store
    // concerned.
    qint64& retries = contacts ? contactsRetry_ : historyRetry_;
    const int status = contacts ? cache_->getContactsStatus() : cache_->getHistoryStatus();
    const auto setStatus = [&](int value) {
        if (contacts) {
            cache_->setContactsStatus(value);
        } else {
            cache_->setHistoryStatus(value);
        }
    };
    // Captures by value, unlike setStatus above: the retry timer keeps a copy that runs after this
    // call has returned, when references to its locals would dangle.
    const auto sync = [this, contacts] {
        if (contacts) {
            listener_.syncContacts();
        } else {
            listener_.syncHistory();
        }
    };
    switch (status) {
        case CoreListenerHandler::SYNC_START:
            if (contacts) logEntry(method, "start resync");
            // A fresh start gets the full number of retries again; no other state resets the
            // count.
            retries = 0;
            // Set before the request goes out, so a change notified while the sync runs finds it
            // in progress and does not start a second one.
            setStatus(CoreListenerHandler::SYNC_IN_PROGRESS);
            sync();
            break;
        case CoreListenerHandler::SYNC_IN_PROGRESS:
            logEntry(method, "resync in progress");
            break;
        case CoreListenerHandler::SYNC_COMPLETE:
            // The sync has finished, but the lists still have to be requested; DATA_READY below is
            // the state that reports them loaded.
            if (contacts) {
                logEntry(method, "resync complete, load contacts");
                listener_.getContacts();
            } else {
                listener_.getHistory();
            }
            break;
        case CoreListenerHandler::SYNC_FAILED: {
            // True once MAX_RETRIES retries have been used. The count is left at the limit, so a
            // further failure goes straight to the alert until SYNC_START resets it.
            if (retries > MAX_RETRIES - 1) {
                logEntry(method, QString("failed to resync %1 times, post error message instead\n")
                                     .arg(retries));
                const int type =
                    contacts ? ErrorInfo::REFRESH_CONTACTS : ErrorInfo::REFRESH_RECENTS;
                postLater("RequestErrorInfoAlert",
                          payload(std::make_shared<const ErrorInfo>(ErrorInfo{type, QString("")})));
                break;
            }
            ++retries;
            logEntry(method, QString("sync failed, try resync %1").arg(retries));
            // Marked in progress for the whole delay, not just from the moment the timer fires, so
            // notifications in between are only logged and schedule no extra retry.
            setStatus(CoreListenerHandler::SYNC_IN_PROGRESS);
            // Contacts and history keep separate timers, so a retry of one does not replace the
            // pending retry of the other.
            auto& timer = contacts ? contactsTimer_ : historyTimer_;
            // The retry fires even after a sign-out, as the core asked for it.
            timer = fnd::RunLoopTimer::scheduled(RETRY_DELAY, sync, clock_);
            break;
        }
        // Nothing is requested or changed here: the lists are already in the cache and are read
        // only for their sizes in the log.
        case CoreListenerHandler::DATA_READY: {
            const auto lists = cache_->contactLists();
            logEntry(method, contacts ? QString("data ready, loaded %1 contacts %2 meetings")
                                            .arg(lists.contacts.size())
                                            .arg(lists.meetings.size())
                                      : QString("data ready, loaded %1 history entries")
                                            .arg(cache_->history().size()));
            break;
        }
        default:
            break;
    }
}

}  // namespace bridge
