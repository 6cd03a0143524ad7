#pragma once

#include <string_view>

#include "base/object/UniRef.h"

class SIPMessage;
class SIPMessageOwner;

namespace sip_received {

// The one reading of received bytes as a message, for the SIP reader and for
// everything that must see what it sees (fuzz targets, benchmarks). Leading
// line breaks and keep-alive bytes are skipped; a text whose first line starts
// with the SIP version ("SIP/") is a response; one whose first line ends with
// a version (spaces after it allowed) and begins with a method token is a
// request of that method (method 0 when it is no known method); anything
// else is no message (null: the reader drops it). The message is built for the
// owner, not yet parsed; `text` becomes the part from its first line on.
UniRef<SIPMessage> newMessageFor(SIPMessageOwner* owner, std::string_view& text);

// newMessageFor, then parse() of the text; null when the bytes are no
// message. parsed (when given) receives parse()'s result.
UniRef<SIPMessage> parse(SIPMessageOwner* owner, std::string_view text, bool* parsed = nullptr);

// Why the reader refuses a received message (null when it takes it), the
// refusal's status in *status (400 unless the parser found another fault):
// the text is the message from its first line on, parsed is parse()'s result.
// A datagram holds one whole message (RFC 3261 section 18.3): its header
// section ends with the empty line inside the datagram, and the body after it
// is at least as long as its Content-Length says; a stream's framing has
// waited for both before the message is read. Every message needs its
// mandatory fields, a response its status code and CSeq method.
const char* refusalOf(SIPMessage* message, bool parsed, std::string_view text, bool datagram,
                      int* status);

// The reader's one entry for received bytes, a datagram's or a message its
// stream framed: parse(), then refusalOf(). Null when the bytes are no
// message; otherwise the message, with *refusal the reason it is refused
// (null when it is taken) and *status the refusal's status.
UniRef<SIPMessage> read(SIPMessageOwner* owner, std::string_view text, bool datagram,
                        const char** refusal, int* status);

}  // namespace sip_received
