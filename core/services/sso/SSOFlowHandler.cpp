#include "services/sso/SSOFlowHandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "net/http/HttpAction.h"
#include "net/tls/AuthSSPI.h"
#include "platform/launchservices/UrlOpener.h"
#include "services/host/HttpRequestRunner.h"
#include "services/host/SSOFlowChannel.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningExchange.h"
#include "services/sso/SSOCookieDB.h"
#include "services/sso/SSOSetCookie.h"
#include "services/sso/SSOTokenFetchTimer.h"

namespace {

constexpr const char* kFlowLogger = "TaveshCore";
constexpr const char* kHttpsScheme = "https://";
// Process-wide: each flow's loopback server starts one port above the last
// one's, so successive servers of a process climb.
std::atomic<int> lastServerPort{SSOFlowHandler::FIRST_PORT - 1};

UniStr folderOfFlowFile(const UniStr& path) {
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? UniStr(".") : path.substring(0, slash);
}

// The host of an https URL; empty for any other text.
UniStr httpsHostOf(const UniStrAbstract& url) {
    if (!url.startsWith(kHttpsScheme)) return UniStr();
    const int start = static_cast<int>(std::char_traits<char>::length(kHttpsScheme));
    int end = url.indexOfAny("/?#", start);
    if (end < 0) end = url.length();
    UniStr authority(url, start, end - start);
    if (authority.indexOf('@') >= 0) return UniStr();
    const int colon = authority.indexOf(':');
    return colon < 0 ? authority : authority.substring(0, colon);
}

// A transaction number as the request path gave it: decimal digits only.
bool txnIdOf(const UniStr& text, uint32_t& value) {
    if (text.isEmpty() || text.length() > 10) return false;
    unsigned long long number = 0;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.charAt(i);
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(number);
    return true;
}

UniStr jsonText(std::initializer_list<std::pair<const char*, UniStr>> members) {
    JSON_object object;
    for (const auto& [name, value] : members) object.set(UniStr(name), JSON_primitive(value));
    return object.toString();
}

}  // namespace

struct SSOFlowHandler::Item {
    enum class Kind { Command, Event, Response };
    Kind kind;
    UniStr name;
    UniStr parameters;
    bool taken = false;

    const char* kindName() const {
        return kind == Kind::Command ? "CMD" : kind == Kind::Event ? "EVT" : "RESP";
    }
};

SSOFlowHandler::SSOFlowHandler(const Settings& settings)
    : logger_(UniLogger::getLogger(kFlowLogger)),
      connection_(settings.connection),
      certificate_(settings.certificate),
      browser_(settings.browser != nullptr ? *settings.browser : UrlOpener::system()),
      runner_(settings.runner != nullptr ? *settings.runner : HttpRequestRunner::network()),
      markerPath_(folderOfFlowFile(settings.cookieStorePath) + "/" + COOKIE_EXPIRED_MARKER) {
    logger_->info("Creating SSOFlowHandler instance");
    if (settings.keys != nullptr) {
        store_ = std::make_unique<SSOCookieDB>(settings.cookieStorePath, *settings.keys, logger_);
    }
    timer_ = std::make_unique<SSOTokenFetchTimer>([this](uint32_t txn) { handleTimeOut(txn); },
                                                  settings.clock, settings.timerCheckMs,
                                                  settings.timerManager);
    thread_ = new UniThread(this, THREAD_PRIORITY, THREAD_STACK_KB);
    thread_->setName(THREAD_NAME);
    thread_->start();
    logger_->info("SSOFlowHandler Task started.");
}

SSOFlowHandler::~SSOFlowHandler() {
    logger_->info("Deleting SSOFlowHandler instance");
    {
        // No worker hands over a token once the server is gone.
        std::lock_guard<std::mutex> guard(serverMutex_);
        server_.reset();
    }
    timer_.reset();
    if (signingOut_.load()) {
        // Signing out: the user's cookie does not outlive the flow.
        {
            std::lock_guard<std::mutex> guard(stateMutex_);
            cookie_ = SSOCookieDetails();
        }
        std::lock_guard<std::mutex> guard(storeMutex_);
        if (store_) store_->clear();
    }
    {
        std::lock_guard<std::mutex> guard(storeMutex_);
        store_.reset();
    }
    stopThread();
    thread_->release();
    logger_->info("%s deleting the queue...", "~SSOFlowHandler");
    std::lock_guard<std::mutex> guard(queueMutex_);
    if (!queue_.empty()) {
        logger_->info("%s Destroying %d unprocessed items.", "~SSOFlowHandler",
                      static_cast<int>(queue_.size()));
    }
    queue_.clear();
}

