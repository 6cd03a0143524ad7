#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/video/FrameProducer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "media/engine/FrameProducerVCompWrapper.h"
#include "media/tests/support/EngineFakes.h"
#include "testsupport/VideoTestPattern.h"
#include "video/frame/FrameResult.h"

namespace {

using namespace engine_fakes;
using Bytes = std::vector<uint8_t>;

Bytes pattern(int n, int w, int h) {
    Bytes f(static_cast<size_t>(w) * h * 3 / 2);
    video_test_pattern::draw(n, w, h, f.data());
    return f;
}

VideoSourceLayoutEntry entryOf(EngineVideo* engine, int composer, const char* name) {
    VideoComposerLayout layout;
    engine->getComposerLayout(composer, layout);
    VideoSourceLayoutEntry e;
    EXPECT_TRUE(layout.getSource(UniStr(name), e)) << name;
    return e;
}

TEST(EngineVideo, BuildsItsComposersWithTheirSourcesAndLayouts) {
    TestOwner owner(MainKind::PassThrough);
    EngineRef one(owner, 1);
    for (int slot : {VCOMP_LINE_1_OUT, VCOMP_LOCAL_OUT_MONITOR, VCOMP_LINE_0_H239_IN,
                     VCOMP_LINE_1_H239_IN, VCOMP_LINE_1_H239_OUT}) {
        EXPECT_EQ(one->getComposer(slot), nullptr) << slot;
    }
    EXPECT_EQ(owner.created, (std::vector<int>{1, 1, 0}));
    UniRef<VideoComposer> out = one->getComposer(VCOMP_LINE_0_OUT);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->getName().c_str(), "VCOMP_LINE_0_OUT");
    EXPECT_EQ(out->getNumSources(), 5);
    out.reset();
    using E = VideoSourceLayoutEntry;
    const E local = entryOf(one.engine, VCOMP_LINE_0_OUT, "VIDEO_DST_LOCAL");
    EXPECT_TRUE(local.enabled);
    EXPECT_EQ(local.priority, 10);
    EXPECT_EQ(local.flags, E::KEEP_ASPECT_RATIO | E::HALIGN_CENTER | E::VALIGN_CENTER | E::CROP_Y);
    const E hold = entryOf(one.engine, VCOMP_LINE_0_OUT, "VIDEO_DST_SLIDE_CALL_ON_HOLD");
    EXPECT_FALSE(hold.enabled);
    EXPECT_EQ(hold.priority, 95);
    EXPECT_EQ(hold.flags & (E::CROP_X | E::CROP_Y), E::CROP_X | E::CROP_Y);
    EXPECT_EQ(entryOf(one.engine, VCOMP_LINE_0_OUT, "VIDEO_DST_RECORDING_OVERLAY").priority, 100);
    EXPECT_FALSE(entryOf(one.engine, VCOMP_LINE_0_OUT, "VIDEO_DST_SECONDARY_0_REMOTE").enabled);
    const E presentation = entryOf(one.engine, VCOMP_LINE_0_H239_OUT, "VIDEO_DST_LOCAL_H239");
    EXPECT_TRUE(presentation.enabled);
    EXPECT_EQ(presentation.flags, 26u);
    EXPECT_EQ(presentation.given, 26u);
    UniRef<VideoComposer> main = one->getComposerByName("VCOMP_MAIN");
    ASSERT_NE(main, nullptr);
    EXPECT_NE(dynamic_cast<VideoComposer_OSX*>(main.get()), nullptr);
    EXPECT_EQ(main->getNumSources(), 2);
    main.reset();
    // Only slots 2 to 5 are searched by name.
    EXPECT_EQ(one->getComposerByName("VCOMP_LINE_0_OUT"), nullptr);

    TestOwner owner2;
    EngineRef two(owner2, 2);
    for (int slot : {VCOMP_LINE_0_OUT, VCOMP_LINE_1_OUT, VCOMP_MAIN, VCOMP_LINE_0_H239_OUT,
                     VCOMP_LINE_1_H239_OUT}) {
        UniRef<VideoComposer> c = two->getComposer(slot);
        EXPECT_NE(c, nullptr) << slot;
        c.reset();
    }
}

