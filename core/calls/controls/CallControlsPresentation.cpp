// The presentation token and the split of the video output bit rate.

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "calls/controls/CallControls.h"
#include "calls/controls/CallControlsHost.h"
#include "calls/host/CallCore.h"
#include "capability/Capability.h"
#include "capability/TlcCallNegotiableState.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerV.h"
#include "rtp/ratecontrol/AIBC_Connections2.h"

namespace {

// The most, in bits per second, that adaptOutputBitrate() sets aside for audio, and the amount it
// assumes when the audio medium has no limit.
constexpr int kAudioAllowance = 64000;
// The call event of a refused token request.
constexpr int kPresentationTokenRejected = 36;

}  // namespace

// mediumHandler() returns a reference that the caller must release; adopt() takes it over without
// adding another. The result is null when the medium has no handler, so test it before use.
UniRef<MediumHandler> CallControls::handlerOf(int type) const {
    return UniRef<MediumHandler>::adopt(handler_.mediumHandler(type));
}

// Without the token the request is simply acknowledged. The reject flag counts only while the
// token is owned and symmetryBreaking is not 0; with 0 the local presentation is ended and the
// request acknowledged whatever the flag says.
void CallControls::onPresentationTokenRequest(int symmetryBreaking) {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (!call) return;
    if (handler_.isPresentationTokenOwned()) {
        if (symmetryBreaking == 0) {
            // Passing false closes the presentation medium without proposing a token release; the
            // acknowledgement below answers the request itself.
            endPresentation(false);
        } else if (rejectTokenRequests_.load()) {
            logger_->info(
                "%s: DEBUG - rejecting remote presentation token request (symmetryBreaking: %d).",
                tag().c_str(), symmetryBreaking);
            call->sendPresentationTokenReject();
            return;
        }
    }
    logger_->info("%s: Accepting remote presentation token request (symmetryBreaking: %d).",
                  tag().c_str(), symmetryBreaking);
    call->sendPresentationTokenAck();
}

// A grant is turned into a send-only proposal with the capability the handler chooses, followed by
// a negotiation. A refusal is only reported to the core as an event.
void CallControls::onPresentationTokenResponse(bool granted) {
    if (!granted) {
        handler_.core()->onCallEvent(handler_.lineIndex(), kPresentationTokenRejected, 0);
        return;
    }
    // The presentation medium of the call is its handler's.
    const UniRef<TlcCall> call = handler_.getTlcCall();
    const UniRef<MediumHandler> presentation = handlerOf(TlcMedium::VIDEO_H239);
    if (!call || !presentation) return;
    TlcMedium* medium = presentation->getMedium();
    const UniRef<Capability> capability =
        UniRef<Capability>::adopt(presentation->chooseOutputCapability());
    if (capability) {
        TlcNegotiableState state;
        state.setDirection(TlcMedium::DIR_TX);
        state.setCapabilityOut(capability.get());
        medium->proposeNegotiableState(state);
        call->negotiateProposed();
        return;
    }
    // Needed before the next call: endPresentation() releases the token only if it is marked as
    // owned, so without this line the token just granted would be kept.
    handler_.setPresentationTokenOwned(true);
    endPresentation(true);
    logger_->error("%s: Cannot find a compatible presentation capability.", tag().c_str());
    handler_.core()->onCallEvent(handler_.lineIndex(), call_event::VIDEO_H239_TX_FAILED, 0);
}

// Closes the presentation medium if the token is owned and, when asked, gives the token back too.
// Without a call or without the token it only logs. The ownership mark itself is not changed here.
void CallControls::endPresentation(bool release) {
    const char* flag = release ? "true" : "false";
    const bool owned = handler_.isPresentationTokenOwned();
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (call) {
        bool proposed = false;
        if (owned) {
            logger_->info("%s: endPresentation(%s): desired direction is %s.", tag().c_str(), flag,
                          TlcMedium::directionName(TlcMedium::DIR_DISABLED));
            if (const UniRef<MediumHandler> presentation = handlerOf(TlcMedium::VIDEO_H239)) {
                TlcNegotiableState state;
                state.setDirection(TlcMedium::DIR_DISABLED);
                presentation->getMedium()->proposeNegotiableState(state);
                proposed = true;
            }
        }
        if (release && owned) {
            logger_->info("%s: endPresentation(%s): releasing token.", tag().c_str(), flag);
            // The medium's closing was proposed above and not yet negotiated, so the single
            // negotiation that follows covers both it and the token.
            call->proposeNegotiableState(TlcCallNegotiableState(-1, -1, 0));
            call->negotiateProposed();
            return;
        }
        if (proposed) {
            call->negotiateProposed();
            return;
        }
    }
    logger_->info("%s: endPresentation(%s): nothing to do (token:%s owned).", tag().c_str(), flag,
                  owned ? "" : " NOT");
}

// Returns the percentage really stored, which may differ from the one asked for: 95 is stored as
// 90 and leaves the main video a share of 10.
int CallControls::setH239VideoPercentage(int percent) {
    const int stored = std::clamp(percent, 10, 90);
    logger_->info("%s: Setting H.239 video percentage to %d%%.", tag().c_str(), stored);
    // Has to come before adaptOutputBitrate(), which reads the percentage back from the host.
    handler_.setH239VideoPercentage(stored);
    const UniRef<MediumHandler> presentation = handlerOf(TlcMedium::VIDEO_H239);
    if (presentation && (presentation->getDirection() & TlcMedium::DIR_TX) != 0)
        adaptOutputBitrate();
    if (AIBC_Connections2* rates = handler_.getRateController())
        rates->setMainVideoShare(100 - stored);
    return stored;
}

