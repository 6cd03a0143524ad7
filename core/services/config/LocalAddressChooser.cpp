#include "services/config/LocalAddressChooser.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "net/socket/NetUtils.h"

namespace {

constexpr const char* kAnyAddress = "0.0.0.0";

}  // namespace

LocalAddressChooser::LocalAddressChooser(LocalNetwork& network, UniLogger* logger)
    : network_(network), logger_(logger) {}

bool LocalAddressChooser::isValid(const UniStrAbstract& address, const UniStrList& localAddresses) {
    return address.equals(kAnyAddress) || localAddresses.contains(address);
}

UniStr LocalAddressChooser::describeList(const UniStrList& localAddresses) {
    UniStrBuf text;
    for (int i = 0; i < localAddresses.size(); ++i) {
        if (i > 0) text.append(", ");
        text.append("\"");
        text.append(localAddresses.get(i));
        text.append("\"");
    }
    return UniStr(text);
}

bool LocalAddressChooser::routeTo(const UniStr& host, UniStr& local) {
    DSocketAddr target;
    if (!network_.resolve(host, target)) return false;
    DSocketAddr source;
    if (!network_.routeLocalAddress(target, source)) return false;
    local = source.getHostString();
    return true;
}

LocalAddressChooser::Choice LocalAddressChooser::guess(const LocalAddressInputs& in) {
    Choice choice;
    if (!in.useSip) {
        logger_->info(
            "GuessLocalAddress(): no IP protocol enabled, no need to bind on local IP address.");
        choice.store = true;
        choice.address = kAnyAddress;
        return choice;
    }
    UniStr chosen;
    if (!in.autoSelect) {
        if (in.localAddress.equals(kAnyAddress)) {
            logger_->info("GuessLocalAddress(): manual: binding to ANY.");
            chosen = in.localAddress;
        } else {
            logger_->info("GuessLocalAddress(): manual: previous local IP: \"%s\"",
                          in.localAddress.c_str());
            logger_->info(
                "GuessLocalAddress(): manual: checking if it matches an existing interface...");
            if (in.localAddresses.contains(in.localAddress)) {
                logger_->info(
                    "GuessLocalAddress(): manual: previous local IP is still present: "
                    "\"%s\"",
                    in.localAddress.c_str());
                chosen = in.localAddress;
            } else {
                logger_->warn(
                    "GuessLocalAddress(): manual: previous local IP does not match any existing "
                    "interface.");
                logger_->warn("GuessLocalAddress(): manual: Falling back to auto procedure...");
            }
        }
    }
    if (chosen.isEmpty()) chosen = automaticGuess(in);
    logger_->info("GuessLocalAddress(): Final selected local IP is \"%s\".", chosen.c_str());
    choice.answer = chosen;
    choice.store = !chosen.isEmpty();
    choice.address = chosen;
    return choice;
}

UniStr LocalAddressChooser::automaticGuess(const LocalAddressInputs& in) {
    logger_->info("GuessLocalAddress(): Performing automatic guess.");
    // A registration redirect names the server to reach, in place of both.
    const bool redirected = !in.carrierProvisioning && !in.redirectServer.isEmpty();
    const UniStr& registrar = redirected ? in.redirectServer : in.registrar;
    const UniStr& proxy = redirected ? in.redirectServer : in.outboundProxy;
    UniStr target;
    if (in.useOutboundProxy && in.forceRouting && !proxy.isEmpty()) {
        logger_->info("GuessLocalAddress(): auto: SIP: proxy (forced routing) configured.");
        target = proxy;
    } else if (in.useRegistrar && !registrar.isEmpty()) {
        logger_->info("GuessLocalAddress(): auto: SIP: registrar configured.");
        target = registrar;
    } else if (in.useOutboundProxy && !proxy.isEmpty()) {
        logger_->info("GuessLocalAddress(): auto: SIP: proxy configured.");
        target = proxy;
    } else {
        logger_->info(
            "GuessLocalAddress(): auto: SIP: no registrar and no proxy configured, cannot use SIP "
            "params.");
    }

    UniStr chosen;
    if (!target.isEmpty()) {
        DSocketAddr address;
        const bool found = network_.resolve(target, address);
        logger_->info("GuessLocalAddress(): auto: target host: \"%s\" (%s).", target.c_str(),
                      address.getHostString().c_str());
        DSocketAddr source;
        if (found && network_.routeLocalAddress(address, source)) {
            chosen = source.getHostString();
            logger_->info(
                "GuessLocalAddress(): auto: the best local interface for \"%s\" is "
                "\"%s\".",
                target.c_str(), chosen.c_str());
        } else {
            logger_->warn("GuessLocalAddress(): auto: getBestInterface() failed for \"%s\".",
                          target.c_str());
        }
    }
    if (chosen.isEmpty() && in.localAddresses.size() > 0) {
        logger_->warn(
            "GuessLocalAddress(): Could not automatically find best local interface. Falling back "
            "to first available local interface.");
        // The first address of a real network (first octet not 0), else the
        // last of the list.
        chosen = in.localAddresses.get(in.localAddresses.size() - 1);
        for (int i = 0; i < in.localAddresses.size(); ++i) {
            const UniStr& candidate = in.localAddresses.get(i);
            if (!candidate.startsWith("0.")) {
                chosen = candidate;
                break;
            }
        }
        logger_->info("GuessLocalAddress(): first available IP is \"%s\".", chosen.c_str());
    }
    return chosen;
}

bool LocalAddressChooser::bestLocalAddressFor(const UniStr& server,
                                              const UniStrList& localAddresses, UniStr& address) {
    UniStr local;
    if (routeTo(server, local)) {
        logger_->info("Best local interface for target server \"%s\" is %s.", server.c_str(),
                      local.c_str());
        address = local;
        return true;
    }
    if (localAddresses.size() == 0) {
        logger_->error(
            "Could not find best local interface and address for target server \"%s\" and none "
            "local IPs are available.",
            server.c_str());
        address = UniStr();
        return false;
    }
    address = localAddresses.get(0);
    logger_->warn("Could not find best local interface for target server \"%s\", using %s.",
                  server.c_str(), address.c_str());
    return false;
}
