// Negotiation of call-level elements (receive bit rate, hold, presentation
// token), the media-session change brackets, the media encryption policy and
// the call's side of the H.239 presentation token.
//
// One negotiation runs at a time: proposals gather in proposedState_ (and in
// each medium's proposed state) while negotiatingState_ and the media's
// negotiable states hold what the running one still waits for. The protocol,
// the media and the token handler end each element as accepted, rejected or
// retriable; when nothing is open any more the listener hears the accumulated
// masks and a negotiation that waited starts. All of it runs on the call
// thread; the records are under callMutex_, never held while the listener or
// the media are called.

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallHost.h"
#include "callcontrol/mediacontrol/H239Handler.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcNegotiableState.h"

namespace element = tlc_call_element;

namespace {

// The bits of the call-level elements that are set in a record.
int openElements(const TlcCallNegotiableState& state) {
    // The receive bit rate counts as open from 0 upward, while hold and token use -1 as their
    // unset value. With bitrateIn 0, callHold -1 and presentationToken 1 the result is BITRATE_IN
    // | PRESENTATION_TOKEN. The test must match the one in completeNegotiableElements, or an
    // element could be reported open that can never be ended.
    int mask = 0;
    if (state.bitrateIn >= 0) mask |= element::BITRATE_IN;
    if (state.callHold != -1) mask |= element::CALL_HOLD;
    if (state.presentationToken != -1) mask |= element::PRESENTATION_TOKEN;
    return mask;
}

}  // namespace

// Takes no lock itself: the callers here already hold callMutex_ when they ask.
bool TlcCall::negotiatingStateEmpty() const {
    return openElements(negotiatingState_) == 0;
}

// A medium that is absent from the snapshot counts as empty, so a snapshot that was never filled
// yields true as well. Callers must make sure that they pass a filled one.
bool TlcCall::allMediaNegotiableStatesEmpty(const MediaSnapshot& media) {
    for (const auto& medium : media.media) {
        if (medium && !medium->isNegotiableStateEmpty()) return false;
    }
    return true;
}

// Works on copies handed in by the caller, so the text can be built without callMutex_. Parts
// without content are left out together with their label and separator; with only call and video
// elements open the result reads "name: Pending negotiation: call: [...], video: [...]".
UniStr TlcCall::pendingNegotiationText(const TlcCallNegotiableState& negotiating,
                                       const MediaSnapshot& media) const {
    UniStrBuf text;
    text.append(name_.c_str());
    text.append(": Pending negotiation: ");
    bool first = true;
    auto part = [&](const char* label, const UniStr& content) {
        if (content.isEmpty()) return;
        if (!first) text.append(", ");
        first = false;
        text.append(label);
        text.append(content.c_str());
        text.append("]");
    };
    part("call: [", negotiating.toString());
    // The labels are matched to the media by index, so their order has to follow the order of the
    // slots in the snapshot.
    const char* labels[MEDIUM_COUNT] = {"audio: [", "video: [", "h239: [", "h224: ["};
    for (int i = 0; i < MEDIUM_COUNT; ++i) {
        if (media.media[i]) part(labels[i], media.media[i]->getNegotiableState().toString(false));
    }
    return UniStr(text);
}

// Only gathers: nothing is sent or started here. Proposals made one after the other pile up in
// proposedState_ until executeNegotiation or adoptProposalIfIdle moves them on.
void TlcCall::executeProposal(const TlcCallNegotiableState& state) {
    std::lock_guard<UniMutex> guard(callMutex_);
    proposedState_.merge(state);
}

