#include "sip/message/SIPMessage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPIdentifiers.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPTextBlock.h"
#include "sip/header/SipText.h"
#include "sip/message/SIPRequestSyntax.h"
#include "sip/message/SipFields.h"

namespace {

using sip_detail::firstField;

using K = SIPHeaderField;

UniLogger* messageLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitsip.SIPMessage");
    return logger;
}

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Whether the line after those handed out continues the last one (begins
// with a blank).
bool nextIsContinuation(const sip_text::Pieces& lines) {
    const std::string_view rest = lines.rest();
    size_t i = 0;
    while (i < rest.size() && (rest[i] == '\r' || rest[i] == '\n')) ++i;
    return i < rest.size() && (rest[i] == ' ' || rest[i] == '\t');
}

// Room for the field objects of a head in its text block: a field begins at
// most at each line and each comma, and a typical one takes well below
// kFieldRoom bytes (name-addr fields more, plain ones less). Bounded so that
// a large head gets its remaining fields from the heap.
constexpr size_t kFieldRoom = 640;
constexpr size_t kMaxFieldRoom = 48 * 1024;

size_t fieldRoomFor(std::string_view head) {
    size_t starts = 1;
    for (const char c : head) starts += (c == '\n') + (c == ',');
    return std::min(starts * kFieldRoom, kMaxFieldRoom);
}

// Drops the reference on a folded line's own block when the line is done.
struct FoldedRelease {
    SIPTextBlock* block;
    ~FoldedRelease() {
        if (block) block->release();
    }
};

}  // namespace

std::atomic<int> SIPMessage::maxBodyLength_{SIPMessage::kDefaultMaxBodyLength};

void SIPMessage::setMaxBodyLength(int bytes) {
    maxBodyLength_.store(bytes < 0 ? 0 : bytes, std::memory_order_relaxed);
}

int SIPMessage::getMaxBodyLength() {
    return maxBodyLength_.load(std::memory_order_relaxed);
}

const char* SIPMessage::methodName(int bit) {
    return sip_method::name(bit);
}

int SIPMessage::methodFromName(const char* name) {
    return name ? sip_method::fromName(name, static_cast<int>(std::strlen(name))) : 0;
}

int SIPMessage::methodFromName(const UniStrAbstract& name) {
    return sip_method::fromName(name.c_str(), name.length());
}

SIPMessage::SIPMessage(int kind, SIPMessageOwner* owner, int code)
    : kind_(kind),
      owner_(owner),
      header_(UniRef<SIPHeader>::adopt(new SIPHeader())),
      messageId_(sip_id::newMessageId()),
      code_(code) {}

SIPMessage::~SIPMessage() = default;

// --- fields ------------------------------------------------------------------------

int SIPMessage::getCSeqNumber() {
    auto cseq = firstField<SIPHeaderField_CSeq>(header_.get(), K::KIND_CSEQ);
    return cseq ? cseq->getInt() : -1;
}

UniStr SIPMessage::getMethodName() {
    return UniStr(methodName(getMethod()));
}

bool SIPMessage::addField(UniHeaderField* field) {
    return header_->addField(field);
}

bool SIPMessage::insertField(int index, UniHeaderField* field) {
    return header_->insertField(index, field);
}

int SIPMessage::copyFieldsFrom(int kind, SIPMessage* source) {
    if (!source || source == this) return 0;
    UniHeader::Fields* fields = source->header_->getFieldsByType(kind);
    int copied = 0;
    for (int i = 0; i < fields->size(); ++i) {
        auto* field = static_cast<UniHeaderField*>(fields->get(i));
        UniHeaderField* copy = field->clone();
        if (header_->addField(copy)) ++copied;
        copy->release();
        field->release();
    }
    delete fields;
    return copied;
}

bool SIPMessage::removeFieldByType(int kind, int from) {
    return header_->removeFieldByType(kind, from);
}

bool SIPMessage::removeField(UniHeaderField* field) {
    return header_->removeField(field);
}

int SIPMessage::getFieldCount() {
    return header_->getFieldCount();
}

UniHeaderField* SIPMessage::getFieldAt(int index) {
    return header_->getFieldAt(index);
}

