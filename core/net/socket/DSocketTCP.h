#pragma once

#include "net/socket/DSocketIP.h"

// The stream sockets: the TCP client and the listening TCP server.
class DSocketTCP : public DSocketIP {
public:
    using DSocketIP::DSocketIP;
};
