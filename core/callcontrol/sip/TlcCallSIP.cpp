// The SIP call's construction, its dialog and transaction, and what the
// signalling tells about both parties.

#include "callcontrol/sip/TlcCallSIP.h"

#include "base/logging/UniLogger.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcMediumSIP.h"
#include "net/socket/NetUtils.h"
#include "sip/dialog/SIPDialog.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/message/SIPMessage.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

constexpr const char* kDeviceIdParameter = "x-DeviceId";
constexpr const char* kParticipantIdParameter = "pdsParticipantId";

// The first field of a kind as its class, with a reference; null otherwise.
template <typename T>
UniRef<T> fieldOf(SIPMessage* message, int kind, int index = 0) {
    UniHeaderField* field = message->getFieldByType(kind, index);
    T* typed = dynamic_cast<T*>(field);
    if (typed == nullptr) {
        if (field != nullptr) field->release();
        return UniRef<T>();
    }
    return UniRef<T>::adopt(typed);
}

}  // namespace

TlcCallSIP::TlcCallSIP(TlcEndpoint* endpoint, SIPManagedDialog* dialog, MillisecondClock* clock,
                       TlcRetryTimerFactory* timers)
    : TlcCallSDP(endpoint, -1, -1, clock),
      timers_(timers != nullptr ? timers : TlcRetryTimerFactory::system()) {
    init(endpoint, dialog);
}

void TlcCallSIP::init(TlcEndpoint* endpoint, SIPManagedDialog* dialog) {
    // From the constructor's argument, not getEndpoint(): the endpoint may be
    // creating this call under its own lock.
    sipEndpoint_ = dynamic_cast<TlcEndpointSIP*>(endpoint);
    // The SDP layer reads this copy when it applies the far end's addresses.
    if (const TlcEpConfig* config = getEndpointConfig()) setSipOption2(config->sipOption2);
    if (dialog != nullptr) setSIPDialog(dialog);
}

TlcCallSIP::~TlcCallSIP() {
    // Nothing of the protocol may run while this part is being taken apart.
    // The retry timer goes next: its action only queues to the call, whose
    // queue is drained unrun from here on.
    shutdownCall();
    std::unique_ptr<TlcRetryTimer> timer;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        timer = std::move(retryTimer_);
    }
    if (timer) timer->stop();
    timer.reset();
    SIPManagedDialog* dialog = nullptr;
    SIPTransaction* transaction = nullptr;
    SIPMessage* pending = nullptr;
    std::map<int, UniRef<SIPTransaction>> infos;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        dialog = dialog_;
        dialog_ = nullptr;
        transaction = transaction_;
        transaction_ = nullptr;
        pending = pendingRequest_;
        pendingRequest_ = nullptr;
        infos.swap(infoTransactions_);
    }
    if (pending != nullptr) pending->release();
    if (dialog != nullptr) {
        dialog->setCall(nullptr);
        dialog->terminate(SIPManagedDialog::CAUSE_CALL_DESTROYED, 0);
        dialog->release();
    }
    if (transaction != nullptr) transaction->release();
}

// --- dialog and transaction ----------------------------------------------------------------

void TlcCallSIP::setSIPDialog(SIPManagedDialog* dialog) {
    if (dialog == nullptr) return;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        if (dialog_ != nullptr) {
            getLogger()->warn("%s: setSIPDialog() has been called multiple times.",
                              TlcCall::getName().c_str());
            return;
        }
        dialog->addRef();
        dialog_ = dialog;
    }
    // The dialog locks only itself here and never calls back into the call.
    dialog->setCall(this);
    auto* stackDialog = dynamic_cast<SIPDialog*>(dialog);
    if (stackDialog == nullptr) return;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        parties_.localUri = stackDialog->getLocalURI().toString(true);
        parties_.remoteUri = stackDialog->getRemoteURI().toString(true);
        parties_.localSignalingAddress = stackDialog->getLocalAddress();
    }
    UniRef<SIPMessage> request = UniRef<SIPMessage>::adopt(stackDialog->getInitialRequest());
    if (!request) return;
    if (stackDialog->isOutgoing()) {
        updateLocalFromInvite(request.get());
        return;
    }
    updateRemoteFromMessage(request.get(), false);
    if (UniRef<SIPHeaderField_ToFrom> to =
            fieldOf<SIPHeaderField_ToFrom>(request.get(), SIPHeaderField::KIND_TO)) {
        setLocalDisplayName(to->getDisplayName());
        TlcAliasList aliases;
        aliases.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, to->getURI().toString(false)));
        setLocalAliasList(aliases);
    }
}

void TlcCallSIP::clearSIPDialog() {
    SIPManagedDialog* dialog = nullptr;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        dialog = dialog_;
        dialog_ = nullptr;
    }
    if (dialog == nullptr) return;
    dialog->setCall(nullptr);
    dialog->release();
}

UniRef<SIPManagedDialog> TlcCallSIP::getSIPDialog() {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return UniRef<SIPManagedDialog>(dialog_);
}