void SSOFlowHandler::setCoreJson(SSOFlowChannel* channel) {
    channel_.store(channel);
}

void SSOFlowHandler::stopThread() {
    thread_->stop(false);
    wake_.signal();
    thread_->stop(true);
}

void SSOFlowHandler::stop() {
    logger_->info("%s Stopping queue...", "stop");
    stopThread();
    logger_->info("%s Queue stopped.", "stop");
}

bool SSOFlowHandler::enqueue(std::unique_ptr<Item> item) {
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        queue_.push_back(std::move(item));
    }
    wake_.signal();
    return true;
}

bool SSOFlowHandler::postCommand(const UniStr& name, const UniStr& json) {
    return enqueue(std::make_unique<Item>(Item{Item::Kind::Command, name, json}));
}

void SSOFlowHandler::run() {
    logger_->info("SSOFlowHandler::%s Thread started.", "run");
    while (!isStopRequested()) {
        wake_.waitForever();
        for (;;) {
            if (isStopRequested()) break;
            std::unique_ptr<Item> item;
            {
                std::lock_guard<std::mutex> guard(queueMutex_);
                if (queue_.empty()) break;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!item) {
                logger_->warn("Item is NULL.");
                continue;
            }
            item->taken = true;
            if (!onDequeue(*item)) {
                logger_->error("Failed to process item: <%s>.", item->name.c_str());
            }
        }
    }
    logger_->info("Thread terminated.");
}

bool SSOFlowHandler::onDequeue(const Item& item) {
    // The parameters can hold the token: only the name and kind are logged.
    logger_->debug("%s: %s[%s]", "onDequeue", item.kindName(), item.name.c_str());
    JSON_object parameters;
    if (!parameters.fromString(item.parameters)) parameters.clear();
    switch (item.kind) {
        case Item::Kind::Command:
            if (item.name.equals(CMD_FETCH_COOKIE)) {
                return doSSOLogin(parameters.getString(UniStr("username")),
                                  parameters.getString(UniStr("logInServerInteraction")));
            }
            if (item.name.equals(CMD_PROCESS_COOKIE_RESP)) {
                processCookieFetchResp(parameters);
                return true;
            }
            logger_->error("%s: Could not process the CMD[%s]", "onDequeue", item.name.c_str());
            return false;
        case Item::Kind::Event:
            if (item.name.equals(EVT_TIMED_OUT)) {
                reportFailure(parameters.getString(UniStr("email")), NOTE_COULD_NOT_LOG_IN,
                              REASON_TIMED_OUT);
                return true;
            }
            logger_->error("%s: Could not process the EVT[%s]", "onDequeue", item.name.c_str());
            return false;
        case Item::Kind::Response:
            if (item.name.equals(RESP_TOKEN_FETCH)) {
                return processTokenFetchResp(parameters.getString(UniStr("token")),
                                             parameters.getString(UniStr("email")));
            }
            logger_->error("%s: Could not process the RESP[%s]", "onDequeue", item.name.c_str());
            return false;
    }
    return false;
}

void SSOFlowHandler::reportFailure(const UniStr& email, const UniStr& notification,
                                   const UniStr& reason) {
    if (SSOFlowChannel* channel = channel_.load()) {
        channel->requestTCSCredentials(email, notification, reason);
    } else {
        logger_->error("%s: FATAL coreJson_ is NOT SET!! can't continue!!", "reportFailure");
    }
}

// --- login types --------------------------------------------------------------

