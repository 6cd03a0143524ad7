// A core that makes the medium handlers itself: the call handler takes the
// core's handler for each medium it is given one for, serves it as its own
// (getters, release at the end), and makes the manager's own when the core
// gives none or a people handler for the presentation.

#include <gtest/gtest.h>

#include <string>

#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "capability/Capability.h"
#include "capability/Negotiator.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerH239.h"
#include "media/handler/MediumHandlerV.h"
#include "media/tests/support/HandlerFakes.h"
#include "settings/CfgParams.h"
#include "testsupport/LogCapture.h"

namespace {

using call_handler_fakes::DescribingCall;
using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;
using C = Capability;

// Marked handlers of the core's making.
class CoreAudio : public MediumHandlerA {
public:
    using MediumHandlerA::MediumHandlerA;
};
class CoreVideo : public MediumHandlerV {
public:
    using MediumHandlerV::MediumHandlerV;
};
// Its own class, apart from CoreVideo, since the call handler takes a presentation medium's
// handler from the core only if it is a MediumHandlerH239.
class CorePresentation : public MediumHandlerH239 {
public:
    using MediumHandlerH239::MediumHandlerH239;
};

// What the core answers for each kind of medium.
enum class Making { NONE, OWN, PEOPLE_FOR_ALL };

// Answers the call handler's requests according to `making` and records how often it was asked and
// for which line, so the test can tell a handler the core declined to make from one it was never
// asked for.
class MakingCore : public FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    // PEOPLE_FOR_ALL differs from OWN only for video, so here both give a CoreAudio.
    MediumHandlerA* createAudioHandler(int line, TlcMedium* medium, MediumHandlerOwner* owner,
                                       RFC2833Handler* events) override {
        // Counted before the answer is chosen: a request answered with null counts too, and the
        // NONE cases also expect one.
        ++asked;
        lastLine = line;
        if (making == Making::NONE) return nullptr;
        return new CoreAudio(medium, owner, nullptr, events);
    }
    // People video and the presentation both come through this method; only the medium's type
    // tells them apart.
    MediumHandlerV* createVideoHandler(int line, TlcMedium* medium,
                                       MediumHandlerOwner* owner) override {
        ++asked;
        lastLine = line;
        if (making == Making::NONE) return nullptr;
        if (making == Making::OWN && medium->getMediumType() == TlcMedium::VIDEO_H239)
            return new CorePresentation(medium, owner, nullptr);
        // Reached for people video and, under PEOPLE_FOR_ALL, for VIDEO_H239 as well. That second
        // answer is a valid MediumHandlerV but no MediumHandlerH239, which is what the call
        // handler has to refuse.
        return new CoreVideo(medium, owner, nullptr);
    }
    Making making = Making::OWN;
    int asked = 0;
    int lastLine = -1;
};

// The getters hand over a reference that the caller must release, hence adopt. Every type other
// than audio and people video ends at the presentation's getter, which suffices for the cases
// below.
UniRef<MediumHandler> handlerOf(CallHandler& handler, int type) {
    switch (type) {
        case TlcMedium::AUDIO:
            return UniRef<MediumHandler>::adopt(handler.getMediumHandlerA());
        case TlcMedium::VIDEO:
            return UniRef<MediumHandler>::adopt(handler.getMediumHandlerV());
        default:
            return UniRef<MediumHandler>::adopt(handler.getMediumHandlerH239());
    }
}

// Which class serves the medium: "core" (the core's), "manager" or "none".
std::string servedBy(MediumHandler* handler) {
    // Without this check a missing handler would fail all three casts and pass for the manager's.
    if (handler == nullptr) return "none";
    if (dynamic_cast<CoreAudio*>(handler) != nullptr ||
        dynamic_cast<CoreVideo*>(handler) != nullptr ||
        dynamic_cast<CorePresentation*>(handler) != nullptr)
        return "core";
    return "manager";
}

TEST(CallHandlerMediaMaker, TheCoresHandlersServeTheirMediaElseTheManagersDo) {
    struct Case {
        int type;
        Making making;
        const char* served;
        int errors;  // the refused presentation handler is logged
    };
    // The last row is the refusal: the core is asked once for VIDEO_H239 and answers with a
    // CoreVideo, one error is logged, and the medium is served by a handler that is none of the
    // core's classes.
    const Case cases[] = {
        {TlcMedium::AUDIO, Making::OWN, "core", 0},
        {TlcMedium::VIDEO, Making::OWN, "core", 0},
        {TlcMedium::VIDEO_H239, Making::OWN, "core", 0},
        {TlcMedium::AUDIO, Making::NONE, "manager", 0},
        {TlcMedium::VIDEO, Making::NONE, "manager", 0},
        {TlcMedium::VIDEO_H239, Making::NONE, "manager", 0},
        {TlcMedium::VIDEO_H239, Making::PEOPLE_FOR_ALL, "manager", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("medium " + std::to_string(c.type) + " making " +
                     std::to_string(static_cast<int>(c.making)));
        {
            // The inner block destroys its locals in reverse order, so the handler and call go
            // before the line, core and trace they were built on, and the live counts after it see
            // everything gone.
            Trace trace;
            MakingCore core(trace);
            CfgParams cfg;
            cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G722 | C::TYPE_H264;
            cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
            cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = C::TYPE_H264;
            cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = -1;
            cfg.enableH239 = cfg.UseH239 = true;
            core.cfg = cfg;
            // Must be set before onMediumCreated, which is when the core is asked.
            core.making = c.making;
            FakeCallLine line(trace, &core, 1);
            UniRef<DescribingCall> call =
                UniRef<DescribingCall>::adopt(new DescribingCall(trace, &core.clock, false));
            UniRef<CallHandler> handler(new CallHandler(call.get(), &line));
            handler_fakes::MediumRig medium(c.type);
            LogCapture log({"CallTrace"});
            handler->onMediumCreated(medium.medium.get());
            medium.call->runQueued();

            // Still one after a refusal: the manager's handler is made without asking the core
            // again.
            EXPECT_EQ(core.asked, 1);
            EXPECT_EQ(core.lastLine, 1);
            const UniRef<MediumHandler> served = handlerOf(*handler, c.type);
            EXPECT_EQ(servedBy(served.get()), c.served);
            ASSERT_TRUE(served);
            EXPECT_EQ(served->getMediumType(), c.type);
            // One also in the refused case, so the people handler is no longer counted beside its
            // replacement.
            EXPECT_EQ(CallHandler::liveMediumHandlers(), 1);
            EXPECT_EQ(log.count("not one; the manager's takes the medium."), c.errors);
            handler->onIdle(TlcCallStateMode::NONE);
        }
        // Whichever made it, the call handler released it.
        EXPECT_EQ(CallHandler::liveCount(), 0);
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 0);
        // A handler that kept a reference to its call would show here.
        EXPECT_EQ(FakeHandlerCall::live.load(), 0);
    }
}

}  // namespace
