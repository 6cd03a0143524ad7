#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/wire/JsonEnvelope.h"

// The interface's one listener on the core's channel and its one command
// sender: every operation the interface asks of the core is one builder here,
// which fills the parameters, numbers the command and hands its text on; every
// text the core delivers is parsed here and passed to the dispatcher.
namespace bridge {

class TaveshCoreListener;

// What the dispatcher answers for the messages (it adopts this later).
class TaveshCoreListenerDelegate {
public:
    virtual ~TaveshCoreListenerDelegate() = default;
    virtual void didReceiveEvent(TaveshCoreListener& listener,
                                 std::shared_ptr<const JSONEvent> event) = 0;
    virtual void didReceiveResponse(TaveshCoreListener& listener,
                                    std::shared_ptr<const JSONResponse> response) = 0;
};

// The values of the core's caches the builders read.
class TaviosAppModelsDelegate {
public:
    virtual ~TaviosAppModelsDelegate() = default;
    virtual int getMicLevelRange() const = 0;
    virtual int getSpeakerLevelRange() const = 0;
    virtual QString getRequiredAuthTypeString() const = 0;
    virtual bool getIsServerRequired() const = 0;
    // The realm of a "sip" credentials request; empty otherwise.
    virtual QString getRequiredAuthRealm() const { return QString(); }
};

// The far-side knobs of the network detection, in the record's order.
struct AIBCNetworkDetectionParams {
    qint64 badBpsThr = 0;
    qint64 goodBpsThr = 0;
    double badBpsThrPerc = 0;
    double goodBpsThrPerc = 0;
    double badPLossThr = 0;
    double goodPLossThr = 0;
};

class TaveshCoreListener : public CoreDeliveryTarget {
public:
    // Where built texts go: the hosted core unless a sink is set; without a
    // core they are dropped, the number still used. The cipher is the hosted
    // core's unless one is set.
    using Sink = std::function<void(const QByteArray& text)>;
    using Cipher = std::function<QString(const QString& text)>;
    static constexpr int SEARCH_PAGE_SIZE = 100;

    TaveshCoreListener() = default;
    TaveshCoreListener(const TaveshCoreListener&) = delete;
    TaveshCoreListener& operator=(const TaveshCoreListener&) = delete;

    qint64 appID() const { return appID_.load(std::memory_order_acquire); }
    void setAppID(qint64 appID) { appID_.store(appID, std::memory_order_release); }
    // The number of the last command built; 0 before the first.
    qint64 sequenceNumber() const { return sequenceNumber_.load(std::memory_order_acquire); }

    void setDelegate(std::shared_ptr<TaveshCoreListenerDelegate> delegate);
    void setModels(std::shared_ptr<const TaviosAppModelsDelegate> models);
    void setSink(Sink sink);
    void setCipher(Cipher encrypt, Cipher decrypt);
    // Nothing: the number and the id carry across core restarts.
    void reset() {}

    // Numbers and sends; false when no text was built (no number used).
    bool processCommand(const QString& command, const QJsonObject& params);
    bool processCommand(const QString& command, const QJsonObject& params,
                        const QJsonObject& appData);

    // Delivery thread: parse, then pass valid messages to the delegate.
    void onEvent(const QString& name, const QByteArray& json) override;
    void onResponse(const QString& command, const QByteArray& json) override;
    // Forwarded to the hosted core; no command.
    void notifyIdle(bool idle, unsigned idleMillis);

    // Commands without parameters.
    void deleteHistory() { send("deleteHistory"); }
    void getAppInfo() { send("getAppInfo"); }
    void getApplicationSettings() { send("getApplicationSettings"); }
    void getContacts() { send("getContacts"); }
    void getCoreSettings() { send("getCoreSettings"); }
    void getMicLevel() { send("getMicLevel"); }
    void getPresEntries() { send("getPresEntries"); }
    void getSpeakerLevel() { send("getSpeakerLevel"); }
    void quit() { send("quit"); }
    void startCapturerVideo() { send("startCapturerVideo"); }
    void stopCapturerVideo() { send("stopCapturerVideo"); }
    void stopCoroner() { send("stopCoroner"); }
    void startUpdate() { send("performUpdate"); }
    void stopUpdate() { send("stopUpdate"); }
    void syncChatConversations() { send("syncConversations"); }
    void syncContacts() { send("syncContacts"); }
    void syncHistory() { send("syncHistory"); }