int SSOFlowHandler::fetchLoginType(const UniStr& serverName, const UniStr& serverAddress,
                                   const UniStr& email, int& loginType, UniStr& error) {
    loginType = -1;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!cache_.valid) {
            SSOAuthoInfo record;
            bool found = false;
            {
                std::lock_guard<std::mutex> guard(storeMutex_);
                found = store_ && store_->readAuthoInfo(email, record);
            }
            if (found) {
                cache_ = SSOLoginTypeInfo{true, record.loginServerUrl, record.loginType,
                                          record.email, record.serverUrl};
                cookie_ = SSOCookieDetails{record.cookie, record.expires, record.email, true};
            }
        }
        if (cache_.valid && cache_.email.equals(email.c_str())) {
            if (cache_.serverName.equals(serverName.c_str())) {
                loginType = cache_.loginType;
                logger_->debug("%s : Returning SupportedLogInTypes as %d from CACHE",
                               "fetchLoginType", loginType);
                return FETCH_OK;
            }
            logger_->info("%s : Different server (Cached:Passed) = (%s:%s)", "fetchLoginType",
                          cache_.serverName.c_str(), serverName.c_str());
            cookie_ = SSOCookieDetails();
        }
        cache_ = SSOLoginTypeInfo();
        cache_.email = email;
    }
    const int result = checkLoginModeDetails(serverName, serverAddress, email, error);
    if (result != FETCH_OK) return result;
    std::lock_guard<std::mutex> state(stateMutex_);
    loginType = cache_.loginType;
    cache_.serverName = serverName;
    return FETCH_OK;
}

int SSOFlowHandler::checkLoginModeDetails(const UniStr& serverName, const UniStr& serverAddress,
                                          const UniStr& email, UniStr& error) {
    error = UniStr();
    UrlList urls;
    urls.addText(
        (UniStr("https://") + serverAddress + EMAIL_CHECK_PATH + Url::formEncode(email.trim()))
            .c_str());
    HttpAction request(urls);
    request.setKeepAlive();
    // The e-mail check goes only where the carrier certificate vouches for
    // the server.
    if (certificate_ == nullptr || !certificate_->attachTo(request, serverName)) {
        logger_->error("%s : LoginTypeCheck failed: no TCS certificate to check %s with",
                       "checkLoginModeDetails", serverAddress.c_str());
        return FETCH_FAILED;
    }
    HttpRequestRunner::Outcome carried;
    const HttpResponse reply = runner_.run(request, EMAIL_CHECK_TIMEOUT_MS, connection_, &carried);
    logger_->debug("%s LoginTypeCheck Resp: (%s)", "checkLoginModeDetails",
                   reply.toString(true).c_str());
    if (reply.isError()) {
        const UniStr number = reply.getValue(HttpResponse::KEY_ERROR_NUMBER);
        const UniStr description = reply.getValue(HttpResponse::KEY_ERROR_DESCRIPTION);
        logger_->error("%s : LoginTypeCheck failed: for IP: %s [Error:[%s](%s)",
                       "checkLoginModeDetails", serverAddress.c_str(), number.c_str(),
                       description.c_str());
        if (number.equals("500")) return FETCH_SERVER_ERROR;
        if (description.indexOf("Cannot connect to server") >= 0) {
            error = proxyErrorReason(carried.proxyError);
            return FETCH_CANNOT_CONNECT;
        }
        return FETCH_FAILED;
    }
    std::lock_guard<std::mutex> state(stateMutex_);
    cache_.loginServiceURL = reply.getValue("loginServiceURL");
    if (reply.hasValue("loginSupportType")) {
        char text[1024];
        reply.copyValue("loginSupportType", text, sizeof text);
        int type = atoi(text);
        if (type == SupportedLogInTypes::SSO_AND_PASSWORD) {
            logger_->debug("%s: Changed from PASSWORD_AND_SSO to SSO_ONLY",
                           "checkLoginModeDetails");
            type = SupportedLogInTypes::SSO_ONLY;
        }
        // The token is handed to the login service's host: it must travel
        // encrypted.
        if (type == SupportedLogInTypes::SSO_ONLY &&
            httpsHostOf(cache_.loginServiceURL).isEmpty()) {
            logger_->error("%s : the login service URL \"%s\" is not https: refused",
                           "checkLoginModeDetails", cache_.loginServiceURL.c_str());
            type = -1;
        }
        cache_.loginType = type;
        cache_.valid = true;
    }
    if (cache_.loginType == -1) {
        logger_->error("%s : LoginTypeCheck failed: Unexpected Response from server %s",
                       "checkLoginModeDetails", serverAddress.c_str());
        return FETCH_FAILED;
    }
    logger_->info("%s: LoginType: %d LoginServerUrl: (%s)", "checkLoginModeDetails",
                  cache_.loginType, cache_.loginServiceURL.c_str());
    return FETCH_OK;
}

SSOCookieDetails SSOFlowHandler::getHeldCookie() {
    std::lock_guard<std::mutex> state(stateMutex_);
    return cookie_;
}

