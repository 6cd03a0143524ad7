// The SIP side of the built-in registrar: REGISTER requests of remote
// endpoints, the registrar's verdicts sent back as their answers, and the
// connections of remote endpoints that registered with a service token.

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "base/logging/UniLogger.h"
#include "callcontrol/registrar/TlcGatekeeper.h"
#include "callcontrol/registrar/TlcGatekeeperRegistrationResponse.h"
#include "callcontrol/sip/SIPAuthServer.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcGatekeeperRegistrationRequestSIP.h"
#include "callcontrol/sip/TlcRegClientRemoteSIP.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/dnsclient/DNSClient.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

using Request = TlcGatekeeperRegistrationRequestSIP;
using Response = TlcGatekeeperRegistrationResponse;

// What the Contact fields of a REGISTER say.
struct ContactSummary {
    // The number of Contact fields present, including any that the loop in summarizeContacts skips
    // because it gets no typed field for them.
    int count = 0;
    // Set as soon as one Contact has "*" as its URI scheme, whatever its position.
    bool wildcard = false;
    // The largest expires parameter of 0 or more (0 when none).
    int largestExpires = 0;
    // The first Contact's expires parameter, -1 when absent.
    int firstExpires = -1;
    // The first Contact's URI as text, which later serves as part of the key for finding an
    // existing registration. It stays empty when there is no readable first Contact.
    UniStr binding;
};

// Reads the Contact fields in one pass. The binding and firstExpires come from the first field
// alone, while wildcard and largestExpires take in the others too. With two Contacts carrying
// expires 60 and 600, firstExpires is 60 and largestExpires is 600.
ContactSummary summarizeContacts(SIPMessage* request) {
    ContactSummary summary;
    summary.count = request->countFieldsOfType(SIPHeaderField::KIND_CONTACT);
    for (int i = 0; i < summary.count; ++i) {
        UniRef<SIPHeaderField_Contact> contact =
            request->getFieldAs<SIPHeaderField_Contact>(SIPHeaderField::KIND_CONTACT, i);
        // If the first field is skipped here, the second does not take its place: the binding
        // stays empty and firstExpires stays -1.
        if (!contact) continue;
        if (contact->uriRef().getScheme() == "*") summary.wildcard = true;
        // An absent parameter reads as -1 and so cannot displace the starting value of 0.
        if (contact->getExpires() > summary.largestExpires) {
            summary.largestExpires = contact->getExpires();
        }
        if (i == 0) {
            summary.firstExpires = contact->getExpires();
            summary.binding = contact->uriRef().toString();
        }
    }
    return summary;
}

// Returns -1 for a missing header, so that it stays distinct from an explicit 0, which asks for
// the registration to end.
int expiresHeader(SIPMessage* request) {
    UniRef<SIPHeaderField_integer> field =
        request->getFieldAs<SIPHeaderField_integer>(SIPHeaderField::KIND_EXPIRES);
    return field ? field->getInt() : -1;
}

// A literal IPv4 or IPv6 address (brackets allowed) without any lookup.
bool parseLiteralAddress(const UniStr& host, DSocketAddr& out) {
    std::string text(host.c_str());
    // The size test comes first because front() and back() need a non-empty string, and it keeps
    // size() - 2 from wrapping. For "[::1]", of length 5, substr(1, 3) leaves "::1", the form
    // getaddrinfo accepts.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    addrinfo hints{};
    // With this flag getaddrinfo fails on a host name instead of looking it up, so the calling
    // thread does not wait for the network here.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    // The address has to be read before freeaddrinfo releases the list that holds it.
    out.setFromSockAddr(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen));
    freeaddrinfo(found);
    return !out.isNull();
}

const char* reasonName(int reason) {
    return TlcRegClient::reasonName(reason);
}

}  // namespace

// Returns a snapshot whose references keep the clients alive even if the registrar drops them
// while a caller is still looping. Remote endpoints of another type are filtered out by the cast,
// and without a registrar the result is empty.
std::vector<UniRef<TlcRegClientRemoteSIP>> TlcEndpointSIP::remoteClients() {
    std::vector<UniRef<TlcRegClientRemoteSIP>> clients;
    TlcGatekeeper* registrar = getRegistrar();
    if (registrar == nullptr) return clients;
    for (const UniRef<TlcRegClientRemote>& remote : registrar->getRemoteEndpoints(this)) {
        if (auto* sip = dynamic_cast<TlcRegClientRemoteSIP*>(remote.get()))
            clients.emplace_back(sip);
    }
    return clients;
}

