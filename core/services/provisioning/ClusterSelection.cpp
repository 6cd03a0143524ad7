#include "services/provisioning/ClusterSelection.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "services/provisioning/ClusterNodeProbe.h"

namespace ClusterSelection {

std::vector<UniStr> order(std::vector<Candidate> candidates, UniLogger* logger) {
    if (static_cast<int>(candidates.size()) > MAX_CANDIDATES) {
        logger->warn("Maximum number of probes reached [%d], skipping exceeding ones",
                     MAX_CANDIDATES);
        candidates.resize(MAX_CANDIDATES);
    }
    unsigned fastest = NO_TIME;
    for (const Candidate& c : candidates) {
        if (c.elapsedMs < fastest) fastest = c.elapsedMs;
    }
    logger->info("Valid probes count [%d] min TS [%d]", static_cast<int>(candidates.size()),
                 static_cast<int>(fastest));
    if (logger->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        for (const Candidate& c : candidates) {
            logger->debug(
                "Candidate probe index [%d], info [%s], elapsed TS [%u], delta TS [%u], registered "
                "users [%d]",
                c.index, c.description.c_str(), c.elapsedMs, c.elapsedMs - fastest,
                c.registeredUsers);
        }
    }

    logger->info("Selecting and ordering best probes");
    std::vector<UniStr> addresses;
    while (!candidates.empty()) {
        // Too slow for this round and every later one: the fastest is not
        // measured again.
        std::erase_if(candidates, [fastest](const Candidate& c) {
            return c.elapsedMs - fastest > SPEED_WINDOW_MS;
        });
        int best = -1;
        for (int i = 0; i < static_cast<int>(candidates.size()); ++i) {
            const int users = candidates[i].registeredUsers;
            if (users >= NO_PICK_USERS) continue;
            if (best < 0 || users < candidates[best].registeredUsers) best = i;
        }
        if (best < 0) break;
        const Candidate& picked = candidates[best];
        logger->info(
            "Adding probe index [%d], info [%s], elapsed TS [%u], delta TS [%u], registered users "
            "[%d]",
            picked.index, picked.description.c_str(), picked.elapsedMs, picked.elapsedMs - fastest,
            picked.registeredUsers);
        addresses.push_back(picked.address);
        candidates.erase(candidates.begin() + best);
    }
    return addresses;
}

UniStr nodeLabel(const UniStrAbstract& systemId, int netType) {
    if (systemId.isEmpty()) return UniStr();
    UniStrBuf label;
    label.append('x');
    for (int i = 0; i < systemId.length(); ++i) {
        label.appendFormat("%x", static_cast<unsigned>(static_cast<unsigned char>(systemId[i])));
    }
    label.append('-');
    if (netType == ClusterNodeProbe::NET_LAN) {
        label.append("lan");
    } else if (netType == ClusterNodeProbe::NET_WAN) {
        label.append("wan");
    }
    return UniStr(label);
}

}  // namespace ClusterSelection
