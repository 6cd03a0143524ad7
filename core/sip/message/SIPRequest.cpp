#include "sip/message/SIPRequest.h"
#include "sip/header/SIPStatusCodes.h"

#include "base/object/UniRef.h"
#include "net/socket/NetUtils.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SipText.h"
#include "sip/message/SIPMessageOwner.h"
#include "sip/message/SipFields.h"

namespace {

using K = SIPHeaderField;
using sip_detail::firstField;

constexpr int kDefaultMaxForwards = 70;
constexpr int kSecuritySips = 1;
constexpr int kSecurityTls = 2;
// The Request-URI schemes this stack serves.
constexpr const char* kServedSchemes[] = {"sip", "sips", "tel"};
// Fields a request carries at most once (RFC 3261 section 20).
constexpr int kSingleValueKinds[] = {
    K::KIND_TO,           K::KIND_FROM,           K::KIND_CALL_ID,     K::KIND_CSEQ,
    K::KIND_MAX_FORWARDS, K::KIND_CONTENT_LENGTH, K::KIND_CONTENT_TYPE};

}  // namespace

SIPRequest::SIPRequest(SIPMessageOwner* owner, int methodBit, const URI& requestUri)
    : SIPMessage(KIND_REQUEST, owner, methodBit),
      methodName_(sip_method::name(methodBit)),
      requestUri_(requestUri) {}

bool SIPRequest::isComplete() {
    if (code_ == 0) return false;
    for (int kind : {K::KIND_TO, K::KIND_FROM, K::KIND_CSEQ, K::KIND_CALL_ID, K::KIND_MAX_FORWARDS,
                     K::KIND_VIA}) {
        if (!header_->hasFieldType(kind)) return false;
    }
    return true;
}

void SIPRequest::appendRequestLine(UniStrBuf& text) {
    text.append(methodName_);
    text.append(' ');
    text.append(requestUri_.toString(false));
    text.append(" SIP/2.0\r\n", 10);
}

UniStr SIPRequest::toString(bool compact) {
    UniStrBuf text(1024);
    appendRequestLine(text);
    appendHeaderAndBody(text, compact);
    return UniStr(text);
}

UniStr SIPRequest::toStringWithoutBody(bool compact) {
    UniStrBuf text(1024);
    appendRequestLine(text);
    header_->appendText(text, compact);
    text.append("\r\n", 2);
    if (body_) {
        text.append("[ ");
        text.append(static_cast<int>(body_->getContentView().size()));
        text.append(" bytes omitted]\r\n");
    }
    return UniStr(text);
}

SIPMessage* SIPRequest::clone() {
    SIPRequest* copy = new SIPRequest(owner_, code_, requestUri_);
    copyTo(copy);
    return copy;
}

void SIPRequest::getSummary(UniStrBuf& out) {
    out.append("REQ|");
    appendSummary(out, getMethodName());
}

bool SIPRequest::parseStartLine(const UniStrAbstract& line) {
    sip_text::Pieces pieces(line.view(), " ");
    std::string_view method;
    std::string_view uri;
    std::string_view version;
    const bool hasMethod = pieces.next(method);
    const bool hasUri = hasMethod && pieces.next(uri);
    const bool hasVersion = hasUri && pieces.next(version);
    code_ = hasMethod ? sip_method::fromName(method.data(), static_cast<int>(method.size())) : 0;
    // An unknown method keeps its name: its answer (501) and its CSeq check
    // need it.
    methodName_ =
        code_ != 0 || !hasMethod ? UniStr(sip_method::name(code_)) : sip_text::toUniStr(method);
    if (hasUri) {
        requestUri_.parse(sip_text::toUniStr(uri), "sip");
        const std::string_view scheme = uri.substr(0, uri.find(':'));
        servedScheme_ = false;
        for (const char* served : kServedSchemes) {
            servedScheme_ = servedScheme_ || sip_text::equalsIgnoreCase(scheme, served);
        }
    }
    return hasVersion;
}

