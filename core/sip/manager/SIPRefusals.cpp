// Requests the stack cannot honour are refused with the status RFC 3261 gives
// their fault, so that the sender stops retransmitting and learns why:
//
//   fault                                         status  extra field   RFC 3261
//   malformed start line or field, CSeq method      400   -             8.2, 25.1
//   SIP version other than 2.0                      505   -             8.2, 21.5.20
//   datagram ending inside its header section       400   -             18.3
//   datagram shorter than its Content-Length        400   -             18.3
//   unknown method                                  501   -             8.2.1
//   Request-URI scheme we do not serve              416   -             8.2.2.1
//   Require names an option we do not have         420   Unsupported   8.2.2.3
//   body of a type the method cannot take           415   Accept        8.2.3
//   Accept rules out the type of our answer         406   -             8.2.6, 21.4.7
//   an offer of more m= lines than a call answers   488   -             RFC 3264 6
//
// A malformed request is answered at once on the reader, statelessly, with
// its Via and CSeq fields copied byte for byte from the received text: the
// parsed fields of a broken request cannot be trusted to print back as they
// came. Its top Via is stamped first, as any received request's is (RFC 3261
// section 18.2.1), so the answer goes where section 18.2.2 says: back on the
// connection, or by UDP to the address the request came from, never to a
// third party its sent-by names. The other refusals go through the request's
// server transaction, which absorbs retransmissions and, for an INVITE, waits
// for the ACK.

#include <string>
#include <string_view>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "sdp/offeranswer/SDPCallHandler.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/detail/SipFields.h"
#include "sip/detail/SipText.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

// The option tags of Require that this stack honours (RFC 3891 Replaces).
constexpr const char* kHonouredOptions[] = {"replaces"};
// What an INVITE, UPDATE or PRACK body may be: a session description, alone
// or as a part of a multipart body.
constexpr const char* kSessionBodyTypes[] = {"application/sdp", "multipart/mixed",
                                             "multipart/alternative"};
constexpr const char* kSessionAccept = "application/sdp";
// The type of the body of our answers to INVITE.
constexpr std::string_view kAnswerType = "application/sdp";

// A Via or CSeq field read from the received value and printed exactly as
// received: the sender finds its transaction by these bytes, and the send
// path still reads the transport from the parsed Via.
class EchoedVia final : public SIPHeaderField_Via {
public:
    explicit EchoedVia(const UniStr& received) : received_(received) { parseText(received); }
    UniStr getValue() const override { return received_; }
    UniStr getParamsText() const override { return UniStr(); }
    UniHeaderField* clone() const override { return new EchoedVia(received_); }

private:
    UniStr received_;
};

class EchoedCSeq final : public SIPHeaderField_CSeq {
public:
    explicit EchoedCSeq(const UniStr& received)
        : SIPHeaderField_CSeq(0, false), received_(received) {
        parseText(received);
    }
    UniStr getValue() const override { return received_; }
    UniStr getParamsText() const override { return UniStr(); }
    UniHeaderField* clone() const override { return new EchoedCSeq(received_); }

private:
    UniStr received_;
};

bool isEchoName(std::string_view name, std::string_view full, std::string_view compact) {
    return sip_text::equalsIgnoreCase(name, full) || sip_text::equalsIgnoreCase(name, compact);
}

std::string_view trimEchoBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Calls take(name, value) for every header line of the received text, a
// folded line joined to its first line by one space.
template <class Take>
void forEachReceivedField(std::string_view text, Take take) {
    const size_t headEnd = text.find("\r\n\r\n");
    if (headEnd != std::string_view::npos) text = text.substr(0, headEnd + 2);
    std::string logical;
    bool startLine = true;
    auto flush = [&] {
        const size_t colon = logical.find(':');
        if (colon != std::string::npos) {
            take(trimEchoBlanks(std::string_view(logical).substr(0, colon)),
                 trimEchoBlanks(std::string_view(logical).substr(colon + 1)));
        }
        logical.clear();
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end;
        while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) ++at;
        if (line.empty()) continue;
        if (startLine) {
            startLine = false;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            logical += ' ';
            logical.append(trimEchoBlanks(line));
            continue;
        }
        flush();
        logical.assign(line);
    }
    flush();
}

