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

}  // namespace sip_received
