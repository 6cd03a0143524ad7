#include "calls/endpoint/DisconnectFilter.h"

#include <cstring>

DisconnectOrigin DisconnectFilter::originOf(const DisconnectFacts& facts) {
    if (facts.endedByInviteResponse && facts.responseFromServiceHop && !facts.calledPartyReached) {
        return DisconnectOrigin::SERVICE;
    }
    return DisconnectOrigin::REMOTE_PARTY;
}

FilteredDisconnect DisconnectFilter::filterDisconnectReason(int detail, const UniStr& verbose,
                                                            DisconnectOrigin origin) {
    FilteredDisconnect filtered;
    filtered.detail = detail;
    if (origin != DisconnectOrigin::SERVICE) return filtered;
    const char* text = verbose.c_str();
    if (text[0] != '#') return filtered;
    const char* close = std::strchr(text + 1, '#');
    if (close == nullptr) return filtered;
    const size_t length = static_cast<size_t>(close - (text + 1));
    auto is = [&](const char* word) {
        return std::strlen(word) == length && std::strncmp(text + 1, word, length) == 0;
    };
    if (is("TCS_NOTREG") || is("PELLAMOR_NOTREG")) {
        filtered.detail = DETAIL_NOT_REGISTERED;
        filtered.recoverRegistration = true;
    }
    return filtered;
}