UniHeaderField* SIPMessage::getFieldByType(int kind, int from) {
    return header_->getFieldByType(kind, from);
}

UniStr SIPMessage::getFieldValues(int kind) {
    UniHeader::Fields* fields = header_->getFieldsByType(kind);
    UniStrBuf values;
    for (int i = 0; i < fields->size(); ++i) {
        auto* field = static_cast<UniHeaderField*>(fields->get(i));
        if (i > 0) values.append(',');
        values.append(field->getValue());
        field->release();
    }
    delete fields;
    return UniStr(values);
}

UniHeader::Fields* SIPMessage::getFieldsByType(int kind) {
    return header_->getFieldsByType(kind);
}

int SIPMessage::countFieldsOfType(int kind) {
    return header_->countFieldsOfType(kind);
}

int SIPMessage::indexOfType(int kind, int from) {
    return header_->indexOfType(kind, from);
}

bool SIPMessage::hasFieldType(int kind) {
    return header_->hasFieldType(kind);
}

// --- body --------------------------------------------------------------------------

UniStr SIPMessage::getContentType() {
    auto field = firstField<UniHeaderField>(header_.get(), K::KIND_CONTENT_TYPE);
    return field ? field->getValue() : UniStr();
}

int SIPMessage::getContentLength() {
    auto field = firstField<SIPHeaderField_integer>(header_.get(), K::KIND_CONTENT_LENGTH);
    if (field) return field->getInt();
    return body_ ? static_cast<int>(body_->getContentView().size()) : 0;
}

UniStr SIPMessage::getContentDisposition() {
    auto field = firstField<UniHeaderField>(header_.get(), K::KIND_CONTENT_DISPOSITION);
    return field ? field->getValue() : UniStr();
}

bool SIPMessage::hasBody() {
    return body_ != nullptr;
}

bool SIPMessage::hasContent() {
    return body_ != nullptr;
}

void SIPMessage::removeBody() {
    body_.reset();
    for (int kind = K::KIND_CONTENT_DISPOSITION; kind <= K::KIND_CONTENT_TYPE; ++kind) {
        header_->removeFieldsOfType(kind);
    }
}

void SIPMessage::setBody(const UniBody& body) {
    installBody(std::make_unique<UniBody>(body));
}

void SIPMessage::installBody(std::unique_ptr<UniBody> body) {
    body_ = std::move(body);
    header_->removeFieldsOfType(K::KIND_CONTENT_TYPE);
    header_->removeFieldsOfType(K::KIND_CONTENT_LENGTH);
    auto type = UniRef<SIPHeaderField>::adopt(new SIPHeaderField(K::KIND_CONTENT_TYPE));
    type->parseText(body_->getContentType());
    header_->addField(type.get());
    auto length = UniRef<SIPHeaderField_integer>::adopt(new SIPHeaderField_integer(
        K::KIND_CONTENT_LENGTH, static_cast<int>(body_->getContentView().size())));
    header_->addField(length.get());
}

UniBody SIPMessage::getBody() {
    return body_ ? UniBody(*body_) : UniBody();
}

UniStr SIPMessage::getBodyText() {
    return body_ ? body_->getContent() : UniStr();
}

void SIPMessage::setSDP(SDPDescSession* sdp) {
    sdp_ = UniRef<SDPDescSession>(sdp);
    if (sdp) {
        setBody(UniBody("application/sdp", sdp->toString()));
    } else {
        setBody(UniBody());
    }
}

UniRef<SDPDescSession> SIPMessage::getSDP() {
    return sdp_;
}

// --- parsing -----------------------------------------------------------------------

bool SIPMessage::parse(const UniStrAbstract& text) {
    const std::string_view whole = text.view();
    const size_t headEnd = whole.find(kHeadEnd);
    // The head is copied once into a block that its fields refer into; the
    // head keeps the first CRLF of the empty line.
    const std::string_view headText =
        headEnd == std::string_view::npos ? whole : whole.substr(0, headEnd + 2);
    SIPTextBlock* block = SIPTextBlock::create(headText, fieldRoomFor(headText));
    bool result = parseHead(block);
    block->release();
    checkReceivedHead();
    if (headEnd == std::string_view::npos) return result;
    const std::string_view bodyText = whole.substr(headEnd + kHeadEnd.size());
    if (!bodyText.empty() && !parseBody(bodyText)) result = false;
    return result;
}

