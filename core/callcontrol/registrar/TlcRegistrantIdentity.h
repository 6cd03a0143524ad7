#pragma once

#include "base/text/UniStr.h"
#include "callcontrol/config/TlcAlias.h"

// What a remote endpoint says about itself when it registers: its aliases,
// credentials' user name and token, product and the address it can be reached
// at. A registration request answers it from the request received; a remote
// client from its last request.
class TlcRegistrantIdentity {
public:
    virtual TlcAliasList getAliases() const = 0;
    virtual UniStr getAlias() const = 0;
    virtual UniStr getToken() const = 0;
    virtual UniStr getUsername() const = 0;
    virtual UniStr getExtraText() const { return UniStr(); }
    virtual UniStr getProductId() const = 0;
    virtual UniStr getConnectionAddress() const = 0;
    virtual int getConnectionPort() const = 0;

protected:
    ~TlcRegistrantIdentity() = default;
};
