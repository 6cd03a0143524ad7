#pragma once

#include <cstdint>
#include <memory>

#include "app/facade/ApplicationSharing.h"
#include "app/facade/TableListeners.h"
#include "app/host/CoreApplication.h"
#include "base/event/EvEventListener.h"
#include "base/file/UniPath.h"
#include "base/object/UniRef.h"
#include "base/text/UniCmdLineOptions.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "settings/CfgParams.h"

class ChatLogger;
class Contact;
class SingleInstanceMarker;
class SleepWakeRegistration;
class TaveshCore;
class UrlOpener;
class UniLogger;
class UniRecord;
class UniTable;

// The facade through which the program owns and drives the core: it makes
// the core object in its constructor (with itself as the application the
// core reports to) and destroys it in its destructor. The callbacks of
// CoreApplication stay abstract here: the JSON side (TaveshApplicationJSON)
// turns each into an event of the channel.
//
// An event listener, so that timers can report to it: a timer's firing goes
// to onTimer, every other event is ignored.
//
// start makes the process the single running instance of its user (see
// SingleInstanceMarker) and follows the system's sleep and wake; stop undoes
// both. Sleep and wake reach onOSEvent on the power layer's own thread: a
// coming sleep waits until onOSEvent(0) has returned.
//
// Threads: made, started, stopped and destroyed on the thread that owns the
// channel; the callbacks arrive on the core's threads. The table listeners
// are guarded by their own mutex.
class TaveshApplication : public EvEventListener, public CoreApplication {
public:
    static constexpr const char* kLoggerName = "TaveshApplication";
    // The single-instance marker's name: prefix + product name + "_fifo_" +
    // the real user id.
    static constexpr const char* FIFO_PREFIX = "Global_";
    static constexpr const char* FIFO_INFIX = "_fifo_";

    explicit TaveshApplication(const UniStr& name);
    ~TaveshApplication() override;
    TaveshApplication(const TaveshApplication&) = delete;
    TaveshApplication& operator=(const TaveshApplication&) = delete;

    UniStr getName() const final { return name_; }
    TaveshCore* getCore() const { return core_.get(); }

    // The single-instance marker: in $XDG_RUNTIME_DIR when the session has
    // one (private to the user), else in "/tmp". Fixed at construction.
    const UniStr& getFifoPath() const { return fifoPath_; }

    // Logs the command line, parses the options, runs the single-instance
    // check, marks this instance running and registers for sleep and wake
    // (whose failure does not fail the start). False when this instance must
    // end at once: another instance took over its command line, or the
    // marker's file could not be examined.
    bool start(int argc, char** argv);
    // Uninitialises the core, then closes the marker (removing it when this
    // instance made it) and ends the sleep and wake registration.
    void stop();
    // One call of the core's resumable start-up: its CoreResult mask, 0 once
    // the start-up is complete.
    uint64_t initialize();
    // The core's ordered shut-down; true.
    bool uninitialize();
    // Registers the options start knows, "minimized" and "caprgb" (no
    // values), on another option set.
    static void addCommandLineOptions(UniCmdLineOptions& options);
    const UniCmdLineOptions& getCommandLineOptions() const { return options_; }
    // The marker's descriptor while this instance holds it, else -1.
    int getFifoDescriptor() const;

    // Sleep and wake. Registering twice answers false ("already
    // registered"), also after a failed registration; unregistering without
    // a registration answers false and logs nothing.
    bool registerSleepWakeCallback();
    bool unregisterSleepWakeCallback();
    // Logs "Received OS event ..." and calls onOSEvent.
    void notifyOSEvent(int event);

