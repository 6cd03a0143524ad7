#pragma once

#include "base/text/UniStr.h"
#include "net/socket/DSocketAddr.h"

// An address with the transport it is reached over, as server resolution
// produces it and request sending consumes it. A plain value, zero when
// default-constructed.
class UniIPAndPort {
public:
    static constexpr int TRANSPORT_UNKNOWN = 0;
    static constexpr int TRANSPORT_UDP = 1;
    static constexpr int TRANSPORT_TCP = 2;
    static constexpr int TRANSPORT_TLS = 3;

    UniIPAndPort() = default;
    explicit UniIPAndPort(const DSocketAddr& address) : address_(address) {}
    // Zero, then DSocketAddr::setFromIPString on the text.
    explicit UniIPAndPort(const char* text);
    explicit UniIPAndPort(const UniStrAbstract& text) : UniIPAndPort(text.c_str()) {}

    const DSocketAddr& getAddress() const { return address_; }
    DSocketAddr& getAddress() { return address_; }
    void setAddress(const DSocketAddr& address) { address_ = address; }
    int getTransport() const { return transport_; }
    void setTransport(int transport) { transport_ = transport; }

    // The address's text, then "_" and the transport's name unless it is 0.
    UniStr toString() const;

    // "UNKNOWN", "UDP", "TCP", "TLS" for 0..3, "?" otherwise.
    static const char* transportName(int transport);
    // 1 "UDP", 2 "TCP", 3 "TLS" compared without case; 0 for anything else.
    static int transportFromName(const char* name);

private:
    DSocketAddr address_;
    int transport_ = TRANSPORT_UNKNOWN;
};
