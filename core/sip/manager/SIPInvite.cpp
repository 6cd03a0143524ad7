// The first INVITE of an outgoing call.

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/uri/URI.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/api/SIPRemoteEndpoint.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPMethods.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SipFields.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

using sip_detail::plainField;

constexpr const char* kReplacesHeader = "Replaces";
constexpr const char* kRequireReplaces = "replaces";

}  // namespace

bool SIPManager::sendInvite(const UniStr& localDisplayName, const UniStr& remoteDisplayName,
                            const URI& targetUri, SIPCallHandler* call, const char* callIdSuffix) {
    if (isShuttingDown() || stopped_.load() || call == nullptr) return false;

    // An attended transfer names the dialog to replace in a URI header; it
    // travels as a Replaces field, never as part of the Request-URI.
    URI target = targetUri;
    const UniStr replaces = URI::unescape(target.getHeader(kReplacesHeader));
    target.setHeaders(UniStr());

    // A registration that asks the registrar to replace the proxy keeps the
    // sip scheme; TLS is then named as the transport.
    const UniStr localAlias = call->getLocalSipUriAlias();
    if (!localAlias.isEmpty()) {
        UniRef<SIPRegistrationClient> client = endpoint_->findRegClient(URI(localAlias, "sip"));
        if (client && client->isProxyReplace() && config().useTLS && registrarUsesTLS()) {
            target.removeParameter("transport");
            target.addParameter("transport", "tls");
        }
    }

    UniRef<SIPRequest> invite =
        UniRef<SIPRequest>::adopt(new SIPRequest(this, sip_method::INVITE, target));
    auto* callId = new SIPHeaderField_Call_ID(false);
    callId->generate(callIdSuffix);
    sip_detail::addNewField(invite.get(), callId);
    if (!replaces.isEmpty()) {
        sip_detail::addNewField(
            invite.get(),
            plainField(SIPHeaderField::kindFromName(UniStr(kReplacesHeader)), replaces));
        sip_detail::addNewField(invite.get(),
                                plainField(SIPHeaderField::KIND_REQUIRE, UniStr(kRequireReplaces)));
    }
    const UniStr remoteAlias = call->getRemoteSipUriAlias();
    const URI toUri = remoteAlias.isEmpty() ? target : URI(remoteAlias, "sip");
    sip_detail::addNewField(invite.get(),
                            new SIPHeaderField_ToFrom(true, remoteDisplayName, toUri));
    invite->completeHeaders();

    const int security = getSecurityKind(target);
    if (auto from = invite->getFieldAs<SIPHeaderField_ToFrom>(SIPHeaderField::KIND_FROM)) {
        const UniStr fromText =
            localAlias.isEmpty() ? buildLocalURI(security).toString() : localAlias;
        from->setURI(URI(fromText, "sip"));
        from->setDisplayName(localDisplayName);
        from->generateTag();
    }
    addContact(invite.get(), security, nullptr);
    setAllow(invite.get());
    removeSupported(invite.get());
    addAccept(invite.get());
    addUserAgent(invite.get());
    if (config().offerInInvite) {
        // SRTP master keys (RFC 4568) go only into a request that travels
        // over TLS: a sips or transport=tls target. Later offers of the
        // dialog and offers received follow their own connection.
        if (security == 0) call->setSdesAllowed(false);
        if (SDPDescSession* offer = createOffer(call, false)) {
            invite->setSDP(offer);
            offer->release();
        }
    }

    bool secure = false;
    UniStr failure;
    UniRef<SIPTransaction> transaction;
    const int result = sendRequestTelling(invite.get(), call, &secure, &failure, &transaction);
    // Nothing reached the peer (no address, or the connection was refused):
    // the call ends now, carrying why.
    if (!transaction || (result < 0 && !failure.isEmpty())) {
        if (!transaction) {
            logger_->error(
                "Failed to create transaction for INVITE request. Possible transport "
                "error.");
        }
        call->handle_stateChanged(SIPCallHandler::CALLSTATE_DISCONNECTED,
                                  SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, failure);
        call->handle_stateChanged(SIPCallHandler::CALLSTATE_IDLE,
                                  SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, failure);
        return false;
    }

    // What actually went out: the transaction's copy carries the addresses
    // and transport the sender chose.
    UniRef<SIPMessage> sent = transaction->getRequest();
    if (invite->hasBody()) call->setSecureSignalling(secure);
    call->recordOutgoingInvite(sent.get());

    const int connectionId = sent->getConnectionId();
    UniRef<SIPRemoteEndpoint> known = call->getRemoteEndpoint();
    if (!known && connectionId >= 0 && endpoint_->runsBuiltinRegistrar()) {
        for (const UniRef<SIPRemoteEndpoint>& remote : endpoint_->getRemoteEndpoints()) {
            const int id = remote->getConnectionId();
            if (id >= 0 && id == connectionId) {
                call->setRemoteEndpoint(remote.get());
                break;
            }
        }
    }
    return result >= 0;
}
