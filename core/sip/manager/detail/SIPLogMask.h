#pragma once

#include "base/text/UniStr.h"

class SIPMessage;

namespace sip_detail {

// The text of a message fit for a log line. Secrets are shown as "***":
// the values of Authorization and Proxy-Authorization (Digest responses,
// NTLM and Kerberos tokens) keep only their scheme; the "gssapi-data" tokens
// of WWW-Authenticate, Proxy-Authenticate and the Authentication-Info fields
// are replaced, and so is the value of every "X-Quenbit-TCS-Token" field
// (a service token); the body of a MESSAGE, and of a PUBLISH carrying an instant
// message ("application/json" with Event "x-tavesh-im"), becomes "***";
// in other bodies the key of every SDP "inline:" key parameter (RFC 4568
// SRTP master key and salt) becomes "***".
// text is the message as printed (full header names).
UniStr maskMessageForLog(SIPMessage* message, const UniStrAbstract& text);

// Replaces the value of every gssapi-data parameter of the line by "***".
UniStr maskSecurityTokens(const UniStrAbstract& text);

}  // namespace sip_detail
