/*
 * Decides which endpoint places an outgoing call, or why none can. decide trims the dial string,
 * applies the ban on outbound calls, chooses by scheme, lets carrier-server mode override the
 * choice and finally checks the chosen endpoint's status. That last check is needed because a SIP
 * endpoint can be chosen before it is ready. The facts are only read and the outcome is returned
 * in a Decision; the logger must not be null, as it is used unchecked.
 */
#include "app/core/CoreCallDispatch.h"

#include <string>
#include <string_view>

#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"

namespace {

// The dial string with the letters before its first ":" in lower case.
UniStr lowerScheme(const UniStr& dial) {
    std::string text(dial.c_str(), static_cast<size_t>(dial.length()));
    const size_t colon = text.find(':');
    // Only the scheme is folded, since the rest may depend on case: "SIP:Bob@Host" becomes
    // "sip:Bob@Host".
    for (size_t i = 0; i < colon && i < text.size(); ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
    return UniStr(text.c_str(), static_cast<int>(text.size()));
}

bool hasSipScheme(std::string_view dial) {
    return text_scan::startsWithIgnoreCase(dial, "sip:") ||
           text_scan::startsWithIgnoreCase(dial, "sips:");
}

// Steps 1 to 3 of the choice: by scheme, then the SIP endpoint as default.
CoreCallDispatch::Endpoint chooseByScheme(const CoreCallDispatch::Facts& facts, bool sipUsable,
                                          UniStr& dial) {
    using Endpoint = CoreCallDispatch::Endpoint;
    if (sipUsable && hasSipScheme(dial.view())) {
        dial = lowerScheme(dial);
        return Endpoint::SIP;
    }
    // The emulated endpoint is chosen only for its own prefix. If it does not exist, "emu:1" falls
    // through to a usable SIP endpoint with its text unchanged.
    if (facts.emuExists && text_scan::startsWithIgnoreCase(dial.view(), "emu:"))
        return Endpoint::EMU;
    return sipUsable ? Endpoint::SIP : Endpoint::NONE;
}

// A carrier-server core dials through its SIP endpoint whatever its state,
// unless the emulated endpoint took the call.
CoreCallDispatch::Endpoint carrierOverride(const CoreCallDispatch::Facts& facts,
                                           CoreCallDispatch::Endpoint chosen) {
    using Endpoint = CoreCallDispatch::Endpoint;
    if (chosen == Endpoint::EMU) return chosen;
    // NONE is turned into SIP only when an emulated endpoint exists too. useSip and the SIP status
    // are not consulted here.
    if (chosen == Endpoint::NONE && !facts.emuExists) return Endpoint::NONE;
    return facts.sipExists ? Endpoint::SIP : Endpoint::NONE;
}

}  // namespace

const char* CoreCallDispatch::endpointName(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::SIP:
            return "SIP";
        case Endpoint::EMU:
            return "EMU";
        default:
            return "?";
    }
}

bool CoreCallDispatch::isOperatorCall(const UniStr& dial, const UniStr& operatorNumber) {
    const std::string_view text = dial.view();
    const size_t colon = text.find(':');
    const size_t at = text.find('@');
    // The part after the scheme; a ":" behind the first "@" is no scheme's.
    const bool scheme =
        colon != std::string_view::npos && !(at != std::string_view::npos && at < colon);
    const std::string_view afterScheme = scheme ? text.substr(colon + 1) : text;
    const std::string_view wanted = operatorNumber.view();
    if (afterScheme == wanted) return true;
    // An operator number that starts with "@" stands for a whole host: "@desk" matches
    // "sip:100@desk" and "200@desk", but not "200@desk:5060", as everything from the first "@" is
    // compared, case included.
    return !wanted.empty() && wanted.front() == '@' && at != std::string_view::npos &&
           text.substr(at) == wanted;
}

CoreCallDispatch::Decision CoreCallDispatch::decide(const Facts& facts, UniLogger* logger) {
    Decision decision;
    decision.dialString = facts.destination.trim();
    // The operator stays reachable while outbound calls are disabled. The trimmed text is tested,
    // so blanks around the number do not matter.
    if (!facts.outboundCallsEnabled && !isOperatorCall(decision.dialString, facts.operatorNumber)) {
        logger->warn("Cannot make call: outbound calls are disabled");
        decision.result = RESULT_OUTBOUND_DISABLED;
        return decision;
    }
    // With sipUseRegistrar the endpoint counts as usable in a status that cannot place calls yet;
    // the status check further down then refuses the call.
    const bool sipUsable = facts.sipExists && facts.useSip &&
                           (isPlacingStatus(facts.sipStatus) || facts.sipUseRegistrar);
    if (facts.sipExists && facts.useSip && !sipUsable)
        logger->debug("Won't use SIP endpoint (status not ok)");
    Endpoint chosen = chooseByScheme(facts, sipUsable, decision.dialString);
    if (facts.carrierServerMode) chosen = carrierOverride(facts, chosen);
    decision.endpoint = chosen;
    if (chosen == Endpoint::NONE) {
        logger->error("Cannot dispatch outgoing call to any stack.");
        decision.result = RESULT_NO_ENDPOINT;
        return decision;
    }
    logger->info("Outgoing call resolved to: \"%s\" proto=%s", decision.dialString.c_str(),
                 endpointName(chosen));
    const int status = chosen == Endpoint::SIP ? facts.sipStatus : facts.emuStatus;
    if (!isPlacingStatus(status)) {
        logger->error("Cannot make call: endpoint %s is not registered.", endpointName(chosen));
        // Recovery is asked for only in carrier-server mode with SIP chosen. The decision keeps
        // its endpoint and dial string despite the refusal.
        decision.recoverRegistration = chosen == Endpoint::SIP && facts.carrierServerMode;
        decision.result = RESULT_NOT_REGISTERED;
    }
    return decision;
}
