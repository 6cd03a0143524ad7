#pragma once

#include <functional>

#include "base/text/UniStr.h"
#include "chat/manager/XmppManagerCfg.h"
#include "chat/xmpp/ClientOptions.h"

// What one connection attempt of the manager asks of the client, made from
// the configuration: direct TCP (TLS required with TLS, else used when the
// server offers it) or BOSH over http or https, through the HTTP proxy when
// enabled (BOSH only). The configured server address goes into the BOSH URL
// and the CONNECT request, so only a host name or an IP literal (IPv6 in
// brackets) is accepted; anything else makes no plan.
struct XmppConnectPlan {
    bool valid = false;
    xmpp::ClientOptions options;
    // For the log lines: the BOSH URL and the proxy URL (empty when unused).
    UniStr boshURL;
    UniStr proxyURL;
    // The port a CONNECT asks for: 443 with TLS, else 80.
    int connectPort = 80;

    // resolve: the proxy host's address text (DSocketAddr's host string).
    static XmppConnectPlan make(const XmppManagerCfg& cfg,
                                const std::function<UniStr(const UniStr&)>& resolve);
    // srvAddr without the brackets of an IPv6 literal; empty when srvAddr is
    // not a host name or an IP literal.
    static UniStr hostOf(const UniStr& srvAddr);
};
