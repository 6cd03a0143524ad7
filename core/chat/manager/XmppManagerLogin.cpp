// The login, the connection and the logout of the XMPP manager: connection
// attempts with their options, the login phase, the randomised doubling
// retries and the two clean-ups around a disconnection.

#include <mutex>

#include "base/logging/UniLogger.h"
#include "chat/manager/XmppConnectPlan.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/Client.h"
#include "chat/xmpp/PresencePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"
#include "net/socket/DSocketAddr.h"

namespace {

UniStr resolvedHostText(const UniStr& host) {
    DSocketAddr address;
    address.setFromString(host);
    return address.getHostString();
}

// Nests the operation in a PubSub payload and that in the IQ. The PubSub is the IQ's first
// payload, which sendLoginRequests relies on when it adds a page size.
std::shared_ptr<xmpp::IQ> pubSubRequest(const xmpp::JID& service, xmpp::IQ::Type type,
                                        std::shared_ptr<xmpp::PubSubPayload> operation) {
    auto iq = std::make_shared<xmpp::IQ>(type);
    iq->setTo(service);
    auto pubsub = std::make_shared<xmpp::PubSub>();
    pubsub->setPayload(std::move(operation));
    iq->addPayload(pubsub);
    return iq;
}

}  // namespace

void XmppManagerImpl::doLogin(const XmppManagerCfg& cfg) {
    {
        // Locked because configuredJid and instantMessaging read cfg_ on the callers' threads.
        std::lock_guard<UniMutex> guard(stateMutex_);
        cfg_ = cfg;
    }
    // A fresh login starts again from 2000 ms. Retries enter at handleLogin instead and so keep
    // the doubled value.
    retryTimeout_ = kInitialRetryTimeoutMs;
    logger_->info("PRIM %s", "doLogin");
    handleLogin();
}

void XmppManagerImpl::handleLogin() {
    const XmppState state = getState();
    // Read before the two stops below, which clear both timers. Within a retry's own tick the
    // timer is still held, so a retry counts as one and sends no second "init" report.
    const bool retrying = loginRetryTimer_ != nullptr || logoutRetryTimer_ != nullptr;
    stopLoginRetryTimer();
    stopLogoutRetryTimer();
    // Already connecting or connected: no second client is made. As the timers are stopped by now,
    // a login in this state also calls off a logout that was waiting for the login phase.
    if (state == XmppState_LoggingIn || state == XmppState_Active) return;
    if (!retrying) {
        auto* payload = new XmppReportPayload;
        payload->addText("init");
        postConversationChange(payload);
    }
    // The old client has not finished disconnecting, and clientInit refuses to replace it, so the
    // login is tried again later.
    if (state == XmppState_LoggingOut) {
        startLoginRetryTimer();
        return;
    }
    const int result = clientInit();
    logger_->info("PRIM %s %s-%s/%s clientInit=%d", "handleLogin", cfg_.softwareName.c_str(),
                  cfg_.softwareVersion.c_str(), cfg_.softwareOS.c_str(), result);
}

