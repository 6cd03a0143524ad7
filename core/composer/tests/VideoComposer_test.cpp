#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "composer/layout/VideoSourceLayout.h"
#include "log/json/UniColor.h"
#include "video/frame/PixelFormat.h"

namespace {

using Entry = VideoSourceLayoutEntry;

// The smallest composer: its sources keep nothing, and the test can read the
// draw order the base builds.
class BareRenderer : public RendererVideoVComp {
public:
    BareRenderer(VideoComposer* composer, const char* name, int kind)
        : RendererVideoVComp(composer, name, "BARE", kind) {}
    const char* getClassName() override { return "BareRenderer"; }
    bool hasImage() override { return false; }
    bool isVisible() override { return visible_; }
    bool setVisible(bool visible) override {
        visible_ = visible;
        return true;
    }
    bool clearImage() override { return true; }
    bool renderFrame(const uint8_t*, int, int) override { return true; }
    bool renderImage(UniImgBuffer*) override { return true; }

private:
    bool visible_ = false;
};

class BareComposer : public VideoComposer {
public:
    explicit BareComposer(int formats = PIXEL_FORMAT_I420 | PIXEL_FORMAT_I420A, int kind = 3)
        : VideoComposer(TYPE_SOFTWARE, "BARE", formats), kind_(kind) {}
    bool isAvailable() override { return true; }
    // The attempt runs on its own thread because the question is whether somebody else can get the
    // lock while the calling thread may hold it. The thread that took the lock also releases it,
    // and join ends before taken is read, so the capture by reference is sound and the lock is
    // left as it was found.
    bool tryLockFromOtherThread() {
        bool taken = false;
        std::thread([&] {
            taken = mutex_.tryLock();
            if (taken) mutex_.unlock();
        }).join();
        return taken;
    }
    int draws = 0;
    bool setOutputSize(int, int) override { return true; }
    void resetOutput() override {}

