#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/text/UniStr.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "chat/manager/XmppManagerCfg.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"

class HttpTunnel;
class UniLogger;
class XmppManager;
struct CfgParams;
struct UserSettingsParams;

// What the chat-service login takes besides the configuration: the proxy
// record in force, the token of the carrier's provisioning (the password
// when the provisioning sent no hashed one) and the product name.
struct ChatLoginInputs {
    const CfgParams& values;
    const UserSettingsParams& settings;
    const HttpTunnel& proxy;
    UniStr provisionedToken;
    UniStr productName;
};

// A chat report on its way through the SIP endpoint's queue.
class CoreXmppPayload final : public TlcXmppPayload {
public:
    explicit CoreXmppPayload(XmppReportPayload* payload) : payload(payload) {}
    std::unique_ptr<XmppReportPayload> payload;
};

// The core's side of the chat service: the login configuration it builds
// from the carrier's provisioning, the login and log-out it asks of the XMPP
// manager (the process's one, or the one a test gives), and the target of
// the manager's reports.
//
// The login's log line is XmppManagerCfg::toString, which prints neither
// the password nor the proxy's credentials.
//
// Threads: login and logout come from the endpoint's thread and the
// shut-down; the manager locks itself.
class CoreChatLogin : public XmppReportTarget {
public:
    explicit CoreChatLogin(UniLogger* logger) : logger_(logger) {}

    // The account: the extension, then "@" and the SIP alias domain when
    // there is one.
    static UniStr makeJid(const UniStr& extension, const UniStr& domain);
    static XmppManagerCfg makeConfig(const ChatLoginInputs& inputs);

    // Null: the process's manager again.
    void setManager(XmppManager* manager) { manager_.store(manager); }
    // The manager in use: the test's, else the process's.
    XmppManager* getManager() const { return manager(); }
    bool login(const XmppManagerCfg& cfg);
    bool logout();

    // Where the manager's reports go (the core posts them into the SIP
    // endpoint's queue); without it every report is refused (-1) and the
    // payload stays with the manager, which drops it.
    using ReportPoster = std::function<int(int kind, XmppReportPayload* payload)>;
    void setReportPoster(ReportPoster poster);
    int postXmppReport(int kind, XmppReportPayload* payload) override;

private:
    XmppManager* manager() const;

    UniLogger* logger_;
    std::atomic<XmppManager*> manager_{nullptr};
    std::mutex posterMutex_;
    ReportPoster poster_;
};
