#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/chat/CoreChat.h"
#include "app/conference/CoreConferences.h"
#include "app/core/CallsOverlay.h"
#include "app/core/CallsOverlaySource.h"
#include "app/core/CoreApplicationList.h"
#include "app/core/CoreCallCore.h"
#include "app/core/CoreCallNetworkWatch.h"
#include "app/core/CoreCallStatsSlots.h"
#include "app/core/CoreChatLogin.h"
#include "app/core/CoreConfigStoreHost.h"
#include "app/core/CoreContext.h"
#include "app/core/CoreDataStoreHost.h"
#include "app/core/CoreDeviceListener.h"
#include "app/core/CoreEndpointCore.h"
#include "app/core/CoreEndpointProvisioning.h"
#include "app/core/CoreEventQueue.h"
#include "app/core/CoreEventsWork.h"
#include "app/core/CoreMediaHost.h"
#include "app/core/CoreOverlayRefresher.h"
#include "app/core/CoreParts.h"
#include "app/core/CorePaths.h"
#include "app/core/CorePlatformChecks.h"
#include "app/core/CoreRecordingLines.h"
#include "app/core/CoreShutdown.h"
#include "app/core/CoreShutdownWork.h"
#include "app/core/CoreSipEndpointFactory.h"
#include "app/core/CoreStartup.h"
#include "app/core/CoreStartupWork.h"
#include "app/core/CoreStatisticsSenderHost.h"
#include "app/core/CoreStores.h"
#include "app/core/CoreTranslations.h"
#include "app/core/CoreUpdateHost.h"
#include "app/core/CoreVAMHost.h"
#include "app/core/TaveshCoreEvents.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "net/tunnel/HttpTunnel.h"
#include "services/host/DeploymentSettings.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

class AddressBook;

// The camera format the lines' people video is handed: -1 x -1, aspect 1.0,
// pixel format 0 when not known (no camera, or the screen shared instead).
struct CoreCaptureFormat {
    int width = -1;
    int height = -1;
    double pixelRatio = 1.0;
    int pixelFormat = 0;
};

class CallHandler;
class CallSummary;
class CallsLogger;
class ChatLogger;
class Contact;
class CallStatsMonitorListener;
class ConferenceCamManager;
class ConferenceManager;
class CoreApplication;
class EndpointHandler;
class JSON_object;
class LinesManager;
class LogInRequest;
class MediaManager;
class RecordedCall;
class RecordedCallList;
class TaveshCfg;
class TlcCall;
class UniBody;
class UniDate;
class UniIPAndPort;
class UniLogger;
class VideoComposer;

// The one object that holds the core together. The application facade makes
// exactly one, passing itself as the application the core reports to, and
// destroys it with itself; a new start of the interface makes a new facade
// and with it a new core.
//
// The constructor builds only what needs no configuration: the white-label
// names first (the stores' folders carry the product name), the deployment
// ("deployment.ini" of the resources folder; standalone without it), then
// the stores, the conference manager, the call summary and the cleaner
// (CoreStores). The resumable start-up (initialize, CoreStartup with
// CoreStartupWork) makes the configuration store, the lines, the media
// manager, the device handler, the statistics sender and the voice-mail
// poller (CoreParts); the ordered shut-down (uninitialize, CoreShutdown with
// CoreShutdownWork) destroys them. The destructor runs the shut-down.
//
// The core answers the lower folders through one adapter per role: the data
// stores (CoreDataStoreHost), the configuration store (CoreConfigStoreHost),
// the media manager (CoreMediaHost), the statistics sender, the voice-mail
// poller and the update download (CoreStatisticsSenderHost, CoreVAMHost,
// CoreUpdateHost), the calls
// (CoreCallCore) and the endpoint handlers (CoreEndpointCore, with the
// carrier side of their recovery in CoreEndpointProvisioning). Core events
// the parts post are handled one at a time on the core's reporter thread
// (CoreEventQueue) by the core's event actions (TaveshCoreEvents over
// CoreEventsWork), which alone make, start and stop the SIP endpoint
// handler (CoreEndpoints).
//
// Threads: made, started, stopped and destroyed on the thread that owns the
// facade (initialize and uninitialize never at once); the accessors and the
// adapters are safe from any thread and hand nothing out once the shut-down
// has begun.
class TaveshCore : private CoreEventHandler {
public:
    static constexpr const char* kLoggerName = "TaveshCore";
    // The result of the start-up before it ever ran.
    static constexpr uint64_t kInitialResult = CoreStartup::INITIAL_RESULT;
    // The product name of the edition made for a carrier (a build setting).
    static constexpr const char* kCarrierEditionProductName = "Tavesh Carrier";