void SIPRequest::checkReceivedHead() {
    if (faultStatus_ != 0) return;
    for (int kind : kSingleValueKinds) {
        if (header_->countFieldsOfType(kind) > 1) {
            setFault(sip_status::kBadRequest, "Multiple Values In Single-Value Field");
            return;
        }
    }
    // RFC 3261 section 8.1.1.5: the CSeq method matches the request's.
    if (auto cseq = firstField<SIPHeaderField_CSeq>(header_.get(), K::KIND_CSEQ)) {
        const bool same =
            cseq->getMethod() == code_ && (code_ != 0 || cseq->getUnknownMethod() == methodName_);
        if (!same) setFault(sip_status::kBadRequest, "CSeq Method Mismatch");
    }
}

void SIPRequest::copyTo(SIPMessage* other) {
    if (auto* request = dynamic_cast<SIPRequest*>(other)) {
        request->code_ = code_;
        request->methodName_ = methodName_;
        request->requestUri_ = requestUri_;
        request->servedScheme_ = servedScheme_;
        request->looseRouting_ = looseRouting_;
        request->authenticationRetry_ = authenticationRetry_;
    }
    SIPMessage::copyTo(other);
}

bool SIPRequest::isReInvite() {
    return code_ == sip_method::INVITE && !getToTag().isEmpty();
}

bool SIPRequest::completeHeaders() {
    auto to = getFieldAs<SIPHeaderField_uri>(K::KIND_TO);
    if (!to) return false;
    if (requestUri_.getScheme().isEmpty()) requestUri_ = to->uriRef();
    if (!owner_) return false;

    if (!header_->hasFieldType(K::KIND_FROM)) {
        const int security = requestUri_.getScheme().equalsIgnoreCase("sips") ? kSecuritySips
                             : requestUri_.getParameter("transport").equalsIgnoreCase("tls")
                                 ? kSecurityTls
                                 : 0;
        auto from = UniRef<SIPHeaderField_ToFrom>::adopt(new SIPHeaderField_ToFrom(
            false, owner_->getAliasUser(), owner_->buildLocalURI(security)));
        if (!header_->addField(from.get())) return false;
    }
    if (!header_->hasFieldType(K::KIND_CSEQ)) {
        auto cseq = UniRef<SIPHeaderField_CSeq>::adopt(new SIPHeaderField_CSeq(code_, false));
        if (!header_->addField(cseq.get())) return false;
    }
    if (!header_->hasFieldType(K::KIND_CALL_ID)) {
        auto callId = UniRef<SIPHeaderField_Call_ID>::adopt(new SIPHeaderField_Call_ID(true));
        if (!header_->addField(callId.get())) return false;
    }
    if (!header_->hasFieldType(K::KIND_MAX_FORWARDS)) {
        auto maxForwards = UniRef<SIPHeaderField_integer>::adopt(
            new SIPHeaderField_integer(K::KIND_MAX_FORWARDS, kDefaultMaxForwards));
        if (!header_->addField(maxForwards.get())) return false;
    }
    if (!header_->hasFieldType(K::KIND_VIA)) {
        auto via = UniRef<SIPHeaderField_Via>::adopt(new SIPHeaderField_Via());
        via->generateBranch();
        UniStr host = owner_->getLocalAddressText();
        if (host == "0.0.0.0") {
            // The interface that the routing table uses toward the target.
            DSocketAddr destination;
            destination.setFromString(requestUri_.getHost());
            DSocketAddr local;
            NetUtils::getRouteLocalAddress(local, destination);
            if (!local.isNull()) host = local.getHostString();
        }
        via->setHost(host);
        via->setPort(requestUri_.isSecure() ? owner_->getTlsSignalingPort()
                                            : owner_->getSignalingPort());
        return header_->addField(via.get());
    }
    return true;
}
