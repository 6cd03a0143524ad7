#pragma once

#include <atomic>
#include <cstdint>

#include "base/event/EvEventListener.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/registrar/TlcRegistrantIdentity.h"

class TlcGatekeeper;
class TlcRegClientRemote;
class UniTimer;
class UniTimerManager;

// One registration request of a remote endpoint, from its arrival until the
// registrar's verdict was sent or its request timer (32 s) ran out. The
// protocol subclass holds the received request and answers from it.
class TlcGatekeeperRegistrationRequest : public ReferencedObject,
                                         public EvEventListener,
                                         public TlcRegistrantIdentity {
public:
    static constexpr int kRequestTimeoutMs = 32000;
    // getCredentialsKind results.
    static constexpr int CREDENTIALS_OTHER = 0;
    static constexpr int CREDENTIALS_NONE = 1;
    static constexpr int CREDENTIALS_DIGEST = 2;

    // Starts the request timer. timerManager: null means the process's.
    TlcGatekeeperRegistrationRequest(TlcRegClientRemote* client,
                                     UniTimerManager* timerManager = nullptr);

    TlcRegClientRemote* getClient() const { return client_.get(); }
    TlcGatekeeper* getRegistrar() const { return registrar_.load(); }
    void setRegistrar(TlcGatekeeper* registrar) { registrar_.store(registrar); }
    // The process-wide sequence number, as text.
    UniStr toString() const;
    uint32_t getSequence() const { return sequence_; }
    // Stops and deletes the request timer.
    void deleteTimer();

    // TlcRegistrantIdentity: the identity the request announces.
    virtual int getExpires() const = 0;
    virtual int getCredentialsKind() const = 0;

    // The request timer: the registrar hears of the timeout.
    void onEvent(EvEvent* event) override;

protected:
    ~TlcGatekeeperRegistrationRequest() override;

private:
    UniRef<TlcRegClientRemote> client_;
    std::atomic<TlcGatekeeper*> registrar_{nullptr};
    std::atomic<UniTimer*> timer_{nullptr};
    const uint32_t sequence_;
};
