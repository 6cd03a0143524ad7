#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/Observable.h"

using fnd::KeyPathObserver;
using fnd::Observable;
using fnd::ObservableLink;
using fnd::ObservableList;
using fnd::ObservableObject;

namespace {

class Call : public ObservableObject {
public:
    Observable<int> state{this, "state", 1};
    Observable<QString> name{this, "name"};
};

class Model : public ObservableObject {
public:
    Model() { setDependentKeys("summary", {"count", "title"}); }
    Observable<int> count{this, "count"};
    Observable<QString> title{this, "title"};
    ObservableList<QString> lines{this, "lines"};
    ObservableLink<Call> call{this, "call"};
    QVariant valueForKey(const QString& key) const override {
        if (key == "summary") return QStringLiteral("%1 %2").arg(title.get()).arg(count.get());
        return ObservableObject::valueForKey(key);
    }
};

struct Seen {
    std::vector<QVariant> values;
    KeyPathObserver::Action action() {
        return [this](const QVariant& value) { values.push_back(value); };
    }
};

}  // namespace

// Every set notifies, an equal value too; no call at registration unless
// asked for.
TEST(ObservationLayer, EverySetNotifiesAndInitialIsOptional) {
    Model model;
    Seen plain, initial;
    KeyPathObserver observer;
    observer.observe(&model, "count", plain.action());
    observer.observe(&model, "count", initial.action(),
                     KeyPathObserver::NEW | KeyPathObserver::INITIAL);
    EXPECT_TRUE(plain.values.empty());
    ASSERT_EQ(initial.values.size(), 1u);
    EXPECT_EQ(initial.values[0].toInt(), 0);
    model.count = 5;
    model.count = 5;
    ASSERT_EQ(plain.values.size(), 2u);
    EXPECT_EQ(plain.values[1].toInt(), 5);
    EXPECT_EQ(initial.values.size(), 3u);
}

TEST(ObservationLayer, DependentKeysAndLists) {
    Model model;
    Seen summary, lines;
    KeyPathObserver observer;
    observer.observe(&model, "summary", summary.action());
    observer.observe(&model, "lines", lines.action());
    model.title = QStringLiteral("calls");
    model.count = 2;
    ASSERT_EQ(summary.values.size(), 2u);
    EXPECT_EQ(summary.values[1].toString(), "calls 2");
    model.lines.append("a");
    model.lines.append("b");
    model.lines.removeAt(0);
    ASSERT_EQ(lines.values.size(), 3u);
    EXPECT_EQ(lines.values[2].toStringList(), QStringList{"b"});
}

// A key path follows its link: a change of the link re-attaches the rest of
// the path to the new object and reports the value reached through it; the
// old object's changes are no longer reported.
TEST(ObservationLayer, KeyPathReattachesWhenALinkChanges) {
    Model model;
    auto first = std::make_unique<Call>();
    Call second;
    first->state = 6;
    second.state = 8;
    Seen seen;
    KeyPathObserver observer;
    observer.observe(&model, "call.state", seen.action());
    model.call.set(first.get());
    first->state = 7;
    model.call.set(&second);
    first->state = 9;  // no longer on the path
    second.state = 2;
    ASSERT_EQ(seen.values.size(), 4u);
    EXPECT_EQ(seen.values[0].toInt(), 6);
    EXPECT_EQ(seen.values[1].toInt(), 7);
    EXPECT_EQ(seen.values[2].toInt(), 8);
    EXPECT_EQ(seen.values[3].toInt(), 2);
    EXPECT_EQ(model.valueForKeyPath("call.state").toInt(), 2);
    model.call.set(nullptr);
    EXPECT_FALSE(seen.values.back().isValid());
    EXPECT_FALSE(model.valueForKeyPath("call.state").isValid());
    // The linked object goes first: the link reads null, removal is harmless.
    model.call.set(first.get());
    first.reset();
    EXPECT_EQ(model.call.get(), nullptr);
}

TEST(ObservationLayer, UnknownKeysReadNull) {
    Model model;
    EXPECT_FALSE(model.valueForKey("nosuchkey").isValid());
    EXPECT_FALSE(model.valueForKeyPath("count.deeper").isValid());
    EXPECT_FALSE(model.valueForKeyPath("call.state").isValid());
    EXPECT_EQ(model.valueForKey("count").toInt(), 0);
}

// Observations end with their owner; the observed object may also go first.
TEST(ObservationLayer, ObserverEndsWithItsOwner) {
    Model model;
    Seen seen;
    {
        KeyPathObserver observer;
        observer.observe(&model, "count", seen.action());
        observer.observe(&model, "call.state", seen.action());
        EXPECT_EQ(model.observerCount(), 2u);
    }
    EXPECT_EQ(model.observerCount(), 0u);
    model.count = 1;
    EXPECT_TRUE(seen.values.empty());

    auto observed = std::make_unique<Model>();
    auto observer = std::make_unique<KeyPathObserver>();
    observer->observe(observed.get(), "count", seen.action());
    observed.reset();
    observer.reset();

    // An action that ends its own observer.
    observer = std::make_unique<KeyPathObserver>();
    observer->observe(&model, "count", [&](const QVariant&) { observer.reset(); });
    model.count = 3;
    EXPECT_EQ(observer, nullptr);
    EXPECT_EQ(model.observerCount(), 0u);
}
