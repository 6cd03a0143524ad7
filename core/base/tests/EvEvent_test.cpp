#include "base/event/EvEvent.h"
#include "base/event/EvEventProducer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One parameter of every stored type, plus a second text, in this order.
class AllTypesDescriptor : public EvEventDescriptor {
public:
    uint32_t getId() const override { return 0x1234; }
    const char* getName() const override { return "AllTypes"; }
    int getParamCount() const override { return 7; }
    const char* getParamName(int index) const override {
        static const char* const names[] = {"int", "u64", "flag", "real", "ptr", "text", "num"};
        return index >= 0 && index < 7 ? names[index] : nullptr;
    }
    const char* getParamUnit(int index) const override {
        return index >= 0 && index < 7 ? "u" : nullptr;
    }
    int getParamType(int index) const override {
        static const int types[] = {PARAM_INT32,   PARAM_UINT64, PARAM_BOOL, PARAM_DOUBLE,
                                    PARAM_POINTER, PARAM_TEXT,   PARAM_TEXT};
        return index >= 0 && index < 7 ? types[index] : PARAM_NONE;
    }
};

enum { P_INT, P_U64, P_BOOL, P_DOUBLE, P_PTR, P_TEXT, P_NUM, P_MISSING };

class AllTypesEvent : public EvEvent {
public:
    AllTypesEvent(void* source, EvEventDescriptor* descriptor) : EvEvent(source, descriptor, 7) {}

    int32_t i = 42;
    uint64_t u = (uint64_t{1} << 32) + 7;
    bool b = true;
    double d = -3.75;
    void* p = this;
    char text[16] = "12abc";
    char num[16] = "2.5";

    const void* getParamData(int index) const override {
        switch (index) {
            case P_INT:
                return &i;
            case P_U64:
                return &u;
            case P_BOOL:
                return &b;
            case P_DOUBLE:
                return &d;
            case P_PTR:
                return &p;
            case P_TEXT:
                return text;
            case P_NUM:
                return num;
            default:
                return nullptr;
        }
    }
};

class PlainEvent : public EvEvent {
public:
    explicit PlainEvent(void* source = nullptr, int value = 0,
                        std::atomic<int>* destroyed = nullptr)
        : EvEvent(source, nullptr, value), destroyed_(destroyed) {}
    ~PlainEvent() override {
        if (destroyed_) ++*destroyed_;
    }
    const void* getParamData(int) const override { return nullptr; }

private:
    std::atomic<int>* destroyed_;
};

TEST(EvEventDescriptor, FindsParametersByExactName) {
    AllTypesDescriptor descriptor;
    EXPECT_EQ(descriptor.getParamIndex("int"), 0);
    EXPECT_EQ(descriptor.getParamIndex("num"), 6);
    EXPECT_EQ(descriptor.getParamIndex("INT"), -1);
    EXPECT_EQ(descriptor.getParamIndex("nothing"), -1);
    EXPECT_EQ(descriptor.getParamIndex(nullptr), -1);
}

TEST(EvEventDescriptor, NullDescriptorHasNoParameters) {
    class Kind : public EvNullEventDescriptor {
    public:
        uint32_t getId() const override { return 1; }
        const char* getName() const override { return "Kind"; }
    } kind;
    EXPECT_EQ(kind.getParamCount(), 0);
    EXPECT_EQ(kind.getParamName(0), nullptr);
    EXPECT_EQ(kind.getParamUnit(0), nullptr);
    EXPECT_EQ(kind.getParamType(0), EvEventDescriptor::PARAM_NONE);
    EXPECT_EQ(kind.getParamIndex("x"), -1);
}