// Takes the audio share off the call's output rate and divides the rest between the two videos.
// With a call rate of 1064000, audio without a limit and 60 percent, 1000000 is left: 600000 for
// the presentation and 400000 for people. If the presentation's maximum is 500000, the 100000 it
// cannot use goes to people, up to that medium's own maximum.
void CallControls::adaptOutputBitrate() {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (!call) return;
    const UniRef<MediumHandler> audio = handlerOf(TlcMedium::AUDIO);
    const UniRef<MediumHandler> people = handlerOf(TlcMedium::VIDEO);
    const UniRef<MediumHandler> presentation = handlerOf(TlcMedium::VIDEO_H239);
    const auto transmits = [](const UniRef<MediumHandler>& handler) {
        return handler && (handler->getDirection() & TlcMedium::DIR_TX) != 0;
    };
    const auto maximum = [&](const UniRef<MediumHandler>& handler) {
        // A medium that is not sending counts as 0, which keeps it apart from a negative maximum,
        // meaning no limit. Silent audio therefore takes nothing from the call rate.
        return transmits(handler) ? handler->getMedium()->getMaxOutput() : 0;
    };
    const bool audioTx = transmits(audio);
    const bool peopleTx = transmits(people);
    const bool presentationTx = transmits(presentation);
    const int audioMax = maximum(audio);
    const int peopleMax = maximum(people);
    const int presentationMax = maximum(presentation);
    const int callRate = call->getMaxOutputBitrate();
    const UniStr name = tag();
    logger_->debug("%s: Current output medium status: %d(A%s) %d(V%s) %d(H239%s) %d(Call).",
                   name.c_str(), audioMax, audioTx ? "-TX" : "---", peopleMax,
                   peopleTx ? "-TX" : "---", presentationMax, presentationTx ? "-TX" : "---",
                   callRate);
    // Without a call limit there is no total to divide, so the encoders keep the rates they have.
    if (callRate < 0) {
        logger_->warn("%s: Bitrate adaption skipped: session bitrate is unlimited.", name.c_str());
        return;
    }
    const int audioShare = audioMax < 0 ? kAudioAllowance : std::min(audioMax, kAudioAllowance);
    const int total = std::max(0, callRate - audioShare);
    const int percent = handler_.getH239VideoPercentage();
    // A maximum below 0 is no limit.
    const auto capped = [](int value, int limit) {
        return limit >= 0 ? std::min(value, limit) : value;
    };
    int people_ = 0;
    int shared = 0;
    if (peopleTx && presentationTx) {
        // Widened to 64 bits because percent times total passes the range of a 32-bit int at 90
        // percent once the total exceeds about 23.8 million.
        shared = static_cast<int>(static_cast<int64_t>(percent) * total / 100);
        // People video gets the remainder rather than its own percentage, so rounding loses
        // nothing and both parts add up to the total.
        people_ = std::max(0, total - shared);
        const bool presentationLimited = presentationMax >= 0 && shared > presentationMax;
        const bool peopleLimited = peopleMax >= 0 && people_ > peopleMax;
        // With both at their maximum, part of the total stays unused. In the two cases below, what
        // one stream cannot use is offered to the other.
        if (presentationLimited && peopleLimited) {
            people_ = peopleMax;
            shared = presentationMax;
        } else if (presentationLimited) {
            shared = presentationMax;
            people_ = total - shared >= 0 ? capped(total - shared, peopleMax) : 0;
        } else if (peopleLimited) {
            people_ = peopleMax;
            shared = total - people_ >= 0 ? capped(total - people_, presentationMax) : 0;
        }
    } else if (peopleTx) {
        people_ = capped(total, peopleMax);
    } else if (presentationTx) {
        shared = capped(total, presentationMax);
    }
    // A video handler that exists but is not sending is set to 0 here, so it does not keep a rate
    // from an earlier split.
    if (people) static_cast<MediumHandlerV*>(people.get())->setEncoderBitrate(people_);
    if (presentation) static_cast<MediumHandlerV*>(presentation.get())->setEncoderBitrate(shared);
    // Follows the new bit rate. The handler cannot be null here, because peopleTx is true only for
    // an existing one.
    if (peopleTx) static_cast<MediumHandlerV*>(people.get())->applyFrameRate(true);
    logger_->info("%s: Performed output bitrate adaptation. Total VO bitrate = %d.", name.c_str(),
                  total);
    logger_->info("%s: Standard video encoder bitrate = %d. Medium max = %d.", name.c_str(),
                  people_, peopleMax);
    logger_->info("%s: H.239 video encoder bitrate = %d (max %d%%). Medium max = %d.", name.c_str(),
                  shared, percent, presentationMax);
}

// Expresses the rate in thousandths: 12.5 becomes 12500/1000, and anything finer is cut off. Zero
// stays a valid fraction, 0/1000, while a negative rate gives -1/-1. Both outputs are written in
// every case, which requestVideoFormat() relies on.
void CallControls::frameRateFraction(double fps, int* numerator, int* denominator) {
    if (fps > 0) {
        *numerator = static_cast<int>(fps * 1000);
        *denominator = 1000;
    } else if (fps == 0) {
        *numerator = 0;
        *denominator = 1000;
    } else {
        *numerator = -1;
        *denominator = -1;
    }
}

bool CallControls::requestVideoFormat(int width, int height, bool presentation, double fps) {
    int numerator;
    int denominator;
    frameRateFraction(fps, &numerator, &denominator);
    const UniRef<MediumHandler> video =
        handlerOf(presentation ? TlcMedium::VIDEO_H239 : TlcMedium::VIDEO);
    // False here means that the chosen medium has no handler; otherwise the result is the
    // handler's own answer.
    if (!video) return false;
    return static_cast<MediumHandlerV*>(video.get())
        ->requestVideoFormat(width, height, numerator, denominator);
}