    explicit TaveshCore(CoreApplication* application);
    ~TaveshCore();
    TaveshCore(const TaveshCore&) = delete;
    TaveshCore& operator=(const TaveshCore&) = delete;

    // "9.15.375", "375".
    static UniStr getVersion();
    static UniStr getBuildNumber();
    // The process id as decimal text.
    static UniStr getProcessId();
    static UniStr getOSDescription();

    // The start-up's platform checks (they log what they find).
    UniStr checkDevice() const { return CorePlatformChecks(logger_).checkDevice(); }
    bool checkOperatingSystem() const { return CorePlatformChecks(logger_).checkOperatingSystem(); }
    bool checkCPU() const { return CorePlatformChecks(logger_).checkCPU(); }
    bool checkTimersPrecision() const { return CorePlatformChecks(logger_).checkTimersPrecision(); }
    bool initIPP() const { return CorePlatformChecks(logger_).initIPP(); }
    // Whether the kernel's version, as one number, is at least this one.
    static bool isOSVersionAtLeast(int major, int minor, int revision);
    // False in this build: video stays at 30 frames per second and 720p.
    static bool isHighEndVideoEnabled() { return false; }

    CoreApplication* getApplication() const { return application_; }
    const UniStr& getApplicationName() const { return applicationName_; }

    // ---- start-up and shut-down ----
    // One call of the resumable start-up: its CoreResult mask, 0 when the
    // start-up is complete. request goes unchanged to carrier provisioning.
    uint64_t initialize(LogInRequest* request = nullptr);
    // The ordered shut-down; a second call only logs the chat out again.
    void uninitialize();
    // True when the start-up flag file is absent afterwards.
    bool removeStartupFlagFile();
    uint64_t getLastResult() const { return startup_.getLastResult(); }
    uint32_t getCompletionMask() const { return startup_.getCompletionMask(); }
    bool hasLastStartupFailed() const { return startup_.hasLastStartupFailed(); }
    bool isShuttingDown() const { return shutdown_.isShuttingDown(); }
    bool isUninitialized() const { return shutdown_.isUninitialized(); }
    bool isLocalAddressValid() const { return startWork_.isLocalAddressValid(); }
    bool isLocalPTZControlByDevice() const { return localPTZControlByDevice_; }

    // ---- deployment ----
    const DeploymentSettings& getDeploymentSettings() const { return deployment_; }
    bool isCarrierServerMode() const { return deployment_.carrierProvisioning; }

    // The white-label names and the core's folders and files.
    UniStr getCompanyName() const { return paths_.getCompanyName(); }
    UniStr getProductName() const { return paths_.getProductName(); }
    UniStr getSkinProductName() const { return paths_.getSkinProductName(); }
    UniStr getSkinName() const { return paths_.getSkinName(); }
    // Re-reads the white-label file (false, defaults in place, without one).
    bool loadWhiteLabel() { return paths_.loadWhiteLabel(); }
    // The build number this core object was made with.
    UniStr getBuild() const { return buildNumber_; }
    UniPath getPath(int kind) const { return paths_.getPath(kind); }
    UniStr getFileName(int kind) const { return paths_.getFileName(kind); }
    UniStr getFilePath(int kind) const { return paths_.getFilePath(kind); }