TEST(EngineVideo, LineLookups) {
    TestOwner owner;
    EngineRef one(owner, 1);
    EXPECT_EQ(one->getLineComposerId(1, true), 7);  // one above the last line still answers
    EXPECT_EQ(one->getLineComposerId(2, false), -1);
    EXPECT_EQ(one->getLineComposerId(-1, false), -1);
    EXPECT_EQ(one->getLineComposerId(0, false), 0);
    EXPECT_EQ(one->getLineLocalSource(1), 17);
    EXPECT_EQ(one->getLineRemoteSource(0, true), 4);
    EXPECT_EQ(one->getLineRemoteSource(2, true), -1);
    EXPECT_FALSE(one->setComposerOutputSize(VCOMP_MAIN, 640, 360));
    EXPECT_FALSE(one->setComposerOutputSize(VCOMP_LINE_0_OUT, 0, 360));
    EXPECT_TRUE(
        one->setComposerOutputSize(VCOMP_LINE_1_OUT, 640, 360));  // empty slot, still a line output
    EXPECT_FALSE(one->setComposerOutputSize(8, 640, 360));
    VideoComposerLayout layout;
    EXPECT_FALSE(one->getComposerLayout(VCOMP_LINE_1_OUT, layout));
    EXPECT_FALSE(one->setComposerLayout(9, layout));
    EXPECT_TRUE(one->getComposerLayout(VCOMP_MAIN, layout));
}

