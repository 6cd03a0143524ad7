#include "callcontrol/mediacontrol/H239Handler.h"

#include <mutex>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "callcontrol/mediacontrol/H239Carrier.h"
#include "callcontrol/mediacontrol/H239OwnerTimer.h"

namespace {

// terminalLabel and channelId of the messages about our own token.
constexpr int32_t OWN_TERMINAL_LABEL = 0;

H239Message tokenMessage(int32_t subMessage) {
    H239Message message(subMessage);
    message.setParameter(H239Message::PARAM_TERMINAL_LABEL, OWN_TERMINAL_LABEL);
    message.setParameter(H239Message::PARAM_CHANNEL_ID, H239Message::PRESENTATION_CHANNEL_ID);
    return message;
}

}  // namespace

H239Handler::H239Handler(H239Carrier* call, H239OwnerTimerFactory* timers)
    : call_(call), logger_(UniLogger::getLogger("H239")) {
    if (timers != nullptr) {
        ownerTimer_ = timers->createTimer(OWNER_TIMER_NAME, OWNER_TIMER_PERIOD_MS, true, this);
    }
    if (ownerTimer_ == nullptr) {
        ownerTimer_ =
            H239OwnerTimer::createDefault(OWNER_TIMER_NAME, OWNER_TIMER_PERIOD_MS, true, this);
    }
}

H239Handler::~H239Handler() {
    // Stops the timer and waits for a firing in progress, so that onEvent
    // never runs on a dying handler.
    delete ownerTimer_;
    ownerTimer_ = nullptr;
    delete storedRequest_;
}

void H239Handler::onEvent(EvEvent* event) {
    if (event == nullptr || ownerTimer_ == nullptr ||
        event->getSource() != ownerTimer_->getEventSource()) {
        return;
    }
    if (isOwned()) sendIndicateOwner();
}

bool H239Handler::requestToken(int symmetryBreaking) {
    if (symmetryBreaking < 0) {
        symmetryBreaking =
            UniRand::getInstance()->getRange(MIN_SYMMETRY_BREAKING, MAX_SYMMETRY_BREAKING);
    }
    H239Message request = tokenMessage(H239Message::PRESENTATION_TOKEN_REQUEST);
    request.setParameter(H239Message::PARAM_SYMMETRY_BREAKING, symmetryBreaking);
    return call_->sendH239Message(request);
}

bool H239Handler::releaseToken() {
    return call_->sendH239Message(tokenMessage(H239Message::PRESENTATION_TOKEN_RELEASE));
}

bool H239Handler::respondToTokenRequest(int verdict) {
    if (verdict != VERDICT_ACCEPT && verdict != VERDICT_REJECT) return false;
    H239Message request;
    {
        std::lock_guard<UniMutex> guard(storedMutex_);
        if (storedRequest_ == nullptr) return false;
        request = *storedRequest_;
    }
    if (!sendResponse(request, verdict)) return false;
    std::lock_guard<UniMutex> guard(storedMutex_);
    // A later remote request may have replaced it meanwhile: that one waits on.
    if (storedRequest_ != nullptr && *storedRequest_ == request) {
        delete storedRequest_;
        storedRequest_ = nullptr;
    }
    return true;
}

void H239Handler::sendRemotePresentationTokenOwnershipMessage() {
    if (!isOwned() && !isOwnerTimerRunning()) sendIndicateOwner();
}

void H239Handler::onMessageReceived(const H239Message& message) {
    logger_->info("IN: %s", message.toString().c_str());
    switch (message.getSubMessageId()) {
        case H239Message::FLOW_CONTROL_RELEASE_REQUEST: {
            // Every flow-control release is granted.
            H239Message response(H239Message::FLOW_CONTROL_RELEASE_RESPONSE);
            response.setParameter(H239Message::PARAM_ACKNOWLEDGE, 1);
            response.setParameter(H239Message::PARAM_CHANNEL_ID,
                                  message.getParameter(H239Message::PARAM_CHANNEL_ID));
            call_->sendH239Message(response);
            break;
        }
        case H239Message::FLOW_CONTROL_RELEASE_RESPONSE:
            break;
        case H239Message::PRESENTATION_TOKEN_REQUEST:
            onTokenRequest(message);
            break;
        case H239Message::PRESENTATION_TOKEN_RESPONSE:
            onTokenResponse(message);
            break;
        case H239Message::PRESENTATION_TOKEN_RELEASE:
            call_->notifyPresentationTokenRelease();
            break;
        case H239Message::PRESENTATION_TOKEN_INDICATE_OWNER:
            call_->notifyPresentationTokenIndicateOwner();
            break;
        default:
            logger_->warn("Received unknown/unsupported H.239 message: %s",
                          message.toString().c_str());
            break;
    }
}