// Moves the gathered proposals into the running negotiation, lets the media apply theirs, and then
// starts the token exchange and the SDP check. If something is still open it only marks a
// negotiation as queued and leaves the proposals where they are.
void TlcCall::executeNegotiation() {
    // The negotiable states change only on this thread, so what is read here
    // holds until the decision below.
    MediaSnapshot media = snapshotMedia();
    const bool mediaEmpty = allMediaNegotiableStatesEmpty(media);
    const bool offerOut = isOfferAwaitingAnswer();
    int token = -1;
    int tokenArgument = -1;
    bool tokenAlone = false;
    {
        std::unique_lock<UniMutex> lock(callMutex_);
        // Open call elements, open medium elements and an unanswered SDP offer each hold a new
        // negotiation back. The queue is a single flag: three requests made meanwhile lead to one
        // later start, which takes whatever proposedState_ holds by then.
        if (!negotiatingStateEmpty() || !mediaEmpty || offerOut) {
            negotiationQueued_ = true;
            // Copied while the mutex is held, since the text for the log is built after it is
            // released.
            const TlcCallNegotiableState negotiating = negotiatingState_;
            lock.unlock();
            if (logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
                logger_->info(
                    "%s: Nego already in progress, new nego will be performed after "
                    "current one is completed.",
                    name_.c_str());
                logger_->infoText(pendingNegotiationText(negotiating, media));
                if (offerOut) {
                    logger_->info("%s: Waiting for the answer to the last SDP offer.",
                                  name_.c_str());
                }
            }
            return;
        }
        // The flag and the start time are what giveUpOpenNegotiation goes by; without them an
        // unanswered negotiation would never time out.
        negotiationOpen_ = true;
        negotiationStartMs_ = nowMs();
        // Only a request (1) for a token not yet owned, on a call that uses token messages, runs
        // alone. A release (0) goes along with the other elements. With a bit rate and a token
        // request proposed together, the token moves to negotiatingState_ and the bit rate stays
        // in proposedState_.
        tokenAlone = proposedState_.presentationToken == 1 && !isPresentationTokenOwned() &&
                     usesTokenMessages();
        if (tokenAlone) {
            logger_->info(
                "%s: Negotiating presentation token alone, any pending capability nego "
                "will be postponed.",
                name_.c_str());
            negotiatingState_.presentationToken = proposedState_.presentationToken;
            negotiatingState_.presentationTokenArg = proposedState_.presentationTokenArg;
            proposedState_.presentationToken = -1;
            proposedState_.presentationTokenArg = -1;
        } else {
            negotiatingState_.merge(proposedState_);
            proposedState_.reset();
            // The argument is cleared explicitly beside the reset, so that a later token proposal
            // cannot meet the argument of this one.
            proposedState_.presentationTokenArg = -1;
            // The media apply their proposals below, without the mutex; their
            // completions are held until every medium has applied, so that one
            // negotiation ends with one report.
            applyingProposals_ = true;
            completionDeferred_ = false;
        }
    }

    // When the token runs alone the media are not asked to apply anything, and their proposals
    // stay pending like those of the call.
    if (!tokenAlone) {
        for (auto& medium : media.media) {
            if (medium) medium->applyProposedNegotiableState();
        }
        bool deferred = false;
        {
            // The hold on completions is lifted and the deferred mark is taken in one locked step,
            // so a completion is either noted before it or handled directly after it.
            std::lock_guard<UniMutex> guard(callMutex_);
            applyingProposals_ = false;
            deferred = completionDeferred_;
            completionDeferred_ = false;
        }
        // The masks and the cleared elements were already recorded when the completion was
        // deferred. Three zero masks therefore change no element and only run the end check that
        // was put off.
        if (deferred) completeNegotiableElements(0, 0, 0);
    }
    {
        // Read afresh, because completions during the apply step may already have cleared some of
        // the elements merged above.
        TlcCallNegotiableState negotiating{-1, -1, -1};
        {
            std::lock_guard<UniMutex> guard(callMutex_);
            negotiating = negotiatingState_;
        }
        onNegotiationStarted(pendingNegotiationText(negotiating, media));
    }
    for (auto& medium : media.media) {
        if (medium) medium->onNegotiationApplied();
    }

    {
        // The token is read only now, since the calls before this point can have ended the
        // element; -1 then skips the exchange.
        std::lock_guard<UniMutex> guard(callMutex_);
        token = negotiatingState_.presentationToken;
        tokenArgument = negotiatingState_.presentationTokenArg;
    }
    if (token != -1) {
        UniRef<H239Handler> handler{h239Handler_.load()};
        // The two failures end differently. If the remote supports H.239 but there is no handler
        // or it could not send, the token is retriable; if the remote lacks H.239, the handler is
        // reset and the token is rejected.
        if (isH239Supported()) {
            bool sent = false;
            if (handler)
                sent = token == 1 ? handler->requestToken(tokenArgument) : handler->releaseToken();
            if (!sent) completeNegotiableElements(0, 0, element::PRESENTATION_TOKEN);
        } else {
            if (handler) handler->reset();
            completeNegotiableElements(0, element::PRESENTATION_TOKEN, 0);
        }
    }
    // Comes last, after the media have applied their proposals and the token has been dealt with,
    // and is skipped once the call is being destroyed.
    if (!destroying_.load()) checkSDPChange();
}

