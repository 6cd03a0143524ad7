#include "services/host/LocalNetwork.h"

#include "net/socket/NetUtils.h"

namespace {

class SystemNetwork : public LocalNetwork {
public:
    bool resolve(const UniStr& host, DSocketAddr& address) override {
        if (NetUtils::isIPv4Address(host)) {
            address.setFromIPString(host);
        } else {
            NetUtils::resolveHostName(address, host.c_str());
        }
        return address.isIPv4();
    }
    bool routeLocalAddress(const DSocketAddr& destination, DSocketAddr& local) override {
        NetUtils::getRouteLocalAddress(local, destination);
        return local.isIPv4() && !local.isZeroNetwork();
    }
    UniStrList localIPv4Addresses() override { return NetUtils::getLocalIPv4Addresses(); }
    UniStrList dnsServers() override {
        UniStrList list;
        TUniVector<DSocketAddr*> servers = NetUtils::getDNSServers();
        for (int i = 0; i < servers.size(); ++i) {
            DSocketAddr* server = servers.get(i);
            if (server != nullptr) list.add(server->getHostString());
            delete server;
        }
        return list;
    }
};

}  // namespace

LocalNetwork& LocalNetwork::system() {
    static SystemNetwork network;
    return network;
}
