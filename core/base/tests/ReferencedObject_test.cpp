#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"
#include "base/object/UniErrorCode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Trace {
    int beforeDestroyCalls = 0;
    int destructorCalls = 0;
    bool hookRanFirst = false;
};

class Tracked : public ReferencedObject {
public:
    explicit Tracked(Trace& trace) : trace_(trace) {}
    ~Tracked() override { ++trace_.destructorCalls; }

protected:
    void beforeDestroy() override {
        ++trace_.beforeDestroyCalls;
        trace_.hookRanFirst = trace_.destructorCalls == 0 && getRefCount() == 0;
    }

private:
    Trace& trace_;
};

TEST(ReferencedObject, NewObjectHasOneReferenceAndOneReleaseDestroysIt) {
    Trace trace;
    auto* object = new Tracked(trace);
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(trace.beforeDestroyCalls, 1);
    EXPECT_EQ(trace.destructorCalls, 1);
    EXPECT_TRUE(trace.hookRanFirst);
}

TEST(ReferencedObject, AddRefKeepsTheObjectUntilTheLastRelease) {
    Trace trace;
    auto* object = new Tracked(trace);
    EXPECT_EQ(object->addRef(), 2);
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(trace.destructorCalls, 0);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(trace.destructorCalls, 1);
}

// tryAddRef takes a reference while one is held, and none once the last
// release has begun (here: from the object's own beforeDestroy).
TEST(ReferencedObject, TryAddRefTakesNoReferenceBackFromZero) {
    class Reviving : public ReferencedObject {
    public:
        explicit Reviving(Trace& trace) : trace_(trace) {}
        ~Reviving() override { ++trace_.destructorCalls; }
        bool* revived = nullptr;

    protected:
        void beforeDestroy() override { *revived = tryAddRef(); }

    private:
        Trace& trace_;
    };
    Trace trace;
    bool revived = true;
    auto* object = new Reviving(trace);
    object->revived = &revived;
    EXPECT_TRUE(object->tryAddRef());
    EXPECT_EQ(object->getRefCount(), 2);
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(object->release(), 0);
    EXPECT_FALSE(revived);
    EXPECT_EQ(trace.destructorCalls, 1);
}

TEST(ReferencedObject, ReleaseAndClearSkipsNull) {
    Trace trace;
    Tracked* object = new Tracked(trace);
    uniReleaseAndClear(object);
    EXPECT_EQ(object, nullptr);
    uniReleaseAndClear(object);
    EXPECT_EQ(trace.destructorCalls, 1);
}

TEST(ReferencedObjectThreads, ConcurrentHoldersDestroyExactlyOnce) {
    Trace trace;
    auto* object = new Tracked(trace);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    for (int i = 0; i < kThreads; ++i) object->addRef();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([object] {
            for (int round = 0; round < kRounds; ++round) {
                object->addRef();
                object->release();
            }
            object->release();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(trace.destructorCalls, 0);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(trace.destructorCalls, 1);
    EXPECT_EQ(trace.beforeDestroyCalls, 1);
}

// Two interfaces that one object implements share one count.
class FirstInterface : public virtual ReferencedObject {
public:
    virtual int first() = 0;
};
class SecondInterface : public virtual ReferencedObject {
public:
    virtual int second() = 0;
};
class Both : public FirstInterface, public SecondInterface {
public:
    explicit Both(int* destroyed) : destroyed_(destroyed) {}
    ~Both() override { ++*destroyed_; }
    int first() override { return 1; }
    int second() override { return 2; }

private:
    int* destroyed_;
};

TEST(ReferencedObject, VirtualBaseGivesOneCountAcrossInterfaces) {
    int destroyed = 0;
    Both* both = new Both(&destroyed);
    FirstInterface* first = both;
    SecondInterface* second = both;
    EXPECT_EQ(first->addRef(), 2);
    EXPECT_EQ(second->release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(second->release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(UniErrorCode, NamesFollowTheTable) {
    const std::pair<int, const char*> cases[] = {
        {0, "NO_ERROR"},         {-1, "READ_ERROR"},        {-2, "OPEN_ERROR"},
        {-3, "OUT_OF_MEMORY"},   {-4, "UNKNOWN_ERROR"},     {-5, "UNKNOWN_ERROR"},
        {-6, "NOT_IMPLEMENTED"}, {-7, "INVALID_CONTENT"},   {-8, "INVALID_PARAMS"},
        {-9, "UNKNOWN_ERROR"},   {-10, "SOCKET_READ"},      {-11, "SOCKET_CANT_READ"},
        {-12, "SOCKET_TIMEOUT"}, {-13, "CODEC_ERROR"},      {-14, "EXTERNAL_LIB"},
        {-15, "UNCONFIGURED"},   {-16, "MISSING_RESOURCE"}, {-17, "SECURITY_ERROR"},
        {-899, "END_OF_RECORD"}, {-900, "END_OF_FILE"},     {1, "UNKNOWN_ERROR"},
        {-18, "UNKNOWN_ERROR"},
    };
    for (const auto& [code, name] : cases) EXPECT_STREQ(uniErrorName(code), name) << code;
}

class Task : public Runnable {
public:
    void run() override {}
};

TEST(Runnable, StopFlagStartsClearAndIsStored) {
    Task task;
    EXPECT_FALSE(task.isStopRequested());
    task.setStopRequested(true);
    EXPECT_TRUE(task.isStopRequested());
    task.setStopRequested(false);
    EXPECT_FALSE(task.isStopRequested());
}

}  // namespace
