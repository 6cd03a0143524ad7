#pragma once

#include "sdp/line/SDPField.h"

// c=<nettype> <addrtype> <connection-address>[/<ttl>][/<number of addresses>]
//
// A single number after the address is always the TTL (so an IPv6 multicast
// address with a count reads as a TTL, as peers write it).
class SDPFieldC : public SDPField {
public:
    explicit SDPFieldC(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;

    virtual const UniStr& getNetType() const { return netType_; }
    virtual const UniStr& getAddrType() const { return addrType_; }
    virtual const UniStr& getAddress() const { return address_; }
    // -1 when none.
    virtual int getTTL() const { return ttl_; }
    virtual int getAddressCount() const { return addressCount_; }
    virtual void setNetType(const char* text) { netType_ = text; }
    virtual void setNetType(const UniStrAbstract& text) { netType_ = text; }
    virtual void setAddrType(const char* text) { addrType_ = text; }
    virtual void setAddrType(const UniStrAbstract& text) { addrType_ = text; }
    virtual void setAddress(const char* text) { address_ = text; }
    virtual void setAddress(const UniStrAbstract& text) { address_ = text; }
    virtual void setTTL(int ttl) { ttl_ = ttl; }
    virtual void setAddressCount(int count) { addressCount_ = count; }

protected:
    ~SDPFieldC() override = default;

private:
    UniStr netType_{"IN"};
    UniStr addrType_{"IP4"};
    UniStr address_{"0.0.0.0"};
    int ttl_ = -1;
    int addressCount_ = 1;
};