// Ends the call elements named in the masks, then checks whether the whole negotiation is over.
// Bits of elements that are not open are ignored, so a late or repeated completion does no harm to
// the masks. Example: with bitrateIn 768000 and callHold 1 open, an accepted CALL_HOLD sets
// callHold to -1 and its bit in acceptedMask_; the bit rate stays open, so the listener hears
// nothing yet.
void TlcCall::completeNegotiableElements(int accepted, int rejected, int retriable) {
    const int any = accepted | rejected | retriable;
    bool callEmpty = false;
    bool startQueued = false;
    MediaSnapshot media;
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        struct Element {
            int bit;
            int* value;
        };
        const Element elements[] = {
            {element::BITRATE_IN, &negotiatingState_.bitrateIn},
            {element::CALL_HOLD, &negotiatingState_.callHold},
            {element::PRESENTATION_TOKEN, &negotiatingState_.presentationToken},
        };
        for (const Element& e : elements) {
            // A bit rate of 0 is an open value, hence the separate test for this element.
            const bool set = e.bit == element::BITRATE_IN ? *e.value >= 0 : *e.value != -1;
            if (!set || (any & e.bit) == 0) continue;
            // Rejected and retriable win over accepted when a bit appears on both sides. A bit
            // given as both rejected and retriable is recorded in both masks.
            if (((rejected | retriable) & e.bit) != 0) {
                if (rejected & e.bit) rejectedMask_ |= e.bit;
                if (retriable & e.bit) retriableMask_ |= e.bit;
            } else if (accepted & e.bit) {
                acceptedMask_ |= e.bit;
            }
            *e.value = -1;
            // The argument belongs to the token and must go with it, or it would be left over for
            // the next one.
            if (e.bit == element::PRESENTATION_TOKEN) negotiatingState_.presentationTokenArg = -1;
        }
        // The media are still applying their proposals. The result is recorded above, but the end
        // check waits for executeNegotiation, which repeats this call with empty masks.
        if (applyingProposals_) {
            completionDeferred_ = true;
            return;
        }
        callEmpty = negotiatingStateEmpty();
        if (callEmpty) {
            // The references are copied under the mutex so that the media can be questioned after
            // it is released.
            for (int i = 0; i < MEDIUM_COUNT; ++i) media.media[i] = media_[i];
        }
        if (negotiationQueued_) {
            negotiationQueued_ = false;
            startQueued = true;
        }
    }
    // The snapshot is filled only if callEmpty is true, and an unfilled one would pass for empty,
    // so callEmpty has to remain part of this condition.
    const bool done = callEmpty && allMediaNegotiableStatesEmpty(media);
    int rejectedMask = 0;
    int retriableMask = 0;
    if (done) {
        // The masks are copied under the mutex and reported without it, as the listener may call
        // back into this object.
        std::lock_guard<UniMutex> guard(callMutex_);
        negotiationOpen_ = false;
        rejectedMask = rejectedMask_;
        retriableMask = retriableMask_;
    }
    if (done) {
        if (TlcCallListener* listener = listener_.load()) {
            listener->onNegotiableElementRejected(rejectedMask, retriableMask);
        }
    }
    // Runs after the report, so the listener hears the end of one negotiation before the next one
    // is started.
    if (startQueued) {
        logger_->info("%s: Starting queued negotiation.", name_.c_str());
        negotiateProposed();
    }
}

