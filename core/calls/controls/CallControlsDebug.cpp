// The diagnostic commands a line's call takes as short texts.

#include <cstring>
#include <string>

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/medium/RtpSessionStats.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "calls/controls/CallControls.h"
#include "calls/controls/CallControlsHost.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaManager.h"
#include "media/video/VideoDecoder.h"

namespace {

constexpr int kRoundTripDelayValue = 10;

// The video medium's name in the bit-rate lines of "+" and "-".
const char* const kUpNames[2] = {"STD  video", "H239 video"};
// Both tables are indexed by a medium's position in the {VIDEO, VIDEO_H239} loop of
// debugChangeInputBitrate(), so a change to that loop's order has to be made here too.
const char* const kDownNames[2] = {"VIN", "VH239IN"};

}  // namespace

// Compares the whole text, case included, so "S" and "S1" never clash and the order of the
// branches is free. The result says only whether the command is known: "V" without a call or a
// video handler does nothing and still returns true, while an empty or unlisted text is logged and
// returns false.
bool CallControls::processDebugString(const UniStrAbstract& text) {
    const std::string command(UniStr(text).c_str());
    // Kept in a local because t points into its buffer and is used by the log lines of every
    // branch below.
    const UniStr name = tag();
    const char* t = name.c_str();
    if (command == "D") {
        debugToggleXRay();
    } else if (command == "S0") {
        logger_->info("%s: DEBUG stop statistics collection", t);
        handler_.startListenerStatistics(false);
    } else if (command == "S1") {
        logger_->info("%s: DEBUG start statistics collection", t);
        handler_.startListenerStatistics(true);
    } else if (command == "S") {
        logger_->info(
            "%s: DEBUG - the new OSX client uses S1 to start and S0 to stop statistics gathering",
            t);
    } else if (command == "Z") {
        logger_->info(
            "%s: DEBUG - Nothing to launch -- the Audio Analyzer is handled differently in the "
            "new OSX client",
            t);
    } else if (command == "F" || command == "G") {
        const bool transmit = command == "F";
        for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
            const UniRef<MediumHandler> video = handlerOf(type);
            if (!video) continue;
            // The cast is unchecked: it relies on the handlers of both video types being
            // MediumHandlerV objects.
            auto* handlerV = static_cast<MediumHandlerV*>(video.get());
            if (transmit) {
                handlerV->setFecTxDebug(true);
                handlerV->toggleFecTxDebug();
            } else {
                handlerV->setFecRxDebug(true);
                handlerV->toggleFecRxDebug();
            }
        }
    } else if (command == "R") {
        if (const UniRef<TlcCall> call = handler_.getTlcCall()) {
            logger_->debug("%s: DEBUG - Sending request for call round trip delay.", t);
            if (!call->requestRoundTripDelay(kRoundTripDelayValue))
                logger_->error("%s: DEBUG - requestRoundTripDelay() failed.", t);
        }
    } else if (command == "V") {
        debugToggleTransmit(TlcMedium::VIDEO);
    } else if (command == "A") {
        debugToggleTransmit(TlcMedium::AUDIO);
    } else if (command == "H") {
        debugToggleTransmit(TlcMedium::H224);
    } else if (command == "+" || command == "-") {
        debugChangeInputBitrate(command == "+");
    } else if (command == "M") {
        // There is no way back in this command: a second "M" asks for zero again, unlike "B",
        // which alternates between zero and the maximum.
        const UniRef<TlcCall> call = handler_.getTlcCall();
        const UniRef<MediumHandler> audio = handlerOf(TlcMedium::AUDIO);
        if (call && audio) {
            logger_->debug("%s: DEBUG - Requesting zero audio bitrate.", t);
            audio->getMedium()->requestChangeBitrate(0);
        }
    } else if (command == "B") {
        debugToggleVideoBitrate();
    } else if (command == "U") {
        const char* names[2] = {"VIN", "VH239IN"};
        const bool hasCall = static_cast<bool>(handler_.getTlcCall());
        int index = 0;
        for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
            const UniRef<MediumHandler> video = handlerOf(type);
            // A fast update is asked only for a stream that is being received. The index moves on
            // outside this test, so the H.239 stream keeps its own name in the log even when the
            // first one is skipped.
            if (hasCall && video && video->isReceiving()) {
                logger_->debug("%s: DEBUG - Requesting fast update for %s.", t, names[index]);
                video->getMedium()->requestFastUpdate();
            }
            ++index;
        }
    } else if (command == "C") {
        debugForcedRenegotiation();
    } else if (command == "X") {
        logger_->info("%s: Third party initiated pause and re-routing not supported", t);
    } else if (command == "K") {
        // The flag is read by onPresentationTokenRequest(). From false, "K" stores true and logs
        // "disabling ... (debug)"; the next "K" stores false and logs "enabling ... (default)".
        const bool wasRejecting = rejectTokenRequests_.load();
        rejectTokenRequests_.store(!wasRejecting);
        logger_->info("%s: DEBUG - %s presentation token release on remote request (%s).", t,
                      wasRejecting ? "enabling" : "disabling", wasRejecting ? "default" : "debug");
    } else if (command == "T") {
        logger_->info("%s: DEBUG - Toggling a/v synch test mode.", t);
        // The pointer is loaded once, so the test and the calls work on the same manager. Without
        // a manager the command is still reported as handled.
        if (MediaManager* manager = mediaManager_.load()) {
            AVSyncTestGenerator& test = manager->getAVSyncTest();
            // The mode is switched on only if the generator is neither started nor enabled; either
            // state alone makes this a switch-off.
            manager->setAVSyncTestMode(!test.isStarted() && !test.isEnabled());
        }
    } else if (command == "L") {
        logger_->info("%s: DEBUG - Toggle AEC recorder mode.", t);
        if (MediaManager* manager = mediaManager_.load())
            manager->setAecRecorderRunning(!manager->isAecRecorderRunning());
    } else {
        logger_->info("%s: DEBUG - unknown command '%s'", t, command.c_str());
        return false;
    }
    return true;
}