// The received value of the top Via line with its first via-parm stamped as
// the request's parsed top Via was: a bare "rport" takes the stamped port
// (RFC 3581), and "received" with the stamped address is appended; the
// via-parms after the first stay as received.
std::string stampedTopVia(std::string_view value, const UniStr& received, const UniStr& rport) {
    bool quoted = false;
    size_t end = value.size();
    for (size_t i = 0; i < value.size(); ++i) {
        if (quoted && value[i] == '\\') {
            ++i;
        } else if (value[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && value[i] == ',') {
            end = i;
            break;
        }
    }
    const std::string_view first = trimEchoBlanks(value.substr(0, end));
    std::string stamped;
    size_t start = 0;
    for (size_t i = 0; i <= first.size(); ++i) {
        if (i < first.size() && first[i] != ';') continue;
        const std::string_view piece = first.substr(start, i - start);
        if (start > 0 && !rport.isEmpty() &&
            sip_text::equalsIgnoreCase(trimEchoBlanks(piece), "rport")) {
            stamped.append("rport=").append(rport.view());
        } else {
            stamped.append(piece);
        }
        if (i < first.size()) stamped.push_back(';');
        start = i + 1;
    }
    stamped.append(";received=").append(received.view());
    stamped.append(value.substr(end));
    return stamped;
}

// The Via and CSeq fields of the received request, each value as received,
// the top Via stamped (stampedTopVia) from the request's parsed top Via.
void copyReceivedEcho(SIPResponse* response, std::string_view text, SIPMessage* request) {
    while (response->removeFieldByType(SIPHeaderField::KIND_VIA, 0)) {
    }
    while (response->removeFieldByType(SIPHeaderField::KIND_CSEQ, 0)) {
    }
    UniStr received;
    UniStr rport;
    if (auto via = sip_detail::firstField<SIPHeaderField_Via>(request, SIPHeaderField::KIND_VIA)) {
        received = via->getParam("received");
        rport = via->getParam("rport");
    }
    bool top = true;
    forEachReceivedField(text, [&](std::string_view name, std::string_view value) {
        if (isEchoName(name, "Via", "v")) {
            const std::string stamped = top && !received.isEmpty()
                                            ? stampedTopVia(value, received, rport)
                                            : std::string(value);
            top = false;
            sip_detail::addNewField(response, new EchoedVia(sip_text::toUniStr(stamped)));
        } else if (sip_text::equalsIgnoreCase(name, "CSeq")) {
            sip_detail::addNewField(response, new EchoedCSeq(sip_text::toUniStr(value)));
        }
    });
}

bool isOneOfIgnoringCase(const UniStrAbstract& value, const auto& list) {
    for (const char* item : list) {
        if (value.equalsIgnoreCase(item)) return true;
    }
    return false;
}

// The field values of the kind, one per comma-separated element.
template <class Each>
void forEachFieldValue(SIPMessage* message, int kind, Each each) {
    UniHeader::Fields* fields = message->getFieldsByType(kind);
    for (int i = 0; i < fields->size(); ++i) {
        auto* field = static_cast<UniHeaderField*>(fields->get(i));
        const UniStr value = field->getValue().trim();
        if (!value.isEmpty()) each(value);
        field->release();
    }
    delete fields;
}

// Whether one Accept media-range covers the type ("*/*", "type/*" or the
// type itself, without regard to case).
bool acceptCovers(const UniStrAbstract& range, std::string_view type) {
    const std::string_view text = range.view();
    if (text == "*/*") return true;
    const size_t slash = type.find('/');
    if (text.size() == slash + 2 && text.substr(slash) == "/*") {
        return sip_text::equalsIgnoreCase(text.substr(0, slash), type.substr(0, slash));
    }
    return sip_text::equalsIgnoreCase(text, type);
}

bool carriesSessionBody(int method) {
    return method == sip_method::INVITE || method == sip_method::UPDATE ||
           method == sip_method::PRACK;
}

}  // namespace

