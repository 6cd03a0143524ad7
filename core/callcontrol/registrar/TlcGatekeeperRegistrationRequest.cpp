#include "callcontrol/registrar/TlcGatekeeperRegistrationRequest.h"

#include "base/event/EvEvent.h"
#include "base/time/UniTimer.h"
#include "callcontrol/registrar/TlcGatekeeper.h"
#include "callcontrol/registrar/TlcRegClientRemote.h"

namespace {

constexpr const char* kGkRequestTimerName = "GK RegistrationRequest timer";

std::atomic<uint32_t> nextSequence{1};

}  // namespace

TlcGatekeeperRegistrationRequest::TlcGatekeeperRegistrationRequest(TlcRegClientRemote* client,
                                                                   UniTimerManager* timerManager)
    : client_(client), sequence_(nextSequence.fetch_add(1)) {
    auto* timer = new UniTimer(kGkRequestTimerName, kRequestTimeoutMs, false, timerManager);
    timer->addListener(this);
    timer_.store(timer);
    timer->start();
}

TlcGatekeeperRegistrationRequest::~TlcGatekeeperRegistrationRequest() {
    deleteTimer();
}

UniStr TlcGatekeeperRegistrationRequest::toString() const {
    UniStr text;
    text += sequence_;
    return text;
}

void TlcGatekeeperRegistrationRequest::deleteTimer() {
    UniTimer* timer = timer_.exchange(nullptr);
    if (timer == nullptr) return;
    timer->stop();
    timer->removeListener(this);
    delete timer;
}

void TlcGatekeeperRegistrationRequest::onEvent(EvEvent* event) {
    UniTimer* timer = timer_.load();
    if (event == nullptr || timer == nullptr || event->getSource() != timer) return;
    if (TlcGatekeeper* registrar = registrar_.load()) registrar->registrationRequestTimeout(this);
}