    // Names are copied out while the lock is held, so the caller can compare them after it is
    // released without touching drawOrder_ again.
    std::vector<std::string> drawOrder() {
        lock();
        std::vector<std::string> names;
        for (RendererVideoVComp* r : drawOrder_) names.push_back(r->getName().c_str());
        unlock();
        return names;
    }
    // When true, createRenderer yields null, which lets a test see how addSource copes with a
    // failed creation.
    bool makeNone = false;

protected:
    // Returns a pointer into this object, so the bytes are valid only as long as the composer. A 2
    // x 2 I420 picture needs 4 luma bytes and one for each of the two chroma planes, which gives
    // the 6 in pixels_. The draws counter lets a test check that each composed frame draws once.
    const uint8_t* drawFrame(int& width, int& height, int& pixelFormat) override {
        ++draws;
        width = 2;
        height = 2;
        pixelFormat = PIXEL_FORMAT_I420;
        return pixels_;
    }
    RendererVideoVComp* createRenderer(const char* name) override {
        return makeNone ? nullptr : new BareRenderer(this, name, kind_);
    }

private:
    int kind_;
    uint8_t pixels_[6] = {1, 2, 3, 4, 5, 6};
};

// Holds a composer for one test.
struct ComposerRef {
    explicit ComposerRef(BareComposer* c) : held(UniRef<BareComposer>::adopt(c)), composer(c) {}
    BareComposer* operator->() { return composer; }
    UniRef<BareComposer> held;
    // A plain pointer to the object that held keeps, for the BareComposer members and for passing
    // to setPriority; it must not be used after this struct is gone.
    BareComposer* composer;
};

// Reads the whole layout, changes one entry and sets it all back, so the other sources get the
// values they already had. The result of getSource is not checked: name must already be a source.
void setPriority(VideoComposer& c, const char* name, int priority) {
    VideoComposerLayout layout;
    c.getLayout(layout);
    Entry e;
    layout.getSource(UniStr(name), e);
    e.priority = priority;
    layout.setSource(UniStr(name), e);
    c.setLayout(layout);
}

TEST(VideoComposer, DrawsByPriorityKeepingTheOrderOfAdditionForEqualOnes) {
    ComposerRef c(new BareComposer());
    for (const char* name : {"A", "B", "C"}) c->addSource(name);
    setPriority(*c.composer, "A", 5);
    setPriority(*c.composer, "B", 0);
    setPriority(*c.composer, "C", 5);
    // A and C tie at 5, so they keep the order they were added in, behind B at 0.
    EXPECT_EQ(c->drawOrder(), (std::vector<std::string>{"B", "A", "C"}));
    setPriority(*c.composer, "C", -1);
    EXPECT_EQ(c->drawOrder(), (std::vector<std::string>{"C", "B", "A"}));
}

TEST(VideoComposer, SourcesByNameAndIndex) {
    ComposerRef c(new BareComposer());
    UniRef<RendererVideoVComp> a = c->addSource("A");
    EXPECT_EQ(a->getRefCount(), 2);  // ours and the list's
    EXPECT_STREQ(a->getClassName(), "BareRenderer");
    EXPECT_STREQ(a->getDeviceName().c_str(), "BARE");
    EXPECT_EQ(a->getComposer(), c.composer);
    EXPECT_EQ(c->getSource(-1), nullptr);
    EXPECT_EQ(c->getSource(1), nullptr);
    EXPECT_EQ(c->getSource("Z"), nullptr);
    EXPECT_EQ(c->getSource("A"), a);
    EXPECT_EQ(c->getSource(0), a);
    EXPECT_EQ(c->getNumSources(), 1);
    EXPECT_TRUE(c->removeSource("A"));
    EXPECT_FALSE(c->removeSource("A"));
    // Removal dropped the list's reference, leaving the one held here.
    EXPECT_EQ(a->getRefCount(), 1);
    // A renderer no longer listed: the caller's reference stays its own.
    EXPECT_TRUE(c->removeSource(a.get()));
    EXPECT_EQ(a->getRefCount(), 1);
    // The cast picks the overload taking a renderer; a bare nullptr would fit the one taking a
    // name as well.
    EXPECT_FALSE(c->removeSource(static_cast<RendererVideoVComp*>(nullptr)));
    a.reset();
    c->makeNone = true;
    EXPECT_EQ(c->addSource("N"), nullptr);
    EXPECT_EQ(c->getNumSources(), 0);
}

TEST(VideoComposer, SetSourceRectCreatesOnceAndPlacesWithABorder) {
    ComposerRef c(new BareComposer());
    // The result says whether the source was created by this call, not whether a rectangle was
    // applied: the later call with a real size also answers false, yet it moves the source.
    EXPECT_TRUE(c->setSourceRect("A", 0.1, 0.1, 0, 0));
    EXPECT_FALSE(c->setSourceRect("A", 0.1, 0.1, 0, 0));
    VideoComposerLayout layout;
    c->getLayout(layout);
    Entry e;
    ASSERT_TRUE(layout.getSource(UniStr("A"), e));
    EXPECT_DOUBLE_EQ(e.x, 0.0);  // width 0: only made sure it exists
    EXPECT_FALSE(c->setSourceRect("A", 0.2, 0.3, 0.4, 0.5));
    c->getLayout(layout);
    layout.getSource(UniStr("A"), e);
    EXPECT_DOUBLE_EQ(e.x, 0.2);
    EXPECT_DOUBLE_EQ(e.scaleY, 0.5);
    EXPECT_EQ(e.priority, 10);
    // The mask limits the comparison to the bits in 0x11F, so other flags the call may set do not
    // matter here.
    EXPECT_EQ(e.flags & 0x11F, Entry::KEEP_ASPECT_RATIO | Entry::BORDER);
    EXPECT_EQ(e.given, 0x1Fu);
}

TEST(VideoComposer, SetLayoutNamingNoSourceChangesNothing) {
    ComposerRef c(new BareComposer());
    c->addSource("A");
    VideoComposerLayout other;
    other.addSource(UniStr("Z"));
    // The answer is true even though no name matched. Z is not created, and A is not given a
    // target.
    EXPECT_TRUE(c->setLayout(other));
    VideoComposerLayout now;
    c->getLayout(now);
    EXPECT_EQ(now.getNumSources(), 1);
    Entry a;
    ASSERT_TRUE(now.getSource(UniStr("A"), a));
    EXPECT_EQ(a.priority, 0);
    // A first setTarget would have left the entry at TRANSITION_SETTLED, so NONE shows that none
    // reached it.
    EXPECT_EQ(a.transition, Entry::TRANSITION_NONE);
}

TEST(VideoComposer, SoftwareRenderersFollowEnabledThroughTheirLayout) {
    for (int kind : {RendererVideoVComp::KIND_SOFTWARE, RendererVideoVComp::KIND_DRAWN}) {
        ComposerRef c(new BareComposer(PIXEL_FORMAT_I420, kind));
        const UniRef<RendererVideoVComp> a = c->addSource("A");
        EXPECT_FALSE(a->isVisible());
        Entry e;
        EXPECT_TRUE(a->setLayout(e));  // invisible -> enabled: re-sort
        // Both kinds report the change, but only KIND_SOFTWARE has its visible flag switched by
        // the layout; KIND_DRAWN stays as it was.
        EXPECT_EQ(a->isVisible(), kind == RendererVideoVComp::KIND_SOFTWARE);
    }
}

TEST(VideoComposer, PixelFormatFollowsTheComposer) {
    ComposerRef i420(new BareComposer(PIXEL_FORMAT_I420 | PIXEL_FORMAT_I420A));
    const UniRef<RendererVideoVComp> a = i420->addSource("A");
    EXPECT_EQ(a->getPixelFormat(), PIXEL_FORMAT_I420);
    EXPECT_TRUE(a->setPixelFormat(PIXEL_FORMAT_I420A));
    EXPECT_TRUE(a->setPixelFormat(PIXEL_FORMAT_RGB32));  // refused, but one is set
    EXPECT_EQ(a->getPixelFormat(), PIXEL_FORMAT_I420A);
    ComposerRef rgb(new BareComposer(PIXEL_FORMAT_RGB32));
    const UniRef<RendererVideoVComp> b = rgb->addSource("B");
    EXPECT_EQ(b->getPixelFormat(), PIXEL_FORMAT_RGB32);
    ComposerRef none(new BareComposer(0));
    const UniRef<RendererVideoVComp> n = none->addSource("N");
    EXPECT_EQ(n->getPixelFormat(), 0);
    // With no supported format nothing can be set, so the answer is false. The refused RGB32 above
    // gave true because I420A was still in place.
    EXPECT_FALSE(n->setPixelFormat(PIXEL_FORMAT_I420));
}

TEST(VideoComposer, TypeNamesAndCornerColours) {
    const std::vector<std::pair<int, const char*>> names = {{1, "Software"},  {2, "OpenGL"},
                                                            {3, "[Unknown]"}, {4, "Direct3D"},
                                                            {0, "[Unknown]"}, {7, "[Unknown]"}};
    // Type 3 lies between two named types and is still unknown, so the lookup cannot be a plain
    // range check.
    for (const auto& [type, name] : names) EXPECT_STREQ(VideoComposer::getTypeName(type), name);
    ComposerRef c(new BareComposer());
    UniColor red, green, blue, white;
    red.setRGBA(255, 0, 0, 255);
    green.setRGBA(0, 255, 0, 255);
    blue.setRGBA(0, 0, 51, 255);
    white.setRGBA(255, 255, 255, 255);
    c->setColors(red, green, blue, white);
    // The first argument picks the corner in the order given to setColors, the second the channel
    // from red onwards. Values are scaled from 0..255 to 0..1, so 51 becomes 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(c->getCornerColour(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(c->getCornerColour(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(c->getCornerColour(2, 2), 0.2f);
    EXPECT_FLOAT_EQ(c->getCornerColour(3, 0), 1.0f);
    EXPECT_FLOAT_EQ(c->getCornerColour(0, 2), 0.0f);
}

TEST(VideoComposer, NamedSourceRectangles) {
    ComposerRef c(new BareComposer());
    const UniRef<RendererVideoVComp> a = c->addSource("A");
    {
        const auto data = UniRef<VideoSourceLayout>::adopt(
            new VideoSourceLayout(UniStr(VideoSourceLayout::kData)));
        // Edges are left, top, right, bottom, then the image size: width is 110 - 10 = 100, height
        // 70 - 20 = 50, and aspect is height over width, 0.5.
        data->setEdges(10, 20, 110, 70, 640, 360);
        EXPECT_TRUE(a->addSourceLayout(data.get()));
        // The scope ends here and drops the test's own reference, so the lookup of kData further
        // down works only because the renderer holds one.
        EXPECT_FALSE(a->addSourceLayout(nullptr));
    }
    VideoSourceLayout view(UniStr(VideoSourceLayout::kView));
    view.setEdges(0, 0, 320, 180, 1280, 720);
    EXPECT_TRUE(a->setSourceLayout(view));
    view.width = 99;
    EXPECT_TRUE(a->setSourceLayout(view));  // replaces the stored copy
    UniRef<VideoSourceLayout> got = a->getSourceLayout(VideoSourceLayout::kView);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width, 99);
    got = a->getSourceLayout(VideoSourceLayout::kData);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width, 100);
    EXPECT_DOUBLE_EQ(got->aspect, 0.5);
    got.reset();
    a->removeSourceLayout(VideoSourceLayout::kData);
    EXPECT_EQ(a->getSourceLayout(VideoSourceLayout::kData), nullptr);
    const UniRef<RendererVideoVComp> b = c->addSource("B");
    a->setImageSource(b.get());
    EXPECT_EQ(a->getImageSource(), b);
    a->setImageSource(nullptr);
    EXPECT_EQ(a->getImageSource(), nullptr);

    VideoSourceLayoutImp imp(UniStr("P1"), 10, 20, 30, 60, 0, 0, 100, 50, 0, 0, 200, 100, true);
    ASSERT_NE(imp.getViewLayout(), nullptr);
    // The first four numbers are the view's edges: 60 - 20 = 40. The second group of six describes
    // the data rectangle, with an image of 200 x 100.
    EXPECT_EQ(imp.getViewLayout()->height, 40);
    EXPECT_EQ(imp.getDataLayout()->imageWidth, 200);
    EXPECT_STREQ(imp.getDataLayout()->name.c_str(), "SRC_DATA");
    // The name matches neither rectangle, so the data width stays 100 instead of becoming 1.
    imp.setRect(UniStr("OTHER"), 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(imp.getDataLayout()->width, 100);
    EXPECT_TRUE(imp.isPresentation());
}

