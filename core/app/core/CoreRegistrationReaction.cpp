#include "app/core/CoreRegistrationReaction.h"

#include "app/core/CoreChatLogin.h"
#include "conference/ConferenceManager.h"
#include "settings/CfgParams.h"

RegistrationReaction RegistrationReaction::decide(int state, int subState, int endpointType,
                                                  bool carrierServerMode, bool chatSupported) {
    RegistrationReaction reaction;
    if (endpointType != ENDPOINT_SIP || !carrierServerMode) return reaction;
    switch (state) {
        case STATUS_UNREGISTERED:
            reaction.terminateConferences = true;
            reaction.chatLogout = true;
            break;
        case STATUS_REGISTERED:
            if (subState == SUB_STATE_NONE || subState == TUNNEL_MODE_ENABLED) {
                reaction.initializeConferences = true;
                reaction.chatLogin = chatSupported;
            }
            break;
        case STATUS_UNREGISTERING:
        case FINAL_REGISTRATION_FAILURE:
        case UNINIT:
            reaction.chatLogout = true;
            break;
        default:
            break;
    }
    return reaction;
}

void RegistrationReaction::apply(ConferenceManager* conferences, CoreChatLogin& chat,
                                 const ChatLoginInputs& inputs) const {
    if (conferences != nullptr) {
        if (terminateConferences) conferences->terminate(nullptr);
        if (initializeConferences) {
            conferences->initialize(inputs.values.pdsAPIversion_conferencing,
                                    CONFERENCE_INIT_TIMEOUT_MS, nullptr);
        }
    }
    if (chatLogin) chat.login(CoreChatLogin::makeConfig(inputs));
    if (chatLogout) chat.logout();
}
