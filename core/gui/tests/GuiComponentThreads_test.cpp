#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "gui/toolkit/GuiFade.h"
#include "support/GuiTestComponents.h"

namespace {

using Buttons = std::vector<UniRef<GuiTestButton>>;

Buttons makeButtons(int count, const char* prefix) {
    Buttons buttons;
    for (int i = 0; i < count; ++i) {
        auto button =
            makeGuiTest<GuiTestButton>(nullptr, (std::string(prefix) + std::to_string(i)).c_str());
        button->setPosition(0, (i % 4) * 0.25, (i / 4 % 4) * 0.25);
        buttons.push_back(button);
    }
    return buttons;
}

// Every button sits in at most one parent's list, once, and holds exactly one
// reference per place it has.
void expectConsistent(const Buttons& buttons, const std::vector<GuiComponent*>& parents) {
    for (const auto& button : buttons) {
        int places = 0;
        for (GuiComponent* parent : parents) {
            for (int i = 0; i < parent->getChildCount(); ++i) {
                if (parent->getChild(i).get() == button.get()) ++places;
            }
        }
        UniRef<GuiComponent> parent = button->getParent();
        EXPECT_EQ(places, parent ? 1 : 0) << button->getName().c_str();
        EXPECT_EQ(button->getRefCount(), 1 + places) << button->getName().c_str();
    }
}

GuiEvent pointerAt(std::mt19937& random, int type) {
    std::uniform_real_distribution<double> where(0.0, 1.0);
    GuiEvent event(type);
    event.x = where(random);
    event.y = where(random);
    return event;
}

// A thread that counts itself finished, for joinWithin.
template <typename Body>
std::thread countedThread(std::atomic<int>& finished, Body body) {
    return std::thread([&finished, body] {
        body();
        ++finished;
    });
}

// Joins the threads, or ends the test program when they have not finished
// in time: threads waiting on each other for ever cannot be joined.
void joinWithin(std::vector<std::thread>& threads, std::atomic<int>& finished, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (finished.load() < static_cast<int>(threads.size())) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "threads still waiting after " << seconds << " s: a deadlock";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& thread : threads) thread.join();
}

// Moves a button into its own parent from inside the dispatch.
class MovingListener : public GuiListener {
public:
    MovingListener(Buttons& buttons, GuiComponent& target) : buttons_(buttons), target_(target) {}
    void onGuiEvent(GuiComponent*, GuiEvent& event) override {
        GuiComponent* button = buttons_[next_++ % buttons_.size()].get();
        if (button->setParent(&target_)) {
            ++moved;
        } else {
            ++refused;
        }
        event.setConsumed(false);
    }
    std::atomic<int> moved{0};
    std::atomic<int> refused{0};

private:
    Buttons& buttons_;
    GuiComponent& target_;
    size_t next_ = 0;
};