bool SSOFlowHandler::getLoginTypeInfo(SSOLoginTypeInfo& info) {
    std::lock_guard<std::mutex> state(stateMutex_);
    if (!cache_.valid) {
        info = SSOLoginTypeInfo();
        return false;
    }
    info = cache_;
    return true;
}

bool SSOFlowHandler::isCookieMarkedExpired() {
    struct stat status {};
    return stat(markerPath_.c_str(), &status) == 0;
}

UniStr SSOFlowHandler::loginServiceHost() {
    std::lock_guard<std::mutex> state(stateMutex_);
    return httpsHostOf(cache_.loginServiceURL);
}

void SSOFlowHandler::junkTheStoredCookieForUser(const UniStr& email) {
    logger_->info("SSOFlowHandler::%s : junking the cookie details of %s ",
                  "junkTheStoredCookieForUser", email.c_str());
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        cookie_ = SSOCookieDetails();
        const UniStr cachedEmail = cache_.email;
        cache_ = SSOLoginTypeInfo();
        cache_.email = cachedEmail;
    }
    // The store holds one record: it is emptied whatever the address.
    std::lock_guard<std::mutex> guard(storeMutex_);
    if (store_) store_->clear();
}

// --- login ------------------------------------------------------------------

uint32_t SSOFlowHandler::drawTxnId() {
    uint32_t value = 0;
    do {
        UniRand::fillSecure(&value, sizeof value);
    } while (value == 0 || value == NO_TXN);
    return value;
}

bool SSOFlowHandler::doSSOLogin(const UniStr& user, const UniStr& interaction) {
    SSOLoginTypeInfo cache;
    SSOCookieDetails held;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        cache = cache_;
        held = cookie_;
    }
    if (cache.loginType != SupportedLogInTypes::SSO_ONLY &&
        cache.loginType != SupportedLogInTypes::SSO_AND_PASSWORD) {
        logger_->error("%s: INVALID login type=%d for SSO login", "doSSOLogin", cache.loginType);
        reportFailure(user, NOTE_COULD_NOT_LOG_IN, REASON_SERVER_FAILURE);
        return false;
    }
    if (held.valid && held.email.equals(user.c_str())) {
        if (!isCookieMarkedExpired()) return onCookieAvailable();
        std::lock_guard<std::mutex> state(stateMutex_);
        cookie_ = SSOCookieDetails();
    }
    if (httpsHostOf(cache.loginServiceURL).isEmpty()) {
        logger_->error("%s: the login service URL is not https: no login", "doSSOLogin");
        reportFailure(user, NOTE_COULD_NOT_LOG_IN, REASON_SERVER_FAILURE);
        return false;
    }

    if (interaction.equals(EMBEDDED_BROWSER)) {
        const uint32_t n = drawTxnId();
        if (SSOFlowChannel* channel = channel_.load()) {
            channel->needToInteractWithLogInServer(user,
                                                   cache.loginServiceURL + SOURCE_MOBILE_CLIENT, n);
        }
        return true;
    }

    int port;
    {
        std::lock_guard<std::mutex> guard(serverMutex_);
        if (!server_) {
            logger_->info("%s: Launching HTTP Server for receiving token", "doSSOLogin");
            server_ = std::make_unique<SSOHttpServer>();
            server_->startWebServer(this, lastServerPort.load() + 1);
            const int started = server_->getPort();
            lastServerPort.store(started > 0 ? started : SSOHttpServer::LAST_PORT);
            serverPort_.store(started);
        }
        port = lastServerPort.load();
    }
    const uint32_t n = drawTxnId();
    UniStrBuf url;
    url.append(cache.loginServiceURL);
    url.append(SOURCE_THICK_CLIENT);
    url.appendFormat("&next=http://%s:%d%s/%s%u", SSOHttpServer::BIND_ADDRESS, port,
                     SSOHttpServer::SUCCESS_PATH, SSOHttpServer::TXN_MARK, n);
    // The time-out runs before the transaction is published: a transaction
    // that waits always has its time-out.
    timer_->arm(n);
    {
        std::lock_guard<std::mutex> guard(txnMutex_);
        txnId_ = n;
        pendingEmail_ = user;
        wrongTxnCount_ = 0;
    }
    // The number is the transaction's secret: the logged URL shows it as ***.
    UniStrBuf shown;
    shown.append(cache.loginServiceURL);
    shown.append(SOURCE_THICK_CLIENT);
    shown.appendFormat("&next=http://%s:%d%s/%s***", SSOHttpServer::BIND_ADDRESS, port,
                       SSOHttpServer::SUCCESS_PATH, SSOHttpServer::TXN_MARK);
    logger_->info("%s: Launching browser for SSO with URL:(%s)", "launchBrowserForSSO",
                  shown.c_str());
    browser_.openUrl(UniStr(url));
    return true;
}

