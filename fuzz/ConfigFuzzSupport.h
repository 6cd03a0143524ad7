// What the configuration-store fuzz targets share: a core that answers the
// store's questions and ignores its requests, and a network without a
// resolver (names never resolve, IP literals do; routes go nowhere), so that
// no input reaches the host's DNS.
#pragma once

#include <string>

#include "net/socket/NetUtils.h"
#include "services/config/LocalAddressChooser.h"
#include "testsupport/QuietConfigHost.h"

namespace fuzz_support {

using ::QuietConfigHost;

class OfflineNetwork : public LocalNetwork {
public:
    bool resolve(const UniStr& host, DSocketAddr& address) override {
        if (!NetUtils::isIPv4Address(host)) return false;
        address.setFromIPString(host);
        return address.isIPv4();
    }
    bool routeLocalAddress(const DSocketAddr&, DSocketAddr&) override { return false; }
    UniStrList localIPv4Addresses() override {
        UniStrList list;
        list.add(UniStr("192.0.2.10"));
        return list;
    }
};

}  // namespace fuzz_support