// Returns 0 once a connection attempt has begun and -1 when none was made: a client still exists,
// the JID has no '@' or is not valid, or the plan is unusable.
int XmppManagerImpl::clientInit() {
    setState(XmppState_LoggingIn, "clientInit");
    proxyChallenge_.setCredentials(cfg_.proxyUser, cfg_.proxyPassword, cfg_.httpAddr);
    if (client_ || cfg_.jid.indexOf('@', 0) < 0) return -1;
    const XmppConnectPlan plan = XmppConnectPlan::make(cfg_, resolvedHostText);
    if (!plan.valid) {
        logger_->error("PRIM %s server address not usable: only a host name or an IP literal",
                       "clientInit");
        return -1;
    }
    // Must follow the plan, which settles the port.
    proxyChallenge_.setTarget(cfg_.srvAddr, plan.connectPort);
    const xmpp::JID jid(cfg_.jid.c_str());
    if (!jid.isValid()) return -1;
    std::string password = cfg_.password.c_str();
    client_ = std::make_unique<xmpp::Client>(jid, password, loop_);
    client_->setSoftwareVersion(cfg_.softwareName.c_str(), cfg_.softwareVersion.c_str(),
                                cfg_.softwareOS.c_str());
    // The signals are connected before connect() is called, so none can be missed. The client runs
    // on loop_, which brings them to the manager thread.
    client_->onConnected = [this] { handleConnected(); };
    client_->onMessageReceived = [this](std::shared_ptr<xmpp::Message> message) {
        handleMessageReceived(message);
    };
    client_->onPresenceReceived = [this](std::shared_ptr<xmpp::Presence> presence) {
        handlePresenceReceived(presence);
    };
    client_->onIQReceived = [this](std::shared_ptr<xmpp::IQ> iq) { handleIQReceived(iq); };
    client_->onDisconnected = [this](std::optional<xmpp::ClientError> error) {
        handleDisConnected(error);
    };
    xmpp::ClientOptions options = plan.options;
    options.trustedCAFile = options_.trustedCAFile;
    // The proxy filter is set only for a tunnelled connection with the HTTP proxy enabled;
    // otherwise filterHTTPResponseHeader is not asked. Of the proxy user and password, only the
    // lengths are logged.
    if (cfg_.Tun) {
        logger_->info("PRIM %s connect through tunneling at: %s", "clientInit",
                      plan.boshURL.c_str());
        if (cfg_.HttpEn) {
            options.httpTrafficFilter = this;
            logger_->info("PRIM %s connect using bosh with: %s (%d,%d)", "clientInit",
                          plan.proxyURL.c_str(), cfg_.proxyUser.length(),
                          cfg_.proxyPassword.length());
        }
    }
    client_->connect(options);
    return 0;
}

void XmppManagerImpl::handleConnected() {
    serverLoginTime_ = xmpp::datetime::nowUtc();
    logger_->info("PRIM %s serverLoginTime_ = %s", "handleConnected",
                  xmpp::datetime::toString(serverLoginTime_).c_str());
    sendLoginRequests();
}

void XmppManagerImpl::sendLoginRequests() {
    const xmpp::JID own = client_->getJID();
    const xmpp::JID domain(own.getDomain());
    const xmpp::JID pubsubService("pubsub." + own.getDomain());

    auto time = std::make_shared<xmpp::IQ>(xmpp::IQ::Get);
    time->setTo(domain);
    time->addPayload(std::make_shared<xmpp::EntityTime>());
    entityTimeRequestId_ = client_->sendIQ(time).c_str();

    auto items = std::make_shared<xmpp::PubSubItems>();
    items->node = own.toBare().toString();
    items->maximumItems = 100;
    auto itemsRequest = pubSubRequest(pubsubService, xmpp::IQ::Get, items);
    auto pageSize = std::make_shared<xmpp::ResultSet>();
    pageSize->maxItems = 100;
    // The cast result is used unchecked: it holds because pubSubRequest puts the PubSub payload
    // first.
    std::dynamic_pointer_cast<xmpp::PubSub>(itemsRequest->getPayloads().front())->resultSet =
        pageSize;
    ownNodeItemsRequestId_ = client_->sendIQ(itemsRequest).c_str();

    subscriptionsRequestId_ =
        client_
            ->sendIQ(pubSubRequest(pubsubService, xmpp::IQ::Get,
                                   std::make_shared<xmpp::PubSubSubscriptions>()))
            .c_str();
}

// Called whenever one of its two conditions may have changed. It passes once the login phase is
// done and the contacts are downloaded, in either order; the state check keeps a later call from
// reporting availability twice.
void XmppManagerImpl::setActive() {
    if (!loginRequestsDone_ || !contactDownloadCompleted_) return;
    if (getState() == XmppState_Active) return;
    setState(XmppState_Active, "setActive");
    // Reset only here, not on connecting, so a connection that keeps failing during the login
    // phase still waits longer each time.
    retryTimeout_ = kInitialRetryTimeoutMs;
    notifyAvailability(true);
    handlePresenceState(Presence_Active, 0);
    if (client_) {
        // Carbons of the other devices' messages; the server answers, nobody waits.
        auto enable = std::make_shared<xmpp::IQ>(xmpp::IQ::Set);
        enable->addPayload(std::make_shared<xmpp::CarbonsEnable>());
        client_->sendIQ(enable);
    }
}

