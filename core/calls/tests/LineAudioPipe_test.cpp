// The lines and the audio path's analysis file: defined on the first call
// while "AudioPipe" is at DEBUG, left alone by a second line's call, paused
// when no line holds a call and resumed, in the same file, by the next.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "calls/stats/CallStatsFiles.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTarget.h"
#include "testsupport/ScopedLogLevel.h"
#include "testsupport/ScratchFolder.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;

class PipeCore : public FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    UniStr getReportFolder() const override { return UniStr(folder.c_str()); }
    MeasureRepo* getMeasureRepo() override { return &repo; }
    std::string folder;
    MeasureRepo repo;
};

struct PipeRig {
    Trace trace;
    PipeCore core{trace};
    LinesManager manager{&core, 2};
    std::vector<UniRef<FakeHandlerCall>> calls;

    explicit PipeRig(const std::string& folder) { core.folder = folder; }
    ~PipeRig() { core.repo.stop(); }
    FakeHandlerCall* place() {
        calls.push_back(
            UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true)));
        return manager.allocateLine(calls.back().get(), -1, false) >= 0 ? calls.back().get()
                                                                        : nullptr;
    }
    // The call's handler goes idle, which frees its line.
    void end(FakeHandlerCall* call) {
        const UniRef<LineController> line = manager.findLineController(call);
        if (!line) return;
        const UniRef<CallHandler> handler = line->getCallHandler();
        if (handler) handler->onIdle(TlcCallStateMode::NONE);
    }
    UniRef<MeasureTarget> target() {
        return UniRef<MeasureTarget>::adopt(
            core.repo.getTarget(UniStr(call_stats_files::kAudioPipeTarget)));
    }
};

TEST(LineAudioPipe, AtDebugTheFileFollowsTheLinesCalls) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const ScopedLogLevel level(call_stats_files::kAudioPipeLogger, UniLogger::LEVEL_DEBUG);
    PipeRig rig(folder.path());
    FakeHandlerCall* first = rig.place();
    ASSERT_NE(first, nullptr);
    const UniRef<MeasureTarget> target = rig.target();
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->isActive());
    EXPECT_TRUE(rig.core.repo.isEnabled());
    std::ifstream in(folder.path() + "/analysis.csv");
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("0, AEC.delay, ", 0), 0u);

    FakeHandlerCall* second = rig.place();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rig.target().get(), target.get());
    rig.end(first);
    EXPECT_TRUE(target->isActive());  // line 1 still has its call
    rig.end(second);
    EXPECT_FALSE(target->isActive());

    FakeHandlerCall* third = rig.place();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(rig.target().get(), target.get());
    EXPECT_TRUE(target->isActive());
    rig.end(third);
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

TEST(LineAudioPipe, AtAnyOtherLevelThereIsNoFile) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const ScopedLogLevel level(call_stats_files::kAudioPipeLogger, UniLogger::LEVEL_INFO);
    PipeRig rig(folder.path());
    FakeHandlerCall* call = rig.place();
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(rig.target());
    EXPECT_NE(access((folder.path() + "/analysis.csv").c_str(), F_OK), 0);
    rig.end(call);
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

}  // namespace