std::vector<UniRef<SIPRemoteEndpoint>> TlcEndpointSIP::getRemoteEndpoints() {
    std::vector<UniRef<SIPRemoteEndpoint>> endpoints;
    for (const UniRef<TlcRegClientRemoteSIP>& client : remoteClients()) {
        endpoints.emplace_back(static_cast<SIPRemoteEndpoint*>(client.get()));
    }
    return endpoints;
}

// Sends an answer that consists of a status and nothing extra. Callers that must add fields, such
// as Allow or a challenge, build their response themselves. Without a manager the request is left
// unanswered.
void TlcEndpointSIP::answer(SIPMessage* request, int status) {
    SIPManager* manager = getSipManager();
    if (manager == nullptr) return;
    UniRef<SIPResponse> response = manager->createResponseFor(request, status);
    manager->sendResponse(request, response.get());
}

// Collects the addresses the host stands for, then looks for one that belongs to this endpoint. A
// name that does not resolve, or a missing manager or DNS client, leaves no candidates, so the
// result is false and the REGISTER is refused.
bool TlcEndpointSIP::isOwnRequestHost(const UniStr& host, SIPMessage* request) {
    std::vector<DSocketAddr> candidates;
    DSocketAddr literal;
    if (parseLiteralAddress(host, literal)) {
        candidates.push_back(literal);
    } else {
        // A name: the hosts table, the cache, then DNS within a bound, so a
        // slow or silent server cannot hold this endpoint thread for long.
        SIPManager* manager = getSipManager();
        DNSClient* dns = manager != nullptr ? manager->getDnsClient() : nullptr;
        if (dns != nullptr) {
            DNSClient::Records records;
            // Names are asked for A records, so they contribute IPv4 candidates; an IPv6 host has
            // to be given as a literal.
            if (dns->resolve(host.c_str(), DNSClient::TYPE_A, DNSClient::CLASS_IN, records,
                             kRequestHostResolveTimeoutMs) == 0) {
                for (int i = 0; i < records.size(); ++i) {
                    const DNSResourceRecord* record = records.get(i);
                    // An answer may hold other record types, such as a CNAME ahead of the address.
                    // They must be skipped because the cast below treats the data as an A record.
                    if (record == nullptr || record->getType() != DNSClient::TYPE_A ||
                        record->getData() == nullptr) {
                        continue;
                    }
                    DSocketAddr address;
                    address.setFromARecord(*static_cast<const DNSRDataA*>(record->getData()));
                    candidates.push_back(address);
                }
            }
            // Runs after failed lookups as well, and must come after the loop, which still reads
            // the records.
            DNSClient::releaseRecords(records);
        }
    }
    for (const DSocketAddr& candidate : candidates) {
        // One match among the candidates is enough. The address the REGISTER arrived on counts
        // too, which admits a request naming an interface that neither configured address spells
        // out.
        if (candidate.equalsHost(sipConfig_.bindAddress) ||
            candidate.equalsHost(sipConfig_.externalAddress) ||
            candidate.equalsHost(request->getLocalAddress())) {
            return true;
        }
    }
    return false;
}

// Leaves the check to the remote client itself. A null sender, or one that is not a SIP registrar
// client, gets 403 with no challenge added, so new credentials would not help it.
int TlcEndpointSIP::authenticateRequest(SIPRemoteEndpoint* sender, SIPMessage* request,
                                        std::vector<UniRef<UniHeaderField>>& challenge) {
    auto* client = dynamic_cast<TlcRegClientRemoteSIP*>(sender);
    if (client == nullptr) return sip_status::kForbidden;
    return client->authenticate(request, UniStr(), challenge);
}

void TlcEndpointSIP::handleIncomingRegister(SIPRequest* request) {
    onIncomingRegister(request);
}