// Flips the x-ray mode of each video stream on its own, so the two can differ when only one of
// them had a decoder at the time of an earlier "D".
void CallControls::debugToggleXRay() {
    const char* names[2] = {"STD ", "H239"};
    int index = 0;
    for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
        const UniRef<MediumHandler> video = handlerOf(type);
        // getDecoder() hands over a reference, which adopt() takes so that it is released at the
        // end of the pass. A missing handler and a missing decoder both end as a null reference
        // here.
        const UniRef<VideoDecoder> decoder =
            video ? UniRef<VideoDecoder>::adopt(
                        static_cast<MediumHandlerV*>(video.get())->getDecoder())
                  : UniRef<VideoDecoder>();
        if (decoder) {
            const int mode = xRayModes_[index].load() == 0 ? 1 : 0;
            logger_->debug("%s: DEBUG - Setting %s video decoder x-ray mode to %d", tag().c_str(),
                           names[index], mode);
            decoder->setXRayMode(mode);
            // Stored only after a decoder has been told, so that a "D" without a decoder does not
            // flip the remembered mode.
            xRayModes_[index].store(mode);
        }
        ++index;
    }
}

// Flips only the transmit bit of the medium's direction and leaves the receive bit as it is: a
// medium that sends and receives goes to receive only, and the next call brings sending back.
// Starting needs an output capability, stopping does not.
void CallControls::debugToggleTransmit(int type) {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    const UniRef<MediumHandler> handler = handlerOf(type);
    if (!call || !handler) return;
    TlcMedium* medium = handler->getMedium();
    const char* typeName = TlcMedium::mediumTypeName(type);
    const int direction = medium->getDirection();
    TlcNegotiableState state;
    if ((direction & TlcMedium::DIR_TX) != 0) {
        logger_->debug("%s: DEBUG - Stopping %s TX.", tag().c_str(), typeName);
        state.setDirection(direction & ~TlcMedium::DIR_TX);
    } else {
        const UniRef<CapSet> out = UniRef<CapSet>::adopt(medium->getOutputCapSet());
        // The first entry of the output set is the one to send with. The pointer is not adopted
        // and comes from the set, so the set has to stay alive until the state has been given the
        // capability.
        const Capability* first = out && out->getCount() > 0 ? out->peekAt(0) : nullptr;
        if (first != nullptr) {
            logger_->debug("%s: DEBUG - Starting %s TX with cap=%s.", tag().c_str(), typeName,
                           first->toString(false).c_str());
            state.setCapabilityOut(first);
            state.setDirection(direction | TlcMedium::DIR_TX);
        } else {
            logger_->debug("%s: DEBUG - Cannot start %s TX: no capability found.", tag().c_str(),
                           typeName);
        }
    }
    // Still empty when sending was to start but no capability was found. Returning here avoids a
    // negotiation without any change.
    if (state.isEmpty()) return;
    // The proposal has to be placed on the medium first, because negotiateProposed() on the call
    // is what takes up the proposals made so far.
    medium->proposeNegotiableState(state);
    call->negotiateProposed();
}

// Multiplies before dividing, so the integer division drops less than 1 bps: 512000 becomes 563200
// going up and 460800 going down. The steps do not cancel out: 1000000 goes up to 1100000 and then
// down to 990000.
uint32_t CallControls::scaledInputBitrate(uint32_t current, bool up) {
    return current * (up ? 1100u : 900u) / 1000u;
}

// Each step starts from the receive rate in the medium's statistics, not from the last rate
// requested, so repeated commands follow what really arrives. A measured rate of 0 gives a request
// for 0 in both directions.
void CallControls::debugChangeInputBitrate(bool up) {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (!call) return;
    int index = 0;
    for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
        // Counted before the handler test, so a missing people video handler does not shift the
        // names of the H.239 stream.
        const int which = index++;
        const UniRef<MediumHandler> handler = handlerOf(type);
        if (!handler) continue;
        TlcMedium* medium = handler->getMedium();
        const uint32_t current = static_cast<uint32_t>(medium->getStatistics().receive.bitrates[0]);
        const uint32_t wanted = scaledInputBitrate(current, up);
        if (up) {
            logger_->debug(
                "%s: DEBUG - Requesting 10%% higher %s in bitrate from %u bps to %u bps.",
                tag().c_str(), kUpNames[which], current, wanted);
        } else {
            logger_->debug("%s: DEBUG - Requesting 10%% lower %s bitrate from %u bps to %u bps.",
                           tag().c_str(), kDownNames[which], current, wanted);
        }
        medium->requestChangeBitrate(static_cast<int>(wanted));
    }
}