// The flag is tested and cleared in one locked step, so one queued request gives one start; the
// start itself runs without the mutex.
void TlcCall::runQueuedNegotiation() {
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        if (!negotiationQueued_) return;
        negotiationQueued_ = false;
    }
    logger_->info("%s: Starting queued negotiation.", name_.c_str());
    negotiateProposed();
}

// Ends a negotiation whose answers do not come. It first looks for a queued negotiation that
// nothing would start any more, and only then measures the age of the open one.
void TlcCall::giveUpOpenNegotiation(uint32_t now) {
    int callElements = 0;
    MediaSnapshot media = snapshotMedia();
    const bool mediaEmpty = allMediaNegotiableStatesEmpty(media);
    bool kickQueued = false;
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        // A negotiation that waited for an answer which was settled while it
        // was being queued has nothing left to start it: start it here.
        kickQueued =
            !negotiationOpen_ && negotiationQueued_ && negotiatingStateEmpty() && mediaEmpty;
    }
    // The offer is checked outside the mutex. While it is unanswered the queued negotiation keeps
    // waiting, since executeNegotiation would only queue it again.
    if (kickQueued && !isOfferAwaitingAnswer()) {
        runQueuedNegotiation();
        return;
    }
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        if (!negotiationOpen_ || now - negotiationStartMs_ < NEGOTIATION_GIVE_UP_MS) return;
        // Still marked open although no element is left: only the mark is removed, with no warning
        // and no report.
        if (negotiatingStateEmpty() && mediaEmpty) {
            negotiationOpen_ = false;
            return;
        }
        // Noted under the mutex for the warning and for the completion at the end, both of which
        // run without it.
        callElements = openElements(negotiatingState_);
        // The next run gives up on what this one leaves open.
        negotiationStartMs_ = now;
    }
    logger_->warn(
        "%s: Negotiation unanswered for %u ms (call elements 0x%x); ending its open "
        "elements as retriable so that queued negotiations can run.",
        name_.c_str(), NEGOTIATION_GIVE_UP_MS, callElements);
    const int allMediumElements = TlcNegotiableState::ELEMENT_CAPSET_IN |
                                  TlcNegotiableState::ELEMENT_DIRECTION |
                                  TlcNegotiableState::ELEMENT_CAPABILITY_OUT;
    // The media are resolved before the call elements, so that the end check in the last call
    // already sees their new states.
    for (auto& medium : media.media) {
        if (medium && !medium->isNegotiableStateEmpty()) {
            medium->resolveNegotiableElements(0, 0, allMediumElements);
        }
    }
    // Needed even if callElements is 0: the call then ends no element but still makes the end
    // check and starts a queued negotiation.
    completeNegotiableElements(0, 0, callElements);
}

// Passes the same three masks to each medium present; the call's own elements are not touched.
void TlcCall::checkNegotiationCompleteForAllMediaNow(int accepted, int rejected, int retriable) {
    MediaSnapshot media = snapshotMedia();
    for (auto& medium : media.media) {
        if (medium) medium->resolveNegotiableElements(accepted, rejected, retriable);
    }
}

// Returns a copy taken under the mutex, so its fields belong together, but it can be out of date
// as soon as the caller looks at it. The same holds for the getters below.
TlcCallNegotiableState TlcCall::getProposedState() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return proposedState_;
}