// A composed frame holds the composer's lock for exactly as long as it lives:
// another thread cannot take it meanwhile, and gets it once the frame goes,
// also when the frame is moved on or let go early.
TEST(VideoComposer, ComposedFrameHoldsTheLockWhileItLives) {
    ComposerRef c(new BareComposer());
    ASSERT_TRUE(c->tryLockFromOtherThread());
    {
        const ComposedFrame frame = c->composeFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame.width(), 2);
        EXPECT_EQ(frame.pixelFormat(), PIXEL_FORMAT_I420);
        EXPECT_EQ(frame.data()[5], 6);
        EXPECT_FALSE(c->tryLockFromOtherThread());
    }
    EXPECT_TRUE(c->tryLockFromOtherThread());
    ComposedFrame moved;
    EXPECT_FALSE(moved.holdsLock());
    {
        ComposedFrame first = c->composeFrame();
        // The lock passes to moved, which outlives first. The end of first must not release it, or
        // the checks after the scope would fail.
        moved = std::move(first);
    }
    EXPECT_TRUE(moved.holdsLock());
    EXPECT_FALSE(c->tryLockFromOtherThread());
    moved.reset();
    EXPECT_FALSE(moved);
    EXPECT_TRUE(c->tryLockFromOtherThread());
    // Into a destination: the copy lands there and the answer points at it.
    uint8_t into[6] = {};
    {
        const ComposedFrame frame = c->composeFrameInto(into);
        EXPECT_EQ(frame.data(), into);
        EXPECT_EQ(into[0], 1);
        EXPECT_FALSE(c->tryLockFromOtherThread());
    }
    EXPECT_TRUE(c->tryLockFromOtherThread());
    // Two calls of composeFrame and one of composeFrameInto, with one draw each.
    EXPECT_EQ(c->draws, 3);
}

