#pragma once

#include "base/text/UniStr.h"

class HttpAction;

// Log lines of carrier requests and replies with their secrets hidden. A
// secret is the value of any key whose name holds "password", "passwd", "token" or
// "secret" in any letter case, and the login cookie; each shows as "***".
namespace SecretMasking {

constexpr const char* MASK = "***";

bool isSecretKey(const UniStrAbstract& key);

// One "key=value" line of a reply, as logged: the media-server credentials
// as their key and a fixed row of asterisks ("pmqServerPort=*****",
// "pmqServerPassword=****************", "pmqServerUsername=" and 28), the
// value of every secret key as MASK, any other line as it stands.
UniStr replyLine(const UniStrAbstract& line);

// A query text ("a=1&b=2") with the value of every secret key as MASK.
UniStr query(const UniStrAbstract& query);

// The request as logged: each URL with its query, the request's parameters,
// and " Cookie:CLIENT=***" when a login cookie goes with it; secrets masked.
UniStr request(const HttpAction& request, bool withCookie);

}  // namespace SecretMasking