void XmppManagerImpl::doLogout() {
    retryTimeout_ = kInitialRetryTimeoutMs;
    logger_->info("PRIM %s", "doLogout");
    handleLogout();
}

// Entered from doLogout and from the logout retry timer. The login timer is stopped even in Idle,
// so a logout between two connection attempts ends the retries.
void XmppManagerImpl::handleLogout() {
    const XmppState state = getState();
    stopLoginRetryTimer();
    stopLogoutRetryTimer();
    if (state == XmppState_Idle || state == XmppState_LoggingOut) return;
    // A logout waits for an unfinished login phase. The timer starts with the present value, which
    // is then doubled: waits of up to 2000, 4000, 8000 and 16000 ms, after which 32000 is over the
    // limit and the logout goes ahead.
    if (state == XmppState_LoggingIn && !loginRequestsDone_) {
        if (retryTimeout_ < kLogoutRetryLimitMs + 1) {
            startLogoutRetryTimer();
            retryTimeout_ = retryTimeout_ * 2;
            return;
        }
        retryTimeout_ = kInitialRetryTimeoutMs;
    }
    const int result = clientPreDisconnectCleanup();
    logger_->info("PRIM %s clientPreDisconnectCleanup=%d", "handleLogout", result);
    // With a client, the disconnect signal later brings handleDisConnected, which finishes the
    // clean-up. Without one, the call above has already gone to Idle.
    if (client_) {
        client_->disconnect();
    }
}

// The state tells a lost connection from a wanted one. In LoggingOut the clean-up is finished and
// nothing is retried. In Active the loss is reported; during a login only an authentication
// failure is. Both of these then go on to the retry.
void XmppManagerImpl::handleDisConnected(std::optional<xmpp::ClientError> error) {
    if (error) logger_->info("PRIM Xmpp Connection Failed: %d", static_cast<int>(error->type));
    const XmppState state = getState();
    if (state == XmppState_LoggingIn) {
        if (error && error->type == xmpp::ClientError::AuthenticationFailedError) {
            notifyAvailability(false, "AUTHENTICATION_FAILURE");
        }
    } else if (state == XmppState_Active) {
        notifyAvailability(false);
    } else {
        const int result = clientPostDisconnectCleanup();
        logger_->info("PRIM %s clientPostDisconnectCleanup=%d", "handleDisConnected", result);
        return;
    }
    // Both clean-ups run here, leaving the state Idle, without which handleLogin would turn the
    // retry away.
    int result = clientPreDisconnectCleanup();
    logger_->info("PRIM %s clientPreDisconnectCleanup=%d", "handleDisConnected", result);
    result = clientPostDisconnectCleanup();
    logger_->info("PRIM %s clientPostDisconnectCleanup=%d", "handleDisConnected", result);
    // Doubles before starting the timer, unlike handleLogout: the first wait is drawn from 2000 to
    // 4000 ms, the ninth from 512000 to 1024000. The next failure finds 1024000 over the limit,
    // resets the value and starts no timer, so a new login() is needed.
    if (retryTimeout_ < kLoginRetryLimitMs + 1) {
        retryTimeout_ = retryTimeout_ * 2;
        startLoginRetryTimer();
    } else {
        retryTimeout_ = kInitialRetryTimeoutMs;
    }
}

