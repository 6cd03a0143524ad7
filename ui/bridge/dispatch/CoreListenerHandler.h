#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/ConferenceEntry.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/HistoryEntry.h"
#include "ui/bridge/records/LineModels.h"
#include "ui/bridge/records/SnapshotCell.h"

// The interface's memory of what the core reported, and the one receiver of
// its events and responses: each message updates the caches, the line and
// endpoint models and the settings, then posts one interface notification.
//
// Threads: the dispatchers run on the delivery thread, one message at a
// time; readers run on the main thread. The contact, meeting, favourite,
// history and conference caches, the current conference and the pending
// redirect are guarded by the DataManager monitor; readers get copies taken
// under it. The status, error and flag fields are atomics; the account's
// identity and service settings are one snapshot swapped whole. Every
// notification reaches its observers on the main thread, in posting order,
// after the state change it reports.
namespace bridge {

class CoreListenerHandler : public TaveshCoreListenerDelegate, public TaviosAppModelsDelegate {
public:
    enum AuthStatus {
        AUTH_NONE = 0,
        CREDENTIAL_NOT_VALID = 1,
        INVALID_SERVER_VERSION = 2,
        INVALID_SERVER_PLATFORM = 3,
        SERVER_CONNECTION_FAILURE = 4,
        UNREACHABLE_DNS = 5,
        NETWORK_FAILURE = 6,
        LOGIN_TYPES_NOT_DETERMINED = 7,
        SSO_LOGIN_FAILED = 8,
        AUTHENTICATED = 9,
    };
    enum SyncStatus {
        SYNC_START = 0,
        SYNC_IN_PROGRESS = 1,
        SYNC_COMPLETE = 2,
        SYNC_FAILED = 3,
        DATA_READY = 4
    };

    // The account's identity and the service's settings, from core settings.
    struct Settings {
        bool enablePresence = false, enableInstantMsg = false, enableRecording = false;
        QString userContactID, sipAlias, sipDomain, sipDisplayName, sipRegistrar, sipProxy;
        QString extension, h323Number, pstnNumber;
        QString appInfoVersion, appInfoBuildNumber;
        bool enableCfgMediaEncryption = false, enableMeetingCreation = false,
             enableFavorites = false, enableModerator = false, enableLecturer = false,
             presenceOnlyOnFavorites = false, enableCollectSurvey = false,
             enableServerContactSearch = false, enablePSTNOutboundCalls = false,
             coronerUpload = false, kioskMode = false, enableGuestDialing = false,
             enableVoicePlusCalling = false;
        QString presOnlyCallsPreference, guestInviteURL, manageAccountURL, changePasswordURL,
            inviteUserURL, inviteUserRestrictedDomains, clusterPSTNURL, clusterPSTNNumber, helpURL,
            legalURL, releaseNotesURL;
        // Kept across a reset.
        QString recordingsURL, httpUser, httpPassword;
        int pdsApiVersionConferencing = 0;
        QString forgotPasswordURL, validateAccountURL;
    };

    // Copies of the lists, taken under the monitor.
    struct ContactLists {
        ContactList contactsCache, contacts, contactsNotFavorites, meetings, meetingsNotFavorites,
            meetingsActive, favorites;
        ContactEntry::Ref testCall;
    };

    // One row of each dispatcher.
    using EventRow =
        std::function<void(CoreListenerHandler&, TaveshCoreListener&, const JSONEvent&)>;
    using ResponseRow =
        std::function<void(CoreListenerHandler&, TaveshCoreListener&, const JSONResponse&)>;
    // The web-proxy password arrives encrypted with the core's session key.
    using Decrypt = std::function<QString(const QString&)>;

    CoreListenerHandler();
    ~CoreListenerHandler() override;
    CoreListenerHandler(const CoreListenerHandler&) = delete;
    CoreListenerHandler& operator=(const CoreListenerHandler&) = delete;

    void setDecrypt(Decrypt decrypt) { decrypt_ = std::move(decrypt); }

    // The dispatchers, delivery thread.
    void didReceiveEvent(TaveshCoreListener& listener,
                         std::shared_ptr<const JSONEvent> event) override;
    void didReceiveResponse(TaveshCoreListener& listener,
                            std::shared_ptr<const JSONResponse> response) override;

    // Posting: on the main thread at once, otherwise queued to it in order.
    void post(const QString& name, const QVariant& payload = QVariant(),
              QVariantMap userInfo = QVariantMap(), bool aboutHandler = false);
    void postAboutHandler(const QString& name, QVariantMap userInfo = QVariantMap()) {
        post(name, QVariant(), std::move(userInfo), true);
    }
    // A wrapper record, posted only when valid.
    void postRecord(const char* name, std::shared_ptr<const KvJsonObject> record);