    // ---- tables by name ----
    static constexpr const char* kApplicationListTable = "application_list";
    // findTable's table, else the core's "address_book", "calls_log",
    // "recorded_calls" or "application_list" (the shareable windows, null
    // until a request made them); null for any other name.
    UniRef<UniTable> getTable(const UniStrAbstract& name);
    // A new copy of the record of that key of the named table, or null.
    UniRef<UniRecord> getRecordCopy(const UniStrAbstract& name, const void* key);
    // newRecord's record, else a new empty contact for "address_book"; null
    // for any other name.
    UniRef<UniRecord> createRecord(const UniStrAbstract& name);
    UniStrList getTableListeners(const UniStrAbstract& name) const;
    void addTableListener(const UniStrAbstract& name, const UniStrAbstract& listener);
    void removeTableListener(const UniStrAbstract& name, const UniStrAbstract& listener);
    // True when the named table was released: only the shareable-applications
    // list is (also when its last listener goes).
    bool releaseTable(const UniStrAbstract& name);

    // ---- name tables (FacadeNameTables.cpp): no facade object needed ----
    // "CALL_EVENT_STATE_CONNECTED" ...; "?" for a number without a name.
    static const char* getCallEventName(int event);
    // "CALL_EVENT_DETAIL_DISCONNECTED_BUSY" ...; "?" outside 0 .. 22.
    static const char* getCallEventDetailName(int detail);
    // "ENDPOINT_PROTOCOL_SIP" (1), "ENDPOINT_PROTOCOL_EMU" (16), else "?".
    static const char* getEndpointProtocolName(int protocol);
    // "ENDPOINT_EVENT_NONE" .. "ENDPOINT_EVENT_UNINIT"; "?" outside 0 .. 6.
    static const char* getEndpointEventName(int event);
    // "ENDPOINT_EVENT_DETAIL_NONE" ..; "ENDPOINT_EVENT_DETAIL_?" outside 0 .. 6.
    static const char* getEndpointEventDetailName(int detail);
    // "APP_DROP_REASON_UNDEFINED", "_BUSY", "_REJECT"; "?" otherwise.
    static const char* getAppDropReasonName(int reason);
    // "OS_EVT_SUSPEND" (0), "OS_EVT_RESUME" (1), else "unknown".
    static const char* getOSEventName(int event);
    // "FECC_ACTION_NONE" .. "FECC_ACTION_FOCUSOUT"; null outside 0 .. 8.
    static const char* getFECCActionName(int action);
    // The action an action's name gives, compared without case; 0 (none)
    // for an empty text, null or a text that names no action.
    static int parseFECCAction(const char* name);
    // "CORE_RESULT_OK" for 0, a named bit's name, "?" for anything else
    // (also for more than one bit).
    static const char* getCoreResultName(uint64_t result);
    // The mask's printed form at DEBUG (logCoreResultMask of the core).
    static void logCoreResultMask(uint64_t mask, UniLogger* logger);
    // The composer type's name: "Software", "OpenGL", "Direct3D", else
    // "[Unknown]".
    static const char* getVideoComposerTypeName(int type);
    // The pixel format's name; "?" for a value that is not one known bit.
    static const char* getPixelFormatName(int format);

    // The resources folder's file of that name (at most 1024 bytes of path)
    // when it exists, else the empty text.
    static UniStr getBundleResourcePath(const char* name);

    void onEvent(EvEvent* event) override;

    // ---- screen sharing and the presentation channel
    // (TaveshApplicationSharing.cpp; ApplicationSharing's rules over the
    // core's lines, calls and media manager) ----
    bool setApplicationShareType(int line, int type, bool enable);
    int getApplicationShareType(int line);
    bool setStandardVideoSharing(int line, bool enable, bool notify);
    bool startSharingApplication(int line, bool grab, const UniStr& windowId, bool useStoredType);
    UniStr getSharedWindowId(int line);
    void startScreenGrabbing(bool grab, const UniStr& windowId);
    void openPresentationChannel(int line);
    void closePresentationChannel(int line);
    int getH239MediumState(int line) const;
    int getVideoMediumState(int line) const;
    bool isPresentationOutOpen(int line) const;
    bool isPresentationChannelSupported(int line) const;
    // Whether the call's presentation, respectively people video, medium
    // can send (it exists and has the send bit or the call offers it).
    bool canSendPresentation(int line) const;
    bool canSendVideo(int line) const;
    // The core's call-event entry: the sharing rules, then onCallEvent.
    void notifyCallEvent(int line, int event, int detail) override;

