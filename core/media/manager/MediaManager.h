#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/aec/AECHandlerListener.h"
#include "audio/notification/NotificationPlayerHost.h"
#include "audio/registry/DeviceHandler.h"
#include "base/file/ArcHandler.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniMutex.h"
#include "codec/wav/UniWav.h"
#include "devicemodel/DeviceListeners.h"
#include "media/engine/AVSyncTestGenerator.h"
#include "media/engine/EngineVideoOwner.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumVideoLines.h"
#include "media/manager/TaveshMixerControl.h"
#include "media/manager/VideoCaptureFormats.h"
#include "settings/CfgParams.h"

class ArcHandler;
class CapturerAudio;
class CapturerVideo;
class CapturerVideoScreenGrabberFullOSX;
class ConferenceCamDevice;
class ConferenceCamManager;
class EngineAudio;
class EngineVideo;
class FrameProducer;
class MediaCoreHost;
class MillisecondClock;
class MixerAudio;
class NotificationCfgEntry;
class NotificationCfgMgr;
class NotificationPlayer;
class RendererAudio;
class RendererVideoVComp;
class UniColor;
class UniDevice;
class UniImgBuffer;
class UniLogger;
class UniWav;
class VideoComposer;
struct VideoSourceLayoutImp;

// Bits of the core's 64-bit result that applying the media settings reports.
inline constexpr uint64_t CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE = 0x1000000;
inline constexpr uint64_t CORE_RESULT_ERR_MM_AUDIO_PLAYBACK_DEVICE = 0x2000000;
inline constexpr uint64_t CORE_RESULT_ERR_MM_VIDEO_DEVICE = 0x4000000;
inline constexpr uint64_t CORE_RESULT_ERR_MM_AUDIO_NOTIFICATION_DEVICE = 0x8000000000;

// Call states of a line as the core reports them to onLineCallStateChanged.
enum MediaLineCallState : int {
    LINE_STATE_UNKNOWN = 0,
    LINE_STATE_DIALTONE = 1,
    LINE_STATE_INCOMING = 2,
    LINE_STATE_LOCAL_RINGING = 3,
    LINE_STATE_REMOTE_RINGING = 4,
    LINE_STATE_EARLYMEDIA = 5,
    LINE_STATE_CONNECTED = 6,
    LINE_STATE_DISCONNECTED = 7,
    LINE_STATE_TERMINATED = 8,
    LINE_STATE_TRANSFERRING_LOCAL = 9,
    LINE_STATE_TRANSFERRING_REMOTE = 10,
};