bool SIPMessage::parseHead(SIPTextBlock* block) {
    // Lines end at any CR or LF, without empty lines.
    sip_text::Pieces lines(block->text(), "\r\n");
    std::string_view line;
    bool startLine = true;
    bool result = true;
    int fields = 0;
    UniStrBuf folded;
    // Added to the header in one step at the end.
    std::vector<UniHeaderField*> read;
    read.reserve(32);
    while (lines.next(line)) {
        // Continuation lines join their line after one space, each losing its
        // first character only.
        std::string_view logical = line;
        SIPTextBlock* lineBlock = block;
        if (nextIsContinuation(lines)) {
            folded.clear();
            folded.append(line.data(), static_cast<int>(line.size()));
            while (nextIsContinuation(lines) && lines.next(line)) {
                folded.append(' ');
                folded.append(line.data() + 1, static_cast<int>(line.size()) - 1);
            }
            // A folded line gets a block of its own.
            lineBlock = SIPTextBlock::create(folded.view(), 0);
            logical = lineBlock->text();
        }
        const FoldedRelease foldedRelease{lineBlock != block ? lineBlock : nullptr};
        if (startLine) {
            startLine = false;
            parseStartLine(sip_text::toUniStr(logical));
            if (kind_ == KIND_REQUEST) {
                if (const sip_syntax::Fault fault = sip_syntax::checkRequestLine(logical)) {
                    setFault(fault.status, fault.reason);
                }
            }
            continue;
        }
        const size_t colon = logical.find(':');
        if (colon == std::string_view::npos) continue;
        if (fields >= kMaxHeaderFields) {
            messageLogger()->warn(
                "SIPMessage::parse(): more than %d header fields, the rest "
                "skipped",
                kMaxHeaderFields);
            result = false;
            break;
        }
        // Spaces and tabs may stand between the name and its colon ("To :").
        std::string_view name = logical.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (kind_ == KIND_REQUEST && faultStatus_ == 0) {
            if (const sip_syntax::Fault fault =
                    sip_syntax::checkFieldLine(name, logical.substr(colon + 1))) {
                setFault(fault.status, fault.reason);
            }
        }
        fields += SIPHeader::readReceivedLine(name, logical.substr(colon + 1), lineBlock, read);
    }
    header_->adoptFields(read.data(), static_cast<int>(read.size()));
    return result;
}

bool SIPMessage::parseBody(std::string_view bodyText) {
    UniStr contentType;
    if (auto type = firstField<UniHeaderField>(header_.get(), K::KIND_CONTENT_TYPE)) {
        contentType = type->getValueWithParams();
    }
    int contentLength = -1;
    if (auto length = firstField<SIPHeaderField_integer>(header_.get(), K::KIND_CONTENT_LENGTH)) {
        contentLength = length->getInt();
    }
    const int maxBody = getMaxBodyLength();
    if (contentLength > maxBody || bodyText.size() > static_cast<size_t>(maxBody)) {
        messageLogger()->warn(
            "SIPMessage::parse(): body refused (Content-Length %d, %zu bytes "
            "received, limit %d)",
            contentLength, bodyText.size(), maxBody);
        return false;
    }
    // Bytes after a head that declares no content are not this message's:
    // it has no body, and its fields stay as received.
    if (contentLength == 0) return true;
    UniStrBuf content;
    content.append(bodyText.data(), static_cast<int>(bodyText.size()));
    // A shorter body is filled with spaces to its declared length (bounded
    // above), a longer one cut.
    if (contentLength >= 0) content.setLength(contentLength);
    installBody(std::make_unique<UniBody>(contentType, content));
    // A message received without Content-Type does not print an empty one.
    if (contentType.isEmpty()) header_->removeFieldsOfType(K::KIND_CONTENT_TYPE);

    UniStr sdpText = sip_text::toUniStr(bodyText);
    bool sdpPart = false;
    if (contentType.indexOf("multipart/") >= 0) {
        std::unique_ptr<UniBody> part(body_->getPart(1));
        if (part && part->getContentType().equalsIgnoreCase("application/sdp")) {
            sdpText = part->getContent();
            sdpPart = true;
        }
    }
    if (getContentType().equalsIgnoreCase("application/sdp") || sdpPart ||
        getContentDisposition().equalsIgnoreCase("session")) {
        sdp_ = UniRef<SDPDescSession>::adopt(new SDPDescSession(sdpText));
    }
    return true;
}