bool SSOFlowHandler::receivedToken(bool success, const UniStr& token, const UniStr& txnText) {
    enum class Verdict { Refused, FailWaiting, Matched };
    uint32_t n = NO_TXN;
    const bool readable = txnIdOf(txnText, n);
    Verdict verdict = Verdict::Matched;
    UniStr email;
    {
        std::lock_guard<std::mutex> guard(txnMutex_);
        if (!readable || txnId_ == NO_TXN || n != txnId_) {
            // The waiting number is the transaction's secret: it is not logged.
            logger_->error("%s: RespTxnId[%s] not found. Request must have timedOut.",
                           "receivedToken", txnText.c_str());
            verdict = Verdict::Refused;
            if (txnId_ != NO_TXN && ++wrongTxnCount_ >= MAX_WRONG_TXN) {
                logger_->error(
                    "%s: %d requests with a wrong transaction number: the waiting "
                    "transaction fails",
                    "receivedToken", wrongTxnCount_);
                verdict = Verdict::FailWaiting;
            }
        }
        if (verdict != Verdict::Refused) {
            email = pendingEmail_;
            txnId_ = NO_TXN;
            pendingEmail_ = UniStr();
        }
    }
    if (verdict == Verdict::Refused) return false;
    timer_->disarm();
    if (verdict == Verdict::FailWaiting || !success) {
        if (verdict == Verdict::Matched) {
            logger_->error("%s: LogIn server returned failure!!", "receivedToken");
        }
        reportFailure(email, NOTE_COULD_NOT_LOG_IN, REASON_SERVER_FAILURE);
        return false;
    }
    if (!enqueue(std::make_unique<Item>(Item{Item::Kind::Response, RESP_TOKEN_FETCH,
                                             jsonText({{"token", token}, {"email", email}})}))) {
        logger_->error("%s: Could not post tokenFetchResp to queue", "receivedToken");
    } else {
        logger_->debug("%s: the token of the waiting transaction arrived", "receivedToken");
    }
    return true;
}

void SSOFlowHandler::handleTimeOut(uint32_t n) {
    UniStr email;
    {
        std::lock_guard<std::mutex> guard(txnMutex_);
        if (n != txnId_) {
            logger_->debug("%s: TxnId=%u Close Race with the response.", "handleTimeOut", n);
            return;
        }
        email = pendingEmail_;
        txnId_ = NO_TXN;
        pendingEmail_ = UniStr();
    }
    if (!enqueue(std::make_unique<Item>(
            Item{Item::Kind::Event, EVT_TIMED_OUT, jsonText({{"email", email}})}))) {
        logger_->error("%s: Could not post timedOut event", "handleTimeOut");
    }
}

int SSOFlowHandler::getServerPort() const {
    return serverPort_.load();
}

bool SSOFlowHandler::isWaiting() const {
    std::lock_guard<std::mutex> guard(txnMutex_);
    return txnId_ != NO_TXN;
}

// --- the cookie ----------------------------------------------------------------

bool SSOFlowHandler::processTokenFetchResp(const UniStr& token, const UniStr& email) {
    logger_->debug("%s: a token arrived for %s", "processTokenFetchResp", email.c_str());
    UniStr error;
    if (fetchLoginCookie(token, email, error)) return onCookieAvailable();
    logger_->error("%s: no login cookie was obtained for %s", "processTokenFetchResp",
                   email.c_str());
    reportFailure(email, NOTE_COULD_NOT_LOG_IN, error);
    return false;
}