// One tree: one thread dispatches (and its listener re-parents), one moves
// and removes, one paints, lays out and searches, one adds and drops new
// components. All share the tree's one lock; none may wait on another.
TEST(GuiComponentThreads, DispatchWhileTheTreeChanges) {
    auto root = makeGuiTest<GuiTestWin>(nullptr, "root");
    auto left = makeGuiTest<GuiTestWin>(nullptr, "left");
    auto right = makeGuiTest<GuiTestWin>(nullptr, "right");
    ASSERT_TRUE(root->addChild(left.get()));
    ASSERT_TRUE(root->addChild(right.get()));
    right->setPosition(0, 0.5, 0.0);
    root->setFlags(GuiComponent::GUI_FLAG_PAINT | GuiComponent::GUI_FLAG_LAYOUT_CHILDREN);
    Buttons buttons = makeButtons(16, "b");
    for (auto& button : buttons) ASSERT_TRUE(left->addChild(button.get()));
    MovingListener listener(buttons, *right);
    right->setListener(&listener);

    constexpr int kRounds = 1500;
    std::atomic<int> dispatched{0};
    std::atomic<int> relinked{0};
    std::atomic<int> painted{0};
    std::atomic<int> created{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    threads.push_back(countedThread(finished, [&] {
        std::mt19937 random(1);
        const int types[] = {GuiEvent::MOUSE_POS, GuiEvent::MOUSE_PRESS_L, GuiEvent::MOUSE_LEAVE};
        for (int i = 0; i < kRounds; ++i) {
            GuiEvent event = pointerAt(random, types[i % 3]);
            root->dispatchEvent(event);
            ++dispatched;
        }
    }));
    threads.push_back(countedThread(finished, [&] {
        std::mt19937 random(2);
        for (int i = 0; i < kRounds; ++i) {
            GuiTestButton& button = *buttons[random() % buttons.size()];
            GuiComponent* target =
                (random() % 3 == 0) ? nullptr : (random() % 2 ? left.get() : right.get());
            if (button.setParent(target)) ++relinked;
            if (target) button.setSize(0.25, 0.25);
        }
    }));
    threads.push_back(countedThread(finished, [&] {
        for (int i = 0; i < kRounds; ++i) {
            root->paint(static_cast<uint32_t>(i), i % 2 == 1, true);
            root->layoutChildren(0, 0, 1, 1, 16.0 / 9.0, 1280, 720);
            (void)root->findChild("b7", true, GuiComponent::GUI_TYPE_BUTTON);
            ++painted;
        }
    }));
    threads.push_back(countedThread(finished, [&] {
        for (int i = 0; i < kRounds; ++i) {
            auto extra = makeGuiTest<GuiTestButton>(nullptr, "extra");
            GuiComponent* target = i % 2 ? left.get() : right.get();
            if (!target->addChild(extra.get())) continue;
            extra->setSize(0.5, 0.5);
            // Its parent's reference is the last one after this.
            extra.reset();
            if (target->findChild("extra", false, 0)) ++created;
            UniRef<GuiComponent> again = target->findChild("extra", false, 0);
            if (again) target->removeChild(again.get());
        }
    }));
    joinWithin(threads, finished, 30);

    EXPECT_EQ(dispatched, kRounds);
    EXPECT_EQ(painted, kRounds);
    EXPECT_EQ(relinked, kRounds) << "within one tree every move succeeds";
    EXPECT_GT(created, 0);
    EXPECT_EQ(listener.refused, 0);
    expectConsistent(buttons, {left.get(), right.get(), root.get()});
    // What the creator left behind is only in the lists.
    for (GuiComponent* panel : {left.get(), right.get()}) {
        for (int i = 0; i < panel->getChildCount(); ++i) {
            UniRef<GuiComponent> child = panel->getChild(i);
            if (child->getName().equals("extra")) {
                EXPECT_EQ(child->getRefCount(), 2);
            }
        }
    }
}

// Two trees exchange components both ways: plain threads move between them
// (both locks, in address order) while each tree's dispatcher moves the other
// tree's components into its own from inside its listener (it already holds
// its tree, so it only tries the other for a bounded time).
TEST(GuiComponentThreads, TreesJoinBothWaysWithoutDeadlock) {
    auto treeX = makeGuiTest<GuiTestWin>(nullptr, "X");
    auto treeY = makeGuiTest<GuiTestWin>(nullptr, "Y");
    Buttons fromX = makeButtons(8, "x");
    Buttons fromY = makeButtons(8, "y");
    for (auto& button : fromX) ASSERT_TRUE(treeX->addChild(button.get()));
    for (auto& button : fromY) ASSERT_TRUE(treeY->addChild(button.get()));
    MovingListener intoX(fromY, *treeX);
    MovingListener intoY(fromX, *treeY);
    treeX->setListener(&intoX);
    treeY->setListener(&intoY);

    constexpr int kRounds = 300;
    std::atomic<int> plainMoves{0};
    auto dispatchInto = [&](GuiComponent& tree, unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < kRounds; ++i) {
            GuiEvent event = pointerAt(random, GuiEvent::MOUSE_POS);
            tree.dispatchEvent(event);
        }
    };
    auto moveInto = [&](Buttons& buttons, GuiComponent& tree) {
        for (int i = 0; i < kRounds; ++i) {
            if (buttons[i % buttons.size()]->setParent(&tree)) ++plainMoves;
        }
    };
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    threads.push_back(countedThread(finished, [&] { dispatchInto(*treeX, 3u); }));
    threads.push_back(countedThread(finished, [&] { dispatchInto(*treeY, 4u); }));
    threads.push_back(countedThread(finished, [&] { moveInto(fromX, *treeY); }));
    threads.push_back(countedThread(finished, [&] { moveInto(fromY, *treeX); }));
    joinWithin(threads, finished, 30);

    EXPECT_EQ(plainMoves, 2 * kRounds) << "a thread that holds no tree always gets both";
    EXPECT_EQ(intoX.moved + intoX.refused, kRounds);
    EXPECT_EQ(intoY.moved + intoY.refused, kRounds);
    EXPECT_GT(intoX.moved + intoY.moved, 0);
    for (const Buttons* buttons : {&fromX, &fromY}) {
        expectConsistent(*buttons, {treeX.get(), treeY.get()});
        for (auto& button : *buttons) EXPECT_TRUE(button->getParent()) << button->getName().c_str();
    }
}