int XmppManagerImpl::clientPreDisconnectCleanup() {
    if (!client_) return clientPostDisconnectCleanup();
    setState(XmppState_LoggingOut, "clientPreDisconnectCleanup");
    // onDisconnected stays connected, because after a logout it is what leads to the final
    // clean-up.
    client_->onConnected = nullptr;
    client_->onMessageReceived = nullptr;
    client_->onPresenceReceived = nullptr;
    client_->onIQReceived = nullptr;
    {
        std::lock_guard<UniMutex> guard(presenceMutex_);
        // Each stored presence is reported as offline, and takeAll empties the list. A contact
        // with two stored resources gets two entries.
        for (const std::unique_ptr<xmpp::Presence>& stored : presences_.takeAll()) {
            queuePresenceUpdate(UniStr(stored->getFrom().toBare().toString().c_str()),
                                Presence_Offline, true, 0);
        }
    }
    // Sends the batches now instead of up to 500 ms later. It must come before the sync state
    // turns Idle, or flushBatches would hold the live messages back.
    if (isBatchTimerRunning()) flushBatches();
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        while (conversations_.size() > 0) {
            ConversationNode* node = conversations_.get(0);
            conversations_.removeAt(0);
            // Archived messages of an unfinished page are handed over before their node is
            // deleted, as they would be lost with it.
            if (node->pendingArchive && !node->pendingArchive->isEmpty()) {
                postMessages(node->pendingArchive.release());
            }
            delete node;
        }
        // Takes the conversation mutex a second time, which works because it is recursive.
        setSyncState(SyncState_Idle, "clientPreDisconnectCleanup");
    }
    ownNodeKnown_ = true;
    // Makes setActive wait for the next connection's login phase.
    loginRequestsDone_ = false;
    return 0;
}

// Sets Idle even without a client; -1 only tells that there was none to destroy. The signal is
// cleared first so that destroying the client cannot lead back into handleDisConnected.
int XmppManagerImpl::clientPostDisconnectCleanup() {
    presenceSent_ = Presence_Offline;
    setState(XmppState_Idle, "clientPostDisconnectCleanup");
    if (!client_) return -1;
    client_->onDisconnected = nullptr;
    client_.reset();
    return 0;
}

void XmppManagerImpl::startRetryTimer(std::unique_ptr<xmpp::Timer>& timer, const char* name,
                                      void (XmppManagerImpl::*tick)()) {
    timer.reset();
    const int timeout = retryTimeout_;
    // Draws from the upper half of the timeout, 2000 to 4000 ms for 4000, so clients cut off
    // together do not all return at once. The log line below shows the timeout; the drawn delay is
    // in lastRetryDelay_.
    const int delay = randomIn(timeout / 2, timeout);
    lastRetryDelay_ = delay;
    timer = std::make_unique<xmpp::Timer>(loop_, delay);
    timer->onTick = [this, tick] { (this->*tick)(); };
    timer->start();
    logger_->info("PRIM %s retryTimeout_=%d", name, timeout);
}

// May run inside the tick of the timer it destroys, as handleLogin and handleLogout do on a retry;
// the loop calls a copy of the tick.
void XmppManagerImpl::stopRetryTimer(std::unique_ptr<xmpp::Timer>& timer, const char* name) {
    if (!timer) return;
    timer->stop();
    timer->onTick = nullptr;
    timer.reset();
    logger_->info("PRIM %s", name);
}

void XmppManagerImpl::startLoginRetryTimer() {
    // Goes to handleLogin, not doLogin, which would set the timeout back to its start. The retry
    // uses the configuration stored last.
    startRetryTimer(loginRetryTimer_, "startLoginRetryTimer", &XmppManagerImpl::handleLogin);
}

void XmppManagerImpl::stopLoginRetryTimer() {
    stopRetryTimer(loginRetryTimer_, "stopLoginRetryTimer");
}

void XmppManagerImpl::startLogoutRetryTimer() {
    startRetryTimer(logoutRetryTimer_, "startLogoutRetryTimer", &XmppManagerImpl::handleLogout);
}

void XmppManagerImpl::stopLogoutRetryTimer() {
    stopRetryTimer(logoutRetryTimer_, "stopLogoutRetryTimer");
}

bool XmppManagerImpl::isConnectionEncrypted() const {
    return client_ && client_->isTLSActive();
}

void XmppManagerImpl::filterHTTPResponseHeader(const std::string& response, std::string& newRequest,
                                               bool& close) {
    // Works with the credentials and target that clientInit gave to proxyChallenge_ before
    // connecting.
    proxyChallenge_.filter(response, newRequest, close, logger_);
}