    // Commands with parameters.
    void makeCall(const QString& dialString, const QString& dialName, const QString& displayName,
                  const QString& channels, const QString& ctx);
    void answerCall(int lineNum);
    void dropCall(int lineNum, bool busy);
    void sendDTMF(const QString& digits);
    void sendFECC(const QString& action, bool active);
    void moveLocalCamera(const QString& action, bool active);
    void startPresentation();
    void stopPresentation();
    void requestVideoFormat(const QString& stream, int width, int height, double fps);
    void setCameraPrivacyMode(bool on);
    void setMicMuted(bool muted);
    void setSpeakerMuted(bool muted);
    void setMicLevel(int percent);
    void setSpeakerLevel(int percent);
    void micPowerLevelStream(bool enabled, int intervalMs);
    void startAudioPlayback(const QString& resource, const QString& device);
    void stopAudioPlayback(const QString& resource, const QString& device);
    void startNotificationPlayback(const QString& device, const QString& resource, bool looping);
    void stopNotificationPlayback(const QString& device);
    void conferenceAddParticipant(const QString& conferenceId, const QString& dialString,
                                  const QString& displayName, bool skipResponse);
    void conferenceRemoveParticipant(const QString& conferenceId, const QString& participantId,
                                     const QString& displayName, bool skipResponse);
    void conferenceMergeWithActive(const QString& conferenceId, bool skipResponse);
    void conferenceMigrateFromActive(const QString& conferenceId, bool skipResponse);
    void muteAll(const QString& conferenceId, bool muted);
    void muteParticipant(const QString& participantId, const QString& conferenceId, bool muted);
    void startRecording(const QString& conferenceId);
    void stopRecording(const QString& conferenceId);
    void determineSupportedLoginTypesForEmail(const QString& email, const QString& authType,
                                              const QString& proxyHost = QString(),
                                              int proxyPort = 0,
                                              const QString& proxyUsername = QString(),
                                              const QString& proxyPassword = QString());
    void performAuthentication(const QString& username, const QString& password,
                               const QString& server, const QString& proxyHost = QString(),
                               const QString& proxyPort = QString(),
                               const QString& proxyUsername = QString(),
                               const QString& proxyPassword = QString());
    void performSSOLogin(const QString& email);
    void registerEndpoint();
    int searchContacts(const QString& text, int startIndex, const QString& ctx);
    void saveContact(const QJsonObject& contact, const QString& id);
    void saveMeeting(const QJsonObject& meeting, const QString& id);
    void deleteContact(const QString& id);
    void deleteMeeting(const QString& id);
    void setFavorite(const QString& id, bool favorite);
    void deleteHistoryEntry(const QString& id);
    void getHistory();
    void sendInstantMsg(const QString& destination, const QString& text);
    void retrieveMoreMessagesForChatConversation(const QString& id, int count);
    void getConversationParticipants(const QString& id);
    void joinConversation(const QString& id);
    void leaveConversation(const QString& id);
    void saveCoreSettings(const QJsonObject& settings, bool resetVideo = false,
                          bool resetAudio = false);
    // The codec and layout defaults, saved without reinitialising anything.
    void setDefaultCoreSettings();
    static QJsonObject defaultCoreSettings();
    void setApplicationSettings(const QJsonObject& settings);
    void setUserSettings(const QJsonObject& settings);
    void setAIBCNetworkDetectionParameters(const AIBCNetworkDetectionParams& params,
                                           bool changeRunningCalls);
    void skipUpdate(const QString& version);
    void sendCallRating(int rating, const QString& feedback);
    void sendDebugCommand(const QString& text);
    void startCoroner(const QString& reason, const QString& description, const QString& saveTo,
                      bool upload);

    // The level sent for a percent with the given range; none for range 0.
    static std::optional<int> convertLevel(int percent, int range);

private:
    void send(const char* command, const QJsonObject& params = QJsonObject());
    bool dispatch(const QString& command, const QJsonObject& params, const QJsonValue& appData);
    QJsonObject proxyObject(const QString& host, const QJsonValue& port, const QString& user,
                            const QString& password) const;
    QString encrypt(const QString& text) const;
    QString decrypt(const QString& text) const;

    std::atomic<qint64> appID_{0};
    std::atomic<qint64> sequenceNumber_{0};
    // Read from the main and the delivery thread; copied out under the lock.
    mutable std::mutex mutex_;
    std::shared_ptr<TaveshCoreListenerDelegate> delegate_;
    std::shared_ptr<const TaviosAppModelsDelegate> models_;
    Sink sink_;
    Cipher encrypt_, decrypt_;
};

}  // namespace bridge
