#pragma once

#include <string>

#include "base/text/UniStr.h"

class UniLogger;

// The answer to an HTTP proxy's challenge during the CONNECT exchange of a
// BOSH connection: keeps the CONNECT request it last built and asks core/net's
// authenticator to answer the proxy's response.
class XmppProxyChallenge {
public:
    // The server the CONNECT asks for (srvAddr as configured) and its port.
    void setTarget(const UniStr& server, int port);
    // The credentials: proxy user, password and host (the NTLM workstation).
    void setCredentials(const UniStr& user, const UniStr& password, const UniStr& host);

    // One proxy response: with an answerable challenge, newRequest gets the
    // request with the authorisation line and close whether the response's
    // "Connection:" field says "close" (left as given without that field);
    // otherwise newRequest stays empty and the cached request is dropped.
    void filter(const std::string& response, std::string& newRequest, bool& close,
                UniLogger* logger);

    const UniStr& cachedRequest() const { return request_; }

private:
    UniStr requestWith(const UniStr& headerLine) const;

    UniStr server_;
    int port_ = 80;
    UniStr user_;
    UniStr password_;
    UniStr host_;
    UniStr request_;
};
