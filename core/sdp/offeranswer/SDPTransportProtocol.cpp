#include "sdp/offeranswer/SDPTransportProtocol.h"

#include "sdp/detail/SdpText.h"

namespace {

struct TransportName {
    int bit;
    const char* token;
};

constexpr TransportName kTransports[] = {
    {SDPTransportProtocol::TCP, "TCP"},
    {SDPTransportProtocol::TCP_RTP_AVP, "TCP/RTP/AVP"},
    {SDPTransportProtocol::TCP_RTP_SAVP, "TCP/RTP/SAVP"},
    {SDPTransportProtocol::UDP, "UDP"},
    {SDPTransportProtocol::RTP_AVP, "RTP/AVP"},
    {SDPTransportProtocol::RTP_SAVP, "RTP/SAVP"},
    {SDPTransportProtocol::UDP_TLS_RTP_SAVP, "UDP/TLS/RTP/SAVP"},
    {SDPTransportProtocol::RTP_AVPF, "RTP/AVPF"},
    {SDPTransportProtocol::RTP_SAVPF, "RTP/SAVPF"},
    {SDPTransportProtocol::UDP_TLS_RTP_SAVPF, "UDP/TLS/RTP/SAVPF"},
};

}  // namespace

int SDPTransportProtocol::parse(std::string_view token) {
    for (const TransportName& name : kTransports) {
        if (sdp_text::equalsIgnoreCase(token, name.token)) return name.bit;
    }
    return 0;
}

const char* SDPTransportProtocol::toSDP(int protocol) {
    for (const TransportName& name : kTransports) {
        if (name.bit == protocol) return name.token;
    }
    return "";
}
