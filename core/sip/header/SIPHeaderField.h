#pragma once

#include "base/text/UniHeaderField.h"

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
// Fields have no lock: the thread that builds or parses a message changes its
// fields before handing it on; the reference count is atomic.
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
    ~SIPHeaderField() override = default;
};
