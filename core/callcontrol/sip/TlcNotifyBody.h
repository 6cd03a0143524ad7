#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/UniStr.h"

// The bodies of the NOTIFY requests of SIP subscriptions, written and read:
// presence as PIDF (RFC 3863) or XPIDF, a transfer's progress as a sipfrag
// status line (RFC 3420, RFC 3515), and the Subscription-State value.
//
// Every text put into an XML document is escaped: a note or a URI that
// carries markup characters cannot change the document's structure.
namespace tlc_notify {

constexpr const char* kPidfType = "application/pidf+xml";
constexpr const char* kXpidfType = "application/xpidf+xml";
constexpr const char* kSipfragType = "message/sipfrag";
constexpr const char* kSubscriptionStateName = "Subscription-State";
// Longest presence body read from a NOTIFY; the rest is not looked at.
constexpr size_t kMaxReadBytes = 65536;

// &, <, >, " and ' as the five predefined XML entities.
std::string xmlEscape(std::string_view text);

// <?xml ...?><presence ... entity="ENTITY"><tuple id="ID"><status><basic>
// open|closed</basic></status><contact priority="1.0">CONTACT</contact>
// </tuple></presence>, on one line. Only "open" (any case) is open.
std::string pidf(std::string_view entity, int32_t tupleId, std::string_view statusName,
                 std::string_view contact);
// The XPIDF document, lines ended by CR LF: presentity, one atom with the
// address, its status name and the note as "msnsubstatus".
std::string xpidf(std::string_view presentity, int32_t atomId, std::string_view contact,
                  std::string_view statusName, std::string_view note);
// "SIP/2.0 <code> <REASON>\r\n" with the stack's reason phrase.
std::string sipfrag(int code);
// The status line code of a transfer status (2 proceeding 100, 3 ringback
// 180, 4 connected 200, 5 failed 503, any other 100).
int sipfragCodeOfTransferStatus(int transferStatus);
// "active;expires=N", "pending;expires=N", "terminated;reason=R", or the
// bare state name for any other state.
std::string subscriptionState(int32_t state, int32_t expiresSeconds, int32_t reason);

// What a received presence document says: the status (1 open, 4 closed,
// 2 inactive, 3 inuse for XPIDF; 0 when none is found) and the note (PIDF
// <note>, XPIDF msnsubstatus), entities decoded.
struct Presence {
    int32_t status = 0;
    std::string note;
};
Presence readPresence(std::string_view contentType, std::string_view body);
// The status code of a sipfrag status line, 0 when the body is none.
int readSipfragCode(std::string_view body);
// The transfer status a sipfrag code reports (1xx: 2 or 3 for 180/183,
// 2xx: 4, 300 and above: 5; 0 for no code).
int transferStatusOfSipfragCode(int code);

}  // namespace tlc_notify
