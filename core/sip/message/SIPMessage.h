#pragma once

#include <atomic>
#include <memory>

#include "base/container/UniBody.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniHeader.h"
#include "base/text/UniHeaderField.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "net/socket/DSocketAddr.h"
#include "net/uri/URI.h"

class SDPDescSession;
class SIPHeader;
class SIPMessageOwner;
class SIPTextBlock;
class UniHeaderField;

// A SIP request or response: its header, an optional body and the SDP
// description parsed from it, the addresses and connection it travels on and
// a random id for log lines.
//
//   message     = start-line *(header-field CRLF) CRLF [ body ]
//   start-line  = Method SP Request-URI SP SIP/2.0  |  SIP/2.0 SP code SP reason
//
// Parsing is lenient (a bad start line leaves method or code 0; a header line
// without ":" is skipped; malformed values keep what their class read), but
// bounded: a body is refused when its Content-Length or its received length
// exceeds getMaxBodyLength(), and at most kMaxHeaderFields fields are kept;
// parse() then returns false with a WARN line and callers answer the peer.
//
// A received head is copied once into a text block: its fields refer into it
// and read their inside when first asked, the field objects themselves live
// in it, and an unchanged field prints the text it was received as.
//
// A message has no lock of its own; one thread builds or parses it before it
// is shared under a reference.
class SIPMessage : public ReferencedObject {
public:
    static constexpr int KIND_REQUEST = 1;
    static constexpr int KIND_RESPONSE = 2;
    static constexpr int kDefaultMaxBodyLength = 1024 * 1024;
    static constexpr int kMaxHeaderFields = 512;

    // The largest body accepted from the network (a process-wide setting).
    static void setMaxBodyLength(int bytes);
    static int getMaxBodyLength();

    // Method bits and names: "ACK" 1 ... "PUBLISH" 16384; "?" and 0 otherwise.
    static const char* methodName(int bit);
    static int methodFromName(const char* name);
    static int methodFromName(const UniStrAbstract& name);

    // --- virtual operations ---------------------------------------------------
    // The CSeq number, -1 without CSeq.
    virtual int getCSeqNumber();
    // Request: its method bit; response: the method of its CSeq (0 without).
    virtual int getMethod() = 0;
    virtual UniStr getMethodName();
    virtual bool addField(UniHeaderField* field);
    virtual bool insertField(int index, UniHeaderField* field);
    // Appends clones of the source's fields of the kind (0: all); how many.
    virtual int copyFieldsFrom(int kind, SIPMessage* source);
    virtual bool removeFieldByType(int kind, int from);
    virtual bool removeField(UniHeaderField* field);
    virtual int getFieldCount();
    virtual UniHeaderField* getFieldAt(int index);
    virtual UniHeaderField* getFieldByType(int kind, int from);
    // The field of the kind found from position from on, as its class, with
    // a reference; empty when there is none or it is of another class.
    template <class Field>
    UniRef<Field> getFieldAs(int kind, int from = 0) {
        UniRef<UniHeaderField> field = UniRef<UniHeaderField>::adopt(getFieldByType(kind, from));
        return UniRef<Field>(dynamic_cast<Field*>(field.get()));
    }
    // The values (no parameters) of the fields of the kind, joined by ",".
    virtual UniStr getFieldValues(int kind);
    virtual UniHeader::Fields* getFieldsByType(int kind);
    virtual int countFieldsOfType(int kind);
    virtual int indexOfType(int kind, int from);
    virtual bool hasFieldType(int kind);
    virtual bool isComplete() = 0;
    virtual UniStr getContentType();
    // The Content-Length field's number, else the body length, else 0.
    virtual int getContentLength();
    virtual UniStr getContentDisposition();
    virtual bool hasBody();
    virtual bool hasContent();
    // Drops the body and every Content-* field (kinds 14 to 18).
    virtual void removeBody();
    // Keeps a copy of the body; one Content-Type and one Content-Length field
    // at the end of the header describe it.
    virtual void setBody(const UniBody& body);
    // A copy of the body (an empty one when there is none).
    virtual UniBody getBody();
    virtual UniStr getBodyText();
    virtual UniStr toString(bool compact) = 0;
    // Reads a whole message (start line, header, body and SDP). False when a
    // bound was hit (body or header refused as described above).
    virtual bool parse(const UniStrAbstract& text);
    virtual SIPMessage* clone() = 0;
    // Appends the one-line log summary.
    virtual void getSummary(UniStrBuf& out) = 0;
    virtual bool parseStartLine(const UniStrAbstract& line) = 0;
    virtual void copyTo(SIPMessage* other);