// Checks the REGISTER, works out whether it asks to register or to end a registration, and finds
// or creates the remote endpoint it concerns. Errors and endings are answered here. A registration
// is passed to the registrar, whose verdict is sent by doSendRegistrationResponse.
void TlcEndpointSIP::onIncomingRegister(SIPMessage* message) {
    auto* request = dynamic_cast<SIPRequest*>(message);
    if (request == nullptr) return;
    TlcGatekeeper* registrar = getRegistrar();
    if (registrar == nullptr) {
        // Without a registrar REGISTER is a method this endpoint does not
        // take: 405 with the methods it does (RFC 3261 section 8.2.1).
        SIPManager* manager = getSipManager();
        if (manager == nullptr) return;
        UniRef<SIPResponse> response =
            manager->createResponseFor(request, sip_status::kMethodNotAllowed);
        manager->setAllow(response.get());
        manager->sendResponse(request, response.get());
        return;
    }
    const UniStr host = request->requestUriRef().getHost();
    // A Request-URI without a host is let through; the ownership test applies when one is given.
    if (!host.isEmpty() && !isOwnRequestHost(host, request)) {
        sipLogger_->warn("%s: REGISTER for foreign host %s refused.", getName(), host.c_str());
        answer(request, sip_status::kForbidden);
        return;
    }

    const UniStr addressOfRecord = Request::addressOfRecord(request);
    const int expires = expiresHeader(request);
    const ContactSummary contacts = summarizeContacts(request);
    // A "*" Contact must stand alone and carry no positive expires parameter: "*" beside a second
    // Contact, or with expires=60, is answered with 400.
    if (contacts.wildcard && (contacts.count > 1 || contacts.largestExpires > 0)) {
        answer(request, sip_status::kBadRequest);
        return;
    }
    // The first Contact's parameter can shorten the period but not extend it: a header of 600 with
    // a Contact of 60 gives 60, and no header with no parameter gives 3600. The figure decides
    // below between registering and ending; it is not itself passed to the registrar, which gets
    // the request.
    int seconds = expires >= 0 ? expires : kDefaultRegistrationSeconds;
    if (contacts.firstExpires >= 0 && contacts.firstExpires < seconds) {
        seconds = contacts.firstExpires;
    }

    const UniStr callId = request->getCallId();
    // The lookup hands over a reference, hence adopt. It also has a side effect: when nothing
    // matches exactly, it unregisters older entries with the same binding and address.
    UniRef<TlcRegClientRemoteSIP> client = UniRef<TlcRegClientRemoteSIP>::adopt(
        findRemoteRegistration(callId, contacts.binding, addressOfRecord));
    // Answering at once keeps the code below from creating a remote endpoint merely to remove it
    // again.
    if (seconds == 0 && !client) {
        answer(request, sip_status::kOk);
        return;
    }

    UniRef<Request> registration;
    if (client) {
        sipLogger_->debug("%s: Found remote endpoint for CallID=%s.", getName(), callId.c_str());
    } else {
        sipLogger_->debug("%s: Creating remote endpoint for CallID=%s.", getName(), callId.c_str());
        // A service token stands in for Digest only when a validator accepts
        // it; otherwise the remote is checked like any other.
        const UniStr token = Request::fieldValue(request, SIPHeaderField::KIND_TCS_TOKEN);
        // Loaded once, so the null test and the call use the same pointer even if another thread
        // replaces the validator in between.
        TlcRegistrationTokenValidator* validator = tokenValidator_.load();
        const bool tokenAccepted = !token.isEmpty() && validator != nullptr &&
                                   validator->isTokenValid(token, addressOfRecord);
        if (!token.isEmpty() && !tokenAccepted) {
            // The token is masked because it is a credential and must not reach the log.
            sipLogger_->info("%s: Service token *** of %s not accepted; Digest applies.", getName(),
                             addressOfRecord.c_str());
        }
        // Passing no authenticator is how an accepted token replaces Digest. The choice is made at
        // creation and not repeated for a known client; the connection handling further down asks
        // for it through hasNoAuthenticator.
        client = UniRef<TlcRegClientRemoteSIP>::adopt(
            new TlcRegClientRemoteSIP(this, tokenAccepted ? nullptr : registrarAuth_.get()));
        registration = UniRef<Request>::adopt(new Request(client.get(), request));
        // The new client gets its request before the registrar hears of the client, and the same
        // object is reused for the registration request below.
        client->setLastRequest(registration.get());
        registrar->remoteEndpointCreated(client->getDeviceId());
    }

    if (seconds > 0) {
        // A known client has no request object yet at this point. Its last request is not replaced
        // here: under a conditional verdict, doSendRegistrationResponse does that once
        // authentication has passed.
        if (!registration)
            registration = UniRef<Request>::adopt(new Request(client.get(), request));
        registrar->remoteEndpointRegistrationRequest(registration.get());
        return;
    }
    // A remote endpoint that proved a password must prove it again to end
    // its registration; anyone else who knows its Call-ID could otherwise.
    if (client->hasVerifiedCredentials()) {
        std::vector<UniRef<UniHeaderField>> challenge;
        const int status = client->authenticate(request, UniStr(), challenge);
        if (status != sip_status::kOk) {
            SIPManager* manager = getSipManager();
            UniRef<SIPResponse> refusal = manager->createResponseFor(request, status);
            // The challenge fields give the remote endpoint what it needs to repeat the request
            // with credentials. Its registration stays in place meanwhile.
            for (const UniRef<UniHeaderField>& field : challenge) refusal->addField(field.get());
            manager->sendResponse(request, refusal.get());
            return;
        }
    }
    // With this reason doUnregisterFromGatekeeper returns early and does not close the connection,
    // so the 200 below can still travel over it.
    registrar->remoteEndpointUnregistrationRequest(client.get(),
                                                   TlcRegClient::UNREGISTRATION_REASON_REMOTE);
    answer(request, sip_status::kOk);
}

