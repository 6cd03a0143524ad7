#pragma once

#include "sip/header/SIPHeaderField.h"

// Via: SIP/2.0/<transport> <host>[:<port>];branch=...;received=...;rport
//
// The value is split at blanks and every ":", so an IPv6 host is cut at its
// first ":" (the stack signals over IPv4).
class SIPHeaderField_Via : public SIPHeaderField {
public:
    SIPHeaderField_Via();

    UniStr getValue() const override;
    UniHeaderField* clone() const override;
    // True with at least the protocol and the host.
    bool parseValue(const UniStrAbstract& valueText) override;
    bool onParamChanged(const UniStrAbstract& name, const UniStrAbstract& value) override;
    void copyTo(UniHeaderField* target) const override;

    virtual void setTransport(const UniStrAbstract& transport) {
        change();
        transport_ = transport;
    }
    virtual void setTransport(const char* transport) {
        change();
        transport_ = transport;
    }
    virtual void setHost(const UniStrAbstract& host) {
        change();
        host_ = host;
    }
    virtual void setPort(int port) {
        change();
        port_ = port;
    }
    // A non-empty branch is also the "branch" parameter; an empty one removes it.
    virtual void setBranch(const UniStrAbstract& branch);
    virtual const UniStr& getTransport() const {
        resolve();
        return transport_;
    }
    // TCP, SCTP or TLS (any case).
    virtual bool isReliable() const;
    virtual const UniStr& getHost() const {
        resolve();
        return host_;
    }
    virtual int getPort() const {
        resolve();
        return port_;
    }
    // host:port, the port printed even when 0.
    virtual UniStr getHostPort() const;
    virtual const UniStr& getBranch() const {
        resolve();
        return branch_;
    }
    // A new "z9hG4bK-...-QB" branch.
    virtual void generateBranch();

protected:
    ~SIPHeaderField_Via() override = default;

private:
    UniStr transport_;
    UniStr branch_;
    UniStr host_;
    int port_ = 0;
};