void SIPManager::rejectMalformed(SIPMessage* message, int status, const char* reason,
                                 const char* text, int length) {
    const bool answered = message->isRequest() && message->hasFieldType(SIPHeaderField::KIND_VIA) &&
                          message->getMethod() != sip_method::ACK;
    if (logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
        const UniStr from = message->getRemoteAddress().toString();
        if (answered) {
            logger_->warn("Malformed request from %s (%s): answered %d.", from.c_str(), reason,
                          status);
        } else {
            logger_->warn("Malformed %s from %s (%s): dropped.",
                          message->isRequest() ? "request" : "response", from.c_str(), reason);
        }
    }
    // A request that says where to answer learns why it was refused; an ACK
    // is never answered.
    if (!answered) return;
    stampVia(message);
    UniRef<SIPResponse> response = createResponseFor(message, status);
    response->setReasonPhrase(UniStr(reason));
    copyReceivedEcho(response.get(), std::string_view(text, static_cast<size_t>(length)), message);
    transmitResponse(message, response.get());
}

bool SIPManager::refuseUnacceptable(SIPTransaction* transaction, SIPMessage* request) {
    const int method = request->getMethod();
    if (method == sip_method::ACK || method == sip_method::CANCEL) return false;
    int status = 0;
    UniStr unsupported;
    if (method == 0) {
        status = sip_status::kNotImplemented;
    } else if (!static_cast<SIPRequest*>(request)->hasServedScheme()) {
        status = sip_status::kUnsupportedUriScheme;
    } else {
        forEachFieldValue(request, SIPHeaderField::KIND_REQUIRE, [&](const UniStr& option) {
            if (isOneOfIgnoringCase(option, kHonouredOptions)) return;
            if (!unsupported.isEmpty()) unsupported += ", ";
            unsupported += option;
        });
        if (!unsupported.isEmpty()) status = sip_status::kBadExtension;
    }
    if (status == 0 && carriesSessionBody(method) && request->hasBody()) {
        // A body without a type is read as a session description when it
        // says so by its disposition; a type we cannot read is refused.
        const UniStr type = request->getContentType().trim();
        if (!type.isEmpty() && !isOneOfIgnoringCase(type, kSessionBodyTypes)) {
            status = sip_status::kUnsupportedMediaType;
        }
    }
    if (status == 0 && (method == sip_method::INVITE || method == sip_method::UPDATE)) {
        // An answer has as many m= lines as the offer (RFC 3264 section 6):
        // an offer of more than a call can answer is refused whole rather than
        // answered short.
        const UniRef<SDPDescSession> offer = request->getSDP();
        const int lines = offer ? offer->countMedia() : 0;
        if (lines > SDPCallHandler::kMaxMediaLines) {
            status = sip_status::kNotAcceptableHere;
            logger_->warn(
                "%s from %s offers %d media lines, more than the %d a call answers "
                "(kMaxMediaLines): refused.",
                request->getMethodName().c_str(), request->getRemoteAddress().toString().c_str(),
                lines, SDPCallHandler::kMaxMediaLines);
        }
    }
    if (status == 0 && method == sip_method::INVITE &&
        request->hasFieldType(SIPHeaderField::KIND_ACCEPT)) {
        bool covered = false;
        forEachFieldValue(request, SIPHeaderField::KIND_ACCEPT, [&](const UniStr& range) {
            covered = covered || acceptCovers(range, kAnswerType);
        });
        if (!covered) status = sip_status::kNotAcceptable;
    }
    if (status == 0) return false;

    if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
        logger_->info("Refusing %s request from %s with %d.", request->getMethodName().c_str(),
                      request->getRemoteAddress().toString().c_str(), status);
    }
    UniRef<SIPResponse> response = createResponseFor(request, status);
    if (status == sip_status::kBadExtension) {
        sip_detail::addNewField(
            response.get(), sip_detail::plainField(
                                SIPHeaderField::kindFromName(UniStr("Unsupported")), unsupported));
    } else if (status == sip_status::kUnsupportedMediaType) {
        sip_detail::addNewField(response.get(), sip_detail::plainField(SIPHeaderField::KIND_ACCEPT,
                                                                       UniStr(kSessionAccept)));
    }
    transaction->sendResponse(request, response.get());
    return true;
}
