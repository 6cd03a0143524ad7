#pragma once

class ConferenceManager;
class CoreChatLogin;
struct ChatLoginInputs;

// What a registration report asks of the conference manager and the chat
// service. Only the SIP endpoint's reports in carrier-server configuration
// act; every report goes on to the facade whatever this says.
//
//   state                      sub-state               action
//   1 STATUS_UNREGISTERED      any                     conferences ended, chat log-out
//   3 STATUS_REGISTERED        0 or 6 (TUNNEL_MODE)    conferences initialised, chat
//                                                      login when the service exists
//   3 STATUS_REGISTERED        other (TCS_ADMIN, ...)  nothing
//   4, 5, 6 (unregistering,    any                     chat log-out
//     final failure, uninit)
//   0, 2                       any                     nothing
struct RegistrationReaction {
    static constexpr int STATUS_UNREGISTERED = 1;
    static constexpr int STATUS_REGISTERED = 3;
    static constexpr int STATUS_UNREGISTERING = 4;
    static constexpr int FINAL_REGISTRATION_FAILURE = 5;
    static constexpr int UNINIT = 6;
    static constexpr int SUB_STATE_NONE = 0;
    static constexpr int TUNNEL_MODE_ENABLED = 6;
    static constexpr int ENDPOINT_SIP = 1;

    bool terminateConferences = false;
    bool initializeConferences = false;
    bool chatLogin = false;
    bool chatLogout = false;

    static constexpr unsigned CONFERENCE_INIT_TIMEOUT_MS = 3000;

    static RegistrationReaction decide(int state, int subState, int endpointType,
                                       bool carrierServerMode, bool chatSupported);
    // Ends, then starts the conferences (a missing manager is skipped; the
    // start with the configuration's conferencing version), then logs the
    // chat service in (with the configuration built from inputs) or out.
    void apply(ConferenceManager* conferences, CoreChatLogin& chat,
               const ChatLoginInputs& inputs) const;
};
