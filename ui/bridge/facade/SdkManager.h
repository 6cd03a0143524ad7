#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <atomic>
#include <memory>
#include <optional>

#include "base/object/UniRef.h"
#include "composer/VideoComposer.h"
#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/bridge/facade/SdkRoles.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/ContactLists.h"
#include "ui/bridge/stats/CallStatsMonitorListener_OSX.h"

namespace fnd {
class RunLoopClock;
class UserDefaults;
}  // namespace fnd

// The one facade through which the interface talks to the core: it owns the
// command builder (and through it the dispatcher with its caches and the
// request handler), starts, stops and restarts the core, keeps the feature
// flags and account answers the views consult, and signs in and out.
//
// Operations return at once; their outcome arrives later as events and
// responses. Main thread only; the flags the delivery thread reads (the
// feature-flag role) are kept in atomics beside their observable members.
namespace bridge {

class ConferenceEntry;
class ContactEntry;
class CoreListenerHandler;
class CoreRequestHandler;

class SdkManager : public fnd::ObservableObject,
                   public FeatureFlagsRole,
                   public ConferenceCommandsRole,
                   public DirectoryRole,
                   public CallStatsPublisher {
public:
    // The restart delay after a sign-out, seconds.
    static constexpr double RESTART_DELAY = 1.0;
    // The zunAuthStatus of a guest sign-in this build cannot make.
    static constexpr int GUEST_UNAVAILABLE_STATUS = 28;

    struct Seams {
        // The user defaults ("zunUsername", "zunServer", "zunGuestDisplayName").
        fnd::UserDefaults* defaults = nullptr;
        // The core's host; none: the hosting's process-wide objects.
        SdkCoreHost* host = nullptr;
        // The restart timer's clock; none: the main one.
        fnd::RunLoopClock* clock = nullptr;
        // The guest password's salt; none given: the build's.
        std::optional<QString> guestSalt;
    };

    // The standard user defaults and the hosting.
    SdkManager();
    explicit SdkManager(const Seams& seams);
    ~SdkManager() override;

    // The salt this build was configured with (empty without one).
    static QString builtGuestSalt();

    // The roles above; null: the defaults again. The state's
    // "zunAuthenticated" is followed from the role set when initialize runs
    // (or set later).
    void setStateRole(SdkStateRole* role);
    void setShellRole(SdkShellRole* role);
    void setCallsRole(SdkCallsRole* role);
    // Installs this object as the records' feature-flag role (the other
    // roles stay); uninstalled when it goes.
    void installFlagsRole();

    TaveshCoreListener& listenerCore() { return listenerCore_; }
    const std::shared_ptr<CoreListenerHandler>& jsonHandler() const { return jsonHandler_; }
    CoreRequestHandler& requestHandler() { return *requestHandler_; }

    // --- start and the core ---------------------------------------------------
    void initialize();
    void initSDK();
    // The notifications, also called directly by tests.
    void handleAuthSettings(const fnd::Notification& notification);
    void handleSetCoreSettings(const fnd::Notification& notification);
    void handleAuthenticatedChanged(bool authenticated);

    // --- sign-in --------------------------------------------------------------
    void determineLoginTypes();
    void login(const QString& password);
    void ssoLogin();
    void logout();
    // Whether the restart of a sign-out is still to come.
    bool restartPending() const { return restartTimer_ && restartTimer_->isValid(); }

    // --- calls and media (always line 0) -------------------------------------
    // Places a call, or adds the contact to the conference when one is
    // given; whether a command went out.
    bool dialContact(const ContactEntry& contact, const ConferenceEntry* conference,
                     const QString& channels, const QString& context = QString());
    void showFullConferenceError();
    bool lastDialedAsVideo() const;
    bool lastDialedAsVoicePlus() const;
    bool lastDialedAsVoice() const;
    bool lastDialedSupportsPresentation() const;
    // Same count, and every name of the first among the second.
    static bool similar(const QStringList& first, const QStringList& second);

    void answerCall() { listenerCore_.answerCall(0); }
    void endCall() override { listenerCore_.dropCall(0, false); }
    void rejectCall() { listenerCore_.dropCall(0, true); }
    void sendDTMF(const QString& digits) { listenerCore_.sendDTMF(digits); }
    void startPresentation() { listenerCore_.startPresentation(); }
    void stopPresentation() { listenerCore_.stopPresentation(); }
    void setMicMuted(bool muted) { listenerCore_.setMicMuted(muted); }
    void getMicLevel() { listenerCore_.getMicLevel(); }
    void setMicLevel(int percent) { listenerCore_.setMicLevel(percent); }
    void getSpeakerLevel() { listenerCore_.getSpeakerLevel(); }
    // These four do nothing while signed out: a sign-in replays the choices.
    void setSpeakerMuted(bool muted);
    void setSpeakerLevel(int percent);
    void startCameraCapture();
    void stopCameraCapture();
    void speakerTest();
    void startMicPowerLevelStream() { listenerCore_.micPowerLevelStream(true, 100); }
    void stopMicPowerLevelStream() { listenerCore_.micPowerLevelStream(false, 100); }
    void setVideoMuted(bool muted);
    void startCameraCaptureIfNoVideoCalls();
    void stopCameraCaptureIfNoVideoCalls();
    // The local camera ("lcc") and the far end's ("fecc"), for as long as
    // the button is held (active YES on press, NO on release).
    enum class CameraMove { LEFT, RIGHT, UP, DOWN, ZOOM_IN, ZOOM_OUT };
    static QString cameraAction(CameraMove move);
    void moveLocalCamera(CameraMove move, bool active) {
        listenerCore_.moveLocalCamera(cameraAction(move), active);
    }
    void moveFarCamera(CameraMove move, bool active) {
        listenerCore_.sendFECC(cameraAction(move), active);
    }
    // The received main video's wanted size, truncated to whole pixels.
    void requestPrimaryVideoFormat(double width, double height, double fps);
    // The core's main video composer with a reference for the caller; none
    // without a core or composer.
    UniRef<VideoComposer> mainVideoComposer() const;

    // --- conferences, chat, directory, settings, updates, diagnostics ---------
    // Each forwards to one builder; the answers come back as events and
    // responses. The identifiers are the core's texts.
    //
    // Installs this object as the records' conference-command and
    // directory roles (the others stay); given back when it goes.
    void installCommandRoles();
    void conferenceRemoveParticipant(const QString& conferenceID, const QString& participantID,
                                     const QString& displayName, bool skipResponse) override;
    void conferenceMergeWithActive(const QString& conferenceID, bool skipResponse);
    void conferenceMigrateFromActive(const QString& conferenceID, bool skipResponse);
    void muteAll(const QString& conferenceID, bool muted) override;
    void muteParticipant(const QString& participantID, const QString& conferenceID,
                         bool muted) override;
    void startRecording(const QString& conferenceID);
    void stopRecording(const QString& conferenceID);

    // Chat. A contact's conversation is "contact:<ID>"; empty identifiers
    // and texts of only white space send nothing.
    static QString chatDestination(const ContactEntry& contact);
    void sendInstantMsgToContact(const ContactEntry& contact, const QString& text);
    void sendInstantMsgToNumber(const QString& destination, const QString& text);
    void joinConversationWithContact(const ContactEntry& contact);
    void leaveConversation(const QString& conversationID);
    void getConversationParticipants(const QString& conversationID);
    void syncChatConversations() { listenerCore_.syncChatConversations(); }
    void retrieveMoreMessagesForContact(const ContactEntry& contact, qint64 count);
    void retrieveMoreMessagesForChatConversation(const QString& conversationID, qint64 count);
    // A text the core sealed with its per-run cipher, in plain.
    QString sessionDecrypt(const QString& text) const;

    // Directory. searchContacts answers the page size.
    int searchContacts(const QString& text, qint64 startIndex, const QString& context);
    void saveContact(const QJsonObject& contact, const QString& id);
    void deleteContact(const QString& id);
    void saveMeeting(const QJsonObject& meeting, const QString& id);
    void deleteMeeting(const QString& id);
    void saveFavorite(const QString& id, bool favorite);
    void deleteHistoryEntry(const QString& id);
    void deleteHistory() { listenerCore_.deleteHistory(); }
    std::shared_ptr<ContactEntry> findContactByID(const QString& id, const QString& number) const;
    // The directory role: from either thread (the cache takes its monitor).
    std::shared_ptr<ContactEntry> findContactByIDOrNumber(const QString& id,
                                                          const QString& number) override {
        return findContactByID(id, number);
    }
    std::shared_ptr<ContactEntry> findContactByNumber(const QString& number) override;
    std::shared_ptr<ContactEntry> findContactByName(const QString& name) const;
    std::shared_ptr<ContactEntry> findMeetingByName(const QString& name) const;

    // Settings. The device choices are dropped while signed out (a sign-in
    // replays them).
    void saveInitialCoreSettings();
    void setCameraPreference(const QString& uniqueID, const QString& name);
    void setMicPreference(const QString& id, const QString& name);
    void setOutPreference(const QString& id, const QString& name);
    void setEchoCancelerEnabledPreference(bool enabled);
    void setCollectDataEnabledPreference(bool enabled);
    // The password goes sealed with the core's cipher; without a core to
    // seal it nothing is sent.
    void setWebProxyUsername(const QString& user, const QString& password);
    void saveCoreSettings(const QJsonObject& settings) { listenerCore_.saveCoreSettings(settings); }
    void setUserSettings(const QJsonObject& settings) { listenerCore_.setUserSettings(settings); }
    void setDefaultCoreSettings() { listenerCore_.setDefaultCoreSettings(); }
    void setApplicationSettings(const QJsonObject& settings) {
        listenerCore_.setApplicationSettings(settings);
    }
    // Not offered: logged, nothing sent.
    void setEncryptionPreference(int value);

    // Account information, read from the core-settings cache when asked;
    // the null text when it holds nothing.
    static constexpr int MAX_BITRATE = 2000000;
    QString infoMainNumber() const;
    QString infoID() const;
    QString infoServer() const;
    QString infoExtension() const;
    QString infoH323Number() const;
    QString infoVoiceNumber() const;
    QString infoGuestInviteURL() const;
    QString infoUserInviteURL() const;
    QString infoUserInviteRestricedDomains() const;
    QString infoManageAccountURL() const;
    QString infoHelpURL() const;
    QString infoReleaseNotesURL() const;
    QString infoLegalURL() const;
    QString infoRecordingsURL() const;
    QString infoChangePasswordURL() const;
    QString infoWebProxyUsername() const;
    QString infoWebProxyPassword() const;
    int infoMaxRxBitrate() const { return MAX_BITRATE; }
    int infoMaxTxBitrate() const { return MAX_BITRATE; }
    QString infoBuildNumber() const { return QString(""); }
    QStringList infoAllNumbers() const;
    QString infoAllNumbersJoinedWith(const QString& separator) const;
    // The voice line of a number; null for an empty number.
    static QString formattedInboundNumber(const QString& number, const QString& extension);
    QString myInfo() const;
    // myInfo and a line end, then, when the inbound numbers' page is a good
    // URL, a link "International" to it; the view draws the whole in white
    // when there is a link, in its default colour otherwise.
    struct AttributedInfo {
        QString text;      // the plain part
        QString linkText;  // follows the plain part; empty without a link
        std::optional<QUrl> link;
        bool white = false;
    };
    AttributedInfo myInfoAttributed() const;

    // Updates and diagnostics.
    void startUpdate() { listenerCore_.startUpdate(); }
    void stopUpdate() { listenerCore_.stopUpdate(); }
    void skipUpdate(const QString& version) { listenerCore_.skipUpdate(version); }
    void remindUpdateLater() { listenerCore_.skipUpdate(QString()); }
    // The core opens only a complete package of its updates folder; whether
    // it opened one.
    bool installUpdateWithFile(const QString& path);
    void sendDebugCommand(const QString& text) { listenerCore_.sendDebugCommand(text); }
    void startCoroner(const QString& reason, const QString& description, const QString& saveTo,
                      bool upload) {
        listenerCore_.startCoroner(reason, description, saveTo, upload);
    }
    void stopCoroner() { listenerCore_.stopCoroner(); }
    void sendCallRating(qint64 rating, const QString& feedback);

    // --- account URLs ---------------------------------------------------------
    // The URL of a non-empty, well-formed text; none otherwise (logged as
    // malformed with the label when one is given).
    std::optional<QUrl> makeURL(const QString& text, const QString& label = QString()) const;

    // The account's inbound telephone numbers; none before valid settings.
    const InboundPreferredNumberDirectory* inboundNumbersDirectory() const {
        return inboundNumbersDirectory_ ? &*inboundNumbersDirectory_ : nullptr;
    }

    // FeatureFlagsRole (any thread): the flags from atomics beside their
    // members, the account's texts from the dispatcher's snapshot.
    bool supportsPresentToView() const override { return presentToFlag_.load(); }
    bool supportsDataCalling() const override { return dataCallingFlag_.load(); }
    bool supportsRecentsCollapsing() const override { return collapsingFlag_.load(); }
    bool supportsPresencesOnlyOnFavorites() const override { return presencesFlag_.load(); }
    bool supportsChat() const override { return chatFlag_.load(); }
    bool supportsMeetingChat() const override { return meetingChatFlag_.load(); }
    bool supportsModerator() const override { return moderatorFlag_.load(); }
    bool supportsLecturer() const override { return lecturerFlag_.load(); }
    bool supportsOutboundPSTN() const override { return outboundFlag_.load(); }
    bool lastDialedAsPresentation() const override { return lastDialedPresentation_.load(); }
    QString infoUserContactID() const override;
    QString infoDisplayName() const override;
    QString infoSipProxy() const override;
    QString infoClusterVoiceNumber() const override;
    QString infoVoiceNumbersURL() const override;
    bool goodURL(const QString& text, const QString& label) const override {
        return makeURL(text, label).has_value();
    }
    bool goodURL(const QString& text) const { return goodURL(text, QString()); }

    // --- observable state -----------------------------------------------------
    fnd::Observable<bool> serverRequired{this, "serverRequired", false};
    fnd::Observable<bool> onpremMode{this, "onpremMode", false};
    fnd::Observable<bool> kioskMode{this, "kioskMode", false};
    fnd::Observable<bool> hasUserInviteURL{this, "hasUserInviteURL", false};
    fnd::Observable<bool> hasManageAccountURL{this, "hasManageAccountURL", false};
    fnd::Observable<bool> hasChangePasswordURL{this, "hasChangePasswordURL", false};
    fnd::Observable<bool> hasHelpURL{this, "hasHelpURL", false};
    fnd::Observable<bool> hasReleaseNotesURL{this, "hasReleaseNotesURL", false};
    fnd::Observable<bool> hasLegalURL{this, "hasLegalURL", false};
    fnd::Observable<bool> hasRecordingsURL{this, "hasRecordingsURL", false};

    // The 24 feature flags. A member whose name ends in "Flag" is observed
    // under the key without it; the getter of that name (the flag role
    // above) answers other threads.
    fnd::Observable<bool> supportsViewVideosView{this, "supportsViewVideosView", false};
    fnd::Observable<bool> supportsCameraOnOffButton{this, "supportsCameraOnOffButton", false};
    fnd::Observable<bool> supportsSSO{this, "supportsSSO", false};
    fnd::Observable<bool> supportsVoiceCalling{this, "supportsVoiceCalling", false};
    fnd::Observable<bool> supportsVoicePlusCallingMeetingsOnly{
        this, "supportsVoicePlusCallingMeetingsOnly", false};
    fnd::Observable<bool> supportsRecentsCollapsingFlag{this, "supportsRecentsCollapsing", false};
    fnd::Observable<bool> supportsMeetingChatFlag{this, "supportsMeetingChat", false};
    fnd::Observable<bool> supportsFavorites{this, "supportsFavorites", false};
    fnd::Observable<bool> supportsChatFlag{this, "supportsChat", false};
    fnd::Observable<bool> supportsMeetingCreation{this, "supportsMeetingCreation", false};
    fnd::Observable<bool> supportsModeratorFlag{this, "supportsModerator", false};
    fnd::Observable<bool> supportsLecturerFlag{this, "supportsLecturer", false};
    fnd::Observable<bool> supportsPresencesOnlyOnFavoritesFlag{
        this, "supportsPresencesOnlyOnFavorites", false};
    fnd::Observable<bool> supportsInboundPSTN{this, "supportsInboundPSTN", false};
    fnd::Observable<bool> supportsOutboundPSTNFlag{this, "supportsOutboundPSTN", false};
    fnd::Observable<bool> supportsRecording{this, "supportsRecording", false};
    fnd::Observable<bool> supportsCoronerUpload{this, "supportsCoronerUpload", false};
    fnd::Observable<bool> supportsSurveys{this, "supportsSurveys", false};
    fnd::Observable<bool> supportsVoicePlusCalling{this, "supportsVoicePlusCalling", false};
    fnd::Observable<bool> supportsDataCallingFlag{this, "supportsDataCalling", false};
    fnd::Observable<bool> supportsPresentToViewFlag{this, "supportsPresentToView", false};
    fnd::Observable<bool> supportsWindowPresenting{this, "supportsWindowPresenting", false};
    fnd::Observable<bool> supportsContextualAutoResize{this, "supportsContextualAutoResize", false};
    fnd::Observable<bool> supportsOSContractsIngetration{this, "supportsOSContractsIngetration",
                                                         false};

    // The media channels of the last dial ("AUDIO", "VIDEO", "PRESENTATION");
    // empty before the first dial and after one that named none.
    fnd::Observable<QStringList> lastDialedMediaChannels{this, "lastDialedMediaChannels"};
    fnd::Observable<int> callStatisticsUpdated{this, "callStatisticsUpdated", 0};

    // --- call statistics ------------------------------------------------------
    // "S1" and "S0" for line 0: the core's monitor of the call then hands its
    // statistics to the listener installed in the core by initSDK.
    void startCallStatistics() { sendDebugCommand(QStringLiteral("S1")); }
    void stopCallStatistics() { sendDebugCommand(QStringLiteral("S0")); }
    // The newest record, kept between collections.
    fnd::Observable<CallStatisticsRecord> callStatistics{this, "callStatistics"};
    // The monitored call's statistics object while a collection runs (with
    // a reference of this object's, so the graph's reads on the main thread
    // never meet a freed one; read it under its lock()), null otherwise.
    // Its changes are told under "callStatisticsRaw".
    CallStats* callStatisticsRaw() const { return callStatisticsRaw_.get(); }
    CallStatsMonitorListener_OSX& callStatsListener() { return *callStatsListener_; }
    // Whether initialize created the statistics listener.
    bool hasCallStatsListener() const { return static_cast<bool>(callStatsListener_); }
    // The publisher's side, called by the listener on the main queue.
    void setCallStatistics(CallStatisticsRecord record) override;
    void setCallStatisticsRaw(UniRef<CallStats> stats) override;
    void setCallStatisticsUpdated(int samples) override;

private:
    void observeState();
    // Sets the member and the atomic the delivery thread reads, when it has one.
    void setFlag(fnd::Observable<bool>& flag, bool value);
    QVariantMap loggedProxy(const char* method) const;
    void loginAsGuest();
    void log(const char* method, const QString& message = QString()) const;

    fnd::UserDefaults& defaults_;
    SdkCoreHost defaultHost_;
    SdkCoreHost* host_;
    fnd::RunLoopClock* clock_;
    QString guestSalt_;
    SdkStateRole defaultState_;
    SdkShellRole defaultShell_;
    SdkCallsRole defaultCalls_;
    SdkStateRole* state_;
    SdkShellRole* shell_;
    SdkCallsRole* calls_ = &defaultCalls_;
    // Null until the first dial.
    std::optional<QStringList> lastDialed_;

    TaveshCoreListener listenerCore_;
    std::shared_ptr<CoreListenerHandler> jsonHandler_;
    std::unique_ptr<CoreRequestHandler> requestHandler_;
    fnd::KeyPathObserver stateObserver_;
    fnd::NotificationObservations observations_;
    std::unique_ptr<fnd::RunLoopTimer> restartTimer_;
    std::optional<InboundPreferredNumberDirectory> inboundNumbersDirectory_;
    bool initialized_ = false;
    bool flagsInstalled_ = false;
    BridgeRoles::Set previousRoles_;

    std::atomic<bool> presentToFlag_{false}, dataCallingFlag_{false}, collapsingFlag_{false},
        presencesFlag_{false}, chatFlag_{false}, meetingChatFlag_{false}, moderatorFlag_{false},
        lecturerFlag_{false}, outboundFlag_{false}, lastDialedPresentation_{false};

    // Gives the command and directory slots back, when still this object's,
    // after the rest of the facade is gone.
    struct CommandRolesGuard {
        SdkManager* owner = nullptr;
        BridgeRoles::Set previous;
        ~CommandRolesGuard();
    };
    CommandRolesGuard commandRoles_;

    // Into the hosting's running core, line 0; out of it again, with the
    // hand-overs still queued told that this object has gone.
    void installCallStatsListener();
    void uninstallCallStatsListener();
    UniRef<CallStats> callStatisticsRaw_;
    UniRef<CallStatsMonitorListener_OSX> callStatsListener_;
};

}  // namespace bridge