UniRef<SIPDialog> TlcCallSIP::sipDialog() {
    UniRef<SIPManagedDialog> dialog = getSIPDialog();
    return UniRef<SIPDialog>(dynamic_cast<SIPDialog*>(dialog.get()));
}

void TlcCallSIP::setTransaction(SIPTransaction* transaction) {
    SIPTransaction* previous = nullptr;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        previous = transaction_;
        if (transaction != nullptr) transaction->addRef();
        transaction_ = transaction;
    }
    if (previous != nullptr) previous->release();
    if (transaction != nullptr) {
        getLogger()->debug("%s: Setting transaction: %s.", TlcCall::getName().c_str(),
                           transaction->toString().c_str());
    } else {
        getLogger()->debug("%s: Clearing transaction.", TlcCall::getName().c_str());
    }
}

UniRef<SIPTransaction> TlcCallSIP::currentTransaction() {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return UniRef<SIPTransaction>(transaction_);
}

bool TlcCallSIP::isCurrentTransaction(const SIPTransaction* transaction) {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return transaction != nullptr && transaction == transaction_;
}

void TlcCallSIP::setPendingRequest(SIPMessage* request) {
    SIPMessage* previous = nullptr;
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        previous = pendingRequest_;
        if (request != nullptr) request->addRef();
        pendingRequest_ = request;
    }
    if (previous != nullptr) previous->release();
}

bool TlcCallSIP::hasPendingRequest() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return pendingRequest_ != nullptr;
}

int TlcCallSIP::isMethodAllowedByPeer(int methodBit) {
    UniRef<SIPDialog> dialog = sipDialog();
    return dialog ? dialog->isMethodAllowed(methodBit) : -1;
}

bool TlcCallSIP::isMessageAllowedByPeer() const {
    return const_cast<TlcCallSIP*>(this)->isMethodAllowedByPeer(METHOD_BIT_MESSAGE) == 1;
}

// --- the parties ---------------------------------------------------------------------------

void TlcCallSIP::updateLocalFromInvite(SIPMessage* request) {
    if (request == nullptr) return;
    const DSocketAddr destination = request->getRemoteAddress();
    DSocketAddr local;
    if (const TlcEpConfig* config = getEndpointConfig()) local = config->bindAddress;
    if (local.isNull()) NetUtils::getRouteLocalAddress(local, destination);
    // The port is the destination's: the address the far end was asked to reach.
    local.setPort(destination.getPort());
    UniRef<SIPHeaderField_ToFrom> from =
        fieldOf<SIPHeaderField_ToFrom>(request, SIPHeaderField::KIND_FROM);
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        parties_.localSignalingAddress = local;
        parties_.signalingTransport = request->getViaTransport();
        if (from) parties_.localUri = from->getURI().toString(false);
    }
    if (!from) return;
    setLocalDisplayName(from->getDisplayName());
    TlcAliasList aliases;
    aliases.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, from->getURI().toString(false)));
    setLocalAliasList(aliases);
}

void TlcCallSIP::updateRemoteFromInvite(SIPMessage* request) {
    if (request == nullptr) return;
    UniRef<SIPHeaderField_ToFrom> to =
        fieldOf<SIPHeaderField_ToFrom>(request, SIPHeaderField::KIND_TO);
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        parties_.remoteContactHost = request->getRemoteAddress().getHostString();
        parties_.remoteContactPort = request->getRemoteAddress().getPort();
        parties_.signalingTransport = request->getViaTransport();
        if (to) parties_.remoteUri = to->getURI().toString(true);
    }
    if (!to) return;
    setRemoteDisplayName(to->getDisplayName());
    TlcAliasList aliases;
    aliases.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, to->getURI().toString(false)));
    setRemoteAliasList(aliases);
}

void TlcCallSIP::updateRemoteFromMessage(SIPMessage* message, bool remoteIsTo) {
    if (message == nullptr) return;
    UniStr deviceId;
    UniStr participantId;
    UniRef<SIPHeaderField_Contact> contact =
        fieldOf<SIPHeaderField_Contact>(message, SIPHeaderField::KIND_CONTACT);
    // Both callers hand in received messages: the last Via names the first hop.
    const int viaCount = message->countFieldsOfType(SIPHeaderField::KIND_VIA);
    UniRef<SIPHeaderField_Via> lastVia =
        viaCount > 0 ? fieldOf<SIPHeaderField_Via>(message, SIPHeaderField::KIND_VIA, viaCount - 1)
                     : UniRef<SIPHeaderField_Via>();
    {
        std::lock_guard<UniMutex> guard(sipMutex_);
        if (message->hasFieldType(SIPHeaderField::KIND_USER_AGENT)) {
            parties_.remoteUserAgent = message->getUserAgent();
        }
        if (contact) {
            const URI uri = contact->getURI();
            // The host as written: a name is not resolved on the call thread.
            parties_.remoteContactHost = uri.getHost();
            parties_.remoteContactPort = uri.getPortOrDefault();
            parties_.signalingTransport = message->getViaTransport();
            deviceId = uri.getParameter(kDeviceIdParameter);
            participantId = uri.getParameter(kParticipantIdParameter);
        }
        if (lastVia) {
            parties_.firstHopHost = lastVia->getHost();
            parties_.firstHopPort = lastVia->getPort();
        }
    }
    UniRef<SIPHeaderField_ToFrom> identity = fieldOf<SIPHeaderField_ToFrom>(
        message, remoteIsTo ? SIPHeaderField::KIND_TO : SIPHeaderField::KIND_FROM);
    if (identity) {
        {
            std::lock_guard<UniMutex> guard(sipMutex_);
            parties_.remoteUri = identity->getURI().toString(true);
        }
        setRemoteDisplayName(identity->getDisplayName());
        setRemoteAliases(identity->getURI().toString(false), deviceId, participantId, true);
    } else {
        setRemoteAliases(UniStr(), deviceId, participantId, false);
    }
}

