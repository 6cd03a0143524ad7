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
#include "media/manager/ConferenceCamSlots.h"
#include "media/manager/DeviceFallbacks.h"
#include "media/manager/LineRinging.h"
#include "media/manager/LocalAudioDevices.h"
#include "media/manager/MediaComposers.h"
#include "media/manager/MediaLevels.h"
#include "media/manager/MicSignalPower.h"
#include "media/manager/ScreenGrabbing.h"
#include "media/manager/SlideLoader.h"
#include "media/manager/SoundCache.h"
#include "media/manager/SoundPlayers.h"
#include "media/manager/TaveshMixerControl.h"
#include "media/manager/VideoCaptureFormats.h"
#include "settings/CfgParams.h"

class ArcHandler;
class CapturerAudio;
class CapturerVideo;
class ConferenceCamDevice;
class ConferenceCamManager;
class EngineAudio;
class EngineVideo;
class FrameProducer;
class MediaCoreHost;
class MillisecondClock;
class NotificationCfgEntry;
class NotificationCfgMgr;
class NotificationPlayer;
class RendererAudio;
class RendererVideoVComp;
class UniColor;
class UniImgBuffer;
class UniLogger;
class UniWav;
class VideoComposer;

// Bits of the core's 64-bit result that applying the media settings reports.
inline constexpr uint64_t CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE = 0x1000000;
inline constexpr uint64_t CORE_RESULT_ERR_MM_AUDIO_PLAYBACK_DEVICE = 0x2000000;
inline constexpr uint64_t CORE_RESULT_ERR_MM_VIDEO_DEVICE = 0x4000000;
inline constexpr uint64_t CORE_RESULT_ERR_MM_AUDIO_NOTIFICATION_DEVICE = 0x8000000000;