    // ---- parts, each with a share or a reference for the caller; null
    // before the start-up made them and once the shut-down has begun ----
    UniRef<AddressBook> getAddressBook() const;
    UniRef<CallsLogger> getCallsLogger() const;
    UniRef<RecordedCallList> getRecordedCallList() const;
    UniRef<CallSummary> getCallSummary() const;
    ConferenceManager* getConferenceManager() const;
    std::shared_ptr<TaveshCfg> getCfg() const;
    std::shared_ptr<LinesManager> getLinesManager() const;
    UniRef<MediaManager> getMediaManager() const;
    // The conferences: the JSON commands' conference operations, the
    // conference manager's reports and the camera controller's.
    CoreConferences& getConferences() { return conferences_; }
    bool hasDeviceHandler() const { return parts_.deviceHandler != nullptr; }
    bool hasStatisticsSender() const { return parts_.statisticsSender.exists(); }
    bool hasVAMHandler() const { return parts_.vam.exists(); }

    // ---- the roles the core plays for the lower folders ----
    ConfigStoreHost& getConfigStoreHost() { return configHost_; }
    MediaCoreHost& getMediaCoreHost() { return mediaHost_; }
    CoreMediaHost& getCoreMediaHost() { return mediaHost_; }
    CallCore& getCallCore() { return callCore_; }
    EndpointCore& getEndpointCore() { return endpointCore_; }
    DataStoreHost& getDataStoreHost() { return storeHost_; }

    // ---- core events ----
    // Queues a core event for the core's reporter thread; false once the
    // shut-down closed the queue. It never waits for the action.
    bool postCoreEvent(int kind, const UniStr& parameter);
    bool postCoreEventText(int kind, const char* parameter);
    // Runs the task on the core's event thread after every core event posted
    // before it; false (and it never runs) once the events are closed.
    bool postCoreTask(std::function<void()> task);
    // Kind 12: the application's answer to handler's credentials request
    // ("failed" when success is false).
    bool postEndpointCredentials(EndpointHandler* handler, bool success, const UniStr& user,
                                 const UniStr& password);
    static const char* getCoreEventName(int kind) { return TaveshCoreEv::getName(kind); }
    static int getCoreEventKind(const char* name) { return TaveshCoreEv::getKind(name); }
    // What the endpoint handlers the core makes run on (tests: a hand-moved
    // clock, its timers, a seeded draw); set before the first kind 1.
    void setEndpointSeams(const CoreEndpointSeams& seams) { eventsWork_.setEndpointSeams(seams); }

    // ---- endpoint handlers and lines ----
    // The SIP endpoint handler with a reference; none while shutting down.
    UniRef<EndpointHandler> getEndpointHandler() const;
    // Its count of successful registrations; 0 without it or while shutting
    // down.
    int getNumRegistrationSuccesses() const;
    // 0 before the start-up made the lines.
    int getNumLines() const;
    // The line's primary call handler with a reference, or none.
    UniRef<CallHandler> getCallHandler(int line) const;
    bool hasCalls() const;