// Each thread holds its own tree and joins a component of the other tree
// into it: waiting would hold both for ever, so at least one gives up, and
// from outside every tree the same joins succeed.
TEST(GuiComponentThreads, JoinFromInsideTwoTreesGivesUpInsteadOfWaiting) {
    auto treeX = makeGuiTest<GuiTestWin>(nullptr, "X");
    auto treeY = makeGuiTest<GuiTestWin>(nullptr, "Y");
    auto childX = makeGuiTest<GuiTestButton>(nullptr, "childX");
    auto childY = makeGuiTest<GuiTestButton>(nullptr, "childY");
    ASSERT_TRUE(treeX->addChild(childX.get()));
    ASSERT_TRUE(treeY->addChild(childY.get()));
    std::latch bothHeld(2);
    std::atomic<bool> joinedIntoX{false};
    std::atomic<bool> joinedIntoY{false};
    auto joinHolding = [&bothHeld](GuiComponent& tree, GuiComponent& stranger,
                                   std::atomic<bool>& joined) {
        tree.lock();
        bothHeld.arrive_and_wait();
        joined = stranger.setParent(&tree);
        tree.unlock();
    };
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    threads.push_back(countedThread(finished, [&] { joinHolding(*treeX, *childY, joinedIntoX); }));
    threads.push_back(countedThread(finished, [&] { joinHolding(*treeY, *childX, joinedIntoY); }));
    joinWithin(threads, finished, 30);
    EXPECT_FALSE(joinedIntoX && joinedIntoY);
    EXPECT_EQ(treeX->getChildCount() + treeY->getChildCount(), 2);
    EXPECT_EQ(childX->getRefCount(), 2);
    EXPECT_EQ(childY->getRefCount(), 2);
    EXPECT_TRUE(childY->setParent(treeX.get()));
    EXPECT_TRUE(childX->setParent(treeY.get()));
    EXPECT_EQ(childY->getParent().get(), treeX.get());
    EXPECT_EQ(childX->getParent().get(), treeY.get());
}

// A button that fades as the drawn ones do: showing starts the fade on the
// caller's thread, painting advances it on the painter's.
class FadingButton : public GuiTestButtonBase {
public:
    FadingButton(const char* name, std::atomic<uint32_t>& clock)
        : GuiTestButtonBase(name), clock_(clock) {}
    bool onParentChanging(GuiComponent*) override { return true; }
    bool applyVisible(bool show) override {
        fade_.start(show, clock_);
        return true;
    }
    bool isVisible() override { return fade_.isVisible(); }
    bool setEnabled(bool) override { return true; }
    bool isEnabled() override { return true; }
    double getSurfaceWidth() override { return 64; }
    double getSurfaceHeight() override { return 64; }
    bool draw(uint32_t nowMs, bool, bool drawChildren) override {
        fade_.advance(nowMs);
        return drawChildren;
    }
    double alpha() {
        std::lock_guard<GuiComponent> guard(*this);
        return fade_.getAlpha();
    }

private:
    std::atomic<uint32_t>& clock_;
    GuiFade fade_;
};

