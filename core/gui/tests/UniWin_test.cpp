/*
 * Tests the part of a native window that does not depend on a platform, using a fake that records
 * what it is asked to do. Resizes have to update the surface size and travel down the tree, simple
 * calls have to reach the native side, and hosts have to keep their lists and references straight.
 * The reference counts are checked exactly, since one too many would leak a window and one too few
 * would destroy it early.
 */
#include "gui/toolkit/UniWin.h"

#include <gtest/gtest.h>

#include "support/GuiTestComponents.h"

namespace {

TEST(UniWin, NativeSizeIsTheSurfaceAndResizeTellsTheTree) {
    GuiJournal journal;
    auto window = makeGuiTest<GuiTestNativeWin>("main", 704, 576);
    auto content = makeGuiTest<GuiTestWin>(&journal, "content");
    ASSERT_TRUE(window->addChild(content.get()));
    GuiTestListener listener;
    window->setListener(&listener);
    EXPECT_STREQ(window->getName().c_str(), "main");
    EXPECT_EQ(window->getSurfaceWidth(), 704);
    EXPECT_EQ(window->getSurfaceHeight(), 576);

    window->onNativeResize(1280, 720);
    EXPECT_EQ(window->getSurfaceWidth(), 1280);
    EXPECT_EQ(window->getSurfaceHeight(), 720);
    // A child as large as the surface is not strictly inside the resize
    // rectangle, so only the window itself hears of it.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{}));
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], "main:RESIZE[0.00,0.00]");

    // A child smaller than the surface lies inside the resize rectangle.
    ASSERT_TRUE(content->setSize(0.5, 0.5));
    content->setPosition(0, 0.25, 0.25);
    window->onNativeResize(640, 360);
    // The child spans 0.25 to 0.75 of the surface, inside the rectangle from 0 to 1, so this time
    // it hears of the resize.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"content:RESIZE"}));
}

TEST(UniWin, NullNameAndNativeForwarders) {
    auto window = makeGuiTest<GuiTestNativeWin>(nullptr, 10, 10);
    EXPECT_STREQ(window->getName().c_str(), "");
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->setVisible(true));
    EXPECT_TRUE(window->shown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(window->setEnabled(false));
    // Disabling is accepted but has no effect: the call returns true and the window stays enabled.
    EXPECT_TRUE(window->isEnabled());
    // The native size is asked of the fake and is independent of the 10 x 10 surface the window
    // was made with.
    EXPECT_EQ(window->getNativeWidth(), 100);
    EXPECT_EQ(window->getNativeHeight(), 50);
    EXPECT_TRUE(window->moveBy(5, -3));
    // moveBy() adds to the present position: 10 + 5 = 15 and 20 - 3 = 17.
    EXPECT_EQ(window->getNativeLeft(), 15);
    EXPECT_EQ(window->getNativeTop(), 17);
}

TEST(UniWin, HostsKeepAReferenceOnTheirWindows) {
    struct Row {
        const char* what;
        bool hostAgrees;
        bool attached;
    };
    const Row rows[] = {{"native side agrees", true, true}, {"native side refuses", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto host = makeGuiTest<GuiTestNativeWin>("host", 100, 100);
        auto other = makeGuiTest<GuiTestNativeWin>("other", 100, 100);
        auto window = makeGuiTest<GuiTestNativeWin>("window", 100, 100);
        window->hostAgrees = row.hostAgrees;
        // The result is true even if the native side refuses. The refusal shows only in the host
        // links, which stay empty, while nativeHost records that the request was made.
        EXPECT_TRUE(window->attachToHost(host.get()));
        EXPECT_EQ(window->nativeHost, host.get());
        EXPECT_EQ(window->getHostWindow().get() == host.get(), row.attached);
        EXPECT_EQ(host->getChildWindowCount(), row.attached ? 1 : 0);
        // The host holds one reference for a window it lists, on top of the test's own.
        EXPECT_EQ(window->getRefCount(), row.attached ? 2 : 1);

        // Moving to another host first leaves the old one, so the count of listed windows drops
        // there before it rises here, and the old host's reference is not left behind.
        EXPECT_TRUE(window->attachToHost(other.get()));
        EXPECT_EQ(host->getChildWindowCount(), 0);
        EXPECT_EQ(other->getChildWindowCount(), row.attached ? 1 : 0);
        EXPECT_TRUE(window->attachToHost(nullptr));
        EXPECT_EQ(other->getChildWindowCount(), 0);
        EXPECT_FALSE(window->getHostWindow());
        EXPECT_EQ(window->nativeHost, nullptr);
        EXPECT_EQ(window->getRefCount(), 1);
    }
}

TEST(UniWin, ADestroyedHostDetachesEachWindowOnce) {
    auto window = makeGuiTest<GuiTestNativeWin>("window", 100, 100);
    // A plain pointer, because the test has to end the host itself while the window is still
    // attached.
    auto* host = new GuiTestNativeWin("host", 100, 100);
    ASSERT_TRUE(window->attachToHost(host));
    ASSERT_TRUE(host->addChildWindow(window.get()));  // listed twice
    // One reference is the test's and two are the host's, one for each entry in its list.
    EXPECT_EQ(window->getRefCount(), 3);
    EXPECT_FALSE(host->removeChildWindow(nullptr));
    // This is the last reference: the attached window does not keep its host alive. The host's end
    // must return both of its references and clear the window's link back, which would otherwise
    // point at a destroyed object.
    host->release();
    EXPECT_FALSE(window->getHostWindow());
    EXPECT_EQ(window->nativeHost, nullptr);
    EXPECT_EQ(window->getRefCount(), 1);

    auto again = UniRef<GuiTestNativeWin>::adopt(new GuiTestNativeWin("host", 1, 1));
    ASSERT_TRUE(again->addChildWindow(window.get()));
    ASSERT_TRUE(again->addChildWindow(window.get()));
    // A single removal takes out both entries and gives back both references.
    EXPECT_TRUE(again->removeChildWindow(window.get()));
    EXPECT_EQ(again->getChildWindowCount(), 0);
    EXPECT_EQ(window->getRefCount(), 1);
}

}  // namespace