// The core's one owner of media devices and engines: the audio engine and
// its devices (microphone, conference speaker, notification devices, their
// mixers), the video engine with the camera, the screen grabber, slides,
// icons and the composers it makes, the conference cameras and the
// notification sounds. It brings every device of a call up from a settings
// record (applySettings), with fall-backs to working devices, and reports the
// groups that failed in its result bits.
//
// The operations live in one file per concern: MediaManager.cpp (object,
// settings, device changes), MediaManagerCamera.cpp (camera, formats, screen
// grabber, conference cameras), MediaManagerVideo.cpp (composers, slides,
// layouts, engine forwarders), MediaManagerAudio.cpp (devices, mixers, line
// wiring, mute and levels, microphone power), MediaManagerSounds.cpp
// (notification sounds and ringing).
//
// Threads: the core's and the JSON API's threads call the operations; the
// microphone's capture thread calls onCaptured; the mixers' watch thread
// calls onMixerControlChanged; the echo canceller's threads use the level
// slots; the core's event thread releases finished players; the device hub's
// thread reports device changes.
//
// Locks: `mutex_` (recursive) guards the device pointers, the camera, its
// formats, the composers list and the line states. `rendererMutex_` guards
// the speaker, `mixerMutex_` (recursive: a mute change re-enters through the
// mixer's notice) the mixer controls; each level cache and each player list
// has its own. Order: `mutex_` before `rendererMutex_` and before
// `mixerMutex_`; never `mutex_` while holding a level cache's or a player
// list's lock. Application callbacks of the audio side are made without
// `mixerMutex_`, except from onMixerControlChanged and notifyMixerRange,
// which keep it across the notice: a mute notice re-enters setMicMuted or
// setSpeakerMuted, which take it again.
class MediaManager : public ListenerCapturer,
                     public ListenerRenderer,
                     public AECHandlerListener,
                     public EngineVideoOwner,
                     public MediumAudioLines,
                     public MediumVideoLines,
                     public NotificationPlayerHost,
                     public TaveshMixerControlOwner,
                     public DeviceChangeListener {
public:
    // Change-type bits of a device change (the hub's masks).
    static constexpr int CHANGED_TYPE_AUDIO_CAPTURER =
        DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER;
    static constexpr int CHANGED_TYPE_AUDIO_RENDERER =
        DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER;
    static constexpr int CHANGED_TYPE_VIDEO_CAPTURER =
        DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER;
    static constexpr int CHANGED_TYPE_HID = DeviceChangeListener::CHANGED_TYPE_HID;
    // Device kinds of the registry.
    static constexpr int DEVICE_PLAYBACK = 1;
    static constexpr int DEVICE_CAPTURE = 3;
    static constexpr int DEVICE_CAMERA = 4;
    static constexpr int DEVICE_PLAYBACK_MIXER = 6;
    static constexpr int DEVICE_CAPTURE_MIXER = 7;
    // Start and stop time-outs of the devices.
    static constexpr int kDeviceTimeoutMs = 10000;
    // Destruction waits for playing notifications at most this often this long.
    static constexpr int kPlayerWaits = 100;
    static constexpr int kPlayerWaitMs = 50;
    // The grabber's rates: ordinary and for standard video sharing.
    static constexpr int64_t kGrabberFrameNs = 100000000;
    static constexpr double kSharingFrameRate = 50.0;
    static constexpr int kMicPowerMinIntervalMs = 100;

    // The three level caches: value, minimum, maximum.
    struct LevelCache {
        LevelCache(int v, int lo, int hi) : value(v), min(lo), max(hi) {}
        void set(int v, int lo, int hi) {
            std::lock_guard<std::mutex> guard(mutex);
            value = v;
            min = lo;
            max = hi;
        }
        void get(int* v, int* lo, int* hi) {
            std::lock_guard<std::mutex> guard(mutex);
            *v = value;
            *lo = min;
            *hi = max;
        }
        std::atomic<int> value;
        int min;
        int max;
        std::mutex mutex;
    };

    // Registers the device enumerators (once per process), makes the audio
    // engine and the conference-camera manager; opens no device.
    explicit MediaManager(MediaCoreHost* host);

    // ---- object and settings (MediaManager.cpp) ----
    // What destruction does, at once: stops and waits out the playing sounds
    // (at most 100 x 50 ms), detaches every device from the engines and
    // releases devices, engines and composers. The devices hold the manager
    // as their listener (a reference each), so the core calls it before its
    // last release; later calls do nothing.
    void shutdown();
    // Applies the media settings; device names the manager ends up using are
    // written into cfg. 0, or the CORE_RESULT_ERR_MM_* bits of the groups that
    // failed (the others are applied all the same).
    uint64_t applySettings(CfgParams& cfg, bool fallbackToOtherDevices);
    uint64_t applyDefaultSettings();
    bool setUseAEC(bool enable, const UniStr& algorithm);
    bool setUseDEN(bool enable);
    bool createEngineVideo(int lineCount);
    // With a new reference, or null.
    CapturerVideo* getCapturerVideo();
    ConferenceCamManager* getConferenceCamManager();
    void releaseConferenceCams();
    bool stopAudioPlayback(const UniStr& deviceName);
    void clearVideoFormats();
    // What the core does with a device change: one call per bit that is set.
    void onDeviceChange(int mask) override;
    EngineAudio* getEngineAudio() const { return engineAudio_; }
    EngineVideo* getEngineVideo() const { return engineVideo_; }
    int getComposerClassInUse() const { return composerClassInUse_; }
    // The clock of the microphone power's interval (null: monotonic).
    void setClock(MillisecondClock* clock) { clock_ = clock; }

    // ---- camera, formats, screen grabber (MediaManagerCamera.cpp) ----
    bool reinitVideoSubsystem(CfgParams& cfg, bool fallback);
    CapturerVideo* createCapturerVideo(CfgParams& cfg, bool fallback);
    UniStrList getVideoCaptureDevices();
    bool startCapturerVideo();
    bool stopCapturerVideo();
    void onVideoDevicesChanged();
    void onHidDevicesChanged() {}
    bool isVideoCaptureDeviceWorking();
    bool applyVideoDenoise(const CfgParams& cfg);
    bool isCameraCapturing();
    bool isCameraOpen();
    bool setCameraCapturing(bool on);
    void setScreenGrabbing(bool on, uint64_t windowId, bool force);
    bool setScreenGrabbingFrameRate(double fps) override;
    bool isScreenGrabbing();
    // With a new reference, or null before the first grabbing.
    CapturerVideo* getScreenGrabber();
    CfgParams getCfgParamsWithCurrentCamera();
    void bindConferenceCam(UniDevice* device, ConferenceCamDevice** slot);
    // The slot of each bound device.
    ConferenceCamDevice* getConferenceCamOfMic();
    ConferenceCamDevice* getConferenceCamOfSpeaker();
    ConferenceCamDevice* getConferenceCamOfCamera();

    void scanVideoCaptureFormats(CapturerVideo* capturer);
    int getNumVideoCaptureFormats();
    bool getVideoCaptureFormat(int index, int* width, int* height, int* nsPerFrame,
                               int* pixelFormat);
    bool isNsPerFrameUnreliable();
    bool getCurrentVideoCaptureFormat(int* width, int* height, double* pixelRatio, int* nsPerFrame,
                                      int* pixelFormat) override;
    bool setVideoCaptureFormat(int width, int height, int nsPerFrame, int pixelFormat);
    bool selectVideoCaptureFormat(int width, int height, int nsPerFrame);
    // A copy of the entry nearest the wanted size and rate; false when none.
    bool autoSelectBestCameraVideoFormat(int width, int height, double fps, VideoFormat* best);
    bool applyVideoCaptureFormat(const VideoFormat& format);
    void listVideoFormats();
    std::vector<VideoFormat> getVideoFormats();

    // ---- composers, slides, layouts, engine forwarders (MediaManagerVideo.cpp) ----
    int getSupportedComposerClasses() const { return 3; }
    VideoComposer* createVideoComposer(const char* name, int composerClass);
    bool addVideoComposer(const char* name);
    VideoComposer* getVideoComposer(const char* name);
    bool removeVideoComposer(const char* name);
    bool addComposerSource(const char* composerName, const char* sourceName);
    bool removeComposerSource(const char* composerName, const char* sourceName);
    RendererVideoVComp* getComposerSource(const char* composerName, const char* sourceName);
    bool clearComposerSource(const char* composerName, const char* sourceName);
    RendererVideoVComp* getMainLocalRenderer();
    RendererVideoVComp* getMainRemoteRenderer();
    RendererVideoVComp* getMainRemotePresentationRenderer();
    static const char* getMainComposerName() { return "VCOMP_MAIN"; }
    static const char* getPresentationInComposerName(bool secondLine) {
        return secondLine ? "VCOMP_LINE_1_H239_IN" : "VCOMP_LINE_0_H239_IN";
    }
    static const char* getMonitorComposerName() { return "VCOMP_LOCAL_OUT_MONITOR"; }

    bool setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) override;
    bool setCameraSource(CapturerVideo* capturer);
    bool setScreenGrabberSource(CapturerVideo* capturer);
    bool showVideoCaptureDriverSettings() { return false; }

    // Loads every slide and icon (cfg null: the core's configuration). A
    // slide whose setting and files are as they were at its last load keeps
    // the picture the engine holds: nothing is read or decoded again.
    void loadSlides(const CfgParams* cfg);
    bool loadSlide(int source, const char* what, const UniStr& userPath, const char* defaultPath,
                   ArcHandler* archive);
    // A user-chosen slide path is a relative name inside the resource
    // archive, without "..": anything else could show a local file, also to
    // the far end.
    static bool isAcceptableSlidePath(const UniStr& path);

    void setInputMacroLayout(const char* text);
    void setLineOutputMacroLayout(int line, const char* text);
    UniStr getInputMacroLayout();
    UniStr getLineOutputMacroLayout(int line);
    UniStr getSelectableSourceAt(bool enabledOnly, double x, double y);
    bool getSourceRect(const char* name, double* x, double* y, double* width, double* height);
    bool moveSource(const char* name, double* x, double* y, double width, double height,
                    bool bringToFront);

    bool setActiveVideoLine(int line);
    bool setLineOnHold(int line, bool on);
    bool setLineStartingCall(int line, bool on);
    bool setLineLocalAudioOnly(int line, bool on);
    bool setLineRemoteAudioOnly(int line, bool on);
    bool setLineLocalVideoHidden(int line, bool on);
    bool setLineRemoteVideoHidden(int line, bool on);
    bool setLineRecording(int line, bool on) override;
    bool setLineCameraPreview(int line, bool on);
    bool setLineStandardVideoSharing(int line, bool on);
    bool isLineStandardVideoSharing(int line);
    bool startLineVideoOutput(int line, bool presentation) override;
    bool stopLineVideoOutput(int line, bool presentation) override;
    FrameProducer* getLineFrameProducer(int line, bool presentation) override;
    bool setLineOutputSize(int line, int width, int height, bool presentation) override;
    bool setCameraPrivacyMode(bool on) override;
    bool isCameraPrivacyMode();
    void showRecordingOverlay(bool on);
    bool isRecordingOverlayShown() const { return recordingOverlayShown_; }
    bool setHudTextColor(const UniColor* colour);
    bool setHudBackgroundColor(const UniColor* colour);
    bool drawHudText(int x, int y, const char* text, const UniColor* colour, bool apply);
    void clearHud(const UniColor* colour, bool apply);
    void refreshHud();
    bool drawHudCpuIcon(int x, int y, bool apply);
    bool drawHudPacketLossIcon(int x, int y, bool apply);
    bool drawHudEncryptedIcon(int x, int y, bool apply);
    UniImgBuffer* getHudCanvas();

    // ---- audio devices, mixers, wiring, levels (MediaManagerAudio.cpp) ----
    bool initAudioCapture(CfgParams& cfg, bool fallback);
    bool initAudioPlayback(CfgParams& cfg, bool fallback);
    bool initNotificationDevices(CfgParams& cfg, bool fallback);
    RendererAudio* createAudioRenderer(const UniStr& deviceName, bool fallback);
    void refreshAudioCaptureDevices();
    void refreshAudioPlaybackDevices();
    UniStrList getAudioCaptureDevices();
    UniStrList getAudioPlaybackDevices();
    UniStrList getNotificationDevices();
    // The invalid entries of a "ringNotifications" text, as "device/class" texts.
    bool checkNotificationDevices(const UniStr& jsonText, UniStrList* invalid);
    // Takes a new "ringNotifications" text as the notification list; the
    // entries it cannot use are handed to invalid (when given). True when
    // every entry was usable.
    bool setRingNotifications(const UniStr& jsonText,
                              std::vector<UniRef<NotificationCfgEntry>>* invalid);
    bool isAudioCaptureDeviceWorking();
    bool isAudioPlaybackDeviceWorking(const UniStr& name);
    // The devices in use (empty when none).
    UniStr getAudioCaptureDeviceName();
    UniStr getAudioPlaybackDeviceName();

    bool setLineCapturer(int line, CapturerAudio* capturer) override;
    bool setLineRenderer(int line, RendererAudio* renderer) override;
    bool setLineEncoder(int line, int codecClass) override;
    bool setLineAudioConnected(int line, bool connected);
    void updateAudioDevicesRunning();
    bool isAECEnabled();
    bool isDENEnabled();
    bool isAecRecorderRunning();
    bool setAecRecorderRunning(bool on);

    bool setMicMuted(bool muted);
    bool setSpeakerMuted(bool muted);
    bool muteMic(bool muted);
    bool muteSpeaker(bool muted);
    bool isMicMuted();
    bool isPlaybackMuted();
    bool setMicMixerValue(int value);
    bool setSpeakerMixerValue(int value);
    bool setMicBoostMixerValue(int value);
    int getMicMixerValue();
    int getSpeakerMixerValue();
    int getMicBoostMixerValue();
    bool getMicMixerRange(int* min, int* max, int* step);
    bool getSpeakerMixerRange(int* min, int* max, int* step);
    bool getMicBoostMixerRange(int* min, int* max, int* step);
    MixerLControl* getCaptureLevelControl();
    void onMixerControlChanged(TaveshMixerControl* control) override;
    void notifyMixerRange(TaveshMixerControl* control);
    void deleteCaptureMixerControls();
    void deletePlaybackMixerControls();

    // AECHandlerListener: the three levels in percent (boost raw).
    void setMicLevel(AECHandler* source, int32_t level) override;
    void setSpeakerLevel(AECHandler* source, int32_t level) override;
    void setMicBoost(AECHandler* source, int32_t boost) override;
    int32_t getMicLevel() override { return micLevel_.value.load(); }
    int32_t getSpeakerLevel() override { return speakerLevel_.value.load(); }
    int32_t getMicBoost() override { return micBoost_.value.load(); }

    void enableMicSignalPowerNotification(bool enabled, int intervalMs);
    // ListenerCapturer: the microphone's blocks (signal power).
    void onCaptured(Capturer* capturer, void* data, int byteCount) override;

    // ---- notification sounds and ringing (MediaManagerSounds.cpp) ----
    // The sound as 16-bit mono: a WAV, or raw 16-bit mono PCM at 48000 Hz
    // for a name not ending in ".wav". archive null: the core's. The decoded
    // sound is kept and handed out again (shared: callers only read it)
    // until its entry's size or change time differs; an archive that cannot
    // tell when an entry changed is read every time.
    UniWav* loadSound(const UniStr& name, ArcHandler* archive) override;
    // The AV sync test's audio side, for the calls' send paths.
    void processSendAudio(int16_t* samples, int count, int sampleRate) override {
        avSyncTest_.processAudio(samples, count, sampleRate);
    }
    bool playNotification(const UniStr& resource, int flags, ArcHandler* archive,
                          const UniStr& deviceName);
    bool playResourceOnDevice(const UniStr& resource, int flags, ArcHandler* archive,
                              bool notificationDevice, const UniStr& deviceName,
                              const UniStr& playerName);
    // With a reference each.
    std::vector<NotificationPlayer*> findPlayers(const UniStr& resource, const UniStr& deviceName);
    bool isNotificationPlaying(const UniStr& resource, const UniStr& deviceName);
    bool stopNotification(const UniStr& resource, const UniStr& deviceName);
    bool setNotificationVolume(int volume);
    int releaseFinishedPlayers();
    void startRingingNotifications(ArcHandler* archive);
    void stopRingingNotifications();
    void onLineCallStateChanged(int line, bool connected, int state);
    int getPlayingPlayerCount();
    int getFinishedPlayerCount();
    int getRingingLines();
    int getRemoteRingingLines();
    void setAVSyncTestMode(bool on);
    AVSyncTestGenerator& getAVSyncTest() { return avSyncTest_; }

    // NotificationPlayerHost
    UniRef<UniWav> loadResource(const UniStr& name, ArcHandler* archive) override;
    void onNotificationPlayerFinished(NotificationPlayer* player) override;

    // EngineVideoOwner
    VideoComposer* createComposer(const char* name, int composerClass) override {
        return createVideoComposer(name, composerClass);
    }
    void processAVSyncVideo(uint8_t* frame, int width, int height) override;
    bool isHighEndVideoEnabled() override;

