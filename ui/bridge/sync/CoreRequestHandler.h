#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <atomic>
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoopTimer.h"

namespace fnd {
class Bundle;
class RunLoopClock;
}  // namespace fnd

// Answers the core's requests the interface serves without the user, and
// keeps the interface's address book and calls log in step with the core's
// stores. Each store runs one machine over the sync status the dispatchers
// keep (0 stale, 1 requested, 2 synced, 3 failed, 4 loaded):
//
//   0 --sync sent--> 1 --true answer--> 2 --load sent--> 4
//                    1 --false answer--> 3 --1.0 s, retry <= 3--> 1
//                                        3 --fourth failure--> error alert, stays 3
//
// The counter returns to 0 only when the store is reported changed (0). The
// alert is of type 3 for the contacts, 2 for the history.
//
// Threads: main thread only (the handlers are notification observers).
namespace bridge {

class CoreListenerHandler;
class TaveshCoreListener;

class CoreRequestHandler {
public:
    static constexpr double RETRY_DELAY = 1.0;  // seconds
    static constexpr int MAX_RETRIES = 3;

    // Observes the six notifications; the clock is the main one unless given.
    CoreRequestHandler(TaveshCoreListener& listener, std::shared_ptr<CoreListenerHandler> cache,
                       fnd::RunLoopClock* clock = nullptr);
    ~CoreRequestHandler();
    CoreRequestHandler(const CoreRequestHandler&) = delete;
    CoreRequestHandler& operator=(const CoreRequestHandler&) = delete;

    void removeObservers() { observations_.stopAll(); }
    void reset() {}

    bool gotCoreSettings() const { return gotCoreSettings_; }
    qint64 contactsResyncRetry() const { return contactsRetry_; }
    qint64 historyResyncRetry() const { return historyRetry_; }

    // The first of the user's languages the bundle has a folder for, else "en".
    static QString userSettingsLanguage(const fnd::Bundle& bundle, const QStringList& languages);

private:
    enum class Store { CONTACTS, HISTORY };

    void handleSetUserSettingsRequest();
    void handleSetCoreSettings(const fnd::Notification& notification);
    void handleSetAppSettings(const fnd::Notification& notification);
    void handleStoreChanged(Store store, const fnd::Notification& notification);
    void postLater(const QString& name, const QVariant& payload = QVariant());

    TaveshCoreListener& listener_;
    std::shared_ptr<CoreListenerHandler> cache_;
    fnd::RunLoopClock* clock_;
    bool gotCoreSettings_ = false;
    qint64 contactsRetry_ = 0;
    qint64 historyRetry_ = 0;
    std::unique_ptr<fnd::RunLoopTimer> contactsTimer_, historyTimer_;
    // Lets a queued post or timer know the handler is gone.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    fnd::NotificationObservations observations_;
};

}  // namespace bridge
