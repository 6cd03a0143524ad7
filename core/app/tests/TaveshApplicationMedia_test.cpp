// The facade's forwarding to the media manager and the configuration: each
// operation's empty value before the start-up made its target, then on a
// started core on the file devices what each one changes, read back through
// the target itself.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplication.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "chat/log/ChatLogger.h"
#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "datastore/recording/RecordedCallWorker.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"

namespace {

// Copies a list into standard strings, so that two lists compare by content and order and a
// mismatch is printed name by name.
std::vector<std::string> names(const UniStrList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); ++i) out.emplace_back(list.get(i).c_str());
    return out;
}

struct EmptyCase {
    const char* what;
    // Returns true when the operation gave its empty value. What counts as empty differs by
    // operation (0, -1, false, an empty text or list), so each row makes its own comparison.
    std::function<bool(TaveshApplication&)> empty;
};

TEST(TaveshApplicationMedia, BeforeTheStartUpEveryOperationGivesItsEmptyValue) {
    LoopbackCoreFiles files;
    ASSERT_TRUE(files.ok()) << files.error();
    // Declared before the application that gets its address, so it is destroyed after it.
    FakeApplicationChannel channel;
    TaveshApplicationJSON application("Tavesh", &channel);
    // The integers start at 7, a value no row expects back. The out-parameters are shared by
    // several rows, and their sum is still 4 * 7 = 28 at the end if none was written.
    int a = 7, b = 7, c = 7, d = 7;
    double x = 0.5, y = 0.5, w = 0.2, h = 0.2, ratio = 1.0;
    const CfgParams values;
    // Rows that begin with [&] pass the variables above as out-parameters; the others need
    // constants alone. The "echo canceller running" row differs from its neighbours: enableAEC
    // answers true even here, and the empty value is that nothing is active.
    const EmptyCase cases[] = {
        {"camera list",
         [](TaveshApplication& f) { return f.getVideoCaptureDevices().size() == 0; }},
        {"microphone list",
         [](TaveshApplication& f) { return f.getAudioCaptureDevices().size() == 0; }},
        {"speaker list",
         [](TaveshApplication& f) { return f.getAudioPlaybackDevices().size() == 0; }},
        {"camera capturer", [](TaveshApplication& f) { return !f.hasCameraCapturer(); }},
        {"capturing", [](TaveshApplication& f) { return !f.isCameraCapturing(); }},
        {"enable capture", [](TaveshApplication& f) { return !f.enableCameraCapture(true); }},
        {"format count", [](TaveshApplication& f) { return f.getNumVideoCaptureFormats() == 0; }},
        {"format 0", [&](TaveshApplication& f) { return !f.getVideoCaptureFormat(0, a, b, c, d); }},
        {"current format",
         [&](TaveshApplication& f) { return !f.getCurrentVideoCaptureFormat(a, b, ratio, c, d); }},
        {"set format",
         [](TaveshApplication& f) { return !f.setVideoCaptureFormat(640, 480, 33333333, 2); }},
        {"best format",
         [&](TaveshApplication& f) { return !f.selectBestVideoCaptureFormat(values); }},
        {"camera preview", [](TaveshApplication& f) { return !f.setCameraPreview(0, true); }},
        {"active line", [](TaveshApplication& f) { return f.setActiveVideoLine(0) == 0; }},
        {"line audio", [](TaveshApplication& f) { return f.setLineAudioConnected(0, true) == 0; }},
        {"mic level", [](TaveshApplication& f) { return f.getMicLevel() == -1; }},
        {"speaker level", [](TaveshApplication& f) { return f.getSpeakerLevel() == -1; }},
        {"set mic level", [](TaveshApplication& f) { return f.setMicLevel(50) == -1; }},
        {"set speaker level", [](TaveshApplication& f) { return f.setSpeakerLevel(50) == -1; }},
        {"mic range", [&](TaveshApplication& f) { return !f.getMicLevelRange(a, b, c); }},
        {"speaker range", [&](TaveshApplication& f) { return !f.getSpeakerLevelRange(a, b, c); }},
        {"echo canceller", [](TaveshApplication& f) { return !f.setUseAEC(true); }},
        {"denoise", [](TaveshApplication& f) { return !f.setUseDEN(true); }},
        {"echo canceller on", [](TaveshApplication& f) { return !f.isAECEnabled(); }},
        {"denoise on", [](TaveshApplication& f) { return !f.isDENEnabled(); }},
        {"echo canceller running",
         [](TaveshApplication& f) { return f.enableAEC(true) && !f.isAECActive(); }},
        {"workers", [](TaveshApplication& f) { return f.getNumRecordedCallWorkers() == 0; }},
        {"no lines yet", [](TaveshApplication& f) { return f.getNumLines() == 0; }},
        {"protocol before the lines",
         [](TaveshApplication& f) { return f.getCallProtocol(0) == 0; }},
        {"protocols before the lines",
         [](TaveshApplication& f) { return f.getCallProtocols() == 0; }},
        {"composer kinds",
         [](TaveshApplication& f) { return f.getSupportedVideoComposerTypes() == 0; }},
        {"create composer",
         [](TaveshApplication& f) { return !f.createVideoComposer(UniStr("VCOMP_TEST")); }},
        {"add source",
         [](TaveshApplication& f) {
             return !f.addVideoComposerSource(UniStr("VCOMP_MAIN"), UniStr("TEST"));
         }},
        {"main layout", [](TaveshApplication& f) { return f.getInputMacroLayout().isEmpty(); }},
        {"line layout",
         [](TaveshApplication& f) { return f.getLineOutputMacroLayout(0).isEmpty(); }},
        {"source at",
         [](TaveshApplication& f) { return f.getLayoutSourceAt(false, 0.5, 0.5).isEmpty(); }},
        {"geometry",
         [&](TaveshApplication& f) {
             return !f.getLayoutSourceGeometry(UniStr("VIDEO_DST_LOCAL"), x, y, w, h);
         }},
        {"move",
         [&](TaveshApplication& f) {
             // Uses the same x, y, w and h as the row before. A refused move must leave them as
             // they were, although a successful one writes the corrected position back.
             return !f.setLayoutSourceGeometry(UniStr("VIDEO_DST_LOCAL"), x, y, w, h, true);
         }},
        {"provisioning done", [](TaveshApplication& f) { return !f.isProvisioningDone(); }},
        {"registrations",
         [](TaveshApplication& f) { return f.getNumRegistrationSuccesses() == 0; }},
        {"help URL", [](TaveshApplication& f) { return f.getHelpButtonURL().isEmpty(); }},
    };
    // The same application, not started, goes through all rows, so no operation may create its
    // target as a side effect and change the answer of a later row.
    for (const EmptyCase& row : cases) EXPECT_TRUE(row.empty(application)) << row.what;
    // Nothing was given back through the out-parameters.
    EXPECT_EQ(a + b + c + d, 28);
    // Both geometry rows were given x, and 0.5 is the value it started with.
    EXPECT_EQ(x, 0.5);
}