TlcCallNegotiableState TlcCall::getNegotiatingState() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return negotiatingState_;
}

bool TlcCall::isNegotiationQueued() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return negotiationQueued_;
}

int TlcCall::getAcceptedMask() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return acceptedMask_;
}

int TlcCall::getRejectedMask() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return rejectedMask_;
}

int TlcCall::getRetriableMask() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return retriableMask_;
}

// ---- Media-session changes ----------------------------------------------------------

void TlcCall::MediaSessionChangeStarted() {
    if (!isCallThread()) {
        logger_->fatal("%s: MediaSessionChangeStarted not invoked by the call thread.",
                       name_.c_str());
    }
    // fetch_add returns the value before the change, hence the + 1. Only the outermost bracket is
    // reported: two starts and two completions give the counts 1, 2, 1, 0 and one started and one
    // completed report.
    const int nesting = mediaSessionChangeNesting_.fetch_add(1) + 1;
    logger_->debug("%s: Media Session Change start (nesting counter=%d).", name_.c_str(), nesting);
    if (nesting == 1) {
        if (TlcCallListener* listener = listener_.load()) listener->onMediaSessionChangeStarted();
    }
}

void TlcCall::MediaSessionChangeCompleted() {
    if (!isCallThread()) {
        logger_->fatal("%s: MediaSessionChangeCompleted not invoked by the call thread.",
                       name_.c_str());
    }
    const int nesting = mediaSessionChangeNesting_.fetch_sub(1) - 1;
    logger_->debug("%s: Media Session Change completed (nesting counter=%d).", name_.c_str(),
                   nesting);
    // Each start needs its own completion. One that is missing keeps the counter above 0, and the
    // reports below would never be made.
    if (nesting != 0) return;
    if (TlcCallListener* listener = listener_.load()) listener->onMediaSessionChangeCompleted();
    MediaSnapshot media = snapshotMedia();
    for (auto& medium : media.media) {
        if (medium) medium->notifyNegotiableElementsMask();
    }
    // The listener is loaded again rather than kept from above, because it can have been removed
    // meanwhile, as setState does on the way to IDLE.
    if (TlcCallListener* listener = listener_.load()) listener->onMediaSessionChangeDone();
}

// Repeats the last two steps of a completed change, masks first and then the report, without
// looking at the nesting counter.
void TlcCall::onMediaSessionChangeDone() {
    MediaSnapshot media = snapshotMedia();
    for (auto& medium : media.media) {
        if (medium) medium->notifyNegotiableElementsMask();
    }
    if (TlcCallListener* listener = listener_.load()) listener->onMediaSessionChangeDone();
}

// ---- Media encryption policy -----------------------------------------------------------

bool TlcCall::setMediaEncryptionPolicy(TlcMediaEncryptionPolicy policy) {
    logger_->info("%s: Setting new media encryption policy %s", name_.c_str(),
                  encryptionPolicyName(policy));
    const TlcMediaEncryptionPolicy old = mediaEncryptionPolicy_.load();
    // Setting the current policy again counts as success and does not reach the media.
    if (policy == old) return true;
    // Checked before anything is stored, so a refused change leaves both the call and its media on
    // the old policy.
    if (!canChangeMediaEncryptionPolicy(policy)) {
        const char* label = "?";
        {
            std::lock_guard<UniMutex> guard(endpointLinkMutex_);
            if (endpoint_) label = endpoint_->getProtocolLabel();
        }
        logger_->error(
            "%s: Cannot change media encryption policy from %s to %s: %s protocol error.",
            name_.c_str(), encryptionPolicyName(old), encryptionPolicyName(policy), label);
        return false;
    }
    // Stored before the media are told, so that the call already answers with the new policy while
    // they switch.
    mediaEncryptionPolicy_.store(policy);
    MediaSnapshot media = snapshotMedia();
    for (auto& medium : media.media) {
        if (medium) medium->setEncryptionPolicy(static_cast<int>(policy));
    }
    logger_->info("%s: Media encryption policy changed from %s to %s", name_.c_str(),
                  encryptionPolicyName(old), encryptionPolicyName(policy));
    return true;
}