TEST(EvEvent, AccessorsConvertEveryStoredType) {
    AllTypesDescriptor descriptor;
    AllTypesEvent* event = new AllTypesEvent(nullptr, &descriptor);
    struct Case {
        int index;
        int asInt;
        uint64_t asULong;
        bool asBool;
        double asDouble;
    };
    const Case cases[] = {
        {P_INT, 42, 42, true, 42.0},
        {P_U64, 7, (uint64_t{1} << 32) + 7, true, 4294967303.0},
        {P_BOOL, 1, 1, true, 1.0},
        {P_DOUBLE, -3, 0, true, -3.75},  // a negative double held to the unsigned range
        {P_PTR, 0, 0, false, 0.0},
        {P_TEXT, 12, 12, true, 12.0},
        {P_NUM, 2, 2, true, 2.5},
        {P_MISSING, 0, 0, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(event->getInt(c.index), c.asInt);
        EXPECT_EQ(event->getULong(c.index), c.asULong);
        EXPECT_EQ(event->getBool(c.index), c.asBool);
        EXPECT_DOUBLE_EQ(event->getDouble(c.index), c.asDouble);
        EXPECT_EQ(event->getPointer(c.index), c.index == P_PTR ? event : nullptr);
    }
    EXPECT_EQ(event->getValue(), 7);
    event->release();
}

TEST(EvEvent, ConversionsHoldOutOfRangeValuesAndNegativeInts) {
    AllTypesDescriptor descriptor;
    AllTypesEvent* event = new AllTypesEvent(nullptr, &descriptor);
    event->i = -1;
    event->d = 1e300;
    std::strcpy(event->text, "-5");
    EXPECT_EQ(event->getULong(P_INT), 0xFFFFFFFFu);  // zero-extended 32 bits
    EXPECT_EQ(event->getInt(P_DOUBLE), INT32_MAX);
    EXPECT_EQ(event->getULong(P_DOUBLE), 0xFFFFFFFFu);
    EXPECT_EQ(event->getULong(P_TEXT), 0xFFFFFFFBu);  // cut to 32 bits
    event->b = false;
    EXPECT_FALSE(event->getBool(P_BOOL));
    EXPECT_DOUBLE_EQ(event->getDouble(P_BOOL), 0.0);
    event->release();
}

TEST(EvEvent, GetTextFormatsAndCutsToTheBuffer) {
    AllTypesDescriptor descriptor;
    AllTypesEvent* event = new AllTypesEvent(nullptr, &descriptor);
    struct Case {
        int index;
        int length;
        const char* expected;
    };
    const Case cases[] = {
        {P_INT, 16, "42"},         {P_INT, 2, "4"},     {P_INT, 1, ""},
        {P_U64, 16, "4294967303"}, {P_BOOL, 16, "1"},   {P_DOUBLE, 16, "-3.750000"},
        {P_DOUBLE, 4, "-3."},      {P_PTR, 16, ""},     {P_TEXT, 16, "12abc"},
        {P_TEXT, 3, "12"},         {P_MISSING, 16, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(event->getText(c.index, buffer, c.length), buffer);
        EXPECT_STREQ(buffer, c.expected) << "index " << c.index << " length " << c.length;
    }
    char untouched[4] = "abc";
    event->getText(P_INT, untouched, 0);
    event->getText(P_INT, untouched, -3);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(event->getText(P_INT, nullptr, 8), nullptr);
    event->release();
}

TEST(EvEvent, WithoutDescriptorEveryAccessorGivesNothing) {
    PlainEvent* event = new PlainEvent(nullptr, 3);
    char buffer[8] = "zz";
    EXPECT_EQ(event->getInt(0), 0);
    EXPECT_FALSE(event->getBool(0));
    EXPECT_STREQ(event->getText(0, buffer, 8), "");
    event->release();
}

// Records the order of calls as "name:value".
class RecordingListener : public EvEventListener {
public:
    RecordingListener(const char* name, std::vector<std::string>& log) : name_(name), log_(log) {}
    void onEvent(EvEvent* event) override {
        log_.push_back(name_ + ":" + std::to_string(event->getValue()));
        if (hook) hook(event);
    }
    std::function<void(EvEvent*)> hook;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

using Log = std::vector<std::string>;

TEST(EvEventProducer, SynchronousDeliveryCallsListenersInOrder) {
    Log log;
    EvEventProducer producer;
    RecordingListener a("a", log), b("b", log);
    EXPECT_FALSE(producer.isAsynchronous());
    EXPECT_FALSE(producer.addListener(nullptr));
    EXPECT_TRUE(producer.addListener(&a));
    EXPECT_TRUE(producer.addListener(&b));
    EXPECT_TRUE(producer.addListener(&a));  // duplicates are called twice
    PlainEvent* event = new PlainEvent(&producer, 1);
    EXPECT_TRUE(producer.raiseEvent(event));
    EXPECT_EQ(event->getRefCount(), 1);  // delivery takes no reference
    EXPECT_EQ(log, (Log{"a:1", "b:1", "a:1"}));
    EXPECT_EQ(producer.notifyListeners(event), 3);
    EXPECT_FALSE(producer.raiseEvent(nullptr));
    event->release();
}

TEST(EvEventProducer, RemoveListenerDropsEveryOccurrence) {
    Log log;
    EvEventProducer producer;
    RecordingListener a("a", log), b("b", log);
    producer.addListener(&a);
    producer.addListener(&b);
    producer.addListener(&a);
    EXPECT_TRUE(producer.removeListener(&a));
    EXPECT_FALSE(producer.removeListener(&a));
    EXPECT_FALSE(producer.removeListener(nullptr));
    EXPECT_EQ(producer.getListenerCount(), 1);
    producer.removeAllListeners();
    PlainEvent* event = new PlainEvent(&producer, 2);
    EXPECT_TRUE(producer.raiseEvent(event));  // no listeners: nothing happens
    EXPECT_TRUE(log.empty());
    event->release();
}

TEST(EvEventProducer, ListenersMayChangeTheListDuringDelivery) {
    Log log;
    EvEventProducer producer;
    RecordingListener a("a", log), b("b", log), c("c", log), late("late", log);
    // a removes itself: b moves into its place and is skipped this time.
    a.hook = [&](EvEvent*) { producer.removeListener(&a); };
    // c adds a listener, which is called in the same delivery.
    c.hook = [&](EvEvent*) {
        if (producer.getListenerCount() < 3) producer.addListener(&late);
    };
    producer.addListener(&a);
    producer.addListener(&b);
    producer.addListener(&c);
    PlainEvent* event = new PlainEvent(&producer, 5);
    producer.raiseEvent(event);
    EXPECT_EQ(log, (Log{"a:5", "c:5", "late:5"}));
    log.clear();
    producer.raiseEvent(event);
    EXPECT_EQ(log, (Log{"b:5", "c:5", "late:5"}));
    event->release();
}

TEST(EvEventProducer, ListenerMayRaiseOnTheSameProducer) {
    Log log;
    EvEventProducer producer;
    RecordingListener a("a", log);
    PlainEvent* second = new PlainEvent(&producer, 2);
    a.hook = [&](EvEvent* event) {
        if (event != second) producer.raiseEvent(second);
    };
    producer.addListener(&a);
    PlainEvent* first = new PlainEvent(&producer, 1);
    producer.raiseEvent(first);
    EXPECT_EQ(log, (Log{"a:1", "a:2"}));
    first->release();
    second->release();
}

// Thread-safe record of the values delivered and the threads they came on.
class AsyncListener : public EvEventListener {
public:
    void onEvent(EvEvent* event) override {
        if (hook) hook(event);
        std::lock_guard<std::mutex> guard(mutex_);
        values_.push_back(event->getValue());
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<int> values() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return threads_;
    }
    bool waitForCount(size_t count) const {
        for (int i = 0; i < 3000; ++i) {
            if (values().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::function<void(EvEvent*)> hook;

private:
    mutable std::mutex mutex_;
    std::vector<int> values_;
    std::vector<std::thread::id> threads_;
};

TEST(EvEventProducerThreads, AsynchronousDeliveryKeepsOrderOnTheReporterThread) {
    AsyncListener listener;
    EvEventProducer producer(true);
    EXPECT_TRUE(producer.isAsynchronous());
    producer.addListener(&listener);
    std::atomic<int> destroyed{0};
    for (int value = 0; value < 50; ++value) {
        PlainEvent* event = new PlainEvent(&producer, value, &destroyed);
        EXPECT_TRUE(producer.raiseEvent(event));
        event->release();  // the queue keeps its own reference
    }
    ASSERT_TRUE(listener.waitForCount(50));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(listener.values(), expected);
    const auto threads = listener.threads();
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }
    for (int i = 0; i < 1000 && destroyed < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(destroyed, 50);  // each reference dropped after delivery
}

TEST(EvEventProducerThreads, TeardownDropsQueuedEventsAndRefusesNewOnes) {
    AsyncListener listener;
    auto* producer = new EvEventProducer(true);
    std::atomic<bool> inside{false};
    std::atomic<bool> destroying{false};
    std::atomic<bool> refused{false};
    PlainEvent* probe = new PlainEvent(producer, 99);
    int probeCountWhenRefused = 0;
    // The first delivery holds the reporter until the producer is being
    // destroyed, then raises until the reporter refuses.
    listener.hook = [&](EvEvent* event) {
        if (event->getValue() != 0) return;
        inside = true;
        while (!destroying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 2000 && !refused; ++i) {
            const int before = probe->getRefCount();
            if (!producer->raiseEvent(probe)) {
                probeCountWhenRefused = probe->getRefCount() - before;
                refused = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    producer->addListener(&listener);
    std::atomic<int> destroyed{0};
    for (int value = 0; value < 5; ++value) {
        PlainEvent* event = new PlainEvent(producer, value, &destroyed);
        producer->raiseEvent(event);
        event->release();
    }
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    destroying = true;
    delete producer;
    EXPECT_TRUE(refused);
    EXPECT_EQ(probeCountWhenRefused, 0);
    EXPECT_EQ(destroyed, 5);  // delivered or dropped, every reference released
    EXPECT_EQ(probe->getRefCount(), 1);
    EXPECT_EQ(listener.values().front(), 0);
    probe->release();
}

TEST(EvEventProducerThreads, RemoveListenerWaitsForDeliveryInProgress) {
    AsyncListener listener;
    EvEventProducer producer(true);
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    listener.hook = [&](EvEvent*) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    };
    producer.addListener(&listener);
    PlainEvent* event = new PlainEvent(&producer, 1);
    producer.raiseEvent(event);
    event->release();
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(producer.removeListener(&listener));
    EXPECT_TRUE(finished);
}

}  // namespace
