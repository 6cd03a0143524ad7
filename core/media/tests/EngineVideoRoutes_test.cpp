/*
 * Checks which video source ends up in which named renderer as the call state of an engine
 * changes. A Routes object sets up the engine with its renderers and a fake camera; its fill()
 * delivers pictures whose width encodes their source, and held() turns the width found in a
 * renderer back into a source id. The table-driven test fills, runs the operations of a case,
 * fills again, and then compares renderers and layout entries with the table. The remaining tests
 * read routes and flags directly, pass line numbers out of range, and check the mapping between
 * ids and names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "composer/layout/VideoComposerLayout.h"
#include "media/engine/VideoEngineIds.h"
#include "media/engine/VideoRouteTable.h"
#include "media/tests/support/EngineFakes.h"

namespace {

using namespace engine_fakes;

// Every source's picture has a width of its own: a renderer's picture tells
// which source reached it.
int widthOf(int source) {
    // Source 0 gives 16, source 5 gives 36 and source 22 gives 104. The step of 4 keeps widths
    // distinct and even, which suits the half-width chroma planes of I420.
    return 16 + 4 * source;
}
int sourceOfWidth(int width) {
    // Inverse of widthOf(): 36 gives (36 - 16) / 4 = 5. A negative width means that the renderer
    // holds no picture and is passed on as -1, the same value the tables use for "nothing".
    return width < 0 ? -1 : (width - 16) / 4;
}

// The ids 6, 7 and 8 are left out, so no picture is delivered for them and a table row must not
// expect one of them in a renderer.
constexpr int kFilledSources[] = {0,  1,  2,  3,  4,  5,  9,  10, 11, 12,
                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

// An engine whose main composer (software, so that a cleared renderer shows
// nothing) has a renderer for every destination, as the interface adds them.
struct Routes {
    // Sources are added to the main composer under destination names, which is why held() can
    // later look a renderer up with videoDestinationName(). The camera is attached last, when the
    // renderers already exist.
    Routes(int lines, bool camera) : engine(owner, lines) {
        UniRef<VideoComposer> main = engine->getComposer(VCOMP_MAIN);
        for (int d = 0; d < kVideoDestinationCount; ++d) main->addSource(videoDestinationName(d));
        main.reset();
        if (camera) engine->setCapturer(cameraCapturer, VIDEO_SRC_CAM);
    }
    // The body runs before the members are destroyed, so the engine is still alive when the camera
    // is detached. Detaching comes first and the fixture's own reference is given up after it;
    // both happen whether or not a camera was attached.
    ~Routes() {
        engine->setCapturer(nullptr, VIDEO_SRC_CAM);
        cameraCapturer->release();
    }
    // Every source's picture, delivered as its capturer or loader would.
    void fill() {
        // A failed ASSERT in here leaves only fill(), not the calling test, which then goes on
        // with the remaining sources undelivered.
        for (int s : kFilledSources) {
            // An I420 picture of 8 rows takes width * 8 luma bytes plus half as many for chroma:
            // source 0 needs 16 * 8 * 3 / 2 = 192 bytes. The byte value is the source id, but the
            // checks look at the width alone.
            const std::vector<uint8_t> frame(static_cast<size_t>(widthOf(s)) * 8 * 3 / 2,
                                             static_cast<uint8_t>(s));
            // Storing and routing are two steps: setSourceImage() hands the picture to the engine,
            // and applySource() below sends it along the routes valid at that moment.
            UniImgBuffer* image =
                engine->setSourceImage(s, frame.data(), static_cast<int>(frame.size()), widthOf(s),
                                       8, PIXEL_FORMAT_I420, false);
            ASSERT_NE(image, nullptr);
            // The picture comes back locked, so it is unlocked before applySource() is called for
            // the same source.
            image->unlock();
            engine->applySource(s);
        }
    }
    // The source whose picture the renderer `name` of the composer holds, -1 none.
    int held(int composer, const char* name) {
        // Asks for the composer on each call, so the answer reflects the renderer's present
        // picture. The reference is dropped again before returning.
        UniRef<VideoComposer> c = engine->getComposer(composer);
        const int s = sourceOfWidth(pictureWidthOf(c, name));
        c.reset();
        return s;
    }
    // Reads the enabled flag from the composer's layout, independently of any picture. A renderer
    // can therefore hold a picture while its entry is switched off, and the tables check the two
    // separately. Both lookups use EXPECT, so a failed one is reported and the function still
    // returns.
    bool entryEnabled(int composer, int destination) {
        VideoComposerLayout layout;
        EXPECT_TRUE(engine->getComposerLayout(composer, layout));
        VideoSourceLayoutEntry e;
        EXPECT_TRUE(layout.getSource(UniStr(videoDestinationName(destination)), e));
        return e.enabled;
    }

    // Declaration order matters: the engine is constructed from the owner, so the owner must come
    // first, and it is then also destroyed after the engine. The capturer is created before the
    // constructor body attaches it.
    TestOwner owner;
    EngineRef engine;
    FakeCapturer* cameraCapturer = new FakeCapturer(64, 48, PIXEL_FORMAT_I420);
};

// One expected picture: after the operations, this renderer of this composer must hold the picture
// of `source`.
struct Held {
    int composer;
    int destination;  // -1: the renderer named after `source` in the main composer
    int source;       // expected, -1 for nothing
};

// One expected layout flag, checked through entryEnabled() rather than through a picture.
struct Entry {
    int composer;
    int destination;
    bool enabled;
};

// One scenario. `lines` and `camera` go to the Routes constructor, `operations` runs between two
// fills, and `what` labels the failures. Either list may be empty when a case has nothing to check
// there.
struct StateCase {
    const char* what;
    int lines;
    bool camera;
    std::function<void(EngineVideo&)> operations;
    std::vector<Held> held;
    std::vector<Entry> entries;
};

// With destination -1 the source id serves both as the renderer's name and as the expected
// content, so such a row needs a real source: "expect nothing" can only be written with a
// destination.
const char* rendererName(const Held& h) {
    return h.destination >= 0 ? videoDestinationName(h.destination) : videoSourceName(h.source);
}

const std::vector<StateCase>& stateCases() {
    // Built once, on the first call, and shared afterwards. The cases hold no engine, as each
    // operation receives the one it acts on.
    static const std::vector<StateCase> cases = {
        {"no call, camera attached",
         1,
         true,
         [](EngineVideo&) {},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, VIDEO_SRC_CAM},
          {VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_CAM},
          {VCOMP_MAIN, VIDEO_DST_MAIN_REMOTE, VIDEO_SRC_LINE_0_REMOTE},
          {VCOMP_MAIN, -1, VIDEO_SRC_LINE_0_REMOTE},
          {VCOMP_MAIN, -1, VIDEO_SRC_LINE_0_REMOTE_H239},
          // one line: the table names line 1's remote video for the secondary box
          {VCOMP_LINE_0_OUT, VIDEO_DST_SECONDARY_0_REMOTE, VIDEO_SRC_LINE_1_REMOTE},
          {VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_CALL_ON_HOLD, VIDEO_SRC_SLIDE_CALL_ON_HOLD},
          {VCOMP_LINE_0_OUT, VIDEO_DST_RECORDING_OVERLAY, VIDEO_SRC_RECORDING_OVERLAY},
          {VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_STARTING_CALL, -1},
          {VCOMP_LINE_0_H239_OUT, VIDEO_DST_LOCAL_H239, VIDEO_SRC_SCREEN_GRABBER},
          // the head-up display reaches RGB renderers only
          {VCOMP_MAIN, VIDEO_DST_HEAD_UP_DISPLAY, -1}},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, true},
          {VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_STARTING_CALL, false}}},
        {"no camera",
         1,
         false,
         [](EngineVideo&) {},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, VIDEO_SRC_SLIDE_NO_WEBCAM},
          {VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_CAM}},
         {}},
        {"call being set up",
         1,
         true,
         [](EngineVideo& e) { e.setLineStartingCall(0, true); },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_STARTING_CALL, VIDEO_SRC_SLIDE_STARTING_CALL},
          {VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, VIDEO_SRC_CAM}},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_STARTING_CALL, true}}},
        {"connected",
         1,
         true,
         [](EngineVideo& e) { e.setLineConnected(0, true); },
         {{VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_LINE_0_LOCAL},
          {VCOMP_MAIN, VIDEO_DST_MAIN_REMOTE, VIDEO_SRC_LINE_0_REMOTE},
          {VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, VIDEO_SRC_CAM}},
         {}},
        {"on hold before connecting: entry stays off until connected",
         1,
         true,
         [](EngineVideo& e) { e.setLineOnHold(0, true); },
         {{VCOMP_LINE_0_H239_OUT, VIDEO_DST_LOCAL_H239, VIDEO_SRC_SLIDE_CALL_ON_HOLD}},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_CALL_ON_HOLD, false}}},
        {"on hold, then connected",
         1,
         true,
         [](EngineVideo& e) {
             // The hold flag is set before the connection and is kept: the case above shows the
             // entry off with hold alone, and connecting is what turns it on here.
             e.setLineOnHold(0, true);
             e.setLineConnected(0, true);
         },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_CALL_ON_HOLD, VIDEO_SRC_SLIDE_CALL_ON_HOLD},
          {VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_LINE_0_LOCAL}},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_CALL_ON_HOLD, true}}},
        {"set-up ends while on hold and connected",
         1,
         true,
         [](EngineVideo& e) {
             // Set-up, connection and hold are all in force before set-up ends. The last call must
             // switch off the starting-call entry and leave the hold entry on, so the order of
             // these calls is the point of the case.
             e.setLineStartingCall(0, true);
             e.setLineConnected(0, true);
             e.setLineOnHold(0, true);
             e.setLineStartingCall(0, false);
         },
         {},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_CALL_ON_HOLD, true},
          {VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_STARTING_CALL, false}}},
        {"camera privacy",
         1,
         true,
         [](EngineVideo& e) { e.setCameraPrivacyMode(true); },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, VIDEO_SRC_SLIDE_PRIVACY_MODE},
          {VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_CAM}},
         {}},
        {"sharing the screen in the people video",
         1,
         true,
         [](EngineVideo& e) {
             // Both calls count. Grabbing alone, as in the next case, sends the screen to the
             // presentation output and leaves the camera in the people video; with sharing on, the
             // screen replaces the camera and the presentation output gets the hold slide.
             e.setScreenGrabbing(true);
             e.setLineStandardVideoSharing(0, true);
         },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, VIDEO_SRC_SCREEN_GRABBER},
          {VCOMP_LINE_0_H239_OUT, VIDEO_DST_LOCAL_H239, VIDEO_SRC_SLIDE_CALL_ON_HOLD}},
         {}},
        {"screen grabbing as presentation",
         1,
         true,
         [](EngineVideo& e) { e.setScreenGrabbing(true); },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_LOCAL, VIDEO_SRC_CAM},
          {VCOMP_LINE_0_H239_OUT, VIDEO_DST_LOCAL_H239, VIDEO_SRC_SCREEN_GRABBER}},
         {}},
        {"recording",
         1,
         true,
         [](EngineVideo& e) { e.setLineRecording(0, true); },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_RECORDING_OVERLAY, VIDEO_SRC_RECORDING_OVERLAY}},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_RECORDING_OVERLAY, true}}},
        {"local audio only while connected",
         1,
         true,
         [](EngineVideo& e) {
             // The connection has to come first, since local audio only is refused on an
             // unconnected line, as the next case shows.
             e.setLineConnected(0, true);
             e.setLineLocalAudioOnly(0, true);
         },
         {{VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_SLIDE_AUDIO_ONLY}},
         {}},
        {"local audio only is refused while not connected",
         1,
         true,
         [](EngineVideo& e) { e.setLineLocalAudioOnly(0, true); },
         {{VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_CAM}},
         {}},
        {"remote audio only while connected",
         1,
         true,
         [](EngineVideo& e) {
             // Once connected, the flag replaces the far end's picture in the main composer with
             // the audio-only slide.
             e.setLineConnected(0, true);
             e.setLineRemoteAudioOnly(0, true);
         },
         {{VCOMP_MAIN, VIDEO_DST_MAIN_REMOTE, VIDEO_SRC_SLIDE_AUDIO_ONLY}},
         {}},
        {"both audio only: the slide ends on the later destination, the local one keeps its "
         "picture",
         1,
         true,
         [](EngineVideo& e) {
             // A source has a single destination per composer in the route table, so the slide
             // cannot be routed to both places. The local renderer receives it after the second
             // call and still holds it when the third moves the route to the remote destination,
             // hence two rows with the same source.
             e.setLineConnected(0, true);
             e.setLineLocalAudioOnly(0, true);
             e.setLineRemoteAudioOnly(0, true);
         },
         {{VCOMP_MAIN, VIDEO_DST_MAIN_REMOTE, VIDEO_SRC_SLIDE_AUDIO_ONLY},
          {VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_SLIDE_AUDIO_ONLY}},
         {}},
        {"remote video hidden",
         1,
         true,
         [](EngineVideo& e) { e.setLineRemoteVideoHidden(0, true); },
         {{VCOMP_MAIN, VIDEO_DST_MAIN_REMOTE, -1}},
         {}},
        {"local video hidden",
         1,
         true,
         [](EngineVideo& e) { e.setLineLocalVideoHidden(0, true); },
         {{VCOMP_MAIN, VIDEO_DST_LOCAL, -1}},
         {}},
        {"two lines start calls at once",
         2,
         true,
         [](EngineVideo& e) {
             // The same slide goes to a different composer for each line, so one source can serve
             // several composers at once; the single-destination rule applies within a composer.
             e.setLineStartingCall(0, true);
             e.setLineStartingCall(1, true);
         },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SLIDE_STARTING_CALL, VIDEO_SRC_SLIDE_STARTING_CALL},
          {VCOMP_LINE_1_OUT, VIDEO_DST_SLIDE_STARTING_CALL, VIDEO_SRC_SLIDE_STARTING_CALL}},
         {}},
        {"two lines, current line 1",
         2,
         true,
         [](EngineVideo& e) {
             e.setLineConnected(1, true);
             e.setCurrentLine(1);
         },
         {{VCOMP_MAIN, VIDEO_DST_MAIN_REMOTE, VIDEO_SRC_LINE_1_REMOTE},
          {VCOMP_MAIN, VIDEO_DST_SECONDARY_0_REMOTE, VIDEO_SRC_LINE_0_REMOTE},
          {VCOMP_MAIN, VIDEO_DST_LOCAL, VIDEO_SRC_LINE_1_LOCAL},
          {VCOMP_MAIN, -1, VIDEO_SRC_LINE_0_REMOTE},
          {VCOMP_LINE_1_OUT, VIDEO_DST_SECONDARY_0_REMOTE, VIDEO_SRC_LINE_0_REMOTE}},
         {}},
        {"two lines, line 1's far end audio only",
         2,
         true,
         [](EngineVideo& e) {
             e.setLineConnected(1, true);
             e.setLineRemoteAudioOnly(1, true);
         },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SECONDARY_0_REMOTE, VIDEO_SRC_SLIDE_AUDIO_ONLY},
          {VCOMP_MAIN, VIDEO_DST_SECONDARY_0_REMOTE, VIDEO_SRC_SLIDE_AUDIO_ONLY}},
         {}},
        {"two lines, line 1's remote video hidden",
         2,
         true,
         [](EngineVideo& e) { e.setLineRemoteVideoHidden(1, true); },
         {{VCOMP_LINE_0_OUT, VIDEO_DST_SECONDARY_0_REMOTE, -1}},
         {}},
        {"shared recording overlay: line 1 recording shows it on both outputs",
         2,
         true,
         [](EngineVideo& e) {
             e.setSharedRecordingOverlay(true);
             e.setLineRecording(1, true);
         },
         {},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_RECORDING_OVERLAY, true},
          {VCOMP_LINE_1_OUT, VIDEO_DST_RECORDING_OVERLAY, true}}},
        {"shared overlay off again: only line 1's",
         2,
         true,
         [](EngineVideo& e) {
             e.setSharedRecordingOverlay(true);
             e.setLineRecording(1, true);
             e.setSharedRecordingOverlay(false);
         },
         {},
         {{VCOMP_LINE_0_OUT, VIDEO_DST_RECORDING_OVERLAY, false},
          {VCOMP_LINE_1_OUT, VIDEO_DST_RECORDING_OVERLAY, true}}},
        {"current line shares: every presentation output sends the hold slide",
         2,
         true,
         [](EngineVideo& e) { e.setLineStandardVideoSharing(0, true); },
         {{VCOMP_LINE_0_H239_OUT, VIDEO_DST_LOCAL_H239, VIDEO_SRC_SLIDE_CALL_ON_HOLD},
          {VCOMP_LINE_1_H239_OUT, VIDEO_DST_LOCAL_H239, VIDEO_SRC_SLIDE_CALL_ON_HOLD}},
         {}},
    };
    return cases;
}

TEST(EngineVideoRoutes, StateOperationsRouteTheSourcesIntoTheComposers) {
    for (const StateCase& c : stateCases()) {
        SCOPED_TRACE(c.what);
        // A new engine for each case, so flags and pictures of one scenario cannot reach the next.
        Routes r(c.lines, c.camera);
        // Pictures exist before the state changes and keep coming after.
        r.fill();
        // The operations take an EngineVideo&, so the wrapper's inner pointer is dereferenced
        // here.
        c.operations(*r.engine.engine);
        r.fill();
        // Checks come after the second fill, so a renderer that should show nothing must have
        // stayed empty through it as well.
        for (const Held& h : c.held) {
            EXPECT_EQ(r.held(h.composer, rendererName(h)), h.source)
                << videoComposerName(h.composer) << " " << rendererName(h);
        }
        for (const Entry& e : c.entries) {
            EXPECT_EQ(r.entryEnabled(e.composer, e.destination), e.enabled)
                << videoComposerName(e.composer) << " " << videoDestinationName(e.destination);
        }
    }
}

TEST(EngineVideoRoutes, TableReadings) {
    Routes r(2, true);
    // Both remote presentations name VIDEO_DST_REMOTE_H239 once the current line changed.
    r.engine->setCurrentLine(1);
    // getRoute() answers with the destination that a composer gives a source, or -1 for none. Two
    // sources may name the same destination, as these two do.
    EXPECT_EQ(r.engine->getRoute(VCOMP_MAIN, VIDEO_SRC_LINE_0_REMOTE_H239), VIDEO_DST_REMOTE_H239);
    EXPECT_EQ(r.engine->getRoute(VCOMP_MAIN, VIDEO_SRC_LINE_1_REMOTE_H239), VIDEO_DST_REMOTE_H239);
    // Detaching the camera hands VIDEO_DST_LOCAL to the no-webcam slide.
    EXPECT_EQ(r.engine->getRoute(VCOMP_LINE_0_OUT, VIDEO_SRC_CAM), VIDEO_DST_LOCAL);
    r.engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    // The camera loses its route altogether rather than sharing the destination with the slide.
    EXPECT_EQ(r.engine->getRoute(VCOMP_LINE_0_OUT, VIDEO_SRC_CAM), -1);
    EXPECT_EQ(r.engine->getRoute(VCOMP_LINE_0_OUT, VIDEO_SRC_SLIDE_NO_WEBCAM), VIDEO_DST_LOCAL);
    // Rows of the slots that never hold a composer are computed all the same.
    EXPECT_EQ(r.engine->getRoute(VCOMP_LINE_1_H239_IN, VIDEO_SRC_LINE_1_REMOTE_H239),
              VIDEO_DST_REMOTE_H239);
    EXPECT_EQ(r.engine->getRoute(VCOMP_LOCAL_OUT_MONITOR, VIDEO_SRC_SLIDE_NO_WEBCAM),
              VIDEO_DST_LOCAL);
    // setLineEncoding changes no route.
    std::vector<int> before;
    // Flattens the table composer by composer: the route of composer c and source s lands at c *
    // kVideoSourceCount + s, the index used for the comparison below.
    for (int c = 0; c < kVideoComposerCount; ++c) {
        for (int s = 0; s < kVideoSourceCount; ++s) before.push_back(r.engine->getRoute(c, s));
    }
    r.engine->setLineEncoding(0, true);
    for (int c = 0; c < kVideoComposerCount; ++c) {
        for (int s = 0; s < kVideoSourceCount; ++s) {
            EXPECT_EQ(r.engine->getRoute(c, s),
                      before[static_cast<size_t>(c * kVideoSourceCount + s)])
                << c << " " << s;
        }
    }
    // The flag did change, so the equal routes above do not come from a call that was ignored.
    EXPECT_TRUE(r.engine->getFlags().encoding[0]);
}

TEST(EngineVideoRoutes, BadLinesChangeNothing) {
    Routes r(1, true);
    const VideoRouteFlags before = r.engine->getFlags();
    // With one line the only valid index is 0, so 1 is the first one refused. The calls below also
    // try a negative index and larger ones.
    EXPECT_FALSE(r.engine->setCurrentLine(1));
    EXPECT_FALSE(r.engine->setLineConnected(1, true));
    EXPECT_FALSE(r.engine->setLineOnHold(-1, true));
    EXPECT_FALSE(r.engine->setLineRecording(2, true));
    EXPECT_FALSE(r.engine->setLineEncoding(1, true));
    EXPECT_FALSE(r.engine->isLineStandardVideoSharing(5));
    const VideoRouteFlags after = r.engine->getFlags();
    EXPECT_EQ(after.currentLine, before.currentLine);
    EXPECT_FALSE(after.connected[1]);
    // Leaving the connected state drops both audio-only flags of that line only.
    Routes two(2, true);
    two.engine->setLineConnected(0, true);
    two.engine->setLineConnected(1, true);
    two.engine->setLineLocalAudioOnly(0, true);
    two.engine->setLineRemoteAudioOnly(1, true);
    two.engine->setLineLocalAudioOnly(1, true);
    two.engine->setLineConnected(1, false);
    const VideoRouteFlags f = two.engine->getFlags();
    EXPECT_TRUE(f.localAudioOnly[0]);
    EXPECT_FALSE(f.localAudioOnly[1]);
    EXPECT_FALSE(f.remoteAudioOnly[1]);
}

// ---- names ----

TEST(VideoEngineIds, NamesAndParsers) {
    // Ids run up to 22 with a gap at 7. The gap, the id past the end and a negative id all give
    // the UNKNOWN name instead of reading outside a table.
    EXPECT_STREQ(videoSourceName(0), "VIDEO_SRC_CAM");
    EXPECT_STREQ(videoSourceName(7), "VIDEO_SRC_UNKNOWN");
    EXPECT_STREQ(videoSourceName(23), "VIDEO_SRC_UNKNOWN");
    EXPECT_STREQ(videoSourceName(-1), "VIDEO_SRC_UNKNOWN");
    EXPECT_STREQ(videoSourceName(22), "VIDEO_SRC_ICON_ENCRYPTED_MEDIA");
    EXPECT_STREQ(videoDestinationName(9), "VIDEO_DST_UNKNOWN");
    EXPECT_STREQ(videoComposerName(3), "VCOMP_MAIN");
    EXPECT_STREQ(videoComposerName(8), "VCOMP_UNKNOWN");
    EXPECT_EQ(videoSourceId("VIDEO_SRC_LINE_1_LOCAL_H239"), -1);
    EXPECT_EQ(videoSourceId("VIDEO_SRC_LINE_0_LOCAL_H239"), -1);
    EXPECT_EQ(videoSourceId("VIDEO_SRC_LINE_1_LOCAL"), 17);
    // The placeholder name does not parse back to the gap's id, and matching is case-sensitive.
    // Failed parses return -1, for a null name too.
    EXPECT_EQ(videoSourceId("VIDEO_SRC_UNKNOWN"), -1);
    EXPECT_EQ(videoSourceId("video_src_cam"), -1);
    EXPECT_EQ(videoDestinationId("VIDEO_DST_REMOTE_H239"), 8);
    EXPECT_EQ(videoComposerId("VCOMP_LINE_1_H239_OUT"), 7);
    EXPECT_EQ(videoComposerId(nullptr), -1);
    // Ids without a parsable name are skipped: 7 becomes VIDEO_SRC_UNKNOWN, which parses to -1. A
    // name that does parse must lead back to its own id, so two ids cannot share one.
    for (int s = 0; s < kVideoSourceCount; ++s) {
        const int back = videoSourceId(videoSourceName(s));
        if (back >= 0) {
            EXPECT_EQ(back, s);
        }
    }
}

}  // namespace
