// Calls between two of our SIP endpoints on 127.0.0.1, each call taken by a
// CallHandler: both get their four medium handlers from what call control
// creates, their input sets negotiate the audio, each side's tone plays on
// the other's loudspeaker, and whichever side hangs up, every handler is
// gone afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/math/ToneFit.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "calls/tests/support/MediaCallCore.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/AudioCallEnds.h"
#include "testbed/FreePorts.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using call_handler_fakes::FakeCallLine;
using call_handler_fakes::Trace;
using C = Capability;

constexpr int kRate = 48000;
constexpr double kCallerToneHz = 1000.0;
constexpr double kCalleeToneHz = 600.0;
constexpr int kMicSeconds = 14;
constexpr int kHeardMs = 2000;
constexpr int kHoldMs = 1000;

std::vector<int16_t> tone(double hz, int seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(kRate) * seconds);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * i / kRate));
    return samples;
}

// The tone's SNR over the last second but one of what a loudspeaker wrote
// (what it plays after the call is not the call's).
double heardToneSnrDb(const std::vector<int16_t>& played, double hz) {
    const size_t window = kRate;
    const size_t tail = kRate / 5;
    if (played.size() < window + tail) return -100.0;
    double signal = 0, noise = 0;
    if (!fitTone(played.data() + played.size() - window - tail, window, hz, kRate, &signal, &noise))
        return -100.0;
    return powerRatioDb(signal, noise);
}

class Side : public LoopbackCallSide<MediaCallCore> {
public:
    Side(MediaManager* manager, const CfgParams& cfg) {
        core.manager = manager;
        core.cfg = cfg;
    }
};

CfgParams callConfig() {
    CfgParams cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G722 | C::TYPE_H264;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = C::TYPE_H264;
    cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = -1;
    return cfg;
}

TEST(CallHandlerLoopback, BothHandlersTakeTheirMediaAndTheToneIsHeardAcross) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    std::string why;
    {
        audio_call_ends::CallEnds ends(folder.path());
        audio_call_ends::CallEnd* caller =
            ends.add("a", tone(kCallerToneHz, kMicSeconds), kRate, &why);
        audio_call_ends::CallEnd* callee =
            ends.add("b", tone(kCalleeToneHz, kMicSeconds), kRate, &why);
        ASSERT_TRUE(caller != nullptr && callee != nullptr) << why;
        ASSERT_TRUE(ends.open(&why)) << why;

        Side a(caller->manager(), callConfig());
        Side b(callee->manager(), callConfig());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        for (bool callerHangsUp : {true, false}) {
            SCOPED_TRACE(callerHangsUp ? "the caller hangs up" : "the callee hangs up");
            a.trace.clear();
            b.trace.clear();
            ASSERT_EQ(a.connectTo(b), "");
            UniRef<CallHandler> answering = b.handler();
            UniRef<CallHandler> calling = a.handler();
            // The line's part: the call's audio joins the devices.
            a.core.setLineAudioConnected(0, true);
            b.core.setLineAudioConnected(0, true);

            for (CallHandler* handler : {calling.get(), answering.get()}) {
                SCOPED_TRACE(handler == calling.get() ? "caller" : "callee");
                const UniRef<MediumHandler> handlers[4] = {
                    UniRef<MediumHandler>::adopt(handler->getMediumHandlerA()),
                    UniRef<MediumHandler>::adopt(handler->getMediumHandlerV()),
                    UniRef<MediumHandler>::adopt(handler->getMediumHandlerH239()),
                    UniRef<MediumHandler>::adopt(handler->getMediumHandlerH224())};
                for (int type = 0; type < 4; ++type) {
                    ASSERT_TRUE(handlers[type]) << type;
                    EXPECT_EQ(handlers[type]->getMediumType(), type);
                }
                // The audio input set is the one offered: G.722 and, over SIP,
                // telephone events last.
                UniRef<CapSet> in =
                    UniRef<CapSet>::adopt(handlers[0]->getMedium()->getInputCapSet());
                ASSERT_TRUE(in);
                ASSERT_GE(in->getCount(), 2);
                EXPECT_EQ(in->peekAt(0)->getType(), C::TYPE_G722);
                EXPECT_EQ(in->peekAt(in->getCount() - 1)->getType(), C::TYPE_UI_RFC2833);
                EXPECT_TRUE(
                    test_wait::waitFor([&] { return handlers[0]->isTransmitting(); }, 3000));
            }
            EXPECT_EQ(CallHandler::liveMediumHandlers(), 8);

            if (!callerHangsUp) {
                // The caller holds the callee for a while and resumes, as its
                // line does: the flag first, then the offer.
                UniRef<TlcCall> call = calling->getTlcCall();
                auto* sdp = dynamic_cast<TlcCallSDP*>(call.get());
                ASSERT_NE(sdp, nullptr);
                const UniRef<MediumHandler> calleeAudio =
                    UniRef<MediumHandler>::adopt(answering->getMediumHandlerA());
                auto* calleeSdp = dynamic_cast<TlcCallSDP*>(answering->getTlcCall().get());
                ASSERT_NE(calleeSdp, nullptr);
                const int offersBefore = sdp->getLocalOffers();
                const int calleeOffersBefore = calleeSdp->getLocalOffers();
                calling->setHold(true);
                call->setRemoteOnHold(true);
                // The held side only receives.
                EXPECT_TRUE(test_wait::waitFor(
                    [&] { return calleeAudio->getDirection() == TlcMedium::DIR_RX; }, 3000));
                std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
                // One hold offer, and no offers traded while it lasts.
                std::printf("offers while held: %d from the caller, %d from the callee\n",
                            sdp->getLocalOffers() - offersBefore,
                            calleeSdp->getLocalOffers() - calleeOffersBefore);
                EXPECT_EQ(sdp->getLocalOffers() - offersBefore, 1);
                EXPECT_EQ(calleeSdp->getLocalOffers() - calleeOffersBefore, 0);
                calling->setHold(false);
                call->setRemoteOnHold(false);
                EXPECT_TRUE(test_wait::waitFor(
                    [&] { return calleeAudio->getDirection() == TlcMedium::DIR_RXTX; }, 3000));
            }

            std::this_thread::sleep_for(std::chrono::milliseconds(kHeardMs));
            int rate = 0;
            const double atCallee = heardToneSnrDb(callee->speakerSamples(&rate), kCallerToneHz);
            EXPECT_EQ(rate, kRate);
            const double atCaller = heardToneSnrDb(caller->speakerSamples(&rate), kCalleeToneHz);
            std::printf("caller's tone at the callee %.1f dB, callee's at the caller %.1f dB\n",
                        atCallee, atCaller);
            EXPECT_GE(atCallee, 35.0);
            EXPECT_GE(atCaller, 35.0);

            // Either side hangs up: both handlers go at their idle, and with
            // them every medium handler once the test lets its references go.
            ASSERT_TRUE((callerHangsUp ? calling : answering)->dropCall(0));
            EXPECT_TRUE(a.trace.waitFor("releaseCallHandler", 5000));
            EXPECT_TRUE(b.trace.waitFor("releaseCallHandler", 5000));
            a.core.setLineAudioConnected(0, false);
            b.core.setLineAudioConnected(0, false);
            calling.reset();
            answering.reset();
            a.forgetHandler();
            b.forgetHandler();
            EXPECT_EQ(CallHandler::liveCount(), 0);
            EXPECT_EQ(CallHandler::liveMediumHandlers(), 0);
        }
        a.stop();
        b.stop();
    }
}

}  // namespace
