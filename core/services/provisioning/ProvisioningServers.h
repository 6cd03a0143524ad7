#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "net/uri/UrlList.h"

class LocalNetwork;
class UniLogger;

// The name each carrier address was found for: the name its certificate must
// carry. An address missing here is its own name (an IP literal of the list,
// or a redirect server's host).
using PeerNames = std::map<std::string, std::string>;

// The servers of one login-type determination, remembered so that the
// exchange that follows asks the same servers.
struct ProvisioningServerSet {
    UniStrList serverNames;
    UniStr listText;
    UrlList urls;
    PeerNames peerNames;
};

// Where the server list comes from.
struct ServerListSources {
    // The deployment's list text, or USER_DEFINED.
    UniStr serverListSetting;
    // The list the user gave (used for USER_DEFINED).
    UniStr userDefinedList;
    // A server name given with the login: it replaces the whole list.
    UniStr serverNameOverride;
};

// The query parameters of every provisioning URL.
struct ProvisioningParameters {
    bool needTunnel = false;
    UniStr platform;
    UniStr version;
    // Empty: no "localIPAddr".
    UniStr localAddress;
    UniStr whitelabel;
    bool publishPresence = false;
    bool publishInstantMsg = false;
    bool collectClientStats = false;
    UniStr language;
};

// The steps that turn a server list into the ordered carrier URLs of a
// provisioning exchange: the list read and split, names resolved (when no
// cluster answered for them), the URLs ordered (a redirect server first, a
// rotation from a random start unless the list is marked ordered with a
// leading '*', the last server that answered at the end) and the request's
// parameters added to each.
//
// Runs on the provisioning caller's thread; resolution blocks it.
class ProvisioningServers {
public:
    static constexpr const char* USER_DEFINED = "$user_defined$";
    static constexpr const char* PROVISIONING_PATH = "/TaveshCarrierServer/provisioning";
    static constexpr const char* ORDERED_MARK = "*";
    static constexpr const char* SEPARATORS = ";, ";
    // Without this separator in the list only the first address is asked.
    static constexpr char ROTATION_SEPARATOR = ';';

    // A uniform draw from 0 to count - 1.
    using RandomIndex = std::function<int(int count)>;
    // The process's random source.
    static RandomIndex systemRandom();

    ProvisioningServers(LocalNetwork& network, UniLogger* logger, RandomIndex random);

    static bool isUserDefined(const UniStrAbstract& serverListSetting) {
        return serverListSetting.equals(USER_DEFINED);
    }

    // The list text (without its '*'), the server names and whether the list
    // is ordered. 0, CORE_RESULT_ERR_PROV_AUTH_REQUIRED (empty user-defined
    // list), CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED (empty hardwired
    // list) or CORE_RESULT_ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY (no local
    // IPv4 address). With a server name override, the override is the only
    // name (the caller then clears the node address override).
    uint64_t readProvisioningServerList(const ServerListSources& sources, UniStr& listText,
                                        UniStrList& serverNames, bool& ordered);
    // The addresses of the names by plain resolution (IPv4 literals as they
    // stand), with the name of each. 0, or when names needed resolving and
    // none resolved, CORE_RESULT_ERR_PROV_CONNECTING_TO_SERVER_RETRY (a
    // user-defined list with a DNS server) or
    // CORE_RESULT_ERR_PROV_UNREACHABLE_DNS_RETRY.
    uint64_t resolveProvisioningServers(const UniStrList& serverNames, bool userDefined,
                                        UniStrList& addresses, PeerNames& peerNames);
    // The URLs in the order they are asked; an empty redirectHost or
    // registeredServer adds none.
    void buildProvisioningUrls(const UniStr& redirectHost, const UniStr& listText, bool ordered,
                               const UniStrList& addresses, const UniStr& registeredServer,
                               UrlList& urls);
    void addProvisioningParameters(UrlList& urls, const ProvisioningParameters& parameters);

    static UniStr urlFor(const UniStrAbstract& host);

private:
    LocalNetwork& network_;
    UniLogger* logger_;
    RandomIndex random_;
};
