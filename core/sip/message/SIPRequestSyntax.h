#pragma once

#include <string_view>

// The strict reading of a received request's start line and of the fields a
// server must be able to trust before it answers (RFC 3261 sections 7.1, 8.2,
// 20 and 25.1). The message parser stays lenient and keeps what it can read;
// these checks only say why the request must be refused, so that the answer
// names the fault instead of acting on a guess.
//
//   Request-Line = Method SP Request-URI SP SIP-Version CRLF
//   CSeq         = "CSeq" HCOLON 1*DIGIT LWS Method       (number < 2^31)
//   Max-Forwards = "Max-Forwards" HCOLON 1*DIGIT          (0 to 255)
//   Content-Length = ( "Content-Length" / "l" ) HCOLON 1*DIGIT
//   Via          = ( "Via" / "v" ) HCOLON via-parm *(COMMA via-parm)
//   name-addr    = [ display-name ] LAQUOT addr-spec RAQUOT
//   display-name = *(token LWS) / quoted-string
//   Date         = "Date" HCOLON wkday "," SP 2DIGIT SP month SP 4DIGIT SP
//                  2DIGIT ":" 2DIGIT ":" 2DIGIT SP "GMT"
//
// An addr-spec holds no blanks, one with headers ("?") stands in angle
// brackets, and a SIP Request-URI carries no headers (RFC 3261 sections 19.1.1
// and 20).
namespace sip_syntax {

struct Fault {
    // 400, or 505 for a SIP version other than 2.0; 0 when there is no fault.
    int status = 0;
    // The reason phrase that names the fault (a static text).
    const char* reason = nullptr;

    explicit operator bool() const { return status != 0; }
};

// The request line as received (without its line end).
Fault checkRequestLine(std::string_view line);

// One received header line: its name (as written, compact forms included)
// and its whole value. Only the fields above are looked at.
Fault checkFieldLine(std::string_view name, std::string_view value);

}  // namespace sip_syntax
