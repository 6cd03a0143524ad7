#pragma once

#include <cstdint>

#include "sdp/line/SDPField.h"

// o=<username> <sess-id> <sess-version> <nettype> <addrtype> <unicast-address>
//
// Session id and version are kept modulo 2^32 and printed unsigned.
class SDPFieldO : public SDPField {
public:
    explicit SDPFieldO(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;

    virtual const UniStr& getUsername() const { return username_; }
    virtual uint32_t getSessionId() const { return sessionId_; }
    virtual uint32_t getSessionVersion() const { return sessionVersion_; }
    virtual const UniStr& getNetType() const { return netType_; }
    virtual const UniStr& getAddrType() const { return addrType_; }
    virtual const UniStr& getAddress() const { return address_; }
    // Blanks in the name become "_" so that the line keeps its six tokens.
    virtual void setUsername(const char* username);
    virtual void setUsername(const UniStrAbstract& username);
    virtual void setSessionId(uint32_t id) { sessionId_ = id; }
    // A random 31-bit id from the secure random source.
    virtual void newSessionId();
    virtual void setSessionVersion(uint32_t version) { sessionVersion_ = version; }
    // Adds 1 modulo 2^32.
    virtual void incrementSessionVersion() { ++sessionVersion_; }
    virtual void setNetType(const char* text) { netType_ = text; }
    virtual void setNetType(const UniStrAbstract& text) { netType_ = text; }
    virtual void setAddrType(const char* text) { addrType_ = text; }
    virtual void setAddrType(const UniStrAbstract& text) { addrType_ = text; }
    virtual void setAddress(const char* text) { address_ = text; }
    virtual void setAddress(const UniStrAbstract& text) { address_ = text; }

protected:
    ~SDPFieldO() override = default;

private:
    UniStr username_{"-"};
    uint32_t sessionId_ = 0;
    uint32_t sessionVersion_ = 0;
    UniStr netType_{"IN"};
    UniStr addrType_{"IP4"};
    UniStr address_{"0.0.0.0"};
};
