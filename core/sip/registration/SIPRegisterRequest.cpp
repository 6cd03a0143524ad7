// Building the REGISTER of a local registration client.

#include "sip/registration/SIPRegisterRequest.h"

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/NetUtils.h"
#include "net/uri/URI.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SipFields.h"

namespace {

using sip_detail::plainField;

using sip_detail::firstField;

void append(SIPMessage* message, UniHeaderField* field) {
    message->addField(field);
    field->release();
}

}  // namespace

SIPRequest* SIPRegisterRequest::build(SIPMessageOwner* owner, UniLogger* logger,
                                      const Settings& settings, SIPRegistrationClient* client,
                                      bool unregister) {
    const bool useTLS = settings.registrarUsesTLS;
    const bool secureScheme = useTLS && !client->isProxyReplace();
    const char* scheme = secureScheme ? "sips" : "sip";
    const UniStr domain = client->getDomain();

    // Request-URI: the registrar port only when it is not the transport's
    // default.
    URI requestUri;
    requestUri.setScheme(UniStr(scheme));
    requestUri.setHost(domain);
    const int defaultPort = useTLS ? kDefaultTlsPort : kDefaultPort;
    const int registrarPort = settings.registrarPort != 0 ? settings.registrarPort : defaultPort;
    if (registrarPort != defaultPort) requestUri.setPort(registrarPort);
    if (useTLS && !secureScheme) requestUri.addParameter("transport", "tls");

    URI addressOfRecord;
    addressOfRecord.setScheme(UniStr(scheme));
    addressOfRecord.setUser(client->getUser());
    addressOfRecord.setHost(domain);

    auto* request = new SIPRequest(owner, sip_method::REGISTER, requestUri);
    append(request, new SIPHeaderField_ToFrom(true, settings.aliasUser, addressOfRecord));

    // Every REGISTER of one client shares one Call-ID.
    auto* callId = new SIPHeaderField_Call_ID(true);
    const UniStr known = client->getCallId();
    if (known.isEmpty()) {
        client->setCallId(callId->getCallId());
    } else {
        callId->setCallId(known);
    }
    append(request, callId);

    auto* cseq = new SIPHeaderField_CSeq(sip_method::REGISTER, false);
    cseq->setInt(client->takeNextCSeq());
    append(request, cseq);

    request->completeHeaders();
    if (auto from = firstField<SIPHeaderField_ToFrom>(request, SIPHeaderField::KIND_FROM)) {
        from->generateTag();
        from->setURI(addressOfRecord);
    }

    UniStr contactHost;
    if (auto via = firstField<SIPHeaderField_Via>(request, SIPHeaderField::KIND_VIA)) {
        contactHost = via->getHost();
    } else {
        logger->error("registerWithRegistrar(): autocompleted request is missing Via Field.");
        contactHost = NetUtils::getHostAndDomainName();
    }

    URI contactUri;
    contactUri.setScheme(UniStr(scheme));
    contactUri.setUser(settings.aliasUser);
    contactUri.setHost(contactHost);
    if (useTLS) {
        contactUri.setPort(settings.localPort != 0 ? settings.localPort + 1 : kDefaultTlsPort);
    } else {
        contactUri.setPort(settings.localPort != 0 ? settings.localPort : kDefaultPort);
    }
    if (secureScheme || !useTLS) {
        // Only a single enabled transport is named; TLS travels as "tcp"
        // inside a sips URI.
        const int enabled = static_cast<int>(settings.useUDP) + static_cast<int>(settings.useTCP) +
                            static_cast<int>(settings.useTLS);
        if (enabled == 1) contactUri.addParameter("transport", settings.useUDP ? "udp" : "tcp");
    } else {
        contactUri.addParameter("transport", "tls");
    }

    auto* contact = new SIPHeaderField_Contact(settings.aliasUser, contactUri);
    if (!unregister) contact->setParam("methods", UniStr("\"") + settings.methods + "\"");
    if (client->isProxyReplace()) contact->setParam("proxy", UniStr("replace"));
    append(request, contact);

    if (unregister && !request->hasFieldType(SIPHeaderField::KIND_EXPIRES)) {
        append(request, new SIPHeaderField_integer(SIPHeaderField::KIND_EXPIRES, 0));
    }
    if (!settings.serviceToken.isEmpty()) {
        append(request, plainField(SIPHeaderField::KIND_TCS_TOKEN, settings.serviceToken));
    }
    if (settings.redirected)
        append(request, plainField(SIPHeaderField::KIND_TCS_REDIRECTED, UniStr()));
    return request;
}
