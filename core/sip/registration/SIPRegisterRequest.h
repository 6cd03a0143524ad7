#pragma once

#include "base/text/UniStr.h"

class SIPMessageOwner;
class SIPRegistrationClient;
class SIPRequest;
class UniLogger;

// The REGISTER of a local registration client, as it is built before the
// request sender completes its addresses:
//
//   REGISTER sip[s]:<domain>[:<registrar port>][;transport=tls] SIP/2.0
//   To: "<alias user>" <sip[s]:<user>@<domain>>
//   From: <completion's display name> <sip[s]:<user>@<domain>>;tag=<new tag>
//   Call-ID: <the client's, fixed for its life>
//   CSeq: <the client's counter, then + 1> REGISTER
//   Contact: "<alias user>" <sip[s]:<alias user>@<Via host>:<port>[;transport=..]>
//            [;methods="INVITE,..."][;proxy=replace]
//   [Expires: 0]                      (unregistration)
//   [X-Quenbit-TCS-Token: <text>]     [X-Quenbit-TCS-Redirected: ]
//
// The scheme is sips when the registrar is reached over TLS and the client
// does not ask the registrar to replace the proxy ("proxy=replace" keeps sip
// with transport=tls).
class SIPRegisterRequest {
public:
    // The transport settings that decide schemes, ports and transport
    // parameters.
    struct Settings {
        bool useUDP = true;
        bool useTCP = true;
        bool useTLS = true;
        // TLS on and either the only transport or the registrar-over-TLS
        // setting.
        bool registrarUsesTLS = false;
        // 0: the default port of the transport.
        int registrarPort = 0;
        int localPort = 0;
        UniStr aliasUser;
        UniStr methods;
        // "X-Quenbit-TCS-Token" value (empty: none) and the redirected mark.
        UniStr serviceToken;
        bool redirected = false;
    };

    static constexpr int kDefaultPort = 5060;
    static constexpr int kDefaultTlsPort = 5061;

    // A new REGISTER (one reference for the caller) for the client, or an
    // unregistration with Expires 0. Takes the client's next CSeq number and
    // gives the client its Call-ID on the first call. Without a Via after
    // completion the Contact falls back to the host name (logged).
    static SIPRequest* build(SIPMessageOwner* owner, UniLogger* logger, const Settings& settings,
                             SIPRegistrationClient* client, bool unregister);
};
