/*
 * Attaches, moves, detaches and searches GUI test components, and checks child order, parent links
 * and reference counts after each step. Most components come from makeGuiTest, whose handle holds
 * one reference; a parent adds a second, so a count of 2 means attached and 1 means free. A link
 * can be made from either end, by setParent on the child or addChild on the parent. Each test
 * builds its own components, while the destruction counter is global and is therefore compared by
 * difference.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/GuiTestComponents.h"

namespace {

// Children's names in order.
std::string childNames(GuiComponent& parent) {
    // Stays empty for a parent without children, which the ancestor test uses to show that a
    // refused child left no entry behind.
    std::string names;
    for (int i = 0; i < parent.getChildCount(); ++i) {
        if (!names.empty()) names += ",";
        names += parent.getChild(i)->getName().c_str();
    }
    return names;
}

// The six pairs show that a window takes windows and buttons, a button takes neither, and a native
// window takes a window but no button.
TEST(GuiComponentTree, ParentTakesOnlyItsChildTypes) {
    struct Row {
        const char* parent;
        const char* child;
        bool attached;
    };
    const Row rows[] = {
        {"win", "win", true},        {"win", "button", true}, {"button", "win", false},
        {"button", "button", false}, {"native", "win", true}, {"native", "button", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.parent) + " < " + row.child);
        // The branches build different component types, so the common return type has to be
        // spelled out. Any kind other than "win" or "button" falls through to the native window.
        auto make = [](const std::string& kind) -> UniRef<GuiComponent> {
            if (kind == "win") return makeGuiTest<GuiTestWin>(nullptr, "w");
            if (kind == "button") return makeGuiTest<GuiTestButton>(nullptr, "b");
            return makeGuiTest<GuiTestNativeWin>("n", 64, 48);
        };
        UniRef<GuiComponent> parent = make(row.parent);
        UniRef<GuiComponent> child = make(row.child);
        EXPECT_EQ(child->setParent(parent.get()), row.attached);
        EXPECT_EQ(parent->getChildCount(), row.attached ? 1 : 0);
        EXPECT_EQ(child->getParent().get() == parent.get(), row.attached);
        // One reference belongs to the local handle and one to the parent. A refused attach must
        // leave the count at 1, or the child would outlive its last handle.
        EXPECT_EQ(child->getRefCount(), row.attached ? 2 : 1);
    }
}

// Covers three ways to be refused: a GuiWin subclass that says nothing about parents, a native
// window as a child, and a button whose own switch says no. The last goes through addChild, so the
// parent's side has to respect the child's answer too.
TEST(GuiComponentTree, ThisLayersClassesRefuseEveryParentChange) {
    // Without a drawing subclass' consent nothing moves.
    class PlainWin : public GuiWin {
    public:
        PlainWin() : GuiWin(UniStr("plain")) {}
        // None of these overrides concerns parents, so the setParent call below gets the answer
        // that GuiWin itself gives.
        bool isVisible() override { return true; }
        bool setEnabled(bool) override { return true; }
        bool isEnabled() override { return true; }
        double getSurfaceWidth() override { return 1; }
        double getSurfaceHeight() override { return 1; }
        void* getNativeHandle() override { return nullptr; }
    };
    auto parent = makeGuiTest<GuiTestWin>(nullptr, "parent");
    auto plain = UniRef<PlainWin>::adopt(new PlainWin);
    EXPECT_FALSE(plain->setParent(parent.get()));
    auto native = makeGuiTest<GuiTestNativeWin>("native", 10, 10);
    EXPECT_FALSE(native->setParent(parent.get()));
    auto refusing = makeGuiTest<GuiTestButton>(nullptr, "b");
    refusing->acceptParent = false;
    EXPECT_FALSE(parent->addChild(refusing.get()));
    EXPECT_EQ(parent->getChildCount(), 0);
}

// Attaching again is not a no-op: the child leaves its place and is appended, so a,b,c becomes
// b,c,a. The count stays at 2, because the second attach must not add another reference.
TEST(GuiComponentTree, ReattachingToTheSameParentMovesToTheEnd) {
    auto parent = makeGuiTest<GuiTestWin>(nullptr, "p");
    auto a = makeGuiTest<GuiTestButton>(nullptr, "a");
    auto b = makeGuiTest<GuiTestButton>(nullptr, "b");
    auto c = makeGuiTest<GuiTestButton>(nullptr, "c");
    for (auto* child : {a.get(), b.get(), c.get()}) ASSERT_TRUE(parent->addChild(child));
    EXPECT_EQ(childNames(*parent), "a,b,c");
    EXPECT_TRUE(a->setParent(parent.get()));
    EXPECT_EQ(childNames(*parent), "b,c,a");
    EXPECT_EQ(a->getRefCount(), 2);
}

TEST(GuiComponentTree, DetachingTheOnlyHolderDestroys) {
    auto parent = makeGuiTest<GuiTestWin>(nullptr, "p");
    // A raw pointer is used because a handle would hold a reference and keep the button alive
    // through removeChild.
    auto* child = new GuiTestButton(nullptr, "only");
    ASSERT_TRUE(parent->addChild(child));
    child->release();  // the parent's reference is the last one
    // Read just before the removal and compared by difference, since components of other tests
    // count here as well.
    const int before = g_guiTestDestroyed;
    // The button is destroyed inside this call, so child must not be dereferenced afterwards.
    EXPECT_TRUE(parent->removeChild(child));
    EXPECT_EQ(g_guiTestDestroyed, before + 1);
    EXPECT_EQ(parent->getChildCount(), 0);
}

TEST(GuiComponentTree, MovingBetweenParentsKeepsOneReference) {
    auto first = makeGuiTest<GuiTestWin>(nullptr, "first");
    auto second = makeGuiTest<GuiTestWin>(nullptr, "second");
    auto child = makeGuiTest<GuiTestButton>(nullptr, "child");
    ASSERT_TRUE(first->addChild(child.get()));
    // No removeChild comes first: adding to the second window also takes the child out of the
    // first.
    ASSERT_TRUE(second->addChild(child.get()));
    EXPECT_EQ(first->getChildCount(), 0);
    EXPECT_EQ(childNames(*second), "child");
    // The handle and the second window make 2. A count of 3 would mean that the first window had
    // kept its reference.
    EXPECT_EQ(child->getRefCount(), 2);
    EXPECT_EQ(child->getParent().get(), second.get());
}

// The chain is top, middle, bottom. Putting top under bottom would close a loop through all three,
// and middle under itself is the shortest loop. Both are refused, and the checks after them show
// that the existing links stay as they were.
TEST(GuiComponentTree, NoComponentBecomesItsOwnAncestor) {
    auto top = makeGuiTest<GuiTestWin>(nullptr, "top");
    auto middle = makeGuiTest<GuiTestWin>(nullptr, "middle");
    auto bottom = makeGuiTest<GuiTestWin>(nullptr, "bottom");
    ASSERT_TRUE(top->addChild(middle.get()));
    ASSERT_TRUE(middle->addChild(bottom.get()));
    EXPECT_FALSE(top->setParent(bottom.get()));
    EXPECT_FALSE(middle->setParent(middle.get()));
    EXPECT_FALSE(top->getParent());
    EXPECT_EQ(childNames(*bottom), "");
    EXPECT_EQ(middle->getParent().get(), top.get());
}

TEST(GuiComponentTree, RemoveAllChildrenStopsAtARefusalAndDestructionDetachesAnyway) {
    // Both handles live outside the inner block, so the buttons survive the parent and can still
    // be inspected after it is gone.
    auto child = makeGuiTest<GuiTestButton>(nullptr, "stubborn");
    auto other = makeGuiTest<GuiTestButton>(nullptr, "other");
    {
        auto parent = makeGuiTest<GuiTestWin>(nullptr, "p");
        ASSERT_TRUE(parent->addChild(other.get()));
        ASSERT_TRUE(parent->addChild(child.get()));
        // Switched off only after attaching, because addChild would otherwise be refused. From
        // here on the button refuses to be detached as well.
        child->acceptParent = false;
        EXPECT_EQ(parent->removeAllChildren(), 1);
        EXPECT_EQ(childNames(*parent), "stubborn");
        EXPECT_EQ(child->getRefCount(), 2);
    }
    // The parent's end took its reference and its place away.
    EXPECT_EQ(child->getRefCount(), 1);
    // The parent's destruction must clear this link even though the child refuses changes, or it
    // would point at a dead window.
    EXPECT_FALSE(child->getParent());
}

TEST(GuiComponentTree, FindChildDepthFirst) {
    // root
    //   a (win)          c (button "x" deep below a's window "x")
    //     x (win)
    //       x (button)
    //   x (button)
    //   b (win)
    //     y (button)
    auto root = makeGuiTest<GuiTestWin>(nullptr, "root");
    auto a = makeGuiTest<GuiTestWin>(nullptr, "a");
    auto winX = makeGuiTest<GuiTestWin>(nullptr, "x");
    auto deepX = makeGuiTest<GuiTestButton>(nullptr, "x");
    auto topX = makeGuiTest<GuiTestButton>(nullptr, "x");
    auto b = makeGuiTest<GuiTestWin>(nullptr, "b");
    auto y = makeGuiTest<GuiTestButton>(nullptr, "y");
    ASSERT_TRUE(root->addChild(a.get()));
    ASSERT_TRUE(a->addChild(winX.get()));
    ASSERT_TRUE(winX->addChild(deepX.get()));
    ASSERT_TRUE(root->addChild(topX.get()));
    ASSERT_TRUE(root->addChild(b.get()));
    ASSERT_TRUE(b->addChild(y.get()));

    struct Row {
        const char* name;
        bool recursive;
        int type;
        // Borrowed from the handles above; nullptr means that the search must find nothing. A type
        // of 0 accepts every type.
        GuiComponent* expected;
    };
    const Row rows[] = {
        {"x", false, 0, topX.get()},
        {"x", true, 0, winX.get()},
        {"x", true, GuiComponent::GUI_TYPE_WIN, winX.get()},
        // The first "x" is a window: no later button is looked for.
        {"x", true, GuiComponent::GUI_TYPE_BUTTON, nullptr},
        {"x", false, GuiComponent::GUI_TYPE_BUTTON, topX.get()},
        {"y", false, 0, nullptr},
        {"y", true, 0, y.get()},
        {"b", false, GuiComponent::GUI_TYPE_WIN, b.get()},
        {"b", false, GuiComponent::GUI_TYPE_BUTTON, nullptr},
        {"X", true, 0, nullptr},
        {"", true, 0, nullptr},
    };
    // A recursive search finishes a's subtree before it looks at a's next sibling, so "x" gives
    // the window inside a and not the button directly under root. The type is compared only with
    // that first match. Names are case-sensitive, so "X" finds nothing.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.recursive ? " recursive " : " ") +
                     std::to_string(row.type));
        // Taken before the search, because the returned handle holds a reference of its own while
        // it lives: a count of 2 becomes 3.
        const int refsBefore = row.expected ? row.expected->getRefCount() : 0;
        UniRef<GuiComponent> found = root->findChild(row.name, row.recursive, row.type);
        EXPECT_EQ(found.get(), row.expected);
        if (row.expected) {
            EXPECT_EQ(row.expected->getRefCount(), refsBefore + 1);
        }
    }
    EXPECT_FALSE(root->findChild(nullptr, true, 0));
    // The search starts at the parent and stops at the nearest match: the button finds the inner
    // window x, not a. The component itself does not count, so the button finds no button and root
    // finds no window.
    EXPECT_EQ(deepX->findAncestor(GuiComponent::GUI_TYPE_WIN).get(), winX.get());
    EXPECT_FALSE(deepX->findAncestor(GuiComponent::GUI_TYPE_BUTTON));
    EXPECT_FALSE(root->findAncestor(GuiComponent::GUI_TYPE_WIN));
}

// Without a parent setSize returns false and leaves the size at 1 by 1, so code that builds a tree
// has to attach first and size afterwards.
TEST(GuiComponentTree, SizeNeedsAParent) {
    auto parent = makeGuiTest<GuiTestWin>(nullptr, "p");
    auto child = makeGuiTest<GuiTestButton>(nullptr, "c");
    EXPECT_FALSE(child->setSize(0.25, 0.5));
    EXPECT_EQ(child->getWidth(), 1.0);
    EXPECT_EQ(child->getHeight(), 1.0);
    ASSERT_TRUE(parent->addChild(child.get()));
    EXPECT_TRUE(child->setSize(0.25, 0.5));
    EXPECT_EQ(child->getWidth(), 0.25);
    EXPECT_EQ(child->getHeight(), 0.5);
}

TEST(GuiComponentTree, TextAndTypeNames) {
    auto win = makeGuiTest<GuiTestWin>(nullptr, "main");
    auto button = makeGuiTest<GuiTestButton>(nullptr, "ok");
    char expected[96];
    // The text ends in the object's address, and the form of %p is up to the C library, so the
    // expected string is built at run time with the same conversion.
    std::snprintf(expected, sizeof expected, "WIN_\"main\"_0x%p", static_cast<void*>(win.get()));
    EXPECT_STREQ(win->toString().c_str(), expected);
    std::snprintf(expected, sizeof expected, "BUTTON_\"ok\"_0x%p",
                  static_cast<void*>(button.get()));
    EXPECT_STREQ(button->toString().c_str(), expected);
    EXPECT_STREQ(GuiComponent::getTypeName(1), "WIN");
    EXPECT_STREQ(GuiComponent::getTypeName(2), "BUTTON");
    EXPECT_STREQ(GuiComponent::getTypeName(3), "[GUITYPE_UNKNOWN]");
    EXPECT_EQ(win->getFlags(), GuiComponent::GUI_FLAG_PAINT);
    EXPECT_EQ(button->getTextMultiline(), 1);
    EXPECT_EQ(button->getTextCentered(), 0);
    EXPECT_STREQ(button->getText().c_str(), "");
    // Each setter gets a value other than the default checked above, so a setter without effect
    // would show.
    button->setText(UniStr("Hold"));
    button->setTextCentered(1);
    button->setTextMultiline(0);
    EXPECT_STREQ(button->getText().c_str(), "Hold");
    EXPECT_EQ(button->getTextCentered(), 1);
    EXPECT_EQ(button->getTextMultiline(), 0);
}

TEST(GuiComponentTree, VisibilityPropagatesOnlyWhenAsked) {
    for (bool propagate : {false, true}) {
        auto parent = makeGuiTest<GuiTestWin>(nullptr, "p");
        auto child = makeGuiTest<GuiTestWin>(nullptr, "c");
        auto grandchild = makeGuiTest<GuiTestButton>(nullptr, "g");
        ASSERT_TRUE(parent->addChild(child.get()));
        ASSERT_TRUE(child->addChild(grandchild.get()));
        // setFlags replaces the whole mask, so the paint flag has to be repeated. Parent and child
        // both get the propagate flag, so hiding can pass down through both levels.
        const int flags = GuiComponent::GUI_FLAG_PAINT |
                          (propagate ? GuiComponent::GUI_FLAG_PROPAGATE_VISIBLE : 0);
        parent->setFlags(flags);
        child->setFlags(flags);
        EXPECT_TRUE(parent->setVisible(false));
        EXPECT_FALSE(parent->isVisible());
        // Without the flag the child still reports visible under a hidden parent: isVisible tells
        // a component's own state, not whether an ancestor hides it.
        EXPECT_EQ(child->isVisible(), !propagate);
        EXPECT_EQ(grandchild->isVisible(), !propagate);
    }
}

}  // namespace