    // ---- call operations (TaveshCoreCalls.cpp) ----
    // Each per-line operation holds the line's call handler with a reference
    // for its length (LineReference.h) and answers its empty value (false,
    // 0, an empty text) when the line or its call is missing.
    //
    // An outgoing call: 0 when the endpoint handler took it, else 2 (no
    // endpoint), 4 (outbound calls disabled), 5 (not registered) or the
    // handler's EndpointDialString::RESULT_* code. limits: the ten requested
    // media values (five pairs, transmit then receive; -1 no limit) or null.
    int makeCall(int line, const UniStr& destination, bool useConfiguredDisplayName,
                 const UniStr& displayName, const UniStr& calledDisplayName, const UniStr& context,
                 const int32_t* limits);
    // The transferring and then the primary call of the line, with an
    // application drop reason (0 undefined, 1 busy, 2 reject).
    bool dropCall(int line, int reason);
    bool answerCall(int line);
    bool setCallOnHold(int line, bool on);
    bool isCallOnHold(int line) const;
    // Blind transfer of a connected call, and transfer to the other line's
    // call; refusals are logged.
    void transferCall(int line, const UniStr& destination);
    void transferCallToLine(int line, int otherLine);
    // mode: CallControls::DTMF_AUTO, DTMF_IN_BAND or DTMF_OUT_OF_BAND.
    bool sendDTMF(int line, const UniStr& digits, int mode);
    // action: FeccControl::LEFT .. FOCUS_OUT, started or stopped.
    bool sendFECC(int line, int action, bool active);
    // The far end's in-call zones: the key of the zone under the point sent
    // as DTMF in mode, and the tooltip of the zone under it.
    bool sendZIVOZoneDTMF(int line, int mode, double x, double y);
    bool getZIVOZoneAt(int line, UniStr& name, double x, double y);
    // A diagnostic command text for the line's call (CallControls).
    bool processDebugString(int line, const UniStr& command);
    // The call has its statistics overlay's monitor.
    bool isCallStatisticsEnabled(int line) const;
    bool setCallRateDL(int rate);
    bool setCallRateUL(int rate);
    // "APP_DROP_REASON_UNDEFINED", "..._BUSY", "..._REJECT", "?".
    static const char* getAppDropReasonName(int reason);

    // ---- call and line state ----
    int getCallDuration(int line) const;
    UniStr getCalledId(int line) const;
    UniStr getRemoteProductId(int line) const;
    UniStr getRemoteVersionId(int line) const;
    // The direction bits of the line's medium (0 without it).
    int getAudioMediumState(int line) const;
    int getVideoMediumState(int line) const;
    int getH239MediumState(int line) const;
    int getH224MediumState(int line) const;
    // 1 (SIP) or 16 (emulated) for the endpoint of the line's call, else 0;
    // and the or of it over the lines.
    int getCallProtocol(int line) const;
    int getCallProtocols() const;
    // The one number that may be called while outbound calls are disabled.
    UniStr getOperatorNumber() const;

    // ---- reactions to call and registration events (TaveshCoreReactions.cpp) ----
    // Every call event of the call handlers: the media manager learns the
    // line's state, then onCallEvent. Nothing once shutting down.
    void notifyCallEvent(int line, TlcCall* call, int event, int detail);
    // The screensaver, local camera control, the call summary, the calls
    // overlay and a pending connection reset follow the event; then the
    // facade is told.
    void onCallEvent(int line, int event, int detail);
    // The facade's hold notification; false without a facade.
    bool onCallHoldChanged(int line, bool onHold);
    // (TaveshCoreConferenceCam.cpp) The media manager's conference camera
    // manager with a reference, or none; what it is told of line 0's calls
    // and of the registrations; clearConferenceCamSource before the core goes.
    UniRef<ConferenceCamManager> getConferenceCamManager() const;
    void tellConferenceCamCallEvent(int line, int event, int detail);
    void tellConferenceCamHold(int line, bool onHold);
    void tellConferenceCamRegistration(int state, int endpointType);
    void clearConferenceCamSource();
    // The answer to the far end's transfer request of the line's primary
    // call, else of its transfer call; a warning when neither waits.
    void answerTransferRequest(int line, bool accept);
    // An endpoint's registration report: in carrier-server configuration the
    // SIP endpoint's brings the conference manager and the chat service up
    // or down (RegistrationReaction); then the facade is told.
    void onChangeRegStatus(int state, int subState, int endpointType, const UniIPAndPort* server,
                           const UniStr& verbose);
    // A medium's encryption as its handler reports it (directions: 1 receive,
    // 2 send; the suite and the key exchange), and conference metadata of a
    // video stream: on to the facade, none once shutting down.
    void onMediaEncryptionChanged(int line, int mediumType, int directions, int suite,
                                  int keyExchange);
    void onConferenceMetadata(int line, bool presentation, const UniStr& text);
    // Lines with a primary call handler.
    int countCalls() const;
    // With calls the screensaver is held off when the configuration's
    // disableScreensaver is on; without calls it is allowed again.
    void updateScreensaver(int calls);
    // The device handler's state (true without a handler).
    bool isScreensaverAllowed() const;
    // A connection reset the server asked for while a call exists: it is
    // performed once, when a call next reports STATE_TERMINATED (every
    // registration client of the SIP endpoint gets STATUS_UNREGISTERING with
    // the reason "#TCS_CONNECTION_RESET#"). The start-up clears the flag.
    void setConnectionResetPending(bool pending);
    bool isConnectionResetPending() const;
    // The server's reset request: performed at once without calls, else
    // left pending for the end of the call (never lost to a call that ends
    // while it is asked for, never performed twice).
    void requestConnectionReset();
    // Redraws the calls overlay into the video engine's head-up display;
    // false without a media manager or facade. Never from a thread that
    // holds a line's lock (a call's end asks the overlay refresher).
    bool refreshCallsOverlay();
    // Redraws the refresher made after calls ended (tests).
    int getCallsOverlayRedraws() const { return overlayRefresher_.getRedraws(); }
    // What the overlay reads of each line now (a sample, as a redraw takes).
    std::vector<CallOverlayLine> sampleCallsOverlayLines() { return readOverlayLines(); }
    // The lines' letters in the overlay (with two lines or more).
    void setCallsOverlayLetters(bool on) { overlayLetters_.store(on); }
    // Where the overlay reads each call's values (null: the call handler's
    // own); the source outlives its use.
    void setCallsOverlaySource(CallsOverlaySource* source);
    // The chat-service side (tests give it their XMPP manager).
    CoreChatLogin& getChatLogin() { return chatLogin_; }
    // The chat: the interface's messages and conversation operations, the
    // chat manager's reports and the service's instant messages
    // (TaveshCoreChat.cpp).
    CoreChat& getChat() { return chat_; }

