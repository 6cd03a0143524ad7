// The recordings list asks every line for the recording it is making while
// it holds its own table lock, and a line answers from its call handler's
// recording state. A handler that took the list's lock while holding its
// recording lock would then wait on a scan of another thread that waits on
// it: a recording started over an earlier one stops that one first, and that
// stop must update the list only after the recording lock is let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/handler/CallHandler.h"
#include "calls/handler/CallRecordingHost.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "datastore/recording/RecordingHost.h"
#include "testsupport/ScratchFolder.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;

// How long a line's answer may take before the scan counts it as blocked.
constexpr auto kAnswerWait = std::chrono::seconds(5);

// The line's answer, read on a thread of its own as a second caller's would
// be: a handler whose recording lock is held elsewhere does not answer in
// time. A late answer is still waited for at the end, never abandoned.
class HandlerLines : public RecordingLines {
public:
    ~HandlerLines() override { waitForAnswers(); }

    int getLineCount() override { return handler ? 1 : 0; }
    UniStr getRecordingInProgress(int /*line*/) override {
        auto answer = std::make_shared<Answer>();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++pending_;
        }
        UniRef<CallHandler> asked = handler;
        std::thread([this, answer, asked] {
            const UniRef<RecordedCall> current = asked->getRecordedCall();
            std::lock_guard<std::mutex> guard(mutex_);
            answer->path = current ? current->getFile(RecordedCall::FILE_METADATA) : UniStr();
            answer->done = true;
            --pending_;
            changed_.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kAnswerWait, [&] { return answer->done; })) {
            ++blocked;
            return UniStr();
        }
        return answer->path;
    }
    void waitForAnswers() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pending_ == 0; });
    }

    UniRef<CallHandler> handler;
    std::atomic<int> blocked{0};

private:
    struct Answer {
        bool done = false;
        UniStr path;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    int pending_ = 0;
};

class ListCore : public FakeCallCore, public CallRecordingHost {
public:
    ListCore(Trace& trace, RecordedCallList* recordings) : FakeCallCore(trace), list(recordings) {}
    RecordedCallList* getRecordedCallList() override { return list; }
    void onRecordingCallNotification(int lineIndex, int status) override {
        notices.push_back(std::to_string(lineIndex) + ":" + std::to_string(status));
    }
    RecordedCallList* list;
    std::vector<std::string> notices;
};

std::vector<std::string> listedNames(RecordedCallList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.getCount(); ++i) {
        const UniRef<RecordedCall> r =
            UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(list.getAt(i)));
        const std::string path = r->getFile(RecordedCall::FILE_METADATA).c_str();
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

TEST(CallHandlerRecordingLocks, ARecordingStartedOverAnotherLetsTheListAskTheLine) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    HandlerLines lines;
    const auto list = UniRef<RecordedCallList>::adopt(
        new RecordedCallList(&lines, UniPath(UniStr(folder.path().c_str()))));
    {
        Trace trace;
        ListCore core(trace, list.get());
        FakeCallLine line(trace, &core);
        const auto call =
            UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true));
        lines.handler = UniRef<CallHandler>(new CallHandler(call.get(), &line));

        const auto first = UniRef<RecordedCall>::adopt(new RecordedCall());
        first->setMetadataPath(UniStr((folder / "20261229-101500-1.rec").c_str()));
        const auto second = UniRef<RecordedCall>::adopt(new RecordedCall());
        second->setMetadataPath(UniStr((folder / "20261229-101501-2.rec").c_str()));

        ASSERT_TRUE(lines.handler->startRecording(first.get()));
        // The second stops the first, which joins the list through a scan
        // that asks the line while the second one is being made current.
        ASSERT_TRUE(lines.handler->startRecording(second.get()));
        EXPECT_EQ(lines.blocked.load(), 0) << "the list's scan waited on the recording lock";
        EXPECT_EQ(listedNames(*list), (std::vector<std::string>{"20261229-101500-1.rec"}));
        lines.handler->stopRecording();
        lines.waitForAnswers();
        EXPECT_EQ(lines.blocked.load(), 0);
        EXPECT_EQ(listedNames(*list),
                  (std::vector<std::string>{"20261229-101500-1.rec", "20261229-101501-2.rec"}));
        EXPECT_EQ(core.notices, (std::vector<std::string>{"0:0", "0:2", "0:0", "0:2"}));

        lines.handler->onIdle(TlcCallStateMode::NONE);
        lines.handler.reset();
    }
}

}  // namespace
