#include "sip/transaction/SIPTransactionState.h"

const char* sipTransactionKindName(SIPTransactionKind kind) {
    switch (kind) {
        case SIPTransactionKind::ICT:
            return "ICT";
        case SIPTransactionKind::NICT:
            return "NICT";
        case SIPTransactionKind::IST:
            return "IST";
        case SIPTransactionKind::NIST:
            return "NIST";
    }
    return "?";
}

const char* sipTransactionStateName(SIPTransactionState state) {
    switch (state) {
        case SIPTransactionState::TRYING:
            return "TRYING";
        case SIPTransactionState::CALLING:
            return "CALLING";
        case SIPTransactionState::PROCEEDING:
            return "PROCEEDING";
        case SIPTransactionState::COMPLETED:
            return "COMPLETED";
        case SIPTransactionState::CONFIRMED:
            return "CONFIRMED";
        case SIPTransactionState::TERMINATED:
            return "TERMINATED";
        case SIPTransactionState::NONE:
            break;
    }
    return "?";
}