    // ---- data stores and lists (TaveshCoreStores.cpp) ----
    // The address book's dialable names for the flags (a set of
    // AddressBook::MATCH_); empty without an address book.
    UniStrList getContactList(int flags) const;
    // The first contact matching the address, with a reference; false (and
    // none) without a match or an address book.
    bool findContact(int flags, const UniStr& address, UniRef<Contact>& contact) const;
    // An empty contact record.
    static UniRef<Contact> newContact();
    // The text chat of the recorded call with that id, loaded (empty when it
    // has no chat yet); none without the recordings list or the recording.
    UniRef<ChatLogger> getRecordedCallChatLog(int recordedCallId) const;

    // ---- call recording (TaveshCoreRecording.cpp) ----
    // "20261229-101500-042.rec": the moment's date and time with its
    // milliseconds, the metadata file's name in the recordings folder.
    static constexpr const char* kRecordingNamePattern = "%Y%m%d-%H%M%S-%q";
    static UniStr recordingFileName(const UniDate& date);
    // This moment's local date and time with its milliseconds.
    static UniDate recordingDate();
    static constexpr int kRecordingNameTries = 1000;
    // A new recording named after this moment in the recordings folder; the
    // caller owns the reference.
    UniRef<RecordedCall> createRecordedCall() const;
    // The line's call handler records into a new recording (false, with a
    // warning, without a call); stop is true when the line had a call.
    bool startRecordingCall(int line);
    bool stopRecordingCall(int line);
    bool isRecordingCall(int line) const;
    // The recordings list's recording of that id, or none.
    UniRef<RecordedCall> findRecordedCall(int id) const;
    // Deletes the recording's files and takes it out of the list; false when
    // the list does not hold it, else the file deletion's result.
    bool deleteRecording(int id, bool force);
    // A playback or transcoding worker for the recording: its id once it
    // started, else -1 for a recording the list does not hold or the
    // worker's error code (a failed playback is also reported to the
    // application with state 4). No worker of this system starts.
    static constexpr int kWorkerStateFailed = 4;
    int startPlayback(int recordingId);
    int startTranscoding(int recordingId, const UniStr& folder, const UniStr& file);
    // The worker of the recording (-1: none), and its stop (false: no
    // such worker).
    int getWorkerIdForRecording(int recordingId) const;
    bool stopRecordedCallWorker(int workerId);
    // The registry's workers of either kind, and a worker's file (empty for
    // an id no worker has).
    int countRecordedCallWorkers(bool playback, bool transcoding) const;
    UniPath getRecordedCallWorkerPath(int workerId) const;