protected:
    ~MediaManager() override;

private:
    // ---- audio helpers ----
    bool setupPlaybackMixer(const UniStr& name);
    void setupCaptureMixerLines(MixerAudio* mixer);
    void setupPlaybackMixerLines(MixerAudio* mixer);
    void levelChanged(TaveshMixerControl* control, LevelCache& cache,
                      void (MediaCoreHost::*notify)(int));
    bool setLevel(LevelCache& cache, TaveshMixerControl* control, int percent);
    int callLineCount();
    // The playing players matching the filter, with a reference each.
    std::vector<NotificationPlayer*> playersWhere(
        const std::function<bool(NotificationPlayer*)>& match);
    void addRingingEntry();
    // What loadSound reads and decodes, uncached.
    UniWav* decodeSound(const UniStr& name, ArcHandler* source);
    // ---- camera helpers ----
    void releaseCamera();
    void notifyPTZStatus(CapturerVideo* camera);

    MediaCoreHost* host_;
    std::atomic<int32_t> micPeak_{0};
    std::atomic<uint32_t> micPowerLastMs_{0};
    std::atomic<int32_t> micPowerIntervalMs_{0};
    std::atomic<bool> micPowerReported_{false};
    MillisecondClock* clock_ = nullptr;
    std::atomic<bool> shuttingDown_{false};
    UniLogger* logger_;
    UniLogger* layoutsLogger_;
    UniMutex mutex_;

    // An entry of a resource archive as it was when it was read: its size
    // and change time (ArcHandler::getChangeTime).
    struct EntryStamp {
        long size = -1;
        int64_t changed = -1;
        bool known() const { return size >= 0 && changed >= 0; }
        bool operator==(const EntryStamp&) const = default;
    };
    static EntryStamp stampOf(ArcHandler* archive, const UniStr& name);
    // Which container an archive is: a folder by its root (a host may hand
    // out a new handler of the same folder each time), another by the object
    // itself, which whoever keeps the key holds a reference of.
    static std::string archiveKey(ArcHandler* archive);
    // A decoded sound and the entry it came from.
    struct KeptSound {
        UniRef<ArcHandler> archive;
        std::string archiveKey;
        UniStr name;
        EntryStamp stamp;
        UniRef<UniWav> sound;
    };
    static constexpr size_t kMaxKeptSounds = 16;
    std::mutex keptSoundsMutex_;
    std::vector<KeptSound> keptSounds_;  // keptSoundsMutex_
    // What each slide row loaded last (mutex_): the setting and the stamps of
    // the user's and the default entry; valid only when that load succeeded.
    struct LoadedSlide {
        bool valid = false;
        UniRef<ArcHandler> archive;
        std::string archiveKey;
        UniStr userPath;
        EntryStamp user;
        EntryStamp fallback;
    };
    std::vector<LoadedSlide> loadedSlides_;

    std::mutex playersMutex_;
    std::vector<NotificationPlayer*> playingPlayers_;  // one reference each
    std::mutex finishedMutex_;
    std::vector<NotificationPlayer*> finishedPlayers_;  // one reference each

    bool cvWebcamAcquired_ = false;
    CapturerVideo* capturerVideo_ = nullptr;                      // one reference
    CapturerVideoScreenGrabberFullOSX* screenGrabber_ = nullptr;  // one reference
    ConferenceCamManager* confCamManager_ = nullptr;              // one reference
    ConferenceCamDevice* confCamOfMic_ = nullptr;
    ConferenceCamDevice* confCamOfSpeaker_ = nullptr;
    ConferenceCamDevice* confCamOfCamera_ = nullptr;
    std::unique_ptr<NotificationCfgMgr> notificationCfgMgr_;

    CapturerAudio* capturerAudio_ = nullptr;  // one reference; mutex_
    // The microphone whose blocks onCaptured measures (its capture thread
    // reads it without the mutex).
    std::atomic<Capturer*> micListened_{nullptr};
    std::recursive_mutex rendererMutex_;
    RendererAudio* rendererAudio_ = nullptr;  // one reference; rendererMutex_

    std::recursive_mutex mixerMutex_;
    MixerLControl* capVolumeControl_ = nullptr;
    MixerLControl* playVolumeControl_ = nullptr;
    MixerLControl* capMuteControl_ = nullptr;
    MixerLControl* playMuteControl_ = nullptr;
    MixerLControl* capBoostControl_ = nullptr;
    std::unique_ptr<TaveshMixerControl> capLevel_;
    std::unique_ptr<TaveshMixerControl> playLevel_;
    std::unique_ptr<TaveshMixerControl> capMute_;
    std::unique_ptr<TaveshMixerControl> playMute_;
    std::unique_ptr<TaveshMixerControl> capBoost_;

    LevelCache micLevel_{64, 0, 100};
    LevelCache speakerLevel_{50, 0, 100};
    LevelCache micBoost_{0, 0, 0};

    std::atomic<bool> micPowerNotify_{false};
    int composerClassInUse_ = 0;
    bool screenGrabbingOn_ = false;
    uint64_t screenGrabWindowId_ = 0;
    std::atomic<int> notificationVolume_{0};
    std::vector<VideoComposer*> composers_;  // one reference each
    EngineAudio* engineAudio_ = nullptr;     // one reference
    EngineVideo* engineVideo_ = nullptr;     // one reference

    bool nsPerFrameUnreliable_ = true;
    VideoCaptureFormats videoFormats_;

    int ringingLines_ = 0;
    int remoteRingingLines_ = 0;
    int lineCallState_[2] = {0, 0};
    bool lineConnected_[2] = {false, false};
    bool lineRemoteRinging_[2] = {false, false};

    std::atomic<bool> micMutedByUser_{false};
    std::atomic<bool> speakerMutedByUser_{false};
    bool recordingOverlayShown_ = false;
    AVSyncTestGenerator avSyncTest_;
};