    // Getters.
    int getAuthStatus() const { return authStatus_.load(); }
    int getAuthError() const { return authError_.load(); }
    int getRequiredAuthType() const { return requiredAuthType_.load(); }
    QString getRequiredAuthTypeString() const override {
        const int type = getRequiredAuthType();
        return type == 1 ? "pellamor" : type == SIP_ACCOUNT ? "sip" : "tcs";
    }
    // A standalone core asks for its own SIP registration's credentials:
    // account type SIP_ACCOUNT, with the registrar's realm.
    static constexpr int SIP_ACCOUNT = 2;
    QString getRequiredAuthRealm() const override { return *requiredAuthRealm_.load(); }
    // A sign-in was sent for the current request: the core's next "sip"
    // request without a reason code means the credentials were refused.
    void noteAuthenticationAttempt() { authenticationAttempted_.store(true); }
    bool getIsServerRequired() const override { return isServerRequired_.load(); }
    QString getUserLogin() const;
    void setUserLogin(const QString& login);
    int getEndPointStatus() const { return endPoint()->getEndPointStatus(); }
    int getEndPointStatusSubType() const { return endPoint()->getEndPointStatusSubType(); }
    int getLineStatusForLineModelNum(int line) const;
    bool isLineConnected(int line) const;
    bool isLineLocalRinging(int line) const;
    bool getKeepAliveRegistrationFlag() const { return keepAlive_.load(); }
    void resetKeepAliveRegistrationFlag() { keepAlive_.store(false); }
    int getProvisioningStatus() const { return provisioningStatus_.load(); }
    int getLastSystemError() const { return lastSystemError_.load(); }
    std::shared_ptr<const Settings> settings() const { return settings_.load(); }
    QString getDisplayName() const;
    QString getExtendedDisplayName() const;
    bool getEnableCallEscalation() const { return settings()->pdsApiVersionConferencing > 1; }
    bool isPresOnlyCallsPreferenceInCall() const {
        return settings()->presOnlyCallsPreference == "AS_CALL";
    }
    bool isPresOnlyCallsPreferenceScreencast() const {
        return settings()->presOnlyCallsPreference == "AS_SCREENCAST";
    }
    int getMicLevelRange() const override { return range(micMin_, micMax_); }
    int getSpeakerLevelRange() const override { return range(spkrMin_, spkrMax_); }
    std::shared_ptr<EndPointModel> endPoint() const { return endPoint_.load(); }

    // Sync states (under the monitor) and the caches.
    int getContactsStatus() const;
    void setContactsStatus(int status);
    int getHistoryStatus() const;
    void setHistoryStatus(int status);
    void forceContactsResync();
    void forceHistoryResync();
    void emptyContactsCache();
    void emptyHistoryCache();
    void forceEndPointNotification() const { endPoint()->forceNotification(); }
    ContactLists contactLists() const;
    HistoryEntry::List history() const;
    ContactEntry::Ref testCall() const;
    ConferenceEntry::Ref getConferenceByID(const QString& id) const;
    ConferenceEntry::Ref getCurrentConference() const;
    int getNumConferences() const;
    std::vector<QString> conferencesKeyOrder() const;
    std::shared_ptr<const MakeCallRedirect> pendingRedirect() const;

    struct Flags {
        bool someContactsMine = false, someContactsPresentationOnly = false,
             someContactsPresentTo = false, someMeetingsMine = false, someFavoriteContacts = false,
             someFavoriteMeetings = false, someFavoriteMine = false;
        bool operator==(const Flags&) const = default;
    };
    Flags flags() const;

    // Lookups (any thread; they take the monitor).
    ContactEntry::Ref getContactByIDOrNumber(const QString& id, const QString& number) const;
    ContactEntry::Ref getContactByID(const QString& id) const;
    ContactEntry::Ref getContactByNumber(const QString& number) const;
    ContactEntry::Ref getContactByName(const QString& name) const;
    ContactEntry::Ref getMeetingByName(const QString& name) const;

    // Cache maintenance of the dispatchers.
    void handleContactNotification(const QString& type, const QJsonObject& dictionary);
    void updateSomeCounts();
    void updateAuthentication(const CoreAuthenticationNotification& report);

private:
    static const std::vector<std::pair<const char*, EventRow>>& eventRows();
    static const std::vector<std::pair<const char*, ResponseRow>>& responseRows();

    void reset();
    static int range(const std::atomic<int>& min, const std::atomic<int>& max);
    // The facade's answers, read once per recount.
    struct CountContext {
        QString userID;
        bool presentTo = false;
        bool dataCalling = false;
    };
    static CountContext countContext();
    static void updateSomeCountsWithContact(const ContactEntry& entry, const CountContext& context,
                                            Flags& flags);
    void addContactLocked(const ContactEntry::Ref& entry);
    void removeEverywhereLocked(const ContactEntry::Ref& entry);
    void placeUpdatedLocked(const ContactEntry::Ref& entry);
    void clearContactListsLocked();
    template <class F>
    void updateSettings(F&& change) {
        settings_.update(std::forward<F>(change));
    }

