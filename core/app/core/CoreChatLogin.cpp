/*
 * Turns provisioned values into a chat login and relays the manager's reports back to the core.
 * makeConfig fills the configuration that login passes on with this object as the report target.
 * Reports then arrive at postXmppReport, which forwards them to the poster, if one is set.
 */
#include "app/core/CoreChatLogin.h"

#include "base/logging/UniLogger.h"
#include "chat/manager/XmppManager.h"
#include "net/tunnel/HttpTunnel.h"
#include "services/host/CoreIdentity.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

UniStr CoreChatLogin::makeJid(const UniStr& extension, const UniStr& domain) {
    UniStr jid(extension);
    if (!domain.isEmpty()) {
        jid += "@";
        jid += domain;
    }
    return jid;
}

XmppManagerCfg CoreChatLogin::makeConfig(const ChatLoginInputs& inputs) {
    const CfgParams& values = inputs.values;
    XmppManagerCfg cfg;
    cfg.jid = makeJid(values.extension, values.getSipAliasDomain());
    cfg.password =
        !values.hashedPassword.isEmpty() ? values.hashedPassword : inputs.provisionedToken;
    cfg.srvAddr = values.xmppServerAddress;
    cfg.ppsAddr = values.ppsServerAddress;
    cfg.TLS = values.SIP_useTLS;
    cfg.Tun = values.needTunnel;
    cfg.HttpEn = inputs.proxy.isEnabled();
    cfg.httpAddr = inputs.proxy.getProxyHost();
    cfg.httpPort = inputs.proxy.getProxyPort();
    cfg.proxyUser = inputs.proxy.getProxyUser();
    // The record keeps its password to itself; the configuration holds the
    // same one.
    cfg.proxyPassword = values.http_pwd;
    cfg.istant = inputs.settings.serverInstantMsg;
    cfg.softwareName = inputs.productName;
    cfg.softwareVersion = UniStr(CoreIdentity::VERSION);
    cfg.softwareOS = UniStr(CoreIdentity::PLATFORM_KIND_NAME);
    return cfg;
}

// Looked up afresh on each call, so replacing the manager between login and logout sends the
// logout to the new one.
XmppManager* CoreChatLogin::manager() const {
    XmppManager* given = manager_.load();
    return given != nullptr ? given : XmppManager::getInstance();
}

bool CoreChatLogin::login(const XmppManagerCfg& cfg) {
    logger_->info("Logging in to the chat service: %s", cfg.toString().c_str());
    return manager()->login(this, cfg);
}

bool CoreChatLogin::logout() {
    return manager()->logout();
}

void CoreChatLogin::setReportPoster(ReportPoster poster) {
    std::lock_guard<std::mutex> guard(posterMutex_);
    poster_ = std::move(poster);
}

int CoreChatLogin::postXmppReport(int kind, XmppReportPayload* payload) {
    ReportPoster poster;
    {
        // The poster is copied under the lock and run without it, so it may itself call
        // setReportPoster without deadlock. A poster replaced meanwhile can still receive this
        // report.
        std::lock_guard<std::mutex> guard(posterMutex_);
        poster = poster_;
    }
    // A null payload is refused like a missing poster, so the poster never sees one.
    if (!poster || payload == nullptr) {
        logger_->debug("Chat report %d not taken", kind);
        return -1;
    }
    return poster(kind, payload);
}