    // --- first field of a kind, empty when missing ----------------------------
    UniStr getViaTransport();
    bool setViaTransport(const UniStrAbstract& transport);
    UniStr getViaBranch();
    URI getToURI();
    URI getFromURI();
    URI getContactURI();
    UniStr getToTag();
    UniStr getFromTag();
    UniStr getCallId();
    UniStr getUserAgent();

    // Replaces the SDP and sets the body to its text ("application/sdp").
    void setSDP(SDPDescSession* sdp);
    // The SDP description, or empty.
    UniRef<SDPDescSession> getSDP();

    int getMessageKind() const { return kind_; }
    bool isRequest() const { return kind_ == KIND_REQUEST; }
    int getCode() const { return code_; }
    SIPMessageOwner* getOwner() const { return owner_; }
    void setOwner(SIPMessageOwner* owner) { owner_ = owner; }
    SIPHeader* getHeader() const { return header_.get(); }
    const UniStr& getMessageId() const { return messageId_; }
    // Atomic: a transaction marks its shared request from its timer's thread
    // while the sender may read it.
    bool isRetransmission() const { return retransmission_.load(std::memory_order_relaxed); }
    void setRetransmission(bool retransmission) {
        retransmission_.store(retransmission, std::memory_order_relaxed);
    }
    const DSocketAddr& getLocalAddress() const { return localAddress_; }
    void setLocalAddress(const DSocketAddr& address) { localAddress_ = address; }
    const DSocketAddr& getRemoteAddress() const { return remoteAddress_; }
    void setRemoteAddress(const DSocketAddr& address) { remoteAddress_ = address; }
    int getConnectionId() const { return connectionId_; }
    void setConnectionId(int id) { connectionId_ = id; }
    int getPreferredConnectionId() const { return preferredConnectionId_; }
    void setPreferredConnectionId(int id) { preferredConnectionId_ = id; }
    // Why a received request cannot be taken as it stands: the status of its
    // refusal (400, or 505 for another SIP version) and a reason phrase that
    // names the fault; 0 and null when parsing found none. The first fault
    // found is kept.
    int getFaultStatus() const { return faultStatus_; }
    const char* getFaultReason() const { return faultReason_; }
    void setFault(int status, const char* reason) {
        if (faultStatus_ != 0) return;
        faultStatus_ = status;
        faultReason_ = reason;
    }

protected:
    SIPMessage(int kind, SIPMessageOwner* owner, int code);
    ~SIPMessage() override;

    // Called by parse once the head is read and before the body is taken
    // (which replaces the received Content-Length fields by one): the place to
    // judge the fields as received.
    virtual void checkReceivedHead() {}

    // The header text (every field and CRLF), the empty line and the body.
    void appendHeaderAndBody(UniStrBuf& text, bool compact);
    // The summary fields from the Via transport to the printed length.
    void appendSummary(UniStrBuf& out, const UniStrAbstract& method);

    int kind_;
    SIPMessageOwner* owner_;
    DSocketAddr localAddress_;
    DSocketAddr remoteAddress_;
    int connectionId_ = -1;
    int preferredConnectionId_ = -1;
    UniRef<SIPHeader> header_;
    std::unique_ptr<UniBody> body_;
    UniRef<SDPDescSession> sdp_;
    std::atomic<bool> retransmission_{false};
    UniStr messageId_;
    int code_;
    int faultStatus_ = 0;
    const char* faultReason_ = nullptr;

private:
    bool parseHead(SIPTextBlock* block);
    bool parseBody(std::string_view bodyText);
    // setBody with a body already made.
    void installBody(std::unique_ptr<UniBody> body);

    static std::atomic<int> maxBodyLength_;
};