    // ---- device and network changes (TaveshCoreDevices.cpp) ----
    // The device handler's report (its CHANGED_TYPE_ mask): the media
    // manager refreshes the changed lists, the camera, microphone and
    // speaker in use follow chooseDevice, a network change posts the
    // endpoints' events, and the application hears of the mask. On the
    // device handler's thread; one change at a time.
    void onDeviceChange(int mask);
    // Whether the device in use of kind must change to chosen (empty: none
    // left): the configured one when it is listed and not in use, else the
    // fallback in use kept, else the list's first other device. Never for
    // the configured "-"; the list's "-" entries are skipped.
    static bool chooseDevice(UniLogger* logger, const char* kind, const UniStr& configured,
                             const UniStr& inUse, const UniStrList& devices, UniStr& chosen);
    // The core events a change of the local address posts, in order.
    static std::vector<int> networkChangeEvents(UniLogger* logger, bool wasValid, bool valid,
                                                const UniStr& previous, const UniStr& current);

    // ---- shareable windows (TaveshCoreApplications.cpp) ----
    // The list of shareable windows with a reference; none while the
    // configuration's enableVideoShare is off. With create it is made when
    // missing and its 5 s refresh timer (re)started; each refresh reports
    // its changes as the application's presentation entries.
    UniRef<ApplicationList> getApplicationList(bool create);
    // Drops the list and stops its timer (not once shutting down: the
    // shut-down does); true when a list was released.
    bool releaseApplicationList();
    // Grabs the screen for the shareable window of that key of the existing
    // list (the whole screen for the desktop entry): true when found; else
    // grabbing goes off and the result is false (also for -1 or no list).
    // The flag is not read.
    bool shareApplication(int applicationId, bool flag);
    // The list's holder (tests refresh it without the timer).
    CoreApplicationList& getApplicationListHolder() { return applicationList_; }

    // ---- devices, media and the local camera ----
    // The configured microphone, speaker and camera (not the ones in use).
    void setMicDevice(const UniStr& name);
    void setSpeakerDevice(const UniStr& name);
    void setCameraDevice(const UniStr& name);
    UniStr getMicDevice() const;
    UniStr getSpeakerDevice() const;
    // The media manager's re-initialisation of capture, playback and the
    // notification sounds after a settings change (false without it).
    bool initAudioCapture(CfgParams& values, bool fallback);
    bool initAudioPlayback(CfgParams& values, bool fallback);
    bool initNotification(CfgParams& values, bool fallback);
    bool applyVideoDenoise(const CfgParams& values);
    // The named composer with a reference, or none.
    UniRef<VideoComposer> getVideoComposer(const UniStr& name) const;
    int setMicMuted(bool on);
    int setSpeakerMuted(bool on);
    bool isMicMuted() const;
    bool isSpeakerMuted() const;
    bool setCameraPrivacyMode(bool on);
    bool isCameraPrivacyMode() const;
    void enableMicSignalPowerNotification(bool enabled, int intervalMs);
    // direction 1 to 8 (the camera actions), start or stop every movement;
    // always 0.
    int moveLocalCamera(int direction, bool start);
    // Local pan-tilt-zoom control by the camera device (true) or the core;
    // always true.
    bool changeLocalPTZControl(bool byDevice);
    bool toggleLocalPTZControl();
    // The widest and tallest enabled video format as the line's people-video
    // output size, when both are above 0.
    void setCurrentBestVideoCaptureSize(int line);
    void setLineOutputSizeFromParams(int line, const CfgParams& values);
    // (TaveshCoreCapture.cpp) The line's people video (every line's for a
    // negative line) is handed the camera's running format when useCurrent
    // is set and a camera runs, else "not known"; the number of video media
    // handed it.
    int updateVideoCaptureFormat(int line, bool useCurrent);
    CoreCaptureFormat getVideoCaptureFormatToHand(bool useCurrent) const;
    // 1 when the running microphone (camera) works, else 0 with the media
    // manager's warning naming the device.
    int checkAudioCaptureDevice() const;
    int checkVideoCaptureDevice() const;