// Returns the client that matches on Call-ID, binding and address of record, with a reference the
// caller must adopt, or null. A null result may follow the removal of stale entries, so this is
// not a pure query.
TlcRegClientRemoteSIP* TlcEndpointSIP::findRemoteRegistration(const UniStr& callId,
                                                              const UniStr& binding,
                                                              const UniStr& addressOfRecord) {
    const std::vector<UniRef<TlcRegClientRemoteSIP>> clients = remoteClients();
    for (const UniRef<TlcRegClientRemoteSIP>& client : clients) {
        if (client->getDeviceId() == callId && client->getBinding() == binding &&
            client->getAlias() == addressOfRecord) {
            // The copy takes its own reference and release() passes it to the caller; the one in
            // the vector ends with this function.
            UniRef<TlcRegClientRemoteSIP> found = client;
            return found.release();
        }
    }
    // The same binding under a new Call-ID: the old registration is stale.
    if (TlcGatekeeper* registrar = getRegistrar()) {
        // Example: a phone restarts and registers the same Contact and address with a new Call-ID.
        // Its old entry is ended as expired and null is returned, so the caller creates a fresh
        // client. An entry with the same binding but another address of record is left alone.
        for (const UniRef<TlcRegClientRemoteSIP>& client : clients) {
            if (client->getBinding() == binding && client->getAlias() == addressOfRecord) {
                registrar->remoteEndpointUnregistrationRequest(
                    client.get(), TlcRegClient::UNREGISTRATION_REASON_EXPIRED);
            }
        }
    }
    return nullptr;
}