// --- printing ----------------------------------------------------------------------

void SIPMessage::appendHeaderAndBody(UniStrBuf& text, bool compact) {
    header_->appendText(text, compact);
    text.append("\r\n", 2);
    if (body_) {
        const std::string_view content = body_->getContentView();
        text.append(content.data(), static_cast<int>(content.size()));
    }
}

void SIPMessage::appendSummary(UniStrBuf& out, const UniStrAbstract& method) {
    out.append(getViaTransport());
    out.append('|');
    out.append(getCSeqNumber());
    out.append('|');
    out.append(method);
    out.append('|');
    out.append(getCallId());
    out.append('|');
    out.append(getFromURI().toString(false));
    out.append('|');
    out.append(getToURI().toString(false));
    out.append('|');
    out.append(messageId_);
    out.append('|');
    out.append(toString(false).length());
    out.append('|');
}

// --- copies ------------------------------------------------------------------------

void SIPMessage::copyTo(SIPMessage* other) {
    if (!other || other == this) return;
    other->kind_ = kind_;
    other->owner_ = owner_;
    if (other->header_->getFieldCount() > 0) {
        other->header_ = UniRef<SIPHeader>::adopt(new SIPHeader());
    }
    other->copyFieldsFrom(0, this);
    other->body_ = body_ ? std::make_unique<UniBody>(*body_) : nullptr;
    other->setRetransmission(isRetransmission());
    other->localAddress_ = localAddress_;
    other->remoteAddress_ = remoteAddress_;
    other->connectionId_ = connectionId_;
    other->preferredConnectionId_ = preferredConnectionId_;
    other->faultStatus_ = faultStatus_;
    other->faultReason_ = faultReason_;
    if (sdp_) other->sdp_ = UniRef<SDPDescSession>::adopt(sdp_->clone());
}

// --- first fields ------------------------------------------------------------------

UniStr SIPMessage::getViaTransport() {
    auto via = firstField<SIPHeaderField_Via>(header_.get(), K::KIND_VIA);
    return via ? UniStr(via->getTransport()) : UniStr();
}

bool SIPMessage::setViaTransport(const UniStrAbstract& transport) {
    auto via = firstField<SIPHeaderField_Via>(header_.get(), K::KIND_VIA);
    if (!via) return false;
    via->setTransport(transport);
    return true;
}

UniStr SIPMessage::getViaBranch() {
    auto via = firstField<SIPHeaderField_Via>(header_.get(), K::KIND_VIA);
    return via ? UniStr(via->getBranch()) : UniStr();
}

URI SIPMessage::getToURI() {
    auto to = firstField<SIPHeaderField_uri>(header_.get(), K::KIND_TO);
    return to ? to->uriRef() : URI();
}

URI SIPMessage::getFromURI() {
    auto from = firstField<SIPHeaderField_uri>(header_.get(), K::KIND_FROM);
    return from ? from->uriRef() : URI();
}

URI SIPMessage::getContactURI() {
    auto contact = firstField<SIPHeaderField_uri>(header_.get(), K::KIND_CONTACT);
    return contact ? contact->uriRef() : URI();
}

UniStr SIPMessage::getToTag() {
    auto to = firstField<SIPHeaderField_ToFrom>(header_.get(), K::KIND_TO);
    return to ? to->getTag() : UniStr();
}

UniStr SIPMessage::getFromTag() {
    auto from = firstField<SIPHeaderField_ToFrom>(header_.get(), K::KIND_FROM);
    return from ? from->getTag() : UniStr();
}

UniStr SIPMessage::getCallId() {
    auto field = firstField<UniHeaderField>(header_.get(), K::KIND_CALL_ID);
    return field ? field->getValue() : UniStr();
}

UniStr SIPMessage::getUserAgent() {
    auto field = firstField<UniHeaderField>(header_.get(), K::KIND_USER_AGENT);
    return field ? field->getValue() : UniStr();
}
