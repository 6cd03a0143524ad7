#pragma once

// One network interface as the application reports it in its
// "networkNotification" event: three plain integers.
class NetInterface {
public:
    // Type bits.
    static constexpr int NETWORK_TYPE_L1_UNKNOWN = 0;
    static constexpr int NETWORK_TYPE_L1_UTRA = 1;
    static constexpr int NETWORK_TYPE_L1_EUTRA = 2;
    static constexpr int NETWORK_TYPE_L1_EDGE = 4;
    static constexpr int NETWORK_TYPE_L1_IEEE802_3 = 8;
    static constexpr int NETWORK_TYPE_L1_IEEE802_11 = 16;
    static constexpr int NETWORK_TYPE_L1_IEEE802_16 = 32;
    // States.
    static constexpr int NETWORK_STATE_UNKNOWN = 0;
    static constexpr int NETWORK_STATE_CONNECTING = 1;
    static constexpr int NETWORK_STATE_CONNECTED = 2;
    static constexpr int NETWORK_STATE_DISCONNECTING = 4;
    static constexpr int NETWORK_STATE_DISCONNECTED = 8;

    NetInterface(int type, int state, int active) : type_(type), state_(state), active_(active) {}
    virtual ~NetInterface() = default;

    int getType() const { return type_; }
    int getState() const { return state_; }
    // Non-zero for the active interface.
    int getActive() const { return active_; }

    // The constant's name without its value; "?" for anything else.
    static const char* typeName(int type);
    static const char* stateName(int state);

private:
    int type_;
    int state_;
    int active_;
};
