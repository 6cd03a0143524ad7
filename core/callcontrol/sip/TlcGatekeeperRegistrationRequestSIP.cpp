#include "callcontrol/sip/TlcGatekeeperRegistrationRequestSIP.h"

#include "sip/auth/SIPAuthParams.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_integer.h"

TlcGatekeeperRegistrationRequestSIP::TlcGatekeeperRegistrationRequestSIP(
    TlcRegClientRemote* client, SIPMessage* request, UniTimerManager* timerManager)
    : TlcGatekeeperRegistrationRequest(client, timerManager), request_(request) {}

SIPMessage* TlcGatekeeperRegistrationRequestSIP::getRequest() const {
    UniRef<SIPMessage> copy = request_;
    return copy.release();
}

UniStr TlcGatekeeperRegistrationRequestSIP::fieldValue(SIPMessage* message, int kind) {
    if (message == nullptr) return UniStr();
    UniRef<UniHeaderField> field = UniRef<UniHeaderField>::adopt(message->getFieldByType(kind, 0));
    return field ? field->getValue() : UniStr();
}

UniStr TlcGatekeeperRegistrationRequestSIP::addressOfRecord(SIPMessage* message) {
    if (message == nullptr) return UniStr();
    URI to = message->getToURI();
    to.setParameters(UniStr());
    return to.toString();
}

UniStr TlcGatekeeperRegistrationRequestSIP::getAlias() const {
    return addressOfRecord(request_.get());
}

TlcAliasList TlcGatekeeperRegistrationRequestSIP::getAliases() const {
    TlcAliasList list;
    list.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, getAlias()));
    return list;
}

UniStr TlcGatekeeperRegistrationRequestSIP::getToken() const {
    return fieldValue(request_.get(), SIPHeaderField::KIND_TCS_TOKEN);
}

UniStr TlcGatekeeperRegistrationRequestSIP::getUsername() const {
    const UniStr credentials = fieldValue(request_.get(), SIPHeaderField::KIND_AUTHORIZATION);
    if (credentials.isEmpty()) return UniStr();
    const SIPAuthParams params(credentials);
    return params.isValid() ? params.get("username") : UniStr();
}

UniStr TlcGatekeeperRegistrationRequestSIP::getProductId() const {
    return request_ ? request_->getUserAgent() : UniStr();
}

UniStr TlcGatekeeperRegistrationRequestSIP::getConnectionAddress() const {
    return request_ ? request_->getRemoteAddress().getHostString() : UniStr();
}

int TlcGatekeeperRegistrationRequestSIP::getConnectionPort() const {
    return request_ ? request_->getRemoteAddress().getPort() : 0;
}

int TlcGatekeeperRegistrationRequestSIP::getExpires() const {
    if (!request_) return -1;
    UniRef<SIPHeaderField_Contact> contact =
        request_->getFieldAs<SIPHeaderField_Contact>(SIPHeaderField::KIND_CONTACT);
    if (contact && contact->getExpires() >= 0) return contact->getExpires();
    UniRef<SIPHeaderField_integer> expires =
        request_->getFieldAs<SIPHeaderField_integer>(SIPHeaderField::KIND_EXPIRES);
    return expires ? expires->getInt() : -1;
}

int TlcGatekeeperRegistrationRequestSIP::getCredentialsKind() const {
    const UniStr credentials = fieldValue(request_.get(), SIPHeaderField::KIND_AUTHORIZATION);
    if (credentials.isEmpty()) return CREDENTIALS_NONE;
    const SIPAuthParams params(credentials);
    if (!params.isValid()) return CREDENTIALS_NONE;
    return params.isScheme("DIGEST") ? CREDENTIALS_DIGEST : CREDENTIALS_OTHER;
}

UniStr TlcGatekeeperRegistrationRequestSIP::getContactText() const {
    if (!request_) return UniStr();
    UniRef<UniHeaderField> field =
        UniRef<UniHeaderField>::adopt(request_->getFieldByType(SIPHeaderField::KIND_CONTACT, 0));
    return field ? field->getValueWithParams() : UniStr();
}