    // ---- configuration, sign-in and provisioning ----
    // The values in force (the defaults without a store).
    CfgParams getCfgParams() const;
    // Applies new values (the voice-mail poller and the statistics sender
    // follow); false when refused or without a store.
    bool setCfgParams(CfgParams& values, bool skipAudioReinit, bool skipVideoReinit,
                      bool refuseEndpointRestart);
    UserSettingsParams getUserSettings() const;
    bool setUserSettings(const UserSettingsParams& settings);
    bool isPellamorMode() const;
    // The proxy of the store's requests and the endpoint's tunnelled
    // sockets; disabled without a store.
    HttpTunnel getHttpProxyParams() const;
    void setHttpProxy(const UniStr& host, int port, const UniStr& user, const UniStr& password);
    // The sign-in user and password the provisioning request sends; the user
    // text may carry a server override ("_SRVIP_" address, "_SRV_" name),
    // which the store reads.
    UniStr getLoginUser() const;
    void setLoginUser(const UniStr& text);
    void setLoginPassword(const UniStr& password);
    void setProvisioningServers(const UniStr& list);
    // The user-defined server text; when none was set, the file's
    // "lastUserTCS".
    UniStr getLastUserTCS() const;
    // The configuration file's "loginUser" and "loginData" entries.
    UniStr getSavedLoginUser() const;
    bool setSavedLoginUser(const UniStr& user);
    UniStr getSavedLoginData() const;
    bool setSavedLoginData(const UniStr& data);
    bool performUpdate();
    bool stopUpdate();
    bool setVersionToSkip(const UniStr& version);
    UniStr getLatestVersion() const;
    UniStr getMinRequiredVersion() const;
    UniStr getHelpButtonURL() const;
    UniStr getBandwidthTestDestination() const;
    UniStr getCustomURL1() const;
    UniStr getCustomURL2() const;
    UniStr getCustomURL3() const;
    UniStr getRegisterURL() const;
    UniStr getPasswordRecoveryURL() const;
    UniStr getOnlineHelpURL() const;
    UniStr getSelfSignupDomainFilter() const;
    UniStr getErrorReasonCode() const;
    UniStr getAccountValidationURL() const;
    UniStr getCfgAccessPassword() const;
    void updateStatisticsSender(const CfgParams& values);

    // ---- network identity ----
    static UniStr getHostAndDomainName();
    static UniStrList getLocalIPAddresses();
    static UniStrList getMacAddresses();

    // ---- outgoing server packages ----
    // A PUBLISH through the SIP endpoint, not waiting for the answer; false
    // without an endpoint or while shutting down.
    bool sendPublish(const UniStr& target, const UniStr& eventType, const UniStr& contentType,
                     const UniStr& body);
    // {"event": "externalAppEventNotification", "details": {"domain",
    // "eventType", "version", "body"}} as "x-tavesh-remote-endpoint".
    bool sendExternalAppEvent(const UniStr& domain, const UniStr& eventType, int version,
                              const JSON_object& body);
    // The printed envelope that sendExternalAppEvent publishes.
    static UniStr externalAppEventText(const UniStr& domain, const UniStr& eventType, int version,
                                       const JSON_object& body);
    // A package the service sent (SIP PUBLISH), from the call-control
    // endpoint's thread: the contacts and call-history packages change the
    // stores (CoreServerPackages); always true (TaveshCoreServerPackages.cpp).
    bool onPublishReceived(const UniStr& eventType, const UniBody& body);

    // The texts the interface gives the core to show (setCoreTranslations).
    CoreTranslations& getTranslations() { return translations_; }