    // ---- the facade's operations over the core
    // (TaveshApplicationOperations.cpp) ----
    bool startRecordingCall(int line);
    bool stopRecordingCall(int line);
    bool isRecordingCall(int line) const;
    // The media manager's recording overlay; true.
    bool showRecordingOverlay(bool show);
    // The recording of that id has its received, respectively sent,
    // presentation file.
    bool hasRecordedPresentationIn(int id) const;
    bool hasRecordedPresentationOut(int id) const;
    bool deleteRecordedCall(int id, bool force);
    // Playback and transcoding workers of a recording (the core's: the id of
    // a started worker, -1 for an unknown recording, else the worker's error
    // code) and their look-up and stop (-1 and false: no such worker).
    int startPlaybackRecordedCall(int id);
    int startTranscodingRecordedCall(int id, const UniStr& folder, const UniStr& file);
    int findRecordedCallWorker(int id) const;
    bool stopAndRemoveRecordedCallWorker(int workerId);
    // The worker list's counts and a worker's file: the core keeps only
    // workers that started, and none of this system's starts, so the counts
    // are 0 and no id has a file (the empty path).
    int getNumRecordedCallWorkers() const;
    int getNumPlaybackWorkers() const;
    int getNumTranscodingWorkers() const;
    UniPath getRecordedCallWorkerPath(int workerId) const;
    // The chat history of the recording of that id, or none.
    UniRef<ChatLogger> getRecordedCallChatLog(int id) const;
    static UniStr getMainComposerName();
    // "VCOMP_LINE_1_H239_IN" for the second line, else the first's.
    static UniStr getPresentationInComposerName(bool secondLine);
    static UniStr getLocalMonitorComposerName();
    // The notices file of the resources, else the built-in text naming the
    // third-party libraries the program links and their licences.
    UniStr getNoticesText() const;
    // The update package a path names when it may be opened: a path with a
    // slash only as an existing file inside the updates folder (where the
    // update download keeps complete packages only), a bare name as the
    // resource of that name; the real path, or empty for anything else
    // (another folder, a link out of them, a backslash).
    static UniStr resolveUpdatePackage(const UniStr& path, const UniStr& updatesFolder,
                                       const UniStr& resourcesFolder);
    // Hands the package to the desktop's opener; false, with an ERROR line,
    // for a path resolveUpdatePackage refuses.
    bool installUpdate(const UniStr& path);
    // An existing folder, respectively a URL, through the opener.
    bool openPath(const UniStr& path);
    bool openURL(const UniStr& url);
    // Where opening goes (tests: a recording opener; null: the desktop's).
    void setUrlOpener(UrlOpener* opener) { opener_ = opener; }

