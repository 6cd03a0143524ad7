#pragma once

#include <cstddef>
#include <string_view>

#include "base/text/UniHeaderField.h"

class SIPHeader;
class SIPTextBlock;
class UniStrBuf;

// A SIP header field: a header kind, a value text and ";" parameters. The
// kind is the 1-based place of the header name in the table below (0 for a
// name outside it); the classes of the kinds the stack computes with keep
// typed members in step with the text.
//
//   1 Accept  2 Accept-Contact (a)  ... 11 Call-ID (i)  13 Contact (m)
//   17 Content-Length (l)  18 Content-Type (c)  19 CSeq  24 Event (o)
//   26 From (f)  61 Record-Route  74 Route  89 To (t)  92 Via (v) ...
//   95 X-Quenbit-TCS-Token  96 X-Quenbit-TCS-Redirected
//
// A field read from a received message keeps a view of its text in the
// message's text block and reads it into value, parameters and members when
// first asked (the block also holds the field object itself). While it is
// unchanged it prints that text as received; any change prints it from its
// members as a field built in code.
//
// Fields have no lock: the thread that builds or parses a message changes its
// fields before handing it on; the reference count is atomic, and a deferred
// read is done once even when two threads ask at the same time.
class SIPHeaderField : public UniHeaderField {
public:
    static constexpr int KIND_UNKNOWN = 0;
    static constexpr int KIND_ACCEPT = 1;
    static constexpr int KIND_ALLOW = 7;
    static constexpr int KIND_AUTHENTICATION_INFO = 9;
    static constexpr int KIND_AUTHORIZATION = 10;
    static constexpr int KIND_CALL_ID = 11;
    static constexpr int KIND_CONTACT = 13;
    static constexpr int KIND_CONTENT_DISPOSITION = 14;
    static constexpr int KIND_CONTENT_ENCODING = 15;
    static constexpr int KIND_CONTENT_LANGUAGE = 16;
    static constexpr int KIND_CONTENT_LENGTH = 17;
    static constexpr int KIND_CONTENT_TYPE = 18;
    static constexpr int KIND_CSEQ = 19;
    static constexpr int KIND_DATE = 20;
    static constexpr int KIND_EVENT = 24;
    static constexpr int KIND_EXPIRES = 25;
    static constexpr int KIND_FROM = 26;
    static constexpr int KIND_MAX_FORWARDS = 33;
    static constexpr int KIND_MIN_EXPIRES = 35;
    static constexpr int KIND_PROXY_AUTHENTICATE = 56;
    static constexpr int KIND_PROXY_AUTHORIZATION = 57;
    static constexpr int KIND_RECORD_ROUTE = 61;
    static constexpr int KIND_REQUIRE = 70;
    static constexpr int KIND_ROUTE = 74;
    static constexpr int KIND_SERVICE_ROUTE = 80;
    static constexpr int KIND_SUBJECT = 84;
    static constexpr int KIND_SUPPORTED = 86;
    static constexpr int KIND_TO = 89;
    static constexpr int KIND_USER_AGENT = 91;
    static constexpr int KIND_VIA = 92;
    static constexpr int KIND_WARNING = 93;
    static constexpr int KIND_WWW_AUTHENTICATE = 94;
    static constexpr int KIND_TCS_TOKEN = 95;
    static constexpr int KIND_TCS_REDIRECTED = 96;
    static constexpr int kKindCount = 96;

    explicit SIPHeaderField(int kind);

    UniStr getName(bool compact) const override;
    UniHeaderField* clone() const override;
    // The received text (under the name of the kind) while unchanged.
    UniStr getText(bool compact) const override;
    void appendText(UniStrBuf& out, bool compact) const override;
    // Also passes on the received text while this field is unchanged.
    void copyTo(UniHeaderField* target) const override;

    // Reads text, the value and parameters after a field's colon, as a
    // received field of the kind: a name-addr whose display name may be
    // quoted for Contact, From and To; the whole text as the value for
    // credentials and challenges; value and parameters otherwise. Returns
    // what parseText answered (true for the whole-text kinds).
    bool readFieldText(const UniStrAbstract& text);
    // Whether the field's text read without fault (the read is done now if it
    // was deferred); a field built in code answers true.
    bool isWellFormed() const;
    // Whether the field prints its received text.
    bool printsReceived() const { return block_ != nullptr && !changed_; }

    // Field objects of a received message live in its text block when it has
    // room, other fields on the heap; delete finds which.
    static void* operator new(size_t size);
    static void* operator new(size_t size, SIPTextBlock* block);
    static void operator delete(void* memory);
    static void operator delete(void* memory, SIPTextBlock* block);

    // Case-insensitive exact match against every name and compact form of the
    // table; 0 for anything else.
    static int kindFromName(const char* name, int length);
    static int kindFromName(const UniStrAbstract& name) {
        return kindFromName(name.c_str(), name.length());
    }
    // The compact form when asked for and defined, else the table name; "?"
    // outside 1..96.
    static const char* nameOfKind(int kind, bool compact);

protected:
    ~SIPHeaderField() override;

    void resolvePending() override;
    // For clone(): a field not read yet gives copy its received text to read
    // on the copy's own first use (true); otherwise the caller copies the
    // members with copyTo (false).
    bool shareUnread(SIPHeaderField* copy) const;
    // Reads a deferred text first, then notes a change.
    void change() {
        resolve();
        markChanged();
    }

private:
    friend class SIPHeader;

    // Keeps text (inside block, which gets a reference) to be read on first
    // use; the field counts as unchanged.
    void keepReceived(std::string_view text, SIPTextBlock* block);

    std::string_view received_;
    SIPTextBlock* block_ = nullptr;
    bool wellFormed_ = true;
};