void H239Handler::onTokenRequest(const H239Message& message) {
    const int remote = message.getParameter(H239Message::PARAM_SYMMETRY_BREAKING);
    const int own = getPendingSymmetryBreaking();
    if (own == NO_REQUEST) {
        {
            std::lock_guard<UniMutex> guard(storedMutex_);
            delete storedRequest_;
            storedRequest_ = new H239Message(message);
        }
        if (call_->notifyPresentationTokenRequest(remote)) return;  // answered later
        // No listener: the token is granted at once.
        {
            std::lock_guard<UniMutex> guard(storedMutex_);
            delete storedRequest_;
            storedRequest_ = nullptr;
        }
        sendResponse(message, VERDICT_ACCEPT);
    } else if (own < remote) {
        sendResponse(message, VERDICT_ACCEPT);  // the remote wins
    } else if (own == remote) {
        requestToken(-1);  // ask again; the remote's request stays unanswered
    } else {
        sendResponse(message, VERDICT_REJECT);
    }
}

void H239Handler::onTokenResponse(const H239Message& message) {
    // Anything but an acknowledge, a reject included, counts as refused.
    const bool accepted = message.hasParameter(H239Message::PARAM_ACKNOWLEDGE);
    call_->notifyPresentationTokenResponse(accepted);
    const bool was = isOwned();
    pending_.store(NO_REQUEST, std::memory_order_release);
    setOwned(accepted);
    if (accepted) {
        if (!was) sendIndicateOwner();
        ownerTimer_->start();  // a running timer keeps its schedule
    } else {
        ownerTimer_->stop();
    }
}

void H239Handler::onMessageSent(const H239Message& message) {
    logger_->info("OUT: %s", message.toString().c_str());
    switch (message.getSubMessageId()) {
        case H239Message::PRESENTATION_TOKEN_RELEASE:
            if (isOwned()) {
                logger_->info("Releasing presentation token.");
            } else {
                logger_->warn("Releasing presentation token even if not owned.");
            }
            pending_.store(NO_REQUEST, std::memory_order_release);
            setOwned(false);
            ownerTimer_->stop();
            break;
        case H239Message::PRESENTATION_TOKEN_REQUEST:
            pending_.store(message.getParameter(H239Message::PARAM_SYMMETRY_BREAKING),
                           std::memory_order_release);
            logger_->info("Sending presentation token request.");
            break;
        default:
            break;
    }
}

void H239Handler::reset() {
    pending_.store(NO_REQUEST, std::memory_order_release);
    setOwned(false);
    ownerTimer_->stop();
    std::lock_guard<UniMutex> guard(storedMutex_);
    delete storedRequest_;
    storedRequest_ = nullptr;
}

bool H239Handler::hasStoredRequest() const {
    std::lock_guard<UniMutex> guard(storedMutex_);
    return storedRequest_ != nullptr;
}

bool H239Handler::isOwnerTimerRunning() const {
    return ownerTimer_ != nullptr && ownerTimer_->isRunning();
}

void H239Handler::setOwned(bool owned) {
    owned_.store(owned, std::memory_order_release);
    logger_->info("Presentation token status: %sowned", owned ? "" : "not ");
    call_->onPresentationTokenStatusChanged(owned);
}

void H239Handler::sendIndicateOwner() {
    call_->sendH239Message(tokenMessage(H239Message::PRESENTATION_TOKEN_INDICATE_OWNER));
}

bool H239Handler::sendResponse(const H239Message& request, int verdict) {
    if (verdict == VERDICT_ACCEPT) {
        // The token is given away before the answer goes, whether or not the
        // sending succeeds.
        pending_.store(NO_REQUEST, std::memory_order_release);
        setOwned(false);
        ownerTimer_->stop();
    }
    H239Message response(H239Message::PRESENTATION_TOKEN_RESPONSE);
    response.setParameter(verdict, 1);
    response.setParameter(H239Message::PARAM_TERMINAL_LABEL,
                          request.getParameter(H239Message::PARAM_TERMINAL_LABEL));
    response.setParameter(H239Message::PARAM_CHANNEL_ID,
                          request.getParameter(H239Message::PARAM_CHANNEL_ID));
    return call_->sendH239Message(response);
}