    // ---- forwarding to the core's media manager and configuration
    // (TaveshApplicationMedia.cpp); the empty value without them ----
    UniStrList getVideoCaptureDevices();
    UniStrList getAudioCaptureDevices();
    UniStrList getAudioPlaybackDevices();
    // The chosen device's name stored in the configuration.
    void setMicDevice(const UniStr& name);
    void setSpeakerDevice(const UniStr& name);
    void setCameraDevice(const UniStr& name);
    int checkAudioCaptureDevice() const;
    int checkVideoCaptureDevice() const;
    // A camera (not the screen grabber) is open as the video capturer.
    bool hasCameraCapturer();
    bool isCameraCapturing();
    bool enableCameraCapture(bool enable);
    int getNumVideoCaptureFormats();
    bool getVideoCaptureFormat(int index, int& width, int& height, int& nsPerFrame,
                               int& pixelFormat);
    bool getCurrentVideoCaptureFormat(int& width, int& height, double& pixelRatio, int& nsPerFrame,
                                      int& pixelFormat);
    // Exactly that format of the camera (false, with the media manager's
    // ERROR line, when it has none such).
    bool setVideoCaptureFormat(int width, int height, int nsPerFrame, int pixelFormat);
    // The camera format nearest the values' largest video size at 30 a second.
    bool selectBestVideoCaptureFormat(const CfgParams& values);
    // The values' largest video size as the line's output size; false when
    // either side is below 1.
    bool setCurrentBestVideoCaptureSize(int line, const CfgParams& values);
    void applyVideoDenoise(const CfgParams& values);
    bool setCameraPreview(int line, bool on);
    // True.
    bool setCameraPrivacyMode(bool on);
    // 1 when the media manager took it, else 0.
    int setActiveVideoLine(int line);
    int setLineAudioConnected(int line, bool connected);
    int muteMic(bool muted);
    int muteSpeaker(bool muted);
    bool isMicMuted() const;
    bool isSpeakerMuted() const;
    // The mixer controls: set answers 0, get the level; -1 without a control.
    int setMicLevel(int level);
    int setSpeakerLevel(int level);
    int getMicLevel();
    int getSpeakerLevel();
    bool getMicLevelRange(int& min, int& max, int& steps);
    bool getSpeakerLevelRange(int& min, int& max, int& steps);
    bool setUseAEC(bool on);
    bool setUseDEN(bool on);
    bool isAECEnabled();
    bool isDENEnabled();
    // Whether audio line 0's echo canceller exists and runs; enableAEC
    // starts or stops that running canceller (nothing without one) and
    // answers true.
    bool isAECActive();
    bool enableAEC(bool on);
    // The composer kinds offered besides the default one (2).
    int getSupportedVideoComposerTypes();
    bool createVideoComposer(const UniStr& name);
    bool destroyVideoComposer(const UniStr& name);
    bool addVideoComposerSource(const UniStr& composer, const UniStr& source);
    bool removeVideoComposerSource(const UniStr& composer, const UniStr& source);
    void setInputMacroLayout(const UniStr& text);
    UniStr getInputMacroLayout();
    void setLineOutputMacroLayout(int line, const UniStr& text);
    UniStr getLineOutputMacroLayout(int line);
    // The main layout's topmost source at the point, else empty.
    UniStr getLayoutSourceAt(bool enabledOnly, double x, double y);
    // The source's position; width and height both get its scale.
    bool getLayoutSourceGeometry(const UniStr& source, double& x, double& y, double& width,
                                 double& height);
    // Moves the source, each coordinate held inside the frame; the values
    // applied are given back.
    bool setLayoutSourceGeometry(const UniStr& source, double& x, double& y, double& width,
                                 double& height, bool bringToFront);
    CfgParams getCfgParams() const;
    void setCfgParams(const CfgParams& values);
    void setLoginUser(const UniStr& text);
    void setProvisioningServers(const UniStr& list);
    UniStr getSavedLoginUser() const;
    void setSavedLoginUser(const UniStr& user);
    UniStr getSavedLoginData() const;
    void setSavedLoginData(const UniStr& data);
    UniStr getLastUserTCS() const;
    UniStr getUpdateVersion() const;
    void setVersionToSkip(const UniStr& version);
    bool performUpdate();
    void stopUpdate();
    // The start-up's configuration step is complete.
    bool isProvisioningDone() const;
    int getNumRegistrationSuccesses() const;
    UniStr getHelpButtonURL() const;
    UniStr getCustomURL1() const;
    UniStr getCustomURL2() const;
    UniStr getCustomURL3() const;
    UniStr getOperatorNumber() const;
    UniStr getRegisterURL() const;
    UniStr getPasswordRecoveryURL() const;
    UniStr getOnlineHelpURL() const;
    UniStr getSelfSignupDomainFilter() const;
    UniStr getBandwidthTestDestination() const;
    UniStr getCfgAccessPassword() const;

