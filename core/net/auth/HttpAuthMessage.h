#pragma once

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

// Reading the parts of an HTTP request or reply that proxy authentication
// needs. The texts are whole messages as sent and received ("\r\n" line
// ends, though a bare "\n" is accepted as a line end).

// Appends to values the value of every line of the message that carries the
// header name (case-insensitive search; the value is the text after the name
// and its colon up to the line end, blanks removed at both ends). 0, or -1
// when a line has no end (the values found before it stay in the list).
int getHeaderValues(const UniStrAbstract& message, const char* headerName, UniStrList& values);

// The status code of a reply: the text between the first and the second
// blank as a decimal number; -1 when either blank is missing or the text is
// not a number.
int getResponseCodeFromMessage(const UniStrAbstract& message);

// The text before the first blank of a request ("CONNECT"), and the text
// between its first and second blank (for CONNECT, host:port); empty when the
// blanks they need are missing.
UniStr getRequestMethod(const UniStrAbstract& request);
UniStr getRequestUri(const UniStrAbstract& request);

// Whether any value of the header has the scheme (compared without regard to
// case). On false, *status (when given) becomes 2 (failed) and *reason (when
// given): 5 when a line of that header has no end, 4 when the header is
// absent, 1 when it is present with other schemes only.
bool hasAuthScheme(const UniStrAbstract& message, const char* headerName, const char* scheme,
                   int* status, int* reason);