// The core's one owner of media devices and engines: the audio engine and
// its devices (microphone, conference speaker, notification devices, their
// mixers), the video engine with the camera, the screen grabber, slides,
// icons and the composers it makes, the conference cameras and the
// notification sounds. It brings every device of a call up from a settings
// record (applySettings), with fall-backs to working devices, and reports the
// groups that failed in its result bits.
//
// It keeps the operations; the state of each mechanism lives in a helper it
// owns, one file each: DeviceFallbacks (which device a setting gets),
// LocalAudioDevices (the microphone and speaker in use, started and stopped
// as the lines want), MediaLevels (mixer controls, levels, mute),
// MicSignalPower, SoundCache and SoundPlayers (resource playback),
// LineRinging (the rings of the line states), MediaComposers (composers,
// their sources and layouts), SlideLoader (slides and icons),
// ScreenGrabbing (the grabber's route into the video engine),
// ConferenceCamSlots, VideoCaptureFormats (the camera's formats). The
// manager's own files wire them: MediaManager.cpp (object, settings, device
// changes, the application's notices), MediaManagerCamera.cpp (camera,
// formats, screen grabber), MediaManagerVideo.cpp (composers, slides,
// layouts, engine forwarders), MediaManagerAudio.cpp (devices, line wiring,
// mute and levels), MediaManagerSounds.cpp (notification sounds and
// ringing).
//
// Threads: the core's and the JSON API's threads call the operations; the
// microphone's capture thread calls onCaptured; the mixers' watch thread
// calls onMixerControlChanged; the echo canceller's threads use the levels;
// the core's event thread releases finished players; the device hub's
// thread reports device changes.
//
// Locks: `mutex_` (recursive) serialises the changes of devices and guards
// the camera, its formats, the slides and the line states; each helper has
// its own lock. Order: `mutex_` before any helper's lock. The application
// callbacks (MediaCoreHost's "JSON events") are made with none of these
// held: an operation that changes what the application is told collects the
// notices under the lock and makes them after it (deliver), so a host may
// call the manager back from any thread, also while it waits in the
// callback.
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
    static constexpr int DEVICE_PLAYBACK = DeviceFallbacks::DEVICE_PLAYBACK;
    static constexpr int DEVICE_CAPTURE = DeviceFallbacks::DEVICE_CAPTURE;
    static constexpr int DEVICE_CAMERA = DeviceFallbacks::DEVICE_CAMERA;
    static constexpr int DEVICE_PLAYBACK_MIXER = DeviceFallbacks::DEVICE_PLAYBACK_MIXER;
    static constexpr int DEVICE_CAPTURE_MIXER = DeviceFallbacks::DEVICE_CAPTURE_MIXER;
    // Start and stop time-outs of the devices.
    static constexpr int kDeviceTimeoutMs = 10000;
    // Destruction waits for playing notifications at most this often this long.
    static constexpr int kPlayerWaits = 100;
    static constexpr int kPlayerWaitMs = 50;
    // The grabber's rates: ordinary and for standard video sharing.
    static constexpr int64_t kGrabberFrameNs = ScreenGrabbing::kFrameNs;
    static constexpr double kSharingFrameRate = ScreenGrabbing::kSharingFrameRate;
    static constexpr int kMicPowerMinIntervalMs = MicSignalPower::kMinIntervalMs;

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
    // The camera in use, or null.
    UniRef<CapturerVideo> getCapturerVideo();
    UniRef<ConferenceCamManager> getConferenceCamManager();
    void releaseConferenceCams();
    bool stopAudioPlayback(const UniStr& deviceName);
    void clearVideoFormats();
    // What the core does with a device change: one call per bit that is set.
    void onDeviceChange(int mask) override;
    EngineAudio* getEngineAudio() const { return engineAudio_.get(); }
    EngineVideo* getEngineVideo() const { return engineVideo_.get(); }
    int getComposerClassInUse() const { return composerClassInUse_; }
    // The clock of the microphone power's interval (null: monotonic).
    void setClock(MillisecondClock* clock) { clock_ = clock; }

    // ---- camera, formats, screen grabber (MediaManagerCamera.cpp) ----
    bool reinitVideoSubsystem(CfgParams& cfg, bool fallback);
    UniRef<CapturerVideo> createCapturerVideo(CfgParams& cfg, bool fallback);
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
    // Null before the first grabbing.
    UniRef<CapturerVideo> getScreenGrabber();
    CfgParams getCfgParamsWithCurrentCamera();
    // The conference camera of each bound device (the slot keeps it).
    ConferenceCamDevice* getConferenceCamOfMic() { return confCams_.at(ConferenceCamSlots::MIC); }
    ConferenceCamDevice* getConferenceCamOfSpeaker() {
        return confCams_.at(ConferenceCamSlots::SPEAKER);
    }
    ConferenceCamDevice* getConferenceCamOfCamera() {
        return confCams_.at(ConferenceCamSlots::CAMERA);
    }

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
    UniRef<VideoComposer> createVideoComposer(const char* name, int composerClass);
    bool addVideoComposer(const char* name);
    UniRef<VideoComposer> getVideoComposer(const char* name);
    bool removeVideoComposer(const char* name);
    bool addComposerSource(const char* composerName, const char* sourceName);
    bool removeComposerSource(const char* composerName, const char* sourceName);
    UniRef<RendererVideoVComp> getComposerSource(const char* composerName, const char* sourceName);
    bool clearComposerSource(const char* composerName, const char* sourceName);
    // The main composer's renderers, or null.
    UniRef<RendererVideoVComp> getMainLocalRenderer();
    UniRef<RendererVideoVComp> getMainRemoteRenderer();
    UniRef<RendererVideoVComp> getMainRemotePresentationRenderer();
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
    UniRef<UniImgBuffer> getHudCanvas();

    // ---- audio devices, mixers, wiring, levels (MediaManagerAudio.cpp) ----
    bool initAudioCapture(CfgParams& cfg, bool fallback);
    bool initAudioPlayback(CfgParams& cfg, bool fallback);
    bool initNotificationDevices(CfgParams& cfg, bool fallback);
    UniRef<RendererAudio> createAudioRenderer(const UniStr& deviceName, bool fallback);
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
    bool setMicMixerValue(int value) { return levels_.setMicValue(value); }
    bool setSpeakerMixerValue(int value) { return levels_.setSpeakerValue(value); }
    bool setMicBoostMixerValue(int value) { return levels_.setMicBoostValue(value); }
    int getMicMixerValue() { return levels_.micValue(); }
    int getSpeakerMixerValue() { return levels_.speakerValue(); }
    int getMicBoostMixerValue() { return levels_.micBoostValue(); }
    bool getMicMixerRange(int* min, int* max, int* step) {
        return levels_.micRange(min, max, step);
    }
    bool getSpeakerMixerRange(int* min, int* max, int* step) {
        return levels_.speakerRange(min, max, step);
    }
    bool getMicBoostMixerRange(int* min, int* max, int* step) {
        return levels_.micBoostRange(min, max, step);
    }
    MixerLControl* getCaptureLevelControl() { return levels_.captureLevelControl(); }
    // The mixers' watch thread: a control changed.
    void onMixerControlChanged(TaveshMixerControl* control) override;
    void deleteCaptureMixerControls() { levels_.dropCapture(); }
    void deletePlaybackMixerControls() { levels_.dropPlayback(); }

    // AECHandlerListener: the three levels in percent (boost raw).
    void setMicLevel(AECHandler*, int32_t level) override { levels_.setMicPercent(level); }
    void setSpeakerLevel(AECHandler*, int32_t level) override { levels_.setSpeakerPercent(level); }
    void setMicBoost(AECHandler*, int32_t boost) override { levels_.setMicBoost(boost); }
    int32_t getMicLevel() override { return levels_.micPercent(); }
    int32_t getSpeakerLevel() override { return levels_.speakerPercent(); }
    int32_t getMicBoost() override { return levels_.micBoost(); }

    void enableMicSignalPowerNotification(bool enabled, int intervalMs);
    // ListenerCapturer: the microphone's blocks (signal power).
    void onCaptured(Capturer* capturer, void* data, int byteCount) override;

    // ---- notification sounds and ringing (MediaManagerSounds.cpp) ----
    // The sound as 16-bit mono (SoundCache), with a reference for the
    // caller; archive null: the core's.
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
    std::vector<UniRef<NotificationPlayer>> findPlayers(const UniStr& resource,
                                                        const UniStr& deviceName);
    bool isNotificationPlaying(const UniStr& resource, const UniStr& deviceName);
    bool stopNotification(const UniStr& resource, const UniStr& deviceName);
    bool setNotificationVolume(int volume);
    int releaseFinishedPlayers() { return players_.releaseFinished(); }
    void startRingingNotifications(ArcHandler* archive);
    void stopRingingNotifications();
    void onLineCallStateChanged(int line, bool connected, int state);
    int getPlayingPlayerCount() { return players_.playingCount(); }
    int getFinishedPlayerCount() { return players_.finishedCount(); }
    int getRingingLines();
    int getRemoteRingingLines();
    void setAVSyncTestMode(bool on);
    AVSyncTestGenerator& getAVSyncTest() { return avSyncTest_; }

    // NotificationPlayerHost
    UniRef<UniWav> loadResource(const UniStr& name, ArcHandler* archive) override;
    void onNotificationPlayerFinished(NotificationPlayer* player) override;

    // EngineVideoOwner: a new composer with the engine's reference.
    VideoComposer* createComposer(const char* name, int composerClass) override;
    void processAVSyncVideo(uint8_t* frame, int width, int height) override;
    bool isHighEndVideoEnabled() override;