    // ---- forwarding to the core's lines and calls, identity, folders and
    // address book (TaveshApplicationLines.cpp) ----
    int getNumLines() const;
    // The line's video shows the hold slide and its audio leaves the other
    // lines (or both come back), then the call is held or resumed; 1 when
    // the core held or resumed it.
    int setCallOnHold(int line, bool hold);
    bool isCallOnHold(int line) const;
    // 0 (the core logs a refusal).
    int transferCall(int line, const UniStr& destination);
    int transferCallToLine(int line, int otherLine);
    void answerTransferRequest(int line, bool accept);
    UniStr getCalledId(int line) const;
    UniStr getRemoteProductId(int line) const;
    UniStr getRemoteVersionId(int line) const;
    int getAudioMediumState(int line) const;
    int getH224MediumState(int line) const;
    int getCallDuration(int line) const;
    int getCallProtocol(int line) const;
    int getCallProtocols() const;
    // 1 when sent, else 0.
    int sendDTMF(int line, const UniStr& digits, int mode);
    bool sendZIVOZoneDTMF(int line, int mode, double x, double y);
    bool getZIVOZoneAt(int line, UniStr& name, double x, double y);
    bool sendFECC(int line, int action, bool active);
    bool isCallStatisticsEnabled(int line) const;
    int processDebugString(int line, const UniStr& command);
    bool setCallRateDL(int rate);
    bool setCallRateUL(int rate);
    UniStr getWhiteLabelProductName() const;
    UniStr getWhiteLabelProductCompany() const;
    UniStr getWhiteLabelSkinProductName() const;
    UniStr getWhiteLabelSkinName() const;
    // Re-reads the white-label file: false when there is none to read.
    bool loadWhiteLabel();
    static UniStr getVersion();
    static UniStr getBuildNumber();
    // The build number the core object keeps.
    UniStr getBuild() const;
    // The display name of this build's platform kind ("Linux").
    UniStr getPlatformName() const;
    // "UNKNOWN", and the empty text.
    static UniStr getOperatingSystemPlatform();
    static UniStr getMinSupportedOS();
    UniStr getOperatingSystemVersion() const;
    UniPath getUpdatesFolder() const;
    UniPath getTempFolder() const;
    UniPath getGuiHistoryFolder() const;
    static UniStr getHostAndDomainName();
    static UniStrList getListOfLocalIp();
    static UniStrList getListOfMACAddresses();
    UniStrList getContactList(int flags) const;
    bool findContact(int flags, const UniStr& address, UniRef<Contact>& contact) const;

    // Nothing: the shareable-applications list's refreshes are not reported.
    void onApplicationListChanged() override {}
    // No tables or records of the facade's own: the core's serve.
    UniTable* findTable(const UniStrAbstract& /*name*/) override { return nullptr; }
    UniRecord* newRecord(const UniStrAbstract& /*name*/) override { return nullptr; }

protected:
    // Logs "Destroying." and deletes the core (its shut-down runs inside),
    // once. The JSON side calls it first thing in its destructor, so that
    // what the core's last moments report (calls ending on their own
    // threads) reaches the whole facade and never one cut down to this base.
    void destroyCore();

private:
    UniStr buildFifoPath() const;
    UrlOpener& opener() const;
    // The sharing rules' port over this facade's core.
    static std::unique_ptr<SharingPort> makeSharingPort(TaveshApplication& application);

    void logCommandLine(int argc, char** argv) const;

    UniLogger* logger_;
    UniStr name_;
    std::unique_ptr<TaveshCore> core_;
    UniCmdLineOptions options_;
    TableListeners tableListeners_;
    UniStr fifoPath_;
    std::unique_ptr<SingleInstanceMarker> marker_;
    std::unique_ptr<SleepWakeRegistration> sleepWake_;
    std::unique_ptr<SharingPort> sharingPort_;
    std::unique_ptr<ApplicationSharing> sharing_;
    UrlOpener* opener_ = nullptr;
};