// Turns the registrar's verdict into a status code, running the credentials check where the
// verdict calls for it, and sends the answer to the original REGISTER. The return value follows
// the code actually sent, not the verdict.
int TlcEndpointSIP::doSendRegistrationResponse(
    TlcRegClientRemote* remoteClient, TlcGatekeeperRegistrationRequest* registrationRequest,
    TlcGatekeeperRegistrationResponse* response) {
    auto* sipRequest = dynamic_cast<Request*>(registrationRequest);
    UniRef<SIPMessage> request =
        sipRequest != nullptr ? sipRequest->requestRef() : UniRef<SIPMessage>();
    SIPManager* manager = getSipManager();
    if (!request || manager == nullptr) {
        sipLogger_->error(
            "%s: Original registration request not found. Remote endpoint: %s. "
            "Registration request: 0x%p.",
            getName(), remoteClient != nullptr ? remoteClient->toString().c_str() : "<NULL>",
            static_cast<void*>(registrationRequest));
        return REGISTRATION_REFUSED;
    }

    auto* client = dynamic_cast<TlcRegClientRemoteSIP*>(remoteClient);
    std::vector<UniRef<UniHeaderField>> challenges;
    const int verdict = response != nullptr ? response->verdict : 0;
    // Besides returning a status, the check fills challenges, so that list stays empty for
    // verdicts that do not run it. A client that is not a SIP one yields 403.
    const auto check = [&] {
        return client != nullptr ? client->authenticate(request.get(), response->text, challenges)
                                 : sip_status::kForbidden;
    };
    int code;
    switch (verdict) {
        case Response::REG_RES_OK:
            // An unconditional acceptance does not look at credentials.
            code = sip_status::kOk;
            break;
        case Response::REG_RES_OK_CONDITIONAL:
            code = check();
            // The connection of an authenticated REGISTER belongs to this
            // remote endpoint from now on.
            if (code == sip_status::kOk && client != nullptr) {
                client->setLastRequest(registrationRequest);
            }
            break;
        case Response::REG_RES_UNAUTHORIZED:
            // Despite the verdict's name this can end in 200: with the authenticate detail,
            // credentials that pass are accepted, and otherwise the check supplies the status. Any
            // other detail means 403 without a challenge.
            code = response->detail == Response::DETAIL_AUTHENTICATE ? check()
                                                                     : sip_status::kForbidden;
            break;
        default:
            code = sip_status::kServerInternalError;
            break;
    }

    // This local hides the member function answer() for the rest of the method.
    UniRef<SIPResponse> answer = manager->createResponseFor(request.get(), code);
    if (client != nullptr) {
        const URI binding(client->getBinding(), "sip");
        UniRef<SIPHeaderField_Contact> contact =
            UniRef<SIPHeaderField_Contact>::adopt(new SIPHeaderField_Contact(UniStr(), binding));
        // The granted time is stated for a success with a known period: 300 gives expires=300,
        // while a negative value leaves the parameter out. The Contact itself is added to refusals
        // as well.
        if (sip_status::isSuccess(code) && response != nullptr && response->expirySeconds >= 0) {
            contact->setExpires(response->expirySeconds);
        }
        answer->addField(contact.get());
    }
    for (const UniRef<UniHeaderField>& challenge : challenges) answer->addField(challenge.get());
    manager->sendResponse(request.get(), answer.get());

    if (code == sip_status::kOk) return REGISTRATION_ACCEPTED;
    // Both codes invite another attempt with credentials, so they are reported apart from a final
    // refusal. A conditional verdict whose check gives 401 therefore returns
    // REGISTRATION_CHALLENGED.
    if (code == sip_status::kUnauthorized || code == sip_status::kProxyAuthenticationRequired)
        return REGISTRATION_CHALLENGED;
    return REGISTRATION_REFUSED;
}

// Deals with the transport connection alone; the registrar's own record of the client is not
// touched here.
void TlcEndpointSIP::doUnregisterFromGatekeeper(TlcRegClient* remoteRegClient, int reason) {
    auto* client = dynamic_cast<TlcRegClientRemoteSIP*>(remoteRegClient);
    // Only the connections of token-registered remote endpoints are closed.
    if (client == nullptr || reason == TlcRegClient::UNREGISTRATION_REASON_REMOTE ||
        !client->hasNoAuthenticator()) {
        return;
    }
    UniRef<SIPRFC2616Connection> connection =
        UniRef<SIPRFC2616Connection>::adopt(client->getConnection());
    SIPManager* manager = getSipManager();
    // When the client no longer holds a connection, the manager is asked for the one it used
    // before, by its ID.
    if (!connection && manager != nullptr) {
        connection = UniRef<SIPRFC2616Connection>::adopt(
            manager->getConnection(client->getPreviousConnectionId()));
    }
    if (connection) {
        connection->disconnect();
        sipLogger_->debug("%s: Closed client connection while unregistering %s with reason %s",
                          getName(), client->toString().c_str(), reasonName(reason));
    } else {
        sipLogger_->warn("%s: No connection found while unregistering %s with reason %s", getName(),
                         client->toString().c_str(), reasonName(reason));
    }
}

// Ends the registrations that depended on a lost connection. Digest-checked clients stay
// registered, since they are not tied to it in the same way. The references from remoteClients
// keep the loop valid while the registrar removes entries.
void TlcEndpointSIP::onConnectionDropped(SIPRFC2616Connection* connection) {
    TlcGatekeeper* registrar = getRegistrar();
    if (registrar == nullptr || connection == nullptr) return;
    const int id = connection->getId();
    for (const UniRef<TlcRegClientRemoteSIP>& client : remoteClients()) {
        // The loop does not stop at the first match, so several clients registered over one
        // connection are all handled.
        if (client->getConnectionId() != id) continue;
        if (client->hasNoAuthenticator()) {
            sipLogger_->warn("Unregistering remote endpoint %s (connection dropped).",
                             client->toString().c_str());
            registrar->remoteEndpointUnregistrationRequest(
                client.get(), TlcRegClient::UNREGISTRATION_REASON_CONNECTION_LOST);
        } else {
            sipLogger_->info("Connection dropped for remote endpoint %s",
                             client->toString().c_str());
        }
    }
}
