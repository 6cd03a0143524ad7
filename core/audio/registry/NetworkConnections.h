#pragma once

#include <vector>

#include "base/object/ReferencedObject.h"

// The list that DeviceHandler::getNetworkConnections() hands out where the
// platform reports its network connections: one entry per connection with
// its type and whether it is active. A platform without such reports (Linux)
// answers empty instead.
class NetworkConnections : public ReferencedObject {
public:
    struct Connection {
        int type = 0;
        bool active = false;
    };

    std::vector<Connection> connections;
};
