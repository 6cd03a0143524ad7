#include "base/container/TUniVector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using IntVector = TUniVector<int>;
using PtrVector = TUniVector<void*, false, void*&>;
using SyncVector = TUniVector<int, true, int&>;

static_assert(std::is_final_v<IntVector>, "nothing may derive from a vector");
static_assert(std::is_polymorphic_v<IntVector>);

std::vector<int> contents(const IntVector& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i]);
    return out;
}

void fill(IntVector& v, int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(v.add(i));
}

TEST(TUniVector, NewVectorIsEmptyWithDefaultCapacity) {
    IntVector v;
    EXPECT_EQ(v.size(), 0);
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(v.getCapacity(), 32);
}

TEST(TUniVector, CapacityDoublesWhenFullAndKeepsOrder) {
    struct Case {
        int initial;
        int adds;
        int capacity;
    };
    const Case cases[] = {
        {32, 32, 32}, {32, 33, 64}, {32, 64, 64}, {32, 65, 128}, {32, 129, 256}, {2, 2, 2},
        {2, 3, 4},    {2, 5, 8},    {1, 2, 2},    {0, 1, 32},    {-3, 33, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "initial " << c.initial << " adds " << c.adds);
        IntVector v(c.initial);
        fill(v, c.adds);
        EXPECT_EQ(v.getCapacity(), c.capacity);
        ASSERT_EQ(v.size(), c.adds);
        for (int i = 0; i < c.adds; ++i) EXPECT_EQ(v[i], i);
    }
}

TEST(TUniVector, OutOfRangeReadsGiveTheNullElement) {
    PtrVector v;
    int a = 0;
    v.add(&a);
    for (int index : {-1, 1, 2, 1000, -1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(v.get(index), nullptr);
        EXPECT_EQ(&v.get(index), &PtrVector::NULL_ValueData);
        EXPECT_EQ(&v[index], &PtrVector::NULL_ValueData);
    }
    EXPECT_EQ(v.get(0), &a);

    const TUniVector<unsigned char> bytes;
    EXPECT_EQ(bytes[0], 0);
}

TEST(TUniVector, RemoveAtOutOfRangeChangesNothing) {
    IntVector v;
    fill(v, 3);
    EXPECT_FALSE(v.removeAt(-1));
    EXPECT_FALSE(v.removeAt(3));
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2}));
}

TEST(TUniVector, RemoveAtClosesTheGap) {
    struct Case {
        int index;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3}},
        {2, {0, 1, 3}},
        {3, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        IntVector v;
        fill(v, 4);
        EXPECT_TRUE(v.removeAt(c.index));
        EXPECT_EQ(contents(v), c.expected);
        EXPECT_EQ(v.get(3), 0);
    }
}

TEST(TUniVector, InsertAtPlacesOrAppends) {
    struct Case {
        int index;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, {9, 0, 1, 2}},  {1, {0, 9, 1, 2}}, {3, {0, 1, 2, 9}},
        {-5, {0, 1, 2, 9}}, {6, {0, 1, 2, 9}}, {-1, {0, 1, 2, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        IntVector v;
        fill(v, 3);
        EXPECT_TRUE(v.insertAt(9, c.index));
        EXPECT_EQ(contents(v), c.expected);
    }
}

TEST(TUniVector, InsertAtIntoAFullVectorGrowsFirst) {
    IntVector v(2);
    fill(v, 2);
    EXPECT_TRUE(v.insertAt(7, 0));
    EXPECT_EQ(v.getCapacity(), 4);
    EXPECT_EQ(contents(v), (std::vector<int>{7, 0, 1}));
}

TEST(TUniVector, SetCapacityCutsOrGrowsButNeverShrinksTheArray) {
    struct Case {
        int request;
        int size;
        int capacity;
    };
    // Starting from 5 elements in 8 slots.
    const Case cases[] = {
        {3, 3, 8}, {0, 0, 8}, {-4, 0, 8}, {5, 5, 8}, {6, 5, 8}, {8, 5, 8}, {100, 5, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        IntVector v(8);
        fill(v, 5);
        EXPECT_TRUE(v.setCapacity(c.request));
        EXPECT_EQ(v.size(), c.size);
        EXPECT_EQ(v.getCapacity(), c.capacity);
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(v[i], i);
        EXPECT_EQ(v[c.size], 0);
    }
}

TEST(TUniVector, ClearKeepsTheArray) {
    IntVector v;
    fill(v, 40);
    v.clear();
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.getCapacity(), 64);
    EXPECT_EQ(v.get(0), 0);
}

TEST(TUniVector, RemoveAllCompactsEveryOccurrence) {
    IntVector v;
    for (int x : {5, 1, 5, 5, 2, 5}) v.add(x);
    EXPECT_EQ(v.removeAll(5), 4);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2}));
    EXPECT_EQ(v.removeAll(7), 0);
    EXPECT_EQ(v.indexOf(2), 1);
    EXPECT_EQ(v.indexOf(1, 1), -1);
    EXPECT_FALSE(v.contains(5));
}

TEST(TUniVector, SetAtWritesOnlyInRange) {
    IntVector v;
    fill(v, 2);
    EXPECT_TRUE(v.setAt(8, 1));
    EXPECT_FALSE(v.setAt(8, 2));
    EXPECT_FALSE(v.setAt(8, -1));
    EXPECT_EQ(contents(v), (std::vector<int>{0, 8}));
    EXPECT_EQ(IntVector::NULL_ValueData, 0);
}

TEST(TUniVector, CopiesAreIndependent) {
    IntVector v(4);
    fill(v, 5);
    IntVector copy(v);
    EXPECT_EQ(contents(copy), contents(v));
    EXPECT_EQ(copy.getCapacity(), 8);
    copy.add(99);
    EXPECT_EQ(v.size(), 5);

    IntVector assigned(2);
    assigned.add(42);
    assigned = v;
    EXPECT_EQ(contents(assigned), contents(v));
    assigned = assigned;
    EXPECT_EQ(assigned.size(), 5);
}

TEST(TUniVectorThreads, ConcurrentAddsKeepEveryElement) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    SyncVector v;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&v, t] {
            for (int i = 0; i < kPerThread; ++i) v.add(t * kPerThread + i);
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(v.size(), kThreads * kPerThread);
    std::vector<int> seen(kThreads * kPerThread, 0);
    v.lock();
    for (int x : v) ++seen[x];
    v.unlock();
    for (int count : seen) EXPECT_EQ(count, 1);
}

TEST(TUniVectorThreads, LockedFindThenAddStoresEachValueOnce) {
    constexpr int kThreads = 4;
    constexpr int kValues = 200;
    SyncVector v;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&v] {
            for (int value = 0; value < kValues; ++value) {
                v.lock();
                if (!v.contains(value)) v.add(value);  // recursive: locks again
                v.unlock();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(v.size(), kValues);
}

TEST(TUniVectorThreads, DestructorWaitsForTheLockHolder) {
    auto* v = new SyncVector;
    std::atomic<bool> locked{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        v->lock();
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        v->unlock();
    });
    while (!locked) std::this_thread::yield();
    delete v;
    EXPECT_TRUE(released);
    holder.join();
}

}  // namespace