TEST(TaveshApplicationMedia, AStartedCoreIsChangedThroughItsFacade) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    // The core hands out its application through a more general type. The cast gives null if it is
    // not a TaveshApplication, and the assertion then ends the test before the first use.
    auto* facade = dynamic_cast<TaveshApplication*>(started.core().getApplication());
    ASSERT_NE(facade, nullptr);
    TaveshCore& core = started.core();
    // A counted reference, used as the second view of the same state: most checks call the facade
    // and then ask the manager, or the other way round.
    const UniRef<MediaManager> media = core.getMediaManager();
    ASSERT_TRUE(media);

    // The device lists are the media manager's, with the file devices in them.
    EXPECT_EQ(names(facade->getAudioCaptureDevices()), names(media->getAudioCaptureDevices()));
    EXPECT_EQ(names(facade->getAudioPlaybackDevices()), names(media->getAudioPlaybackDevices()));
    const std::vector<std::string> cameras = names(facade->getVideoCaptureDevices());
    EXPECT_EQ(cameras, names(media->getVideoCaptureDevices()));

    // The chosen devices land in the configuration.
    std::shared_ptr<TaveshCfg> cfg = core.getCfg();
    ASSERT_TRUE(cfg);
    const struct {
        const char* what;
        std::function<void(const UniStr&)> set;
        // Reads the configuration directly instead of going through the facade, so a setter that
        // merely remembered its argument would not pass.
        std::function<UniStr()> get;
    } devices[] = {
        {"microphone", [&](const UniStr& n) { facade->setMicDevice(n); },
         [&] { return cfg->getCfgMicDevice(); }},
        {"speaker", [&](const UniStr& n) { facade->setSpeakerDevice(n); },
         [&] { return cfg->getCfgSpeakerDevice(); }},
        {"camera", [&](const UniStr& n) { facade->setCameraDevice(n); },
         [&] { return cfg->getCfgCameraDevice(); }},
    };
    for (const auto& row : devices) {
        // The configured device is kept and put back, so that the camera and audio steps further
        // down do not run with a device name that was invented here.
        const UniStr before = row.get();
        // The name matches no file device and is still stored, so the configuration takes the text
        // without looking it up in the device lists.
        row.set(UniStr("Chosen Device"));
        EXPECT_STREQ(row.get().c_str(), "Chosen Device") << row.what;
        row.set(before);
        EXPECT_STREQ(row.get().c_str(), before.c_str()) << row.what;
    }

    // The camera: its formats, one chosen exactly, one it does not have.
    EXPECT_TRUE(facade->hasCameraCapturer());
    // Ensures that format 0 exists before it is read below.
    ASSERT_GT(facade->getNumVideoCaptureFormats(), 0);
    int width = 0, height = 0, interval = 0, format = 0;
    // The values come from the camera's own list, so the request on the next line matches an
    // existing format in size, interval and kind.
    ASSERT_TRUE(facade->getVideoCaptureFormat(0, width, height, interval, format));
    EXPECT_TRUE(facade->setVideoCaptureFormat(width, height, interval, format));
    {
        LogCapture log("MediaManager", UniLogger::LEVEL_ERROR);
        // The interval and kind are still those of a real format, which leaves the size 17x13 as
        // the one reason for the refusal.
        EXPECT_FALSE(facade->setVideoCaptureFormat(17, 13, interval, format));
        EXPECT_TRUE(log.has("Requested video format 17x13")) << log.text();
    }
    {
        LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
        // Off first, then on: both directions change something, and the camera is capturing again
        // when the block ends.
        EXPECT_TRUE(facade->enableCameraCapture(false));
        EXPECT_FALSE(facade->isCameraCapturing());
        EXPECT_TRUE(facade->enableCameraCapture(true));
        EXPECT_TRUE(facade->isCameraCapturing());
        EXPECT_TRUE(log.has("Disabling video capture."));
        EXPECT_TRUE(log.has("Enabling video capture."));
    }

    // Switches read back through the core.
    EXPECT_TRUE(facade->setCameraPrivacyMode(true));
    // Set through the facade but read from the core, which shows that the switch reached its
    // target. The second pair does the same for switching it off.
    EXPECT_TRUE(core.isCameraPrivacyMode());
    EXPECT_TRUE(facade->setCameraPrivacyMode(false));
    EXPECT_FALSE(core.isCameraPrivacyMode());
    facade->muteMic(true);
    EXPECT_TRUE(facade->isMicMuted());
    facade->muteMic(false);
    EXPECT_FALSE(facade->isMicMuted());
    EXPECT_EQ(facade->getSupportedVideoComposerTypes(), 2);
    // The file devices have no mixer: no level, no range.
    int min = 0, max = 0, steps = 0;
    // The expected value is whatever the manager answers, not a fixed number, so the check is
    // about the forwarding and not about the code used for a missing mixer.
    EXPECT_EQ(facade->getMicLevel(), media->getMicMixerValue());
    // The facade takes references where the manager takes pointers. Both calls write to the same
    // three variables, so the returned answers are all that is compared.
    EXPECT_EQ(facade->getMicLevelRange(min, max, steps),
              media->getMicMixerRange(&min, &max, &steps));

    // Composers and sources: each step's answer in order.
    const struct {
        const char* what;
        // A function and not a finished value: the step runs when the loop reaches its row.
        // Evaluated while the table is built, the step could not be checked before the next one
        // ran.
        std::function<bool()> step;
        // A repeated create or destroy is expected to answer false, as the first one already did
        // the work. The lookups in between ask the manager whether the composer or source is
        // really there.
        bool expected;
    } composers[] = {
        {"create", [&] { return facade->createVideoComposer(UniStr("VCOMP_FACADE")); }, true},
        {"create again", [&] { return facade->createVideoComposer(UniStr("VCOMP_FACADE")); },
         false},
        {"found", [&] { return static_cast<bool>(media->getVideoComposer("VCOMP_FACADE")); }, true},
        {"add source",
         [&] { return facade->addVideoComposerSource(UniStr("VCOMP_FACADE"), UniStr("PIP")); },
         true},
        {"source there",
         [&] { return static_cast<bool>(media->getComposerSource("VCOMP_FACADE", "PIP")); }, true},
        {"remove source",
         [&] { return facade->removeVideoComposerSource(UniStr("VCOMP_FACADE"), UniStr("PIP")); },
         true},
        {"source gone",
         [&] { return static_cast<bool>(media->getComposerSource("VCOMP_FACADE", "PIP")); }, false},
        {"destroy", [&] { return facade->destroyVideoComposer(UniStr("VCOMP_FACADE")); }, true},
        {"destroy again", [&] { return facade->destroyVideoComposer(UniStr("VCOMP_FACADE")); },
         false},
    };
    // The order matters, since each row starts from what the earlier ones left: the source needs
    // its composer, and the last rows remove that composer so the rest of the test does not see
    // it.
    for (const auto& row : composers) EXPECT_EQ(row.step(), row.expected) << row.what;

    // Layouts: the texts are the media manager's; a source of the main
    // layout moved off the frame is held inside it.
    const UniStr mainLayout = facade->getInputMacroLayout();
    // The text is kept to restore the layout after the geometry steps, so an empty one would make
    // that restoration meaningless.
    ASSERT_FALSE(mainLayout.isEmpty());
    EXPECT_STREQ(mainLayout.c_str(), media->getInputMacroLayout().c_str());
    EXPECT_STREQ(facade->getLineOutputMacroLayout(0).c_str(),
                 media->getLineOutputMacroLayout(0).c_str());
    // Gives the source a known place: its left edge at 0.1 and its top at 0.2 of the frame, with a
    // quarter of the frame's size.
    facade->setInputMacroLayout(
        UniStr("VIDEO_SRC_LINE_0_REMOTE = { enabled=true, priority=0, x=0.1, y=0.2, scale=0.25 }"));
    const UniStr topmost("VIDEO_SRC_LINE_0_REMOTE");
    double x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(facade->getLayoutSourceGeometry(topmost, x, y, w, h))
        << facade->getInputMacroLayout().c_str();
    EXPECT_DOUBLE_EQ(x, 0.1);
    EXPECT_DOUBLE_EQ(y, 0.2);
    // The scale applies to both directions in units of the frame, so width and height are both
    // 0.25 whatever the frame's shape.
    EXPECT_DOUBLE_EQ(w, 0.25);
    EXPECT_DOUBLE_EQ(h, 0.25);
    // The point lies inside the source just placed, which covers 0.1 to 0.35 across and 0.2 to
    // 0.45 down. The facade must name the same source as the manager.
    EXPECT_STREQ(facade->getLayoutSourceAt(false, 0.2, 0.3).c_str(),
                 media->getSelectableSourceAt(false, 0.2, 0.3).c_str());
    // Far outside on both axes, in opposite directions, so one call tests both limits. With a
    // width of 0.25 the largest x that fits is 1 - 0.25 = 0.75, and the smallest y is 0.
    double nx = 5.0, ny = -5.0, nw = w, nh = h;
    // The position goes in as a wish and comes back as what was applied. The layout is then read
    // again, to show that the corrected values were stored and not just returned.
    EXPECT_TRUE(facade->setLayoutSourceGeometry(topmost, nx, ny, nw, nh, false));
    EXPECT_DOUBLE_EQ(nx, 0.75);
    EXPECT_DOUBLE_EQ(ny, 0.0);
    ASSERT_TRUE(facade->getLayoutSourceGeometry(topmost, x, y, w, h));
    EXPECT_DOUBLE_EQ(x, 0.75);
    EXPECT_DOUBLE_EQ(y, 0.0);
    // Puts back the layout saved at the start of this part, so the moved source does not stay
    // behind in the core.
    facade->setInputMacroLayout(mainLayout);

    // The configuration's values are the core's.
    const struct {
        const char* what;
        std::function<UniStr()> facadeValue;
        std::function<UniStr()> coreValue;
    } texts[] = {
        {"help", [&] { return facade->getHelpButtonURL(); },
         [&] { return core.getHelpButtonURL(); }},
        {"custom 1", [&] { return facade->getCustomURL1(); }, [&] { return core.getCustomURL1(); }},
        {"register", [&] { return facade->getRegisterURL(); },
         [&] { return core.getRegisterURL(); }},
        {"online help", [&] { return facade->getOnlineHelpURL(); },
         [&] { return core.getOnlineHelpURL(); }},
        {"bandwidth test", [&] { return facade->getBandwidthTestDestination(); },
         [&] { return core.getBandwidthTestDestination(); }},
        {"update version", [&] { return facade->getUpdateVersion(); },
         [&] { return core.getLatestVersion(); }},
        {"last TCS", [&] { return facade->getLastUserTCS(); },
         [&] { return core.getLastUserTCS(); }},
    };
    // Both sides are asked when their row is reached, and the texts are compared by content. Two
    // empty texts count as equal, so this shows agreement and not that a value is set.
    for (const auto& row : texts)
        EXPECT_STREQ(row.facadeValue().c_str(), row.coreValue().c_str()) << row.what;
    EXPECT_TRUE(facade->isProvisioningDone());
    // The sign-in user and the server override it may carry.
    const struct {
        const char* text;
        // What must remain as the user name. The marker is cut off together with what follows when
        // there is a name before it and, for the SRVIP form, an IPv4 address after it; otherwise
        // the text stays whole.
        const char* user;
    } logins[] = {
        {"alice_SRVIP_10.0.0.5", "alice"},
        {"alice_SRVIP_host", "alice_SRVIP_host"},  // no IPv4 address after the marker
        {"_SRV_bob", "_SRV_bob"},                  // the marker at the start
        {"bob_SRV_12345", "bob"},
    };
    for (const auto& row : logins) {
        // Each call replaces the user of the row before, so the rows do not depend on one another.
        facade->setLoginUser(UniStr(row.text));
        EXPECT_STREQ(core.getLoginUser().c_str(), row.user) << row.text;
    }
    facade->setSavedLoginUser(UniStr("carol"));
    EXPECT_STREQ(core.getSavedLoginUser().c_str(), "carol");
    // Read through both the core and the facade, because here the facade has a getter of its own.
    EXPECT_STREQ(facade->getSavedLoginUser().c_str(), "carol");
    CfgParams values = facade->getCfgParams();
    EXPECT_STREQ(values.cameraDevice.c_str(), core.getCfgParams().cameraDevice.c_str());
    // The core's shut-down waits for its configuration's last holder.
    cfg.reset();
    // Must come after the reset above. The lambdas in the devices table captured cfg by reference,
    // so they hold no share of the configuration that could keep the shut-down waiting.
    started.stop();
}