TEST(EngineVideo, FrameProducersComposeTheLineOutput) {
    TestOwner owner;
    EngineRef engine(owner, 1);
    EXPECT_EQ(engine->createFrameProducer(VCOMP_MAIN), nullptr);
    EXPECT_EQ(engine->createFrameProducer(VCOMP_LINE_1_OUT), nullptr);
    EXPECT_EQ(engine->createFrameProducer(8), nullptr);
    FrameProducer* producer = engine->createFrameProducer(VCOMP_LINE_0_OUT);
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(producer->getSupportedPixelFormats(), PIXEL_FORMAT_I420);
    EXPECT_EQ(producer->getWidth(), 0);
    Bytes out(640 * 360 * 3 / 2, 0);
    EXPECT_EQ(producer->getFrame(out.data(), PIXEL_FORMAT_RGB32), NF_UNSUPPORTED_FORMAT);
    // No output size yet: no picture.
    EXPECT_EQ(producer->getFrame(out.data(), PIXEL_FORMAT_I420), NF_GENERIC_ERROR);
    EXPECT_EQ(producer->getFrame(nullptr, PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(producer->getWidth(), 0);  // nothing composed for it

    // A camera picture of the output's size and shape comes out unchanged.
    FakeCapturer* camera = new FakeCapturer(640, 360, PIXEL_FORMAT_I420);
    engine->setCapturer(camera, VIDEO_SRC_CAM);
    engine->setComposerOutputSize(VCOMP_LINE_0_OUT, 640, 360);
    const Bytes picture = pattern(3, 640, 360);
    camera->deliver(picture);
    EXPECT_EQ(producer->getFrame(out.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(out, picture);
    EXPECT_EQ(producer->getWidth(), 640);
    EXPECT_EQ(producer->getHeight(), 360);
    // Nobody shows the line's own picture yet: it is not stored.
    EXPECT_EQ(engine->getSourceImage(VIDEO_SRC_LINE_0_LOCAL), nullptr);
    // Connected, the main view shows it: stored and delivered with every frame.
    UniRef<VideoComposer> main = engine->getComposer(VCOMP_MAIN);
    main->addSource("VIDEO_DST_LOCAL");
    engine->setLineConnected(0, true);
    const Bytes next = pattern(4, 640, 360);
    camera->deliver(next);
    EXPECT_EQ(producer->getFrame(out.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(out, next);
    UniRef<UniImgBuffer> local = engine->getSourceImage(VIDEO_SRC_LINE_0_LOCAL);
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(std::equal(next.begin(), next.end(), local->getData()));
    local.reset();
    EXPECT_EQ(pictureWidthOf(main, "VIDEO_DST_LOCAL"), 640);
    main.reset();
    producer->release();
    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    camera->release();
}

TEST(EngineVideo, SourceImagesStoreAndConvert) {
    TestOwner owner;
    EngineRef engine(owner, 1);
    EXPECT_EQ(engine->setSourceImage(23, nullptr, 0, 16, 16, PIXEL_FORMAT_I420, false), nullptr);
    EXPECT_EQ(engine->setSourceImageRGB32(23, nullptr, 0, 16, 16, PIXEL_FORMAT_I420), nullptr);
    // Size 0 only resizes.
    UniImgBuffer* image = engine->setSourceImage(VIDEO_SRC_SLIDE_AUDIO_ONLY, nullptr, 0, 64, 32,
                                                 PIXEL_FORMAT_I420, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 64);
    image->unlock();
    // A negative size copies a whole frame.
    const Bytes frame = pattern(1, 64, 32);
    image = engine->setSourceImage(VIDEO_SRC_SLIDE_AUDIO_ONLY, frame.data(), -1, 64, 32,
                                   PIXEL_FORMAT_I420, false);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), image->getData()));
    image->unlock();
    // A slide stored from RGB32 is I420A; an RGB32 renderer receives it as RGB32.
    Bytes bgra(64 * 32 * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 7);
    image =
        engine->setSourceImage(VIDEO_SRC_SLIDE_PRIVACY_MODE, bgra.data(),
                               static_cast<int>(bgra.size()), 64, 32, PIXEL_FORMAT_RGB32, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelFormat, PIXEL_FORMAT_I420A);
    image->unlock();
    // An RGB renderer gets the I420A picture converted to RGB32 with alpha
    // 255, converted once however many RGB renderers take it.
    TestOwner rgbOwner(MainKind::Rgb);
    EngineRef rgbEngine(rgbOwner, 1);
    image =
        rgbEngine->setSourceImage(VIDEO_SRC_SLIDE_PRIVACY_MODE, bgra.data(),
                                  static_cast<int>(bgra.size()), 64, 32, PIXEL_FORMAT_RGB32, false);
    image->unlock();
    UniRef<VideoComposer> rgbMain = rgbEngine->getComposer(VCOMP_MAIN);
    UniRef<RendererVideoVComp> added = rgbMain->addSource("VIDEO_SRC_SLIDE_PRIVACY_MODE");
    auto* first = static_cast<HoldingRenderer*>(added.get());
    EXPECT_EQ(first->getPixelFormat(), PIXEL_FORMAT_RGB32);
    rgbEngine->applySource(VIDEO_SRC_SLIDE_PRIVACY_MODE);
    UniImgBuffer* got = first->getImage();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->pixelFormat, PIXEL_FORMAT_RGB32);
    EXPECT_EQ(got->width, 64);
    bool opaque = true;
    for (int i = 0; i < 64 * 32; ++i) opaque = opaque && got->getData()[4 * i + 3] == 255;
    EXPECT_TRUE(opaque);
    got->release();
    // The head-up display reaches RGB renderers from its RGB32 picture.
    rgbMain->addSource("VIDEO_DST_HEAD_UP_DISPLAY");
    UniImgBuffer* hud = rgbEngine->setSourceImageRGB32(VIDEO_SRC_HEAD_UP_DISPLAY, nullptr, 0, 48,
                                                       16, PIXEL_FORMAT_RGB32);
    hud->unlock();
    rgbEngine->applySource(VIDEO_SRC_HEAD_UP_DISPLAY);
    EXPECT_EQ(pictureWidthOf(rgbMain, "VIDEO_DST_HEAD_UP_DISPLAY"), 48);
    added.reset();
    rgbMain.reset();
    // RGB32 pictures of a source, from RGB24 and I420 input.
    const Bytes bgr(64 * 32 * 3, 200);
    image = engine->setSourceImageRGB32(VIDEO_SRC_ICON_CPU_SATURATION, bgr.data(),
                                        static_cast<int>(bgr.size()), 64, 32, PIXEL_FORMAT_RGB24);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelFormat, PIXEL_FORMAT_RGB32);
    EXPECT_EQ(image->getData()[3], 255);
    EXPECT_EQ(image->getData()[0], 200);
    image->unlock();
    EXPECT_EQ(engine->setSourceImageRGB32(VIDEO_SRC_HEAD_UP_DISPLAY, bgr.data(), 10, 64, 32,
                                          PIXEL_FORMAT_RGB24),
              nullptr);
}

TEST(EngineVideo, DetachingLeavesPlaceholdersAsConfigured) {
    for (bool highEnd : {false, true}) {
        SCOPED_TRACE(highEnd);
        TestOwner owner(MainKind::Software, highEnd);
        EngineRef engine(owner, 1);
        UniRef<VideoComposer> main = engine->getComposer(VCOMP_MAIN);
        main->addSource("VIDEO_DST_LOCAL");
        FakeCapturer* camera = new FakeCapturer(64, 48, PIXEL_FORMAT_I420);
        FakeCapturer* grabber = new FakeCapturer(64, 48, PIXEL_FORMAT_I420);
        ASSERT_TRUE(engine->setCapturer(camera, VIDEO_SRC_CAM));
        ASSERT_TRUE(engine->setCapturer(camera, VIDEO_SRC_CAM));  // again: nothing changes
        EXPECT_EQ(camera->getListenerCount(), 1);
        ASSERT_TRUE(engine->setCapturer(grabber, VIDEO_SRC_SCREEN_GRABBER));
        EXPECT_FALSE(engine->setCapturer(grabber, 6));
        camera->deliver(pattern(1, 64, 48));
        grabber->deliver(pattern(2, 64, 48));
        EXPECT_EQ(pictureWidthOf(main, "VIDEO_DST_LOCAL"), 64);
        engine->setCapturer(nullptr, VIDEO_SRC_CAM);
        EXPECT_EQ(camera->getListenerCount(), 0);
        // The camera picture: black 32 x 32 without high-end video, else empty;
        // delivered where the camera is routed.
        UniRef<UniImgBuffer> cam = engine->getSourceImage(VIDEO_SRC_CAM);
        EXPECT_EQ(cam->width, highEnd ? 0 : 32);
        if (!highEnd) {
            EXPECT_EQ(cam->getData()[0], 16);
            EXPECT_EQ(cam->getData()[1024], 128);
        }
        cam.reset();
        EXPECT_EQ(pictureWidthOf(main, "VIDEO_DST_LOCAL"), highEnd ? 0 : 32);
        // The grabber's picture is cleared but nothing is delivered: its
        // renderers keep the (now empty) shared picture object.
        engine->setCapturer(nullptr, VIDEO_SRC_SCREEN_GRABBER);
        UniRef<UniImgBuffer> grab = engine->getSourceImage(VIDEO_SRC_SCREEN_GRABBER);
        EXPECT_EQ(grab->width, highEnd ? 0 : 32);
        grab.reset();
        main.reset();
        camera->release();
        grabber->release();
    }
}

TEST(EngineVideo, DenoiseControl) {
    TestOwner owner;
    EngineRef engine(owner, 1);
    EXPECT_FALSE(engine->enableCameraDenoise(true, 1));
    EXPECT_FALSE(engine->setCameraDenoiseLevel(50, 1));
    EXPECT_FALSE(engine->setCameraDenoiseLevel(101, 0));
    EXPECT_TRUE(engine->setCameraDenoiseLevel(100, 0));
    EXPECT_TRUE(engine->enableCameraDenoise(true, 0));
    EXPECT_TRUE(engine->enableCameraDenoise(false, 0));
}

}  // namespace
