#include "chat/manager/XmppConnectPlan.h"

#include <arpa/inet.h>

#include <cctype>

#include "base/text/UniStrBuf.h"

namespace {

constexpr int kBoshHttpPort = 80;
constexpr int kBoshHttpsPort = 443;
constexpr const char* kBoshPath = "/http-bind";

bool isIPv6Literal(const std::string& text) {
    unsigned char address[16];
    return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool isHostName(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '.' && c != '_') {
            return false;
        }
    }
    return true;
}

}  // namespace

UniStr XmppConnectPlan::hostOf(const UniStr& srvAddr) {
    const std::string text = srvAddr.c_str();
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        const std::string inner = text.substr(1, text.size() - 2);
        return isIPv6Literal(inner) ? UniStr(inner.c_str()) : UniStr();
    }
    return isHostName(text) ? srvAddr : UniStr();
}

XmppConnectPlan XmppConnectPlan::make(const XmppManagerCfg& cfg,
                                      const std::function<UniStr(const UniStr&)>& resolve) {
    XmppConnectPlan plan;
    const UniStr host = hostOf(cfg.srvAddr);
    if (host.isEmpty()) return plan;
    plan.connectPort = cfg.TLS ? kBoshHttpsPort : kBoshHttpPort;
    plan.options.manualHostname = host.c_str();
    plan.options.useStreamCompression = true;
    plan.options.useAcks = true;
    plan.options.allowPLAINWithoutTLS = false;
    if (!cfg.Tun) {
        // Without TLS required the stream still uses TLS when the server
        // offers it, so that passwords and chat do not cross in clear.
        plan.options.useTLS =
            cfg.TLS ? xmpp::ClientOptions::RequireTLS : xmpp::ClientOptions::UseTLSWhenAvailable;
        plan.valid = true;
        return plan;
    }
    plan.options.useTLS =
        cfg.TLS ? xmpp::ClientOptions::UseTLSWhenAvailable : xmpp::ClientOptions::NeverUseTLS;
    UniStrBuf url;
    url.appendFormat("%s%s:%d%s", cfg.TLS ? "https://" : "http://", cfg.srvAddr.c_str(),
                     plan.connectPort, kBoshPath);
    plan.boshURL = UniStr(url);
    plan.options.boshURL = plan.boshURL.c_str();
    if (cfg.HttpEn) {
        const UniStr proxyHost = resolve ? resolve(cfg.httpAddr) : cfg.httpAddr;
        UniStrBuf proxy;
        proxy.appendFormat("http://%s:%d%s", proxyHost.c_str(), cfg.httpPort, kBoshPath);
        plan.proxyURL = UniStr(proxy);
        plan.options.boshHTTPConnectProxyURL = plan.proxyURL.c_str();
        plan.options.boshHTTPConnectProxyAuthID = cfg.proxyUser.c_str();
        plan.options.boshHTTPConnectProxyAuthPassword = cfg.proxyPassword.c_str();
    }
    plan.valid = true;
    return plan;
}