// The recording family: workers and the chat history of a recording the
// list holds, and of one it does not.
TEST(TaveshApplicationMedia, RecordingWorkersAndChatHistory) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    auto* facade = dynamic_cast<TaveshApplication*>(started.core().getApplication());
    ASSERT_NE(facade, nullptr);
    TaveshCore& core = started.core();
    const UniRef<RecordedCall> made = core.createRecordedCall();
    made->setName(UniStr("far end"));
    // The scan below has to find the recording, so its metadata must be written before the list is
    // reloaded.
    ASSERT_TRUE(made->saveMetadata());
    UniRef<RecordedCallList> list = core.getRecordedCallList();
    ASSERT_TRUE(list);
    list->reload(RecordedCallList::MODE_SCAN);
    // Exactly one entry, the recording made above. This makes index 0 the right one and guarantees
    // that the unknown key further down matches nothing.
    ASSERT_EQ(list->getCount(), 1);
    int id = 0;
    {
        // getAt hands over a reference that the caller has to release; adopt takes it without
        // counting it again. The inner block ends that hold as soon as the key has been read.
        const auto listed = UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(list->getAt(0)));
        id = listed->key();
    }
    // The list's one key is id, so id + 1000 belongs to no recording.
    const int unknown = id + 1000;
    // No playback engine: a listed recording's worker fails with its code.
    const int code =
        UniRef<RecordedCallWorker>::adopt(new RecordedCallWorker(false))->getErrorCode();
    const struct {
        const char* what;
        // The calls run while the table is being built, from top to bottom. The worker lookup and
        // the three counts therefore come after the attempts to start, and their -1 and 0 show
        // that a failed worker is not kept.
        int got;
        // Yes-or-no answers are turned into 1 and 0 to share this column. The failed starts are
        // compared with the code a fresh worker reports, so no number is written down here, while
        // an unknown recording gives -1.
        int expected;
    } rows[] = {
        {"playback of an unknown recording", facade->startPlaybackRecordedCall(unknown), -1},
        {"transcoding of an unknown recording",
         facade->startTranscodingRecordedCall(unknown, UniStr("/tmp"), UniStr("x.mp4")), -1},
        {"playback", facade->startPlaybackRecordedCall(id), code},
        {"transcoding", facade->startTranscodingRecordedCall(id, UniStr("/tmp"), UniStr("x.mp4")),
         code},
        {"worker of the recording", facade->findRecordedCallWorker(id), -1},
        {"stop of no worker", facade->stopAndRemoveRecordedCallWorker(7) ? 1 : 0, 0},
        {"workers", facade->getNumRecordedCallWorkers(), 0},
        {"playback workers", facade->getNumPlaybackWorkers(), 0},
        {"transcoding workers", facade->getNumTranscodingWorkers(), 0},
        {"file of no worker", facade->getRecordedCallWorkerPath(7).isEmpty() ? 1 : 0, 1},
        {"chat of the recording", facade->getRecordedCallChatLog(id) ? 1 : 0, 1},
        {"chat of an unknown recording", facade->getRecordedCallChatLog(unknown) ? 1 : 0, 0},
    };
    for (const auto& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
    // The list is released before the core is stopped, so the test holds no share of it during the
    // shut-down.
    list.reset();
    started.stop();
}

