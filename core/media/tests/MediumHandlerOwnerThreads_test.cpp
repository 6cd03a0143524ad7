// A call lets go of its handlers and is destroyed right after, while a
// handler thread (an encoder's, a decoder's, the receive thread) may be in
// the middle of a call to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "callcontrol/medium/TlcMedium.h"
#include "media/handler/MediumHandler.h"
#include "support/HandlerFakes.h"
#include "testsupport/WaitFor.h"

namespace {

using handler_fakes::FakeCallHandler;
using handler_fakes::MediumRig;
using handler_fakes::TestHandler;
using test_wait::waitFor;

constexpr int kAllTypes = -1;
constexpr int kSuite = TlcMedium::SUITE_NONE + 1;

// An owner whose encryption notice stays inside the owner until the test
// lets it go, and which says when it is gone.
class HeldOwner : public FakeCallHandler {
public:
    HeldOwner(std::atomic<bool>& letGo, std::atomic<bool>& gone) : letGo_(letGo), gone_(gone) {}
    ~HeldOwner() override { gone_.store(true); }

    void notifyMediaEncryption(int line, int mediumType, int directions, int suite,
                               int detail) override {
        entered.store(true);
        while (!letGo_.load()) std::this_thread::yield();
        // Still this owner's own state: freed memory if the call went already.
        FakeCallHandler::notifyMediaEncryption(line, mediumType, directions, suite, detail);
        stillHere.store(!gone_.load());
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> stillHere{false};

private:
    std::atomic<bool>& letGo_;
    std::atomic<bool>& gone_;
};

TEST(MediumHandlerOwnerThreads, TheReleaseWaitsForAnOwnerCallInProgressSoTheOwnerMayGoRightAfter) {
    MediumRig rig(TlcMedium::VIDEO);
    std::atomic<bool> letGo{false};
    std::atomic<bool> gone{false};
    auto* owner = new HeldOwner(letGo, gone);
    UniRef<TestHandler> handler =
        UniRef<TestHandler>::adopt(new TestHandler(rig.medium.get(), owner, {kAllTypes}));

    // The handler thread reads the real owner and is inside its call...
    std::thread handlerThread([&] { handler->onCryptoSuiteChanged(kSuite, 0, TlcMedium::DIR_TX); });
    if (!waitFor([&] { return owner->entered.load(); })) {
        letGo.store(true);
        handlerThread.join();
        FAIL() << "the handler never called its owner";
    }
    // ...when the call lets go of the handler and ends, as the call handler's
    // destructor does.
    std::atomic<bool> released{false};
    std::atomic<bool> callEndedFirst{false};
    std::thread callThread([&] {
        handler->ownerReleases();
        released.store(true);
        callEndedFirst.store(owner->stillHere.load());
        delete owner;
    });
    EXPECT_FALSE(waitFor([&] { return released.load(); }, 200))
        << "the release returned while the owner was still being called";
    letGo.store(true);
    handlerThread.join();
    callThread.join();
    EXPECT_TRUE(released.load());
    EXPECT_TRUE(callEndedFirst.load());
    EXPECT_TRUE(gone.load());

    // From here on the handler reports to no one.
    handler->onCryptoSuiteChanged(kSuite, 0, TlcMedium::DIR_RX);
    handler.reset();
}

// An owner that lets go of the handler from inside a call the handler makes
// to it (on the same thread) is not waited for: that call could never end.
class ReleasingOwner : public FakeCallHandler {
public:
    void notifyMediaEncryption(int, int, int, int, int) override {
        if (handler) handler->ownerReleases();
        releasedInside.store(true);
    }
    MediumHandler* handler = nullptr;
    std::atomic<bool> releasedInside{false};
};

TEST(MediumHandlerOwnerThreads, AnOwnerThatLetsGoFromWithinTheHandlersCallIsNotWaitedFor) {
    MediumRig rig(TlcMedium::VIDEO);
    auto* owner = new ReleasingOwner();
    auto* handler = new TestHandler(rig.medium.get(), owner, {kAllTypes});
    owner->handler = handler;
    std::atomic<bool> done{false};
    std::thread callThread([&] {
        handler->onCryptoSuiteChanged(kSuite, 0, TlcMedium::DIR_TX);
        done.store(true);
    });
    if (!waitFor([&] { return done.load(); })) {
        // A release waiting for its own thread: the thread and what it uses
        // cannot be reclaimed.
        callThread.detach();
        FAIL() << "the release waited for the call it was made from";
    }
    callThread.join();
    EXPECT_TRUE(owner->releasedInside.load());
    handler->release();
    delete owner;
}

}  // namespace
