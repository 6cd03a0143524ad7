#include "services/provisioning/ProvisioningServers.h"

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/NetUtils.h"
#include "services/host/CoreResult.h"
#include "services/host/LocalNetwork.h"

ProvisioningServers::RandomIndex ProvisioningServers::systemRandom() {
    return [](int count) { return UniRand::getInstance()->getRange(0, count - 1); };
}

ProvisioningServers::ProvisioningServers(LocalNetwork& network, UniLogger* logger,
                                         RandomIndex random)
    : network_(network), logger_(logger), random_(std::move(random)) {}

UniStr ProvisioningServers::urlFor(const UniStrAbstract& host) {
    return UniStr("https://") + host + PROVISIONING_PATH;
}

uint64_t ProvisioningServers::readProvisioningServerList(const ServerListSources& sources,
                                                         UniStr& listText, UniStrList& serverNames,
                                                         bool& ordered) {
    const bool userDefined = isUserDefined(sources.serverListSetting);
    listText = userDefined ? sources.userDefinedList : sources.serverListSetting;
    ordered = listText.startsWith(ORDERED_MARK);
    if (ordered) listText = listText.substring(1);
    logger_->info("%s TCS servers (%s): \"%s\"", userDefined ? "User defined" : "Hardwired",
                  ordered ? "ordered" : "random order", listText.c_str());
    if (listText.isEmpty()) {
        return userDefined ? CoreResult::ERR_PROV_AUTH_REQUIRED
                           : CoreResult::ERR_PROV_SERVER_NOT_CONFIGURED;
    }
    serverNames.split(listText, SEPARATORS, true);

    const UniStrList local = network_.localIPv4Addresses();
    if (local.isEmpty()) return CoreResult::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY;
    logger_->info("Found %d local IP.", local.size());
    for (int i = 0; i < local.size(); ++i) {
        logger_->info("  Local IP[%d] = %s", i, local.get(i).c_str());
    }
    if (!sources.serverNameOverride.isEmpty()) {
        serverNames.clear();
        serverNames.add(sources.serverNameOverride);
    }
    return 0;
}

uint64_t ProvisioningServers::resolveProvisioningServers(const UniStrList& serverNames,
                                                         bool userDefined, UniStrList& addresses,
                                                         PeerNames& peerNames) {
    const UniStrList dns = network_.dnsServers();
    if (dns.isEmpty()) {
        logger_->warn("No local DNS configured.");
    } else {
        logger_->info("Found %d local DNS.", dns.size());
        for (int i = 0; i < dns.size(); ++i) {
            logger_->info("  Local DNS[%d] = %s", i, dns.get(i).c_str());
        }
    }
    int needed = 0;
    int resolved = 0;
    for (int i = 0; i < serverNames.size(); ++i) {
        const UniStr& name = serverNames.get(i);
        if (NetUtils::isIPv4Address(name)) {
            addresses.add(name);
            continue;
        }
        ++needed;
        logger_->info("DNS: Trying to resolve \"%s\"", name.c_str());
        DSocketAddr address;
        if (network_.resolve(name, address) && address.isIPv4()) {
            const UniStr text = address.getHostString();
            logger_->info("DNS: PASS - Resolved \"%s\" = %s", name.c_str(), text.c_str());
            addresses.add(text);
            peerNames[text.c_str()] = name.c_str();
            ++resolved;
        } else {
            logger_->warn("DNS: FAIL - Unable to resolve \"%s\"", name.c_str());
        }
    }
    if (needed > 0 && resolved == 0) {
        if (userDefined && !dns.isEmpty()) {
            logger_->error("Cannot resolve the user defined server name.");
            return CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY;
        }
        logger_->error("Could not find a functional DNS.");
        return CoreResult::ERR_PROV_UNREACHABLE_DNS_RETRY;
    }
    return 0;
}

void ProvisioningServers::buildProvisioningUrls(const UniStr& redirectHost, const UniStr& listText,
                                                bool ordered, const UniStrList& addresses,
                                                const UniStr& registeredServer, UrlList& urls) {
    if (!redirectHost.isEmpty()) urls.addText(urlFor(redirectHost).c_str());
    if (listText.indexOf(ROTATION_SEPARATOR) < 0) {
        // A list without ';' asks its first address only.
        if (!addresses.isEmpty()) urls.addText(urlFor(addresses.get(0)).c_str());
    } else {
        const int count = addresses.size();
        const int start = ordered || count < 2 ? 0 : random_(count);
        for (int i = 0; i < count; ++i) {
            urls.addText(urlFor(addresses.get((start + i) % count)).c_str());
        }
    }
    if (!registeredServer.isEmpty()) urls.addText(urlFor(registeredServer).c_str());
}

void ProvisioningServers::addProvisioningParameters(UrlList& urls,
                                                    const ProvisioningParameters& p) {
    logger_->info("Provisioning parameter needTunnel: %s", p.needTunnel ? "true" : "false");
    logger_->info("Provisioning parameter enableCollectClientStats: %s",
                  p.collectClientStats ? "1" : "0");
    logger_->info("Provisioning parameter language: %s", p.language.c_str());
    urls.addQueryParameterToAll("needTunnel", p.needTunnel ? "1" : "0", true);
    urls.addQueryParameterToAll("platform", p.platform.c_str(), true);
    urls.addQueryParameterToAll("version", p.version.c_str(), true);
    if (!p.localAddress.isEmpty()) {
        urls.addQueryParameterToAll("localIPAddr", p.localAddress.c_str(), true);
    }
    urls.addQueryParameterToAll("whitelabel", p.whitelabel.c_str(), true);
    urls.addQueryParameterToAll("sip_supportPublishPresence", p.publishPresence ? "1" : "0", true);
    urls.addQueryParameterToAll("sip_supportPublishInstantMsg", p.publishInstantMsg ? "1" : "0",
                                true);
    urls.addQueryParameterToAll("pdsAPIversion_conferencing", "2", true);
    urls.addQueryParameterToAll("enableCollectClientStats", p.collectClientStats ? "1" : "0", true);
    // The language goes as it stands.
    urls.addQueryParameterToAll("language", p.language.c_str(), false);
}