// ---- H.239 presentation token --------------------------------------------------------

void TlcCall::onPresentationTokenStatusChanged(bool owned) {
    logger_->info("%s: H.239 presentation tokens status changed to %sowned.", name_.c_str(),
                  owned ? "" : "not ");
    int token = -1;
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        token = negotiatingState_.presentationToken;
    }
    if (token != -1) {
        // The open token element is accepted only if the new status is the one asked for: a
        // request (1) that ends owned, or a release (0) that ends not owned. A request answered by
        // "not owned" is rejected.
        if ((token == 1 && owned) || (token == 0 && !owned)) {
            completeNegotiableElements(element::PRESENTATION_TOKEN, 0, 0);
        } else {
            completeNegotiableElements(0, element::PRESENTATION_TOKEN, 0);
        }
    }
    // Told in any case, even if no token element was open, and after the negotiation has been
    // completed.
    if (TlcCallListener* listener = listener_.load()) listener->onPresentationTokenOwned(owned);
}

bool TlcCall::sendH239Message(const H239Message& message) {
    if (!isH239Supported()) {
        logger_->error("%s: Cannot send H.239 message (not supported by remote).", name_.c_str());
        return false;
    }
    if (!message.isValid()) {
        logger_->error("%s: Cannot send invalid H.239 message.", name_.c_str());
        return false;
    }
    UniRef<H239Handler> handler{h239Handler_.load()};
    // Without a handler nothing is sent, yet the result is true; a true result alone does not
    // prove that a message went out.
    if (!handler) return true;
    if (!sendH239MessageOnSignalling(message)) {
        logger_->error("%s: Failed to send H.239 message.", name_.c_str());
        return false;
    }
    // The handler learns of the message only once signalling has taken it, so a failed send does
    // not move its state.
    handler->onMessageSent(message);
    return true;
}

void TlcCall::onH239MessageReceived(const H239Message& message) {
    if (UniRef<H239Handler> handler{h239Handler_.load()}) handler->onMessageReceived(message);
}

// A call without a handler counts as not owning the token, which lets executeNegotiation treat a
// request as new.
bool TlcCall::isPresentationTokenOwned() const {
    H239Handler* handler = h239Handler_.load();
    return handler && handler->isOwned();
}

// The result tells whether there was a listener to ask; false means nobody will answer the
// request.
bool TlcCall::notifyPresentationTokenRequest(int symmetryBreaking) {
    TlcCallListener* listener = listener_.load();
    if (!listener) return false;
    listener->onPresentationTokenRequest(symmetryBreaking);
    return true;
}

void TlcCall::notifyPresentationTokenResponse(bool accepted) {
    if (TlcCallListener* listener = listener_.load())
        listener->onPresentationTokenResponse(accepted);
}

void TlcCall::notifyPresentationTokenRelease() {
    if (TlcCallListener* listener = listener_.load()) listener->onPresentationTokenRelease();
}

void TlcCall::notifyPresentationTokenIndicateOwner() {
    if (TlcCallListener* listener = listener_.load()) listener->onPresentationTokenIndicateOwner();
}

// Takes the whole proposal over in one locked step, or nothing if a call element is still open.
// Unlike executeNegotiation it looks neither at the media nor at an open offer, and it does not
// set the start time. True is also returned when nothing was proposed.
bool TlcCall::adoptProposalIfIdle() {
    std::lock_guard<UniMutex> guard(callMutex_);
    if (!negotiatingStateEmpty()) return false;
    negotiatingState_.merge(proposedState_);
    proposedState_.reset();
    proposedState_.presentationTokenArg = -1;
    return true;
}
