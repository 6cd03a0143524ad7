#include "net/socket/UniIPAndPort.h"

#include <strings.h>

UniIPAndPort::UniIPAndPort(const char* text) {
    address_.setFromIPString(text);
}

UniStr UniIPAndPort::toString() const {
    UniStr text = address_.toString();
    if (transport_ != TRANSPORT_UNKNOWN) {
        text += '_';
        text += transportName(transport_);
    }
    return text;
}

const char* UniIPAndPort::transportName(int transport) {
    switch (transport) {
        case TRANSPORT_UNKNOWN:
            return "UNKNOWN";
        case TRANSPORT_UDP:
            return "UDP";
        case TRANSPORT_TCP:
            return "TCP";
        case TRANSPORT_TLS:
            return "TLS";
        default:
            return "?";
    }
}

int UniIPAndPort::transportFromName(const char* name) {
    if (name == nullptr) return TRANSPORT_UNKNOWN;
    if (strcasecmp(name, "UDP") == 0) return TRANSPORT_UDP;
    if (strcasecmp(name, "TCP") == 0) return TRANSPORT_TCP;
    if (strcasecmp(name, "TLS") == 0) return TRANSPORT_TLS;
    return TRANSPORT_UNKNOWN;
}