// Fades are started on one thread and advanced by painting on another: both
// under the tree's lock (ThreadSanitizer sees any access outside it).
TEST(GuiComponentThreads, FadesStartedWhilePainting) {
    std::atomic<uint32_t> clock{0};
    auto root = makeGuiTest<GuiTestWin>(nullptr, "root");
    std::vector<UniRef<FadingButton>> buttons;
    for (int i = 0; i < 8; ++i) {
        buttons.push_back(UniRef<FadingButton>::adopt(new FadingButton("fading", clock)));
        ASSERT_TRUE(root->addChild(buttons.back().get()));
    }
    constexpr int kRounds = 3000;
    std::thread toggler([&] {
        for (int i = 0; i < kRounds; ++i) buttons[i % buttons.size()]->setVisible(i / 8 % 2 == 0);
    });
    std::thread painter([&] {
        for (int i = 0; i < kRounds; ++i) {
            root->paint(clock.fetch_add(1) + 1, false, true);
            GuiEvent press(GuiEvent::MOUSE_PRESS_L);
            press.x = press.y = 0.5;
            root->dispatchEvent(press);
        }
    });
    toggler.join();
    painter.join();
    // The last round showed every button: later drawings bring each to 1.
    for (int i = 0; i < 600; ++i) root->paint(clock.fetch_add(1) + 1, false, true);
    for (auto& button : buttons) EXPECT_EQ(button->alpha(), 1.0);
}

TEST(GuiComponentThreads, OneLockForTheWholeTree) {
    auto tree = makeGuiTest<GuiTestWin>(nullptr, "tree");
    auto branch = makeGuiTest<GuiTestWin>(nullptr, "branch");
    auto leaf = makeGuiTest<GuiTestButton>(nullptr, "leaf");
    // The branch had a lock of its own before it joined; the leaf joins the
    // branch first, then both the tree.
    ASSERT_TRUE(branch->addChild(leaf.get()));
    ASSERT_TRUE(tree->addChild(branch.get()));
    for (GuiComponent* held : std::vector<GuiComponent*>{tree.get(), leaf.get()}) {
        for (GuiComponent* touched :
             std::vector<GuiComponent*>{tree.get(), branch.get(), leaf.get()}) {
            ASSERT_TRUE(held->lock());
            std::atomic<bool> done{false};
            std::thread other([&] {
                touched->setName("renamed");
                done = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(done) << "a lock on one component holds the whole tree";
            ASSERT_TRUE(held->unlock());
            other.join();
            EXPECT_TRUE(done);
        }
    }
    EXPECT_FALSE(leaf->unlock()) << "one unlock per lock";
    // A detached branch keeps the tree's lock: it never waits in two orders.
    ASSERT_TRUE(tree->removeChild(branch.get()));
    ASSERT_TRUE(tree->lock());
    std::atomic<bool> done{false};
    std::thread other([&] {
        leaf->setName("again");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    ASSERT_TRUE(tree->unlock());
    other.join();
}

TEST(GuiComponentThreads, UnlockReleasesTheLockThatLockTookAcrossAJoin) {
    auto tree = makeGuiTest<GuiTestWin>(nullptr, "tree");
    auto loose = makeGuiTest<GuiTestButton>(nullptr, "loose");
    ASSERT_TRUE(loose->lock());
    // From inside the loose component's lock: the tree's is free, so the
    // bounded tries get it.
    ASSERT_TRUE(tree->addChild(loose.get()));
    ASSERT_TRUE(loose->unlock());  // its old lock, not the tree's
    EXPECT_FALSE(GuiTreeLock::threadHoldsAny());
    std::atomic<bool> done{false};
    std::thread other([&] {
        loose->setName("renamed");
        done = true;
    });
    other.join();
    EXPECT_TRUE(done);
}

}  // namespace
