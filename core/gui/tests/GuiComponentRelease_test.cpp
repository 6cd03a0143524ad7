#include <gtest/gtest.h>

#include "gui/toolkit/GuiTreeLock.h"
#include "support/GuiTestComponents.h"

namespace {

// Records whether its destructor ran with a tree's lock held: a drawing
// component's destructor may wait for a rendering context that a drawing
// thread holds while that thread waits for the tree's lock.
class GuiLockProbe : public GuiTestButton {
public:
    explicit GuiLockProbe(bool* heldAtDestruction)
        : GuiTestButton(nullptr, "probe"), held_(heldAtDestruction) {}
    ~GuiLockProbe() override { *held_ = GuiTreeLock::threadHoldsAny(); }

private:
    bool* held_;
};

TEST(GuiComponentRelease, ChildrenLeavingTheirTreeGoAfterItsLock) {
    const struct {
        const char* what;
        bool destroyParent;
    } rows[] = {{"removeAllChildren", false}, {"the parent destroyed", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bool held = true;
        auto* parent = new GuiTestWin(nullptr, "parent");
        auto* child = new GuiLockProbe(&held);
        ASSERT_TRUE(parent->addChild(child));
        child->release();  // the parent's reference is the last one
        if (row.destroyParent) {
            parent->release();
        } else {
            EXPECT_EQ(parent->removeAllChildren(), 1);
            parent->release();
        }
        EXPECT_FALSE(held);
    }
}

}  // namespace
