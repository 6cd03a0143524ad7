/*
 * Sends events and paint calls into a small fixed scene and compares the exact order in which
 * components and listeners see them. The fixture builds the scene anew for each test and attaches
 * one recording listener to every component. Two records are kept: the journal notes what reaches
 * the components, parents before children, and is emptied by take(), while the listener's list
 * shows the way back up, children before parents. Inside a test the scene keeps its state,
 * hovering above all, so the order of steps and table rows matters.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/GuiTestComponents.h"

namespace {

using Lines = std::vector<std::string>;

// Records every listener call of the scene in one list, in call order.
class SceneListener : public GuiListener {
public:
    // An input event counts as consumed once a listener has run, unless the listener gives it
    // back. Doing nothing here therefore ends the event, and setConsumed(false) lets it travel on.
    void onGuiEvent(GuiComponent* source, GuiEvent& event) override {
        char position[64];
        std::snprintf(position, sizeof position, "[%.2f,%.2f]", event.x, event.y);
        const std::string name = source->getName().c_str();
        calls.push_back(name + ":" + GuiEvent::getTypeName(event.type) + position);
        if (passOn.count(name)) event.setConsumed(false);
    }
    // Names of the components whose listener hands the event back. They are matched by name, so
    // names in the scene have to be unique.
    std::set<std::string> passOn;
    Lines calls;
};

// root (1 x 1)
//   A button (0, 0) 0.5 x 0.5
//   B button (0.5, 0) 0.5 x 0.5
//   P window (0, 0.5) 1 x 0.5
//     C button (0.25, 0.25) 0.5 x 0.25   absolute (0.25, 0.75) to (0.75, 1)
//     D button (0.5, 0.25) 0.5 x 0.25    absolute (0.5, 0.75) to (1, 1), over C's right half
class GuiDispatch : public ::testing::Test {
protected:
    // The order of the add calls is the child order, A, B, P and then C, D inside P, and the
    // expected lists in the tests depend on it.
    void SetUp() override {
        root = makeGuiTest<GuiTestWin>(&journal, "root");
        a = add<GuiTestButton>(root, "A", 0, 0, 0.5, 0.5);
        b = add<GuiTestButton>(root, "B", 0.5, 0, 0.5, 0.5);
        p = add<GuiTestWin>(root, "P", 0, 0.5, 1, 0.5);
        c = add<GuiTestButton>(p, "C", 0.25, 0.25, 0.5, 0.25);
        d = add<GuiTestButton>(p, "D", 0.5, 0.25, 0.5, 0.25);
        for (GuiComponent* component : all()) component->setListener(&listener);
    }

    template <typename T, typename P>
    UniRef<T> add(const UniRef<P>& parent, const char* name, double x, double y, double w,
                  double h) {
        auto child = makeGuiTest<T>(&journal, name);
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns a handle.
        EXPECT_TRUE(parent->addChild(child.get()));
        child->setPosition(0, x, y);
        // Has to come after addChild, since a component without a parent refuses a size.
        EXPECT_TRUE(child->setSize(w, h));
        return child;
    }

    // Borrowed pointers, parents before their children. The fixture's handles keep the components
    // alive.
    std::vector<GuiComponent*> all() {
        return {root.get(), a.get(), b.get(), p.get(), c.get(), d.get()};
    }

    // Width and height keep their default of 0, so the event is a point unless a test sets them.
    static GuiEvent at(int type, double x, double y) {
        GuiEvent event(type);
        event.x = x;
        event.y = y;
        return event;
    }

    // The components hold pointers to the journal and the listener. Members are destroyed in
    // reverse order, so declaring these two first makes them outlive the fixture's handles.
    GuiJournal journal;
    SceneListener listener;
    UniRef<GuiTestWin> root;
    UniRef<GuiTestButton> a, b, c, d;
    UniRef<GuiTestWin> p;
};

TEST_F(GuiDispatch, HitTests) {
    c->visible = false;  // drawing decides what an invisible component does with an event
    d->enabled = false;  // nor does enabling change the geometry
    // Positions are in root coordinates, even for C and D inside P. Left and top edges belong to a
    // component, right and bottom edges do not, so x = 0.5 hits B and not A. C reaches from 0.25
    // to 0.75: an event rectangle from 0.2 with width 0.6 ends at 0.8 and encloses it, while width
    // 0.55 ends at 0.75, just on C's edge, and does not.
    struct Row {
        int type;
        double x, y, width, height;
        const char* hits;  // of A B P C D in that order
    };
    const Row rows[] = {
        {GuiEvent::MOUSE_PRESS_L, 0.1, 0.1, 0, 0, "A"},
        {GuiEvent::MOUSE_PRESS_L, 0.0, 0.0, 0, 0, "A"},  // left and top edges are inside
        {GuiEvent::MOUSE_PRESS_L, 0.5, 0.1, 0, 0, "B"},  // right edge is outside
        {GuiEvent::MOUSE_PRESS_L, 0.3, 0.6, 0, 0, "P"},
        {GuiEvent::MOUSE_PRESS_L, 0.3, 0.8, 0, 0, "PC"},  // nested
        {GuiEvent::MOUSE_PRESS_L, 0.25, 0.75, 0, 0, "PC"},
        {GuiEvent::MOUSE_PRESS_L, 0.6, 0.8, 0, 0, "PCD"},  // overlapping siblings
        {GuiEvent::MOUSE_PRESS_L, 0.75, 0.8, 0, 0, "PD"},
        {GuiEvent::MOUSE_PRESS_L, 1.0, 1.0, 0, 0, ""},
        {GuiEvent::MOUSE_PRESS_L, -1, -1, 0, 0, ""},
        // C lies inside the event rectangle (strictly before its right and bottom).
        {GuiEvent::MOUSE_PRESS_L, 0.2, 0.7, 0.6, 0.31, "C"},
        {GuiEvent::MOUSE_PRESS_L, 0.2, 0.7, 0.55, 0.31, ""},
        // The event rectangle lies inside C (and P).
        {GuiEvent::MOUSE_PRESS_L, 0.3, 0.8, 0.1, 0.1, "PC"},
        {GuiEvent::MOUSE_PRESS_L, 0.3, 0.8, 0.45, 0.1, "P"},
        // Window-state events hit everything wherever they are.
        {GuiEvent::CLOSE_REQUESTED, -1, -1, 0, 0, "ABPCD"},
        {GuiEvent::EVENT_TYPE_HIDDEN, -1, -1, 0, 0, "ABPCD"},
        {GuiEvent::EVENT_TYPE_MINIMIZED, -1, -1, 0, 0, ""},
    };
    // This order fixes the order of the letters in the hits column.
    const std::pair<const char*, GuiComponent*> components[] = {
        {"A", a.get()}, {"B", b.get()}, {"P", p.get()}, {"C", c.get()}, {"D", d.get()}};
    for (const Row& row : rows) {
        GuiEvent event = at(row.type, row.x, row.y);
        event.width = row.width;
        event.height = row.height;
        std::string hits;
        for (const auto& [name, component] : components) {
            // Each component is asked directly, not through the root, so the result is pure
            // geometry and no parent or consuming sibling can get in the way.
            if (component->hitTest(event)) hits += name;
        }
        EXPECT_EQ(hits, row.hits) << event.toString().c_str() << " " << row.width << "x"
                                  << row.height;
    }
}

TEST_F(GuiDispatch, EnterAndLeaveAsThePointerMoves) {
    for (GuiComponent* component : all()) component->setListener(nullptr);
    // The steps form one pointer path. Which enters and leaves are expected depends on what the
    // steps before left hovered, so they cannot be reordered or run alone.
    struct Step {
        int type;
        double x, y;
        Lines expected;
    };
    const Step steps[] = {
        {GuiEvent::MOUSE_POS, 0.1, 0.1, {"root:MOUSE_POS", "A:MOUSE_ENTER", "A:MOUSE_POS"}},
        // Sibling to sibling: the new one's enter and position, then the old one's leave.
        {GuiEvent::MOUSE_POS,
         0.6,
         0.1,
         {"root:MOUSE_POS", "B:MOUSE_ENTER", "B:MOUSE_POS", "A:MOUSE_LEAVE"}},
        {GuiEvent::MOUSE_POS, 0.7, 0.2, {"root:MOUSE_POS", "B:MOUSE_POS"}},
        // Into a child of a window: the window's enter goes down to the child
        // under the pointer as well, before the position enters it again.
        {GuiEvent::MOUSE_POS,
         0.3,
         0.8,
         {"root:MOUSE_POS", "P:MOUSE_ENTER", "C:MOUSE_ENTER", "P:MOUSE_POS", "C:MOUSE_ENTER",
          "C:MOUSE_POS", "B:MOUSE_LEAVE"}},
        {GuiEvent::MOUSE_POS,
         0.6,
         0.8,
         {"root:MOUSE_POS", "P:MOUSE_POS", "C:MOUSE_POS", "D:MOUSE_ENTER", "D:MOUSE_POS"}},
        {GuiEvent::MOUSE_POS,
         0.9,
         0.8,
         {"root:MOUSE_POS", "P:MOUSE_POS", "D:MOUSE_POS", "C:MOUSE_LEAVE"}},
        // Out of the window: every hovered component down the tree leaves.
        {GuiEvent::MOUSE_LEAVE, -1, -1, {"root:MOUSE_LEAVE", "P:MOUSE_LEAVE", "D:MOUSE_LEAVE"}},
        {GuiEvent::MOUSE_POS,
         0.9,
         0.8,
         {"root:MOUSE_POS", "P:MOUSE_ENTER", "D:MOUSE_ENTER", "P:MOUSE_POS", "D:MOUSE_ENTER",
          "D:MOUSE_POS"}},
    };
    for (const Step& step : steps) {
        GuiEvent event = at(step.type, step.x, step.y);
        root->dispatchEvent(event);
        // take() empties the journal, so each step is compared with its own calls only.
        EXPECT_EQ(journal.take(), step.expected) << event.toString().c_str();
    }
    // The path ends at (0.9, 0.8), which lies in P and D but beyond C's right edge at 0.75.
    EXPECT_FALSE(a->isHovered());
    EXPECT_FALSE(b->isHovered());
    EXPECT_FALSE(c->isHovered());
    EXPECT_TRUE(p->isHovered());
    EXPECT_TRUE(d->isHovered());
}

TEST_F(GuiDispatch, DisabledAndRefusingChildrenGetNoEnter) {
    for (GuiComponent* component : all()) component->setListener(nullptr);
    // A disabled button still receives the position, but it gets no enter and is not marked
    // hovered.
    b->enabled = false;
    GuiEvent overB = at(GuiEvent::MOUSE_POS, 0.6, 0.1);
    root->dispatchEvent(overB);
    EXPECT_EQ(journal.take(), (Lines{"root:MOUSE_POS", "B:MOUSE_POS"}));
    EXPECT_FALSE(b->isHovered());
    // A child that does not take the event is marked hovered but sees nothing.
    a->refusedTypes = GuiEvent::MOUSE_POS;
    // Only MOUSE_POS is refused, yet no enter shows up for A either.
    GuiEvent overA = at(GuiEvent::MOUSE_POS, 0.1, 0.1);
    root->dispatchEvent(overA);
    EXPECT_EQ(journal.take(), (Lines{"root:MOUSE_POS"}));
    EXPECT_TRUE(a->isHovered());
    // ... and is not told when the pointer leaves it.
    root->dispatchEvent(overB);
    EXPECT_EQ(journal.take(), (Lines{"root:MOUSE_POS", "B:MOUSE_POS"}));
    // The hover mark is cleared although no leave was delivered, so a later visit starts afresh.
    EXPECT_FALSE(a->isHovered());
}

TEST_F(GuiDispatch, ListenersAndConsumption) {
    // Each row sends one event to the root and lists the listener calls it causes. Listeners run
    // from the innermost component outwards until one keeps the event.
    struct Row {
        const char* what;
        int type;
        double x, y;
        std::set<std::string> passOn;
        int noListener;  // 1: P carries GUI_FLAG_NO_LISTENER
        Lines calls;
        // State of the sender's own event after the dispatch: true if every listener passed it on,
        // or if its type cannot be consumed.
        bool pendingAfter;
    };
    // A listener sees the position less the source's own offset. For (0.3, 0.8) C gets 0.3 - 0.25
    // = 0.05 and 0.8 - 0.25 = 0.55, P gets 0.3 and 0.8 - 0.5 = 0.3, and root gets the values
    // unchanged. Where C and D overlap, C is asked first because it was added first, although D
    // lies over it.
    const Row rows[] = {
        {"the target consumes",
         GuiEvent::MOUSE_PRESS_L,
         0.3,
         0.8,
         {},
         0,
         {"C:MOUSE_PRESS_L[0.05,0.55]"},
         false},
        // Each listener sees the position relative to the source's parent.
        {"passed on once",
         GuiEvent::MOUSE_PRESS_L,
         0.3,
         0.8,
         {"C"},
         0,
         {"C:MOUSE_PRESS_L[0.05,0.55]", "P:MOUSE_PRESS_L[0.30,0.30]"},
         false},
        {"passed on to the root",
         GuiEvent::MOUSE_PRESS_L,
         0.3,
         0.8,
         {"C", "P"},
         0,
         {"C:MOUSE_PRESS_L[0.05,0.55]", "P:MOUSE_PRESS_L[0.30,0.30]",
          "root:MOUSE_PRESS_L[0.30,0.80]"},
         false},
        {"everyone passes on",
         GuiEvent::MOUSE_RELEASE_L,
         0.3,
         0.8,
         {"C", "P", "root"},
         0,
         {"C:MOUSE_RELEASE_L[0.05,0.55]", "P:MOUSE_RELEASE_L[0.30,0.30]",
          "root:MOUSE_RELEASE_L[0.30,0.80]"},
         true},
        // Overlapping siblings: the first one that consumes ends the event.
        {"overlap",
         GuiEvent::MOUSE_PRESS_L,
         0.6,
         0.8,
         {},
         0,
         {"C:MOUSE_PRESS_L[0.35,0.55]"},
         false},
        {"overlap passed on",
         GuiEvent::MOUSE_PRESS_L,
         0.6,
         0.8,
         {"C"},
         0,
         {"C:MOUSE_PRESS_L[0.35,0.55]", "D:MOUSE_PRESS_L[0.10,0.55]"},
         false},
        // Positions cannot be consumed: they reach every listener after the
        // children, and the enters they cause reach the listeners first.
        {"position",
         GuiEvent::MOUSE_POS,
         0.3,
         0.8,
         {},
         0,
         {"C:MOUSE_ENTER[0.05,0.55]", "P:MOUSE_ENTER[0.30,0.30]", "C:MOUSE_ENTER[0.05,0.55]",
          "C:MOUSE_POS[0.05,0.55]", "P:MOUSE_POS[0.30,0.30]", "root:MOUSE_POS[0.30,0.80]"},
         true},
        {"moves stay pending",
         GuiEvent::MOVE,
         0.3,
         0.8,
         {},
         0,
         {"C:MOVE[0.05,0.55]", "P:MOVE[0.30,0.30]", "root:MOVE[0.30,0.80]"},
         true},
        {"no listener on P",
         GuiEvent::MOUSE_PRESS_L,
         0.3,
         0.8,
         {"C"},
         1,
         {"C:MOUSE_PRESS_L[0.05,0.55]", "root:MOUSE_PRESS_L[0.30,0.80]"},
         false},
        {"no listener for positions either",
         GuiEvent::MOUSE_POS,
         0.3,
         0.8,
         {},
         1,
         {"C:MOUSE_POS[0.05,0.55]", "root:MOUSE_POS[0.30,0.80]"},
         true},
        {"key outside every child",
         GuiEvent::KEY_PRESS,
         -1,
         -1,
         {},
         0,
         {"root:KEY_PRESS[-1.00,-1.00]"},
         false},
    };
    // The rows share one scene, and hovering carries over. The "position" row is the first to move
    // the pointer and so lists enters; the later position row finds P and C already hovered and
    // lists none. Swapping the two would break both.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        listener.passOn = row.passOn;
        listener.calls.clear();
        // Replaces P's whole mask on every row, so the no-listener flag of one row does not leak
        // into the next.
        p->setFlags(GuiComponent::GUI_FLAG_PAINT |
                    (row.noListener ? GuiComponent::GUI_FLAG_NO_LISTENER : 0));
        GuiEvent event = at(row.type, row.x, row.y);
        root->dispatchEvent(event);
        EXPECT_EQ(listener.calls, row.calls);
        EXPECT_EQ(event.pending, row.pendingAfter);
        EXPECT_EQ(event.x, row.x) << "delivered copies keep the coordinates";
    }
}

TEST_F(GuiDispatch, AConsumedEventAsksNoLaterChild) {
    // Read before the dispatch and compared by difference, so questions asked while the scene was
    // built do not matter.
    const int askedB = b->acceptAsked;
    const int askedP = p->acceptAsked;
    GuiEvent press = at(GuiEvent::MOUSE_PRESS_L, 0.1, 0.1);  // A consumes it
    root->dispatchEvent(press);
    EXPECT_FALSE(press.pending);
    EXPECT_EQ(b->acceptAsked, askedB);
    EXPECT_EQ(p->acceptAsked, askedP);
    EXPECT_EQ(journal.take(), (Lines{"root:MOUSE_PRESS_L", "A:MOUSE_PRESS_L"}));
}

TEST_F(GuiDispatch, WindowStateReachesEveryChildThatTakesIt) {
    for (GuiComponent* component : all()) component->setListener(nullptr);
    d->refusedTypes = GuiEvent::CLOSE_REQUESTED;
    // The event keeps its default position of -1, -1, outside every component. It arrives all the
    // way down because a close request hits regardless of position.
    GuiEvent close(GuiEvent::CLOSE_REQUESTED);
    root->dispatchEvent(close);
    EXPECT_EQ(journal.take(),
              (Lines{"root:CLOSE_REQUESTED", "A:CLOSE_REQUESTED", "B:CLOSE_REQUESTED",
                     "P:CLOSE_REQUESTED", "C:CLOSE_REQUESTED"}));
    // Every component but D has seen the request, and it is still pending because this type cannot
    // be consumed.
    EXPECT_TRUE(close.pending);
}

TEST_F(GuiDispatch, ListenerRemovingChildrenDuringDispatch) {
    // A's listener takes A and B out of the tree while the root walks them.
    class Remover : public GuiListener {
    public:
        void onGuiEvent(GuiComponent* source, GuiEvent&) override {
            // Taken once, before the loop. The first victim is the source itself, and after its
            // removal getParent would return nothing to remove B from.
            UniRef<GuiComponent> parent = source->getParent();
            for (GuiComponent* victim : victims) parent->removeChild(victim);
        }
        std::vector<GuiComponent*> victims;
    } remover;
    a->setListener(&remover);
    remover.victims = {a.get(), b.get()};
    GuiEvent press = at(GuiEvent::MOUSE_PRESS_L, 0.1, 0.1);
    root->dispatchEvent(press);
    // Only P is left. The counts are back to the fixture's own handles, so the walk has given up
    // every reference it may have held on A and B. Those handles also keep both buttons alive
    // while they are removed.
    EXPECT_EQ(root->getChildCount(), 1);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_EQ(journal.take(), (Lines{"root:MOUSE_PRESS_L", "A:MOUSE_PRESS_L"}));
}

TEST_F(GuiDispatch, PaintWalk) {
    // Each row sets all three of P's flags, P's drawsChildren and root's surface width, so no row
    // inherits from the one before. Clearing P's paint flag drops P with C and D, drawsChildren
    // false drops only C and D, and a root surface of 0 draws nothing.
    struct Row {
        const char* what;
        bool topPass;
        int pFlags;
        bool pDrawsChildren;
        double rootSurface;
        Lines drawn;
    };
    const int paint = GuiComponent::GUI_FLAG_PAINT;
    const Row rows[] = {
        {"everything, in child order",
         false,
         paint,
         true,
         640,
         {"draw:root:base", "draw:A:base", "draw:B:base", "draw:P:base", "draw:C:base",
          "draw:D:base"}},
        {"top pass",
         true,
         paint,
         true,
         640,
         {"draw:root:top", "draw:A:top", "draw:B:top", "draw:P:top", "draw:C:top", "draw:D:top"}},
        {"P not painted", false, 0, true, 640, {"draw:root:base", "draw:A:base", "draw:B:base"}},
        {"P keeps its children",
         false,
         paint,
         false,
         640,
         {"draw:root:base", "draw:A:base", "draw:B:base", "draw:P:base"}},
        {"no surface", false, paint, true, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        p->setFlags(row.pFlags);
        p->drawsChildren = row.pDrawsChildren;
        root->surfaceWidth = row.rootSurface;
        root->paint(40, row.topPass, true);
        EXPECT_EQ(journal.take(), row.drawn);
    }
    // The last row left the surface at 0, which would suppress root as well and hide what the
    // third argument does.
    root->surfaceWidth = 640;
    root->paint(40, false, false);
    EXPECT_EQ(journal.take(), (Lines{"draw:root:base"}))
        << "drawChildren false draws the root only";
}

// The root's own position counts too. For C, x is 0.125 + 0 + 0.25 = 0.375 and y is 0.0625 + 0.5 +
// 0.25 = 0.8125.
TEST_F(GuiDispatch, AbsolutePositionsSumTheAncestors) {
    root->setPosition(0, 0.125, 0.0625);
    EXPECT_DOUBLE_EQ(c->getAbsoluteX(), 0.375);
    EXPECT_DOUBLE_EQ(c->getAbsoluteY(), 0.8125);
    EXPECT_DOUBLE_EQ(p->getAbsoluteX(), 0.125);
    EXPECT_DOUBLE_EQ(root->getAbsoluteY(), 0.0625);
}

}  // namespace