// Audio line 0's running echo canceller: none while the facade's switch
// (which names no algorithm) is on, there once the switch names the
// canceller's engine, stopped and started again through the facade, gone
// with the switch.
TEST(TaveshApplicationMedia, TheRunningEchoCancellerIsSwitched) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    auto* facade = dynamic_cast<TaveshApplication*>(started.core().getApplication());
    ASSERT_NE(facade, nullptr);
    // Listens to the "AEC" logger for the whole table; the enabling and disabling lines are looked
    // for once all steps have run.
    LogCapture log("AEC", UniLogger::LEVEL_INFO);
    const struct {
        const char* what;
        std::function<bool()> step;
        // The setting, as opposed to the canceller that runs. The two differ after "switched on
        // without an algorithm" and after "stopped", where the setting is on and nothing is
        // running.
        bool enabled;
        bool active;
    } steps[] = {
        {"switched off", [&] { return facade->setUseAEC(false); }, false, false},
        {"no canceller to start", [&] { return facade->enableAEC(true); }, false, false},
        {"switched on without an algorithm", [&] { return facade->setUseAEC(true); }, true, false},
        {"switched on with the engine",
         [&] { return started.core().getMediaManager()->setUseAEC(true, UniStr("durav")); }, true,
         true},
        {"stopped", [&] { return facade->enableAEC(false); }, true, false},
        {"stopped again", [&] { return facade->enableAEC(false); }, true, false},
        {"started", [&] { return facade->enableAEC(true); }, true, true},
        {"switched off again", [&] { return facade->setUseAEC(false); }, false, false},
    };
    for (const auto& row : steps) {
        // Each step must answer true, including those with nothing to do: starting without a
        // canceller and stopping one that is already stopped. Success therefore does not tell
        // whether a canceller runs, and isAECActive has to be asked.
        EXPECT_TRUE(row.step()) << row.what;
        // Checked after every step, as enableAEC must leave the setting alone and change at most
        // what is running.
        EXPECT_EQ(facade->isAECEnabled(), row.enabled) << row.what;
        EXPECT_EQ(facade->isAECActive(), row.active) << row.what;
    }
    EXPECT_TRUE(log.has("AEC enabled.")) << log.text();
    EXPECT_TRUE(log.has("AEC disabled.")) << log.text();
    started.stop();
}