void CallControls::debugToggleVideoBitrate() {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    const UniRef<MediumHandler> handler = handlerOf(TlcMedium::VIDEO);
    if (!call || !handler) return;
    TlcMedium* medium = handler->getMedium();
    // The rate last asked of the far end; -1 while none was.
    if (medium->getProvisionalRxRequest() != 0) {
        logger_->debug("%s: DEBUG - Requesting zero video bitrate.", tag().c_str());
        medium->requestChangeBitrate(0);
        return;
    }
    int maximum = medium->getMaxInput();
    // A negative medium maximum sets no limit of its own, so the call's input maximum is requested
    // instead.
    if (maximum < 0) maximum = call->getMaxInputBitrate();
    logger_->debug("%s: DEBUG - Requesting max (%d) video bitrate.", tag().c_str(), maximum);
    medium->requestChangeBitrate(maximum);
}

// Rebuilds the input capability set of each medium that has a handler, works out a direction from
// it, and places both as a proposal. One negotiation after the loop then covers all of them.
void CallControls::debugForcedRenegotiation() {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    const bool sip = isSipCall();
    const int outputMask = handler_.localCapabilityMask(1);
    const int presentationMask = handler_.localCapabilityMask(5);
    for (int type : {TlcMedium::AUDIO, TlcMedium::VIDEO, TlcMedium::VIDEO_H239, TlcMedium::H224}) {
        const UniRef<MediumHandler> handler = handlerOf(type);
        TlcMedium* medium = handler ? handler->getMedium() : nullptr;
        if (medium == nullptr) continue;
        // The mask is only compared with zero: it tells whether any local output capability
        // belongs to this medium. With an output mask of 0x40000, H224 gets a non-zero mask while
        // audio and people video get 0.
        int mask = 0;
        switch (type) {
            case TlcMedium::AUDIO:
                mask = outputMask & 0xFB7;
                break;
            case TlcMedium::VIDEO:
                mask = outputMask & 0x7000;
                break;
            case TlcMedium::VIDEO_H239:
                mask = presentationMask;
                break;
            default:
                mask = outputMask & 0x40000;
                break;
        }
        const UniRef<CapSet> currentIn = UniRef<CapSet>::adopt(medium->getInputCapSet());
        // Remembers whether the medium had input before, which decides below between skipping it
        // and proposing that it be closed.
        const bool hadInput = currentIn && currentIn->getCount() > 0;
        const UniRef<CapSet> newInput = UniRef<CapSet>::adopt(handler_.createCapSetIn(medium));
        const bool newInputEmpty = !newInput || newInput->getCount() == 0;
        TlcNegotiableState state;
        if (newInput) state.setCapSetIn(newInput.get());
        bool outputHandled = false;
        if (mask != 0 && !newInputEmpty) {
            const UniRef<CapSet> currentOut = UniRef<CapSet>::adopt(medium->getOutputCapSet());
            if (currentOut && currentOut->getCount() > 0) {
                // Hands the handler its unchanged output set again, as if it had just been
                // negotiated. This needs both a local output capability and a non-empty new input
                // set.
                handler->onOutputCapSetChanged(currentOut.get());
                outputHandled = true;
            }
        }
        int direction;
        // The presentation keeps its present direction, so a forced renegotiation neither starts
        // nor stops a presentation.
        if (type == TlcMedium::VIDEO_H239) {
            direction = medium->getDirection();
        } else if (sip) {
            // Receive only is left for a single case: there is new input, there was input before,
            // and the mask is 0. A non-zero mask is enough for both directions, even if the
            // current output set is empty.
            direction = newInputEmpty                               ? TlcMedium::DIR_DISABLED
                        : (mask != 0 || !hadInput || outputHandled) ? TlcMedium::DIR_RXTX
                                                                    : TlcMedium::DIR_RX;
        } else {
            // Here sending needs an output set that was really handled above. As that in turn
            // needs new input, the result is nothing, receive, or both, but not send alone.
            direction =
                (newInputEmpty ? 0 : TlcMedium::DIR_RX) | (outputHandled ? TlcMedium::DIR_TX : 0);
        }
        // A medium with no input before or now has nothing to change. One that had input and lost
        // it goes on, so that its empty set is proposed.
        if (newInputEmpty && !hadInput && !outputHandled) continue;
        state.setDirection(direction);
        medium->proposeNegotiableState(state);
    }
    logger_->warn("%s: FORCED RENEGO.", tag().c_str());
    if (call) call->negotiateProposed();
}