// ---- the layout entry's transitions ----

TEST(VideoSourceLayoutEntry, FirstTargetSettlesAtOnceAndLaterOnesEase) {
    Entry e;
    Entry target;
    target.x = 0.5;
    e.setTarget(target, 600, 1000);
    EXPECT_EQ(e.transition, Entry::TRANSITION_SETTLED);
    SourcePlacement p = e.animate(1, 1, 0, 0, 1000);
    EXPECT_DOUBLE_EQ(p.x, 0.5);
    EXPECT_FLOAT_EQ(p.opacity, 1.0f);
    target.x = 0.0;
    // Disabling fades the opacity from 1 to 0 over the same 600 during which x travels from 0.5 to
    // 0.
    target.enabled = false;
    e.setTarget(target, 600, 1000);
    EXPECT_EQ(e.transition, Entry::TRANSITION_ANIMATING);
    p = e.animate(1, 1, 0, 0, 1300);  // half way: sin(0.5 x 1.57075)
    const double c = std::sin(0.5 * 1.57075);
    // Progress is (1300 - 1000) / 600 = 0.5, so c is about 0.707, x about 0.146 and opacity about
    // 0.293.
    EXPECT_NEAR(p.x, 0.5 - 0.5 * c, 1e-12);
    EXPECT_NEAR(p.opacity, 1.0 - c, 1e-6);
    p = e.animate(1, 1, 0, 0, 1600);
    EXPECT_EQ(e.transition, Entry::TRANSITION_SETTLED);
    // The curve's factor 1.57075 is slightly below half of pi, so at full progress the sine would
    // leave x about 5e-10 short. The exact 0 holds because a settled entry takes the target's own
    // value.
    EXPECT_DOUBLE_EQ(p.x, 0.0);
    // A duration of 0 settles at once.
    target.x = 0.25;
    e.setTarget(target, 0, 2000);
    EXPECT_EQ(e.transition, Entry::TRANSITION_SETTLED);
    EXPECT_DOUBLE_EQ(e.animate(1, 1, 0, 0, 2000).x, 0.25);
}

