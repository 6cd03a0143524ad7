#pragma once

#include <functional>

#include "base/text/UniStr.h"

class UniLogger;

// The registration status as the application sees it: the endpoint handler
// feeds every registration-state change of its endpoint through apply(),
// which decides what the core is told (endpoint event and detail) and what
// the handler does next.
class RegistrationStatus {
public:
    // TlcRegClient's states.
    static constexpr int STATE_CREATED = 0;
    static constexpr int STATE_REGISTERING = 1;
    static constexpr int STATE_REGISTERED = 2;
    static constexpr int STATE_UNREGISTERING = 3;
    static constexpr int STATE_UNREGISTERED = 4;

    // Endpoint events of the core.
    static constexpr int EVENT_NONE = 0;
    static constexpr int EVENT_UNREGISTERED = 1;
    static constexpr int EVENT_REGISTERING = 2;
    static constexpr int EVENT_REGISTERED = 3;
    static constexpr int EVENT_UNREGISTERING = 4;
    static constexpr int EVENT_FINAL_REGISTRATION_FAILURE = 5;
    static constexpr int EVENT_UNINIT = 6;

    // Event details.
    static constexpr int DETAIL_NONE = 0;
    static constexpr int DETAIL_TCS_ADMIN = 1;
    static constexpr int DETAIL_TCS_SEIZED = 2;
    static constexpr int DETAIL_TCS_CONNECTION_RESET = 3;
    static constexpr int DETAIL_TCS_SERVER_SHUTDOWN = 4;
    static constexpr int DETAIL_REGISTRATION_REFRESHED = 5;
    static constexpr int DETAIL_TUNNEL_MODE_ENABLED = 6;

    // Protocol codes sent with each event.
    static constexpr int PROTOCOL_CODE_SIP = 1;
    static constexpr int PROTOCOL_CODE_EMU = 16;

    // What the handler does after a change was reported.
    enum class FollowUp {
        NONE,
        // UNREGISTERED after a success since init: onUnregistration(index).
        UNREGISTRATION,
        // UNREGISTERED before any success: onRegistrationFailure(index).
        REGISTRATION_FAILURE,
    };

    struct Outcome {
        // The core is told: event, detail (the hook gets the detail too).
        bool report = false;
        int event = EVENT_NONE;
        int detail = DETAIL_NONE;
        // onChangeRegStatus's result: parseRegistrationEvent's index, or 0.
        int index = 0;
        FollowUp followUp = FollowUp::NONE;
        // REGISTERED over SIP: publish "online" and refresh presence.
        bool publishPresence = false;
    };

    // What apply() needs to know of the handler besides the change.
    struct Context {
        bool sip = true;
        bool tunnelMode = false;
        // "curSIP_useRegistrar".
        bool useRegistrar = true;
        bool uninitializing = false;
        bool redirectDetected = false;
    };

    explicit RegistrationStatus(UniLogger* logger) : logger_(logger) {}

    // "CREATED" .. "UNREGISTERED", "UNKNOWN" for any other state.
    static const char* stateName(int state);
    // The endpoint event of a state (EVENT_NONE for CREATED and unknown ones).
    static int eventForState(int state);
    // parseRegistrationEvent's index to the event detail: -2 seized, -1
    // admin drop, 1 server shut down, 2 connection reset, any other none.
    static int detailForIndex(int index);
    // The protocol code of an endpoint kind (1 SIP, 2 emulated, else 0).
    static int protocolCode(int protocolKind);

    // A change of the registration client's state. parse is the handler's
    // parseRegistrationEvent, called only for a change that is processed.
    Outcome apply(int state, const UniStr& verbose, const Context& context,
                  const std::function<int()>& parse);

    // init: the status is UNREGISTERED again and the successes since init 0.
    void resetForInit();

    int applicationStatus() const { return applicationStatus_; }
    const UniStr& lastVerboseMessage() const { return lastVerbose_; }
    unsigned successfulRegistrations() const { return successes_; }
    int successfulRegistrationsTotal() const { return successesTotal_; }

private:
    UniLogger* logger_;
    int applicationStatus_ = STATE_UNREGISTERED;
    UniStr lastVerbose_;
    unsigned successes_ = 0;
    int successesTotal_ = 0;
};