// The lines, identity and folders: without a call every line operation
// gives its empty value, also for a line that does not exist; the identity
// and folders are the core's.
TEST(TaveshApplicationMedia, LinesIdentityAndFolders) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    auto* facade = dynamic_cast<TaveshApplication*>(started.core().getApplication());
    ASSERT_NE(facade, nullptr);
    TaveshCore& core = started.core();
    ASSERT_GT(facade->getNumLines(), 0);
    EXPECT_EQ(facade->getNumLines(), core.getNumLines());
    // One existing line, then three that do not exist: the first number past the end, one far
    // beyond it and a negative one.
    for (int line : {0, facade->getNumLines(), 99, -1}) {
        SCOPED_TRACE(line);
        // A marker text, new for each line. The zone row requires the call to fail and also to
        // leave this text as it was.
        UniStr zone("untouched");
        const struct {
            const char* what;
            // Evaluated while the table is built, in row order. The "on hold" row is therefore
            // asked right after the attempt to hold and shows that it had no effect without a
            // call.
            bool empty;
        } rows[] = {
            {"hold", facade->setCallOnHold(line, true) == 0},
            {"on hold", !facade->isCallOnHold(line)},
            {"called id", facade->getCalledId(line).isEmpty()},
            {"product", facade->getRemoteProductId(line).isEmpty()},
            {"version", facade->getRemoteVersionId(line).isEmpty()},
            {"audio", facade->getAudioMediumState(line) == 0},
            {"far camera", facade->getH224MediumState(line) == 0},
            {"duration", facade->getCallDuration(line) == 0},
            {"protocol", facade->getCallProtocol(line) == 0},
            {"DTMF", facade->sendDTMF(line, UniStr("1"), 0) == 0},
            {"zone DTMF", !facade->sendZIVOZoneDTMF(line, 0, 0.5, 0.5)},
            {"zone", !facade->getZIVOZoneAt(line, zone, 0.5, 0.5) && zone == "untouched"},
            {"camera control", !facade->sendFECC(line, 1, true)},
            {"statistics", !facade->isCallStatisticsEnabled(line)},
            {"debug", facade->processDebugString(line, UniStr("stats")) == 0},
        };
        for (const auto& row : rows) EXPECT_TRUE(row.empty) << row.what;
        // The opposite direction of the first row; it runs for the lines that do not exist as well
        // and must simply return.
        facade->setCallOnHold(line, false);
    }
    EXPECT_EQ(facade->getCallProtocols(), 0);

    EXPECT_STREQ(TaveshApplication::getVersion().c_str(), TaveshCore::getVersion().c_str());
    // Needed beside the comparison above, which two empty texts would also pass.
    EXPECT_FALSE(TaveshApplication::getVersion().isEmpty());
    EXPECT_STREQ(TaveshApplication::getBuildNumber().c_str(), TaveshCore::getBuildNumber().c_str());
    // This static answer and getPlatformName further down are separate values: "UNKNOWN" here,
    // "Linux" there. Code that needs the name must not swap one for the other.
    EXPECT_STREQ(TaveshApplication::getOperatingSystemPlatform().c_str(), "UNKNOWN");
    EXPECT_TRUE(TaveshApplication::getMinSupportedOS().isEmpty());
    EXPECT_FALSE(facade->getOperatingSystemVersion().isEmpty());
    EXPECT_STREQ(facade->getWhiteLabelProductName().c_str(), "Tavesh");
    EXPECT_STREQ(facade->getWhiteLabelProductCompany().c_str(), core.getCompanyName().c_str());
    EXPECT_STREQ(facade->getBuild().c_str(), TaveshCore::getBuildNumber().c_str());
    EXPECT_FALSE(facade->getBuild().isEmpty());
    EXPECT_STREQ(facade->getPlatformName().c_str(), "Linux");

    // The white-label file re-read: its names, then the defaults once it is
    // gone (the product name stays, so the folders stay where they are).
    const std::string whiteLabel =
        std::string(core.getPath(CorePaths::PATH_RESOURCES).c_str()) + CorePaths::WHITE_LABEL_FILE;
    // The temporary stream is closed at the end of this statement, so both lines are in the file
    // before loadWhiteLabel reads it. There is no product name among them.
    std::ofstream(whiteLabel) << "companyName = Acme Works\nskinName = night\n";
    const struct {
        const char* what;
        // What loadWhiteLabel should return. Without a file it answers false, yet it still has an
        // effect: company and skin go back to the defaults and do not keep the values read before.
        bool loaded;
        const char* company;
        const char* skin;
    } labels[] = {
        {"the file", true, "Acme Works", "night"},
        {"no file", false, CorePaths::DEFAULT_COMPANY_NAME, CorePaths::DEFAULT_SKIN_NAME},
    };
    for (const auto& row : labels) {
        EXPECT_EQ(facade->loadWhiteLabel(), row.loaded) << row.what;
        EXPECT_STREQ(facade->getWhiteLabelProductCompany().c_str(), row.company) << row.what;
        EXPECT_STREQ(facade->getWhiteLabelSkinName().c_str(), row.skin) << row.what;
        EXPECT_STREQ(facade->getWhiteLabelProductName().c_str(), "Tavesh") << row.what;
        EXPECT_STREQ(facade->getWhiteLabelSkinProductName().c_str(), "Tavesh") << row.what;
        // Runs at the end of each row and so creates the condition for the next one, "no file". In
        // the second row there is nothing left to remove, and the ignored result makes that
        // harmless.
        std::remove(whiteLabel.c_str());
    }
    const struct {
        const char* what;
        // Filled while the table is built, after the white-label file has come and gone; the
        // unchanged product name keeps these folders the same as the core's.
        UniPath facadeFolder;
        int kind;
    } folders[] = {
        {"updates", facade->getUpdatesFolder(), CorePaths::PATH_UPDATES},
        {"temporary", facade->getTempFolder(), CorePaths::PATH_TEMP},
        {"interface history", facade->getGuiHistoryFolder(), CorePaths::PATH_HISTORY_GUI},
    };
    for (const auto& row : folders) {
        // Rules out that facade and core agree merely because both paths are empty.
        EXPECT_FALSE(row.facadeFolder.isEmpty()) << row.what;
        EXPECT_STREQ(row.facadeFolder.c_str(), core.getPath(row.kind).c_str()) << row.what;
    }
    // Both lists are asked for one right after the other and must agree in order as well as in
    // content.
    EXPECT_EQ(names(TaveshApplication::getListOfLocalIp()),
              names(TaveshCore::getLocalIPAddresses()));
    EXPECT_STREQ(TaveshApplication::getHostAndDomainName().c_str(),
                 TaveshCore::getHostAndDomainName().c_str());
    started.stop();
}

}  // namespace