    // ---- small hooks ----
    // The interface's call-statistics listeners, slots 0 and 1 (another
    // index: nothing set, none read).
    void setCallStatsListener(CallStatsMonitorListener* listener, int index);
    UniRef<CallStatsMonitorListener> getCallStatsListener(int index) const;
    // The presentation of the line's primary call: the token asked for (the
    // call renegotiated for the presentation's channel), or ended with the
    // token released. False without such a call.
    bool openPresentationChannel(int line);
    bool endPresentation(int line);
    // The configuration's old presentation-emulation flag (false without a
    // configuration).
    bool isLegacyPresentationMode() const;
    // The product name is the carrier edition's, ignoring case.
    bool isCarrierEdition() const;
    static UniStr getOperatingSystemPlatform() { return UniStr("UNKNOWN"); }
    static UniStr getMinSupportedOS() { return UniStr(); }

private:
    void performConnectionReset();
    void onApplicationListChange(const UniStr& key, int change);
    // What the conferences reach of the core (CoreConferenceParts.cpp).
    CoreConferenceParts makeConferenceParts();
    // What the chat reaches of the core (TaveshCoreChat.cpp).
    CoreChatParts makeChatParts();
    // The "x-tavesh-im" package: a JSON object for the chat, else a warning.
    void onServerInstantMessages(const UniStr& contentType, const UniStr& text);
    std::vector<CallOverlayLine> readOverlayLines();
    void onCoreEvent(const TaveshCoreEv& event) override { eventActions_.onCoreEvent(event); }

    CoreApplication* application_;
    UniStr applicationName_;
    UniStr buildNumber_;
    UniLogger* logger_;
    CorePaths paths_;
    DeploymentSettings deployment_;
    CoreParts parts_;
    CoreCallStatsSlots statsSlots_;
    CoreStartup startup_;
    CoreShutdown shutdown_;
    // Before the stores: they ask it until their last release.
    CoreDataStoreHost storeHost_;
    CoreRecordingLines recordingLines_;
    // Before the stores: the conference manager they own reports to it
    // until it is destroyed.
    CoreConferences conferences_;
    CoreStores stores_;
    CoreEventQueue events_;
    CoreContext context_;
    CoreUpdateHost updateHost_;
    CoreConfigStoreHost configHost_;
    CoreMediaHost mediaHost_;
    CoreStatisticsSenderHost statisticsHost_;
    CoreVAMHost vamHost_;
    CoreCallCore callCore_;
    CoreEndpointProvisioning endpointProvisioning_;
    CoreEndpointCore endpointCore_;
    CoreEventsWork eventsWork_;
    TaveshCoreEvents eventActions_;
    CoreDeviceListener deviceListener_;
    CoreStartupWork startWork_;
    CoreShutdownWork stopWork_;
    // Read and set from the JSON workers and the conference thread.
    std::atomic<bool> localPTZControlByDevice_{true};
    CoreTranslations translations_;
    CoreChatLogin chatLogin_{logger_};
    // After the chat login: making its parts gives the login its report
    // poster.
    CoreChat chat_{application_, makeChatParts(), logger_};
    std::atomic<CallsOverlaySource*> overlaySource_{nullptr};
    // The overlay's own reading of the calls' network and media.
    CoreCallNetworkWatch networkWatch_;
    std::atomic<bool> overlayLetters_{false};
    // The overlay is drawn from calls' and monitors' threads at once.
    std::mutex overlayMutex_;
    mutable std::mutex screensaverMutex_;
    // The conference camera manager reads line 0 through the core.
    std::atomic<bool> conferenceCamSourceSet_{false};
    // The device changes' own: one at a time, and the address last known
    // valid (false until the first valid one starts the endpoints' events).
    std::mutex deviceChangeMutex_;
    bool networkValid_ = false;
    // Before the refresher: its ticks stop before the core's parts go.
    CoreApplicationList applicationList_{
        [this](const UniStr& key, int change) { onApplicationListChange(key, change); }};
    // Last: its thread is joined before anything it draws with goes.
    CoreOverlayRefresher overlayRefresher_{[this] { refreshCallsOverlay(); }};
};
