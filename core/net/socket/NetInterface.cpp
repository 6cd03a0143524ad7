#include "net/socket/NetInterface.h"

const char* NetInterface::typeName(int type) {
    switch (type) {
        case NETWORK_TYPE_L1_UNKNOWN:
            return "NETWORK_TYPE_L1_UNKNOWN";
        case NETWORK_TYPE_L1_UTRA:
            return "NETWORK_TYPE_L1_UTRA";
        case NETWORK_TYPE_L1_EUTRA:
            return "NETWORK_TYPE_L1_EUTRA";
        case NETWORK_TYPE_L1_EDGE:
            return "NETWORK_TYPE_L1_EDGE";
        case NETWORK_TYPE_L1_IEEE802_3:
            return "NETWORK_TYPE_L1_IEEE802_3";
        case NETWORK_TYPE_L1_IEEE802_11:
            return "NETWORK_TYPE_L1_IEEE802_11";
        case NETWORK_TYPE_L1_IEEE802_16:
            return "NETWORK_TYPE_L1_IEEE802_16";
        default:
            return "?";
    }
}

const char* NetInterface::stateName(int state) {
    // Indexed by the state value; the gaps between the bit values read "?".
    static const char* const kNames[] = {
        "NETWORK_STATE_UNKNOWN",
        "NETWORK_STATE_CONNECTING",
        "NETWORK_STATE_CONNECTED",
        "?",
        "NETWORK_STATE_DISCONNECTING",
        "?",
        "?",
        "?",
        "NETWORK_STATE_DISCONNECTED",
    };
    constexpr int kCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));
    return state >= 0 && state < kCount ? kNames[state] : "?";
}
