#include "calls/endpoint/RegistrationStatus.h"

#include "base/logging/UniLogger.h"

const char* RegistrationStatus::stateName(int state) {
    switch (state) {
        case STATE_CREATED:
            return "CREATED";
        case STATE_REGISTERING:
            return "REGISTERING";
        case STATE_REGISTERED:
            return "REGISTERED";
        case STATE_UNREGISTERING:
            return "UNREGISTERING";
        case STATE_UNREGISTERED:
            return "UNREGISTERED";
        default:
            return "UNKNOWN";
    }
}

int RegistrationStatus::eventForState(int state) {
    switch (state) {
        case STATE_REGISTERING:
            return EVENT_REGISTERING;
        case STATE_REGISTERED:
            return EVENT_REGISTERED;
        case STATE_UNREGISTERING:
            return EVENT_UNREGISTERING;
        case STATE_UNREGISTERED:
            return EVENT_UNREGISTERED;
        default:
            return EVENT_NONE;
    }
}

int RegistrationStatus::detailForIndex(int index) {
    switch (index) {
        case -2:
            return DETAIL_TCS_SEIZED;
        case -1:
            return DETAIL_TCS_ADMIN;
        case 1:
            return DETAIL_TCS_SERVER_SHUTDOWN;
        case 2:
            return DETAIL_TCS_CONNECTION_RESET;
        default:
            return DETAIL_NONE;
    }
}

int RegistrationStatus::protocolCode(int protocolKind) {
    return protocolKind == 1 ? PROTOCOL_CODE_SIP : protocolKind == 2 ? PROTOCOL_CODE_EMU : 0;
}

void RegistrationStatus::resetForInit() {
    applicationStatus_ = STATE_UNREGISTERED;
    successes_ = 0;
}

RegistrationStatus::Outcome RegistrationStatus::apply(int state, const UniStr& verbose,
                                                      const Context& context,
                                                      const std::function<int()>& parse) {
    Outcome outcome;
    logger_->debug("onChangeRegStatus: %s [verboseMsg=\"%s\"]. Current application status: %s",
                   stateName(state), verbose.c_str(), stateName(applicationStatus_));
    if (state == applicationStatus_ && verbose.length() == 0) {
        if (state == STATE_REGISTERED) {
            outcome.report = true;
            outcome.event = EVENT_REGISTERED;
            outcome.detail = DETAIL_REGISTRATION_REFRESHED;
        }
        return outcome;
    }
    if (state == STATE_REGISTERED) {
        ++successes_;
        ++successesTotal_;
    } else if (applicationStatus_ == STATE_REGISTERED && state == STATE_REGISTERING) {
        logger_->debug("Underlying stack is refreshing registration");
        return outcome;
    }

    outcome.index = parse ? parse() : 0;
    applicationStatus_ = state;
    lastVerbose_ = verbose;
    int detail = detailForIndex(outcome.index);
    if (context.sip && context.tunnelMode && state == STATE_REGISTERED) {
        if (detail == DETAIL_NONE) {
            detail = DETAIL_TUNNEL_MODE_ENABLED;
        } else {
            logger_->error("Unexpected event detail %d, cur reg status %d.", detail,
                           applicationStatus_);
        }
    }
    outcome.report = true;
    outcome.event = eventForState(state);
    outcome.detail = detail;

    if (state == STATE_UNREGISTERED && context.useRegistrar && !context.uninitializing &&
        !context.redirectDetected) {
        if (successes_ > 0) {
            logger_->error("Unregistration event [numSuccessfulRegs=%d]",
                           static_cast<int>(successes_));
            outcome.followUp = FollowUp::UNREGISTRATION;
        } else {
            logger_->error("Registration failure");
            outcome.followUp = FollowUp::REGISTRATION_FAILURE;
        }
    }
    outcome.publishPresence = state == STATE_REGISTERED && context.sip;
    return outcome;
}
