#include "sip/auth/SIPAuthScope.h"

#include <mutex>

#include "base/object/UniRef.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPRequest.h"

namespace {

bool sameName(const UniStr& a, const UniStr& b) {
    return !a.isEmpty() && a.length() == b.length() && a.equalsIgnoreCase(b.c_str());
}

// The host of the first Route entry, empty without one.
UniStr firstRouteHost(SIPMessage* request) {
    UniHeaderField* field = request->getFieldByType(SIPHeaderField::KIND_ROUTE, 0);
    if (field == nullptr) return UniStr();
    UniStr host;
    if (auto* routes = dynamic_cast<SIPHeaderField_routeset*>(field)) {
        if (routes->routesRef().size() > 0) host = routes->routesRef().get(0)->getHost();
    }
    field->release();
    return host;
}

}  // namespace

const char* SIPAuthScope::verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::ANSWER:
            return "ANSWER";
        case Verdict::FOREIGN_REALM:
            return "FOREIGN_REALM";
        case Verdict::UNTRUSTED_PEER:
            return "UNTRUSTED_PEER";
    }
    return "?";
}

void SIPAuthScope::learn(const UniStr& realm) {
    if (realm.isEmpty()) return;
    std::lock_guard<UniMutex> guard(mutex_);
    for (const UniStr& known : learnedRealms_) {
        if (sameName(known, realm)) return;
    }
    // The oldest goes first: a registrar that keeps changing its realm cannot
    // grow the list.
    if (static_cast<int>(learnedRealms_.size()) >= kMaxLearnedRealms) {
        learnedRealms_.erase(learnedRealms_.begin());
    }
    learnedRealms_.push_back(realm);
}

bool SIPAuthScope::isAccountName(const UniStr& name, SIPEndpointHandler* endpoint) {
    if (name.isEmpty()) return false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (const UniStr& known : learnedRealms_) {
            if (sameName(known, name)) return true;
        }
    }
    if (endpoint == nullptr) return false;
    const SIPEndpointConfig& config = endpoint->getConfig();
    if (config.useRegistrar && sameName(config.registrarHost, name)) return true;
    if (config.useOutboundProxy && sameName(config.outboundProxyHost, name)) return true;
    const int at = config.alias.indexOf('@');
    if (at >= 0 && sameName(config.alias.substring(at + 1), name)) return true;
    const int count = endpoint->getRegClientCount();
    for (int i = 0; i < count; ++i) {
        UniRef<SIPRegistrationClient> client = endpoint->getRegClient(i);
        if (client && sameName(client->getDomain(), name)) return true;
    }
    return false;
}

SIPAuthScope::Verdict SIPAuthScope::check(SIPMessage* request, int statusCode, const UniStr& realm,
                                          SIPEndpointHandler* endpoint) {
    if (request == nullptr || !request->isRequest()) return Verdict::UNTRUSTED_PEER;
    if (request->getMethod() == sip_method::REGISTER) {
        learn(realm);
        return Verdict::ANSWER;
    }
    if (!isAccountName(realm, endpoint)) return Verdict::FOREIGN_REALM;
    const bool viaOutboundProxy = endpoint != nullptr && endpoint->getConfig().useOutboundProxy;
    if (request->getToTag().isEmpty()) {
        const UniStr targetHost = static_cast<SIPRequest*>(request)->requestUriRef().getHost();
        return viaOutboundProxy || isAccountName(targetHost, endpoint) ? Verdict::ANSWER
                                                                       : Verdict::UNTRUSTED_PEER;
    }
    // Inside a dialog only a proxy on our side of the path may ask.
    if (statusCode != sip_status::kProxyAuthenticationRequired) return Verdict::UNTRUSTED_PEER;
    return viaOutboundProxy || isAccountName(firstRouteHost(request), endpoint)
               ? Verdict::ANSWER
               : Verdict::UNTRUSTED_PEER;
}