protected:
    ~MediaManager() override;

private:
    // A sound that started, for the host to hear of outside the locks.
    struct StartedSound {
        UniStr resource;
        UniStr deviceName;
    };

    // ---- the application's notices, made with no lock held ----
    void deliver(const MediaLevels::Notice& notice);
    void deliver(const std::vector<MediaLevels::Notice>& notices);
    void deliver(const std::vector<StartedSound>& started);

    // ---- audio helpers ----
    // initAudioCapture's steps under `mutex_`: let go of the microphone,
    // open the chosen one, wrap its mixer; the notices for after the lock.
    void dropMicrophone();
    bool openMicrophone(CfgParams& cfg, bool fallback, std::vector<MediaLevels::Notice>* notices,
                        bool* attached);
    void attachMicrophone(const UniRef<CapturerAudio>& device);
    void dropSpeaker();
    bool openSpeaker(CfgParams& cfg, bool fallback, std::vector<MediaLevels::Notice>* notices,
                     bool* attached);
    int callLineCount();
    // playResourceOnDevice's work; a sound that starts is added to started.
    bool playOnDevice(const UniStr& resource, int flags, ArcHandler* archive,
                      bool notificationDevice, const UniStr& deviceName, const UniStr& playerName,
                      std::vector<StartedSound>* started);
    bool playWithFallback(const UniStr& resource, int flags, ArcHandler* archive,
                          const UniStr& deviceName, std::vector<StartedSound>* started);
    void startRinging(ArcHandler* archive, std::vector<StartedSound>* started);
    // ---- camera helpers ----
    void releaseCamera();
    // reinitVideoSubsystem under `mutex_`; whether the camera has PTZ.
    bool reopenCamera(CfgParams& cfg, bool fallback, bool* ptzSupported);

    MediaCoreHost* host_;
    MillisecondClock* clock_ = nullptr;
    std::atomic<bool> shuttingDown_{false};
    UniLogger* logger_;
    UniLogger* layoutsLogger_;
    UniMutex mutex_;

    DeviceFallbacks fallbacks_;
    LocalAudioDevices audioDevices_;
    MediaLevels levels_;
    MicSignalPower micPower_;
    SoundCache sounds_;
    SoundPlayers players_;
    MediaComposers composers_;
    SlideLoader slides_;  // mutex_
    ConferenceCamSlots confCams_;
    ScreenGrabbing screen_;
    LineRinging ringing_;  // mutex_
    std::unique_ptr<NotificationCfgMgr> notificationCfgMgr_;

    // The camera (mutex_).
    bool cvWebcamAcquired_ = false;
    UniRef<CapturerVideo> capturerVideo_;
    bool nsPerFrameUnreliable_ = true;
    VideoCaptureFormats videoFormats_;

    int composerClassInUse_ = 0;
    std::atomic<int> notificationVolume_{0};
    UniRef<EngineAudio> engineAudio_;
    UniRef<EngineVideo> engineVideo_;
    bool recordingOverlayShown_ = false;
    AVSyncTestGenerator avSyncTest_;
};