TEST(VideoSourceLayoutEntry, KeepsThePicturesShapeInsideTheBox) {
    Entry e;
    Entry target;
    target.flags = Entry::KEEP_ASPECT_RATIO | Entry::VALIGN_CENTER;
    target.given = Entry::KEEP_ASPECT_RATIO | Entry::VALIGN_MASK;
    e.setTarget(target, 600, 0);
    const SourcePlacement p = e.animate(1, 1, 1920, 1080, 0);
    EXPECT_DOUBLE_EQ(p.width, 1.0);
    // The picture is wider than the square box, so width fills it and height becomes 1080 / 1920 =
    // 0.5625. Centring splits the rest: (1 - 0.5625) / 2 = 0.21875.
    EXPECT_DOUBLE_EQ(p.height, 0.5625);
    EXPECT_DOUBLE_EQ(p.y, 0.21875);
}

TEST(VideoSourceLayoutEntry, HideWhenSettledFadesOnTheNextPlacement) {
    Entry e;
    Entry target;
    target.hideWhenSettled = true;
    e.setTarget(target, 600, 0);
    // This placement is still fully opaque; enabled is cleared only for the calls after it. The
    // next one gives 0 at time 1, without easing over the 600.
    EXPECT_FLOAT_EQ(e.animate(10, 10, 1, 1, 0).opacity, 1.0f);
    EXPECT_FALSE(e.enabled);
    EXPECT_FLOAT_EQ(e.animate(10, 10, 1, 1, 1).opacity, 0.0f);
}

TEST(VideoSourceLayoutEntry, TargetsMergeOnlyTheOptionsTheyGive) {
    Entry e;
    e.flags = Entry::CROP_X | Entry::KEEP_ASPECT_RATIO;
    Entry target;
    target.flags = Entry::HALIGN_RIGHT;
    target.given = Entry::HALIGN_MASK | Entry::KEEP_ASPECT_RATIO;
    e.setTarget(target, 600, 0);
    // Bits named in given are taken from the target, the rest stay. CROP_X is not named and
    // survives, KEEP_ASPECT_RATIO is named but not set and so is cleared, and HALIGN_RIGHT is
    // named and set.
    EXPECT_EQ(e.flags, Entry::CROP_X | Entry::HALIGN_RIGHT);
    EXPECT_EQ(e.given, Entry::HALIGN_MASK | Entry::KEEP_ASPECT_RATIO);
}

}  // namespace