void TlcCallSIP::setRemoteAliases(const UniStr& uriText, const UniStr& deviceId,
                                  const UniStr& participantId, bool rebuild) {
    TlcAliasList aliases;
    if (rebuild) {
        aliases.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, uriText));
        if (!deviceId.isEmpty()) aliases.add(TlcAlias(TlcAlias::ALIAS_DEVICE_ID, deviceId));
        if (!participantId.isEmpty()) {
            aliases.add(TlcAlias(TlcAlias::ALIAS_PDS_PARTICIPANT_ID, participantId));
        }
        setRemoteAliasList(aliases);
        return;
    }
    if (deviceId.isEmpty() && participantId.isEmpty()) return;
    aliases = getRemoteAliasList();
    const struct {
        int type;
        const UniStr& value;
    } updates[] = {{TlcAlias::ALIAS_DEVICE_ID, deviceId},
                   {TlcAlias::ALIAS_PDS_PARTICIPANT_ID, participantId}};
    for (const auto& update : updates) {
        if (update.value.isEmpty()) continue;
        for (int i = aliases.getCount() - 1; i >= 0; --i) {
            if (aliases.getAlias(i)->getType() == update.type) aliases.remove(i);
        }
        aliases.add(TlcAlias(update.type, update.value));
    }
    setRemoteAliasList(aliases);
}

void TlcCallSIP::updateRemoteParty(SIPMessage* response, bool fromResponse) {
    updateRemoteFromMessage(response, fromResponse);
}

// --- the records as TlcCall reports them ------------------------------------------------------

UniStr TlcCallSIP::getDialogId() const {
    UniRef<SIPManagedDialog> dialog = const_cast<TlcCallSIP*>(this)->getSIPDialog();
    if (!dialog) return UniStr();
    const SIPDialogID id = dialog->getDialogId();
    return id.getCallId() + ";" + id.getRemoteTag() + ";" + id.getLocalTag();
}

UniStr TlcCallSIP::getLocalUri() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.localUri;
}

UniStr TlcCallSIP::getRemoteUri() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.remoteUri;
}

UniStr TlcCallSIP::getRemoteContactAddress() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.remoteContactHost;
}

int TlcCallSIP::getRemoteContactPort() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.remoteContactPort & 0xFFFF;
}

UniStr TlcCallSIP::getRemoteUserAgent() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.remoteUserAgent;
}

UniStr TlcCallSIP::getLocalSignalingAddress() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.localSignalingAddress.isNull() ? UniStr()
                                                   : parties_.localSignalingAddress.getHostString();
}

int TlcCallSIP::getLocalSignalingPort() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.localSignalingAddress.isNull()
               ? 0
               : parties_.localSignalingAddress.getPort() & 0xFFFF;
}

UniStr TlcCallSIP::getSignalingTransport() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.signalingTransport;
}

UniStr TlcCallSIP::getFirstHopHost() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.firstHopHost;
}

int TlcCallSIP::getFirstHopPort() const {
    std::lock_guard<UniMutex> guard(sipMutex_);
    return parties_.firstHopPort;
}

UniStr TlcCallSIP::getLocalSipUriAlias() {
    return getAliasText(TlcAlias::ALIAS_SIP_URI);
}

UniStr TlcCallSIP::getRemoteSipUriAlias() {
    const TlcAliasList aliases = getRemoteAliasList();
    for (int i = 0; i < aliases.getCount(); ++i) {
        if (aliases.getAlias(i)->getType() == TlcAlias::ALIAS_SIP_URI) {
            return aliases.getAlias(i)->getValue();
        }
    }
    return UniStr();
}

UniStr TlcCallSIP::getAliasText(int type) {
    const TlcAliasList aliases = getLocalAliasList();
    for (int i = 0; i < aliases.getCount(); ++i) {
        if (aliases.getAlias(i)->getType() == type) return aliases.getAlias(i)->getValue();
    }
    return UniStr();
}

TlcMediumSDP* TlcCallSIP::createMedium(int type) {
    return new TlcMediumSIP(this, type);
}