bool SSOFlowHandler::fetchLoginCookie(const UniStr& token, const UniStr& email, UniStr& error) {
    UniStr loginUrl;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        loginUrl = cache_.loginServiceURL;
    }
    const int query = loginUrl.indexOf('?');
    const UniStr base = query < 0 ? loginUrl : loginUrl.substring(0, query);
    logger_->info("%s: URL=%s", "fetchLoginCookie", base.c_str());
    if (httpsHostOf(base).isEmpty()) {
        logger_->error("%s: %s is not https: the token is not sent", "fetchLoginCookie",
                       base.c_str());
        return false;
    }
    UrlList urls;
    urls.addText(
        (base + "getcookie/?token=" + Url::formEncode(token.trim()) + SOURCE_THICK_CLIENT).c_str());
    HttpAction request(urls);
    request.setKeepAlive();
    // The login service is checked against the system's trusted roots.
    request.setTlsVerifyMode(AuthSSPI::VERIFY_STANDARD);
    HttpRequestRunner::Outcome carried;
    const HttpResponse reply = runner_.run(request, GET_COOKIE_TIMEOUT_MS, connection_, &carried);
    logger_->debug("%s: reply status %d with %d fields", "fetchLoginCookie", reply.getStatusCode(),
                   reply.getFieldCount());
    error = reply.getValue("errorReasonCode");
    const UniStr description = reply.getValue(HttpResponse::KEY_ERROR_DESCRIPTION);
    if (!description.isEmpty()) {
        logger_->error("%s: %s failed: %s", "fetchLoginCookie", base.c_str(), description.c_str());
        if (carried.proxyError != 0) {
            logger_->error("%s UnExpected HttpProxy error(%d)", "fetchLoginCookie",
                           carried.proxyError);
        }
        return false;
    }
    SSOSetCookie cookie;
    if (!SSOSetCookie::parse(reply.getHeaderText(), cookie) || !cookie.isComplete()) return false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        cookie_ = SSOCookieDetails{cookie.cookie, cookie.expires, email, true};
    }
    saveRecord(email);
    return true;
}

bool SSOFlowHandler::saveRecord(const UniStr& email) {
    SSOAuthoInfo record;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        record.cookie = cookie_.cookie;
        record.expires = cookie_.expires;
        record.email = email;
        record.serverUrl = cache_.serverName;
        record.loginServerUrl = cache_.loginServiceURL;
        record.loginType = cache_.loginType;
    }
    std::lock_guard<std::mutex> guard(storeMutex_);
    return store_ && store_->saveAuthoInfo(email, record);
}

void SSOFlowHandler::processCookieFetchResp(const JSON_object& parameters) {
    const JSON_object* context = parameters.getObject(UniStr("ssoContext"));
    const JSON_object* response = parameters.getObject(UniStr("response"));
    const UniStr email = context != nullptr ? context->getString(UniStr("email")) : UniStr();
    const bool succeeded = response != nullptr && response->getBool(UniStr("succeeded"));
    bool haveCookie = false;
    bool haveExpires = false;
    bool haveMaxAge = false;
    UniStr cookie;
    UniStr expires;
    if (succeeded) {
        const JSON_object* info = response->getObject(UniStr("cookieInfo"));
        if (info != nullptr) {
            cookie = info->getString(UniStr("cookie"), &haveCookie);
            if (haveCookie) {
                expires = info->getString(UniStr("expires"), &haveExpires);
                haveMaxAge = info->hasMember(UniStr("maxAge"));
            }
        }
    }
    if (succeeded && !email.isEmpty() && haveCookie && (haveExpires || haveMaxAge)) {
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            cookie_ = SSOCookieDetails{cookie, expires, email, true};
        }
        saveRecord(email);
        onCookieAvailable();
        return;
    }
    bool found = false;
    UniStr err = response != nullptr
                     ? response->getString(UniStr("logInServInteractionError"), &found)
                     : UniStr();
    if (!found) err = "UNDEFINED";
    logger_->error("%s: Could not Obtain Cookie for user=(%s) due to (%s)",
                   "processCookieFetchResp", email.c_str(), err.c_str());
    if (err.equals("networkFailure") || err.equals("unreachableDNS") ||
        err.equals("serverConnectionFailure")) {
        reportFailure(email, err, UniStr());
    } else {
        reportFailure(email, NOTE_COULD_NOT_LOG_IN, err);
    }
}

bool SSOFlowHandler::onCookieAvailable() {
    SSOFlowChannel* channel = channel_.load();
    if (channel == nullptr) {
        logger_->error("%s: FATAL coreJson_ is NOT SET!! can't continue!!", "onCookieAvailable");
        return false;
    }
    LogInRequest request;
    request.attemptedLogInType = LogInType::SSO;
    request.determineSupportedLogInTypes = false;
    request.cookieFetched = true;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        request.cookie = cookie_.cookie;
    }
    channel->resumeStartupFlow(request);
    return true;
}