    // Event rows (EventDispatcher.cpp).
    void onMicMuted(TaveshCoreListener&, const JSONEvent&);
    void onCameraPrivacyMode(TaveshCoreListener&, const JSONEvent&);
    void onRedirectRequest(TaveshCoreListener&, const JSONEvent&);
    void onSystemError(TaveshCoreListener&, const JSONEvent&);
    void onSoftwareUpdate(TaveshCoreListener&, const JSONEvent&);
    void onSoftwareUpdateProgress(TaveshCoreListener&, const JSONEvent&);
    void onSoftwareUpdateReady(TaveshCoreListener&, const JSONEvent&);
    void onProvisioningError(TaveshCoreListener&, const JSONEvent&);
    void onHistoryChanged(TaveshCoreListener&, const JSONEvent&);
    void onContacts(TaveshCoreListener&, const JSONEvent&);
    void onCall(TaveshCoreListener&, const JSONEvent&);
    void onApplication(TaveshCoreListener&, const JSONEvent&);
    void onLogInTypes(TaveshCoreListener&, const JSONEvent&);
    void onAuthentication(TaveshCoreListener&, const JSONEvent&);
    void onEndpoint(TaveshCoreListener&, const JSONEvent&);
    void onRecordingDidNotStart(TaveshCoreListener&, const JSONEvent&);
    void onConference(TaveshCoreListener&, const JSONEvent&);
    void onPresentation(TaveshCoreListener&, const JSONEvent&);
    void onAudioCaptureDevices(TaveshCoreListener&, const JSONEvent&);
    void onAudioPlaybackDevices(TaveshCoreListener&, const JSONEvent&);
    void onMicLevelRange(TaveshCoreListener&, const JSONEvent&);
    void onMicLevel(TaveshCoreListener&, const JSONEvent&);
    void onMicPower(TaveshCoreListener&, const JSONEvent&);
    void onSpeakerLevelRange(TaveshCoreListener&, const JSONEvent&);
    void onSpeakerLevel(TaveshCoreListener&, const JSONEvent&);
    void onCoroner(TaveshCoreListener&, const JSONEvent&);
    void onCoreSettings(TaveshCoreListener&, const JSONEvent&);
    void onNetwork(TaveshCoreListener&, const JSONEvent&);
    void onPtzStatus(TaveshCoreListener&, const JSONEvent&);

    // Response rows (ResponseDispatcher.cpp).
    void onPerformAuthentication(TaveshCoreListener&, const JSONResponse&);
    void onDetermineLogInTypes(TaveshCoreListener&, const JSONResponse&);
    void onCallCommand(TaveshCoreListener&, const JSONResponse&);
    void onSendInstantMsg(TaveshCoreListener&, const JSONResponse&);
    void onSyncConversations(TaveshCoreListener&, const JSONResponse&);
    void onGetConversation(TaveshCoreListener&, const JSONResponse&);
    void onGetAppInfo(TaveshCoreListener&, const JSONResponse&);
    void onSetCoreSettings(TaveshCoreListener&, const JSONResponse&);
    void onIgnored(TaveshCoreListener&, const JSONResponse&);
    void onGetApplicationSettings(TaveshCoreListener&, const JSONResponse&);
    void onGetCoreSettings(TaveshCoreListener&, const JSONResponse&);
    void onSyncStore(TaveshCoreListener&, const JSONResponse&);
    void onGetContacts(TaveshCoreListener&, const JSONResponse&);
    void onSearchServerContacts(TaveshCoreListener&, const JSONResponse&);
    void onSaveEntry(TaveshCoreListener&, const JSONResponse&);
    void onDeletion(TaveshCoreListener&, const JSONResponse&);
    void onGetHistory(TaveshCoreListener&, const JSONResponse&);
    void onConferenceCommand(TaveshCoreListener&, const JSONResponse&);
    void onRecordingOrMute(TaveshCoreListener&, const JSONResponse&);
    void onGetLevel(TaveshCoreListener&, const JSONResponse&);
    void onStartCoroner(TaveshCoreListener&, const JSONResponse&);
    void postErrorInfo(int type, const QString& data = QString(""));

    std::atomic<std::shared_ptr<EndPointModel>> endPoint_;
    std::atomic<int> authStatus_{0}, authError_{0}, requiredAuthType_{0};
    std::atomic<bool> isServerRequired_{false}, keepAlive_{false};
    std::atomic<int> provisioningStatus_{0}, lastSystemError_{0};
    std::atomic<int> micMin_{-1}, micMax_{-1}, spkrMin_{-1}, spkrMax_{-1};
    SnapshotCell<Settings> settings_;
    SnapshotCell<QString> savedUserLogin_;
    SnapshotCell<QString> requiredAuthRealm_{std::make_shared<const QString>()};
    std::atomic<bool> authenticationAttempted_{false};
    Decrypt decrypt_;

    // Guarded by the DataManager monitor.
    int contactsStatus_ = 0, historyStatus_ = 0;
    ContactLists lists_;
    Flags flags_;
    HistoryEntry::List historyCache_, history_;
    std::map<QString, ConferenceEntry::Ref> conferencesCache_, searchingConferencesCache_;
    std::vector<QString> conferencesKeyOrder_;
    ConferenceEntry::Ref currentConference_;
    std::shared_ptr<const MakeCallRedirect> redirect_;
};

}  // namespace bridge
