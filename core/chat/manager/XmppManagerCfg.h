#pragma once

#include "base/text/UniStr.h"

// The XMPP manager's configuration: a value record, copied at each login.
struct XmppManagerCfg {
    UniStr jid;              // the account: user name, "@", domain
    UniStr password;         // the XMPP password or the token the core holds
    UniStr srvAddr;          // the XMPP server host; an IPv6 literal may be bracketed
    UniStr ppsAddr;          // the conversations service host; empty: none
    bool TLS = false;        // TLS on the direct connection; https on BOSH
    bool Tun = false;        // BOSH instead of a direct TCP connection
    bool HttpEn = false;     // the HTTP proxy, for BOSH and the conversations request
    UniStr httpAddr;         // HTTP proxy host
    int httpPort = 443;      // HTTP proxy port
    UniStr proxyUser;        // HTTP proxy user
    UniStr proxyPassword;    // HTTP proxy password
    bool istant = false;     // instant messaging enabled for the account
    UniStr softwareName;     // announced client name (XEP-0092)
    UniStr softwareVersion;  // announced client version
    UniStr softwareOS;       // announced operating system

    // "XmppManagerCfg: jid: %s, srvAddr: %s, ppsAddr: %s, TLS: %s, Tun: %s,
    // HttpEn: %s, httpAddr: %s, httpPort: %d, istant: %s"; never the
    // password, the proxy user or the proxy password.
    UniStr toString() const;
};
