#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniSyncEvent.h"
#include "services/provisioning/SSOFlowAccess.h"
#include "services/sso/SSOHttpServer.h"

class CarrierCertificate;
class ConnectionSettings;
class HttpRequestRunner;
class JSON_object;
class MillisecondClock;
class ProtectedValues;
class SSOCookieDB;
class SSOFlowChannel;
class SSOTokenFetchTimer;
class UniLogger;
class UniThread;
class UniTimerManager;
class UrlOpener;

// The single-sign-on flow. A user whose e-mail address belongs to a
// single-sign-on domain signs in at the service's login page in the system
// browser; the loopback server (SSOHttpServer) receives the login service's
// redirect with a one-time token, and the flow exchanges the token for the
// login cookie ("getcookie"), which provisioning then presents instead of a
// password. A client with a browser of its own is told the login page and
// reports the cookie itself. The cookie of the last user survives restarts in
// the cookie store (SSOCookieDB).
//
// Threads:
//  - the flow thread "SSOFlowHandler" runs every queued command, event and
//    response, one at a time in arrival order;
//  - postCommand and setCoreJson come from a JSON worker;
//  - receivedToken from a worker of the loopback server, handleTimeOut from
//    the timer thread;
//  - fetchLoginType, junkTheStoredCookieForUser and the readers of
//    SSOFlowAccess from the provisioning caller's thread.
// Locks, never nested except as listed: the queue mutex; the transaction
// mutex (the waiting transaction, its e-mail and wrong-number count); the
// state mutex (the held cookie and the login-type cache); the cookie-store
// mutex, which may be taken while the state mutex is held. No lock is held
// while a request runs, the channel is called or the timer is stopped.
//
// A waiting transaction's number is drawn from the secure random source (never
// 0 or NO_TXN), so that no other process or web page can deliver a token of
// its own; after MAX_WRONG_TXN requests with a wrong number the waiting
// transaction fails.
class SSOFlowHandler : public Runnable, public SSOFlowAccess, public SSOTokenReceiver {
public:
    static constexpr uint32_t NO_TXN = 0xFFFFFFFFu;
    static constexpr int MAX_WRONG_TXN = 3;
    static constexpr int FIRST_PORT = 49152;
    static constexpr int EMAIL_CHECK_TIMEOUT_MS = 10000;
    static constexpr int GET_COOKIE_TIMEOUT_MS = 60000;
    static constexpr int THREAD_PRIORITY = 3;
    static constexpr int THREAD_STACK_KB = 512;
    static constexpr const char* THREAD_NAME = "SSOFlowHandler";
    static constexpr const char* COOKIE_EXPIRED_MARKER = "sendCookieExpired";
    static constexpr const char* EMAIL_CHECK_PATH =
        "/TaveshCarrierServer/useragentapi?api=emailCheck&email=";
    static constexpr const char* SOURCE_THICK_CLIENT = "&source=korvanta.zun.thickclient";
    static constexpr const char* SOURCE_MOBILE_CLIENT = "&source=korvanta.zun.mobileclient";
    static constexpr const char* EMBEDDED_BROWSER = "embeddedBrowser";

    // Commands, events and responses of the queue.
    static constexpr const char* CMD_FETCH_COOKIE = "fetchSSOLogInCookie";
    static constexpr const char* CMD_PROCESS_COOKIE_RESP = "processCookieFetchResp";
    static constexpr const char* EVT_TIMED_OUT = "timedOut";
    static constexpr const char* RESP_TOKEN_FETCH = "tokenFetchResp";

    // Notifications and reasons of the failures reported to the channel.
    static constexpr const char* NOTE_COULD_NOT_LOG_IN = "couldNotDoSSOLogIn";
    static constexpr const char* REASON_SERVER_FAILURE =
        "SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING";
    static constexpr const char* REASON_TIMED_OUT = "SSO_DID_NOT_COMPLETE_IN_TIME";

    struct Settings {
        ConnectionSettings* connection = nullptr;
        const CarrierCertificate* certificate = nullptr;
        // "sso.db" in the private "sso" folder.
        UniStr cookieStorePath;
        // The persistent key the cookie store enciphers with.
        ProtectedValues* keys = nullptr;
        // Seams; null: the system's.
        UrlOpener* browser = nullptr;
        HttpRequestRunner* runner = nullptr;
        MillisecondClock* clock = nullptr;
        UniTimerManager* timerManager = nullptr;
        int timerCheckMs = 1000;
    };

    explicit SSOFlowHandler(const Settings& settings);
    ~SSOFlowHandler() override;
    SSOFlowHandler(const SSOFlowHandler&) = delete;
    SSOFlowHandler& operator=(const SSOFlowHandler&) = delete;

    // The JSON channel that receives the flow's reports (not owned).
    void setCoreJson(SSOFlowChannel* channel);
    // Queues a command for the flow thread; false when it cannot be queued.
    bool postCommand(const UniStr& name, const UniStr& json);
    // Stops the flow thread (queued items stay until destruction).
    void stop();
    // Marks the flow as signing out: destroying it empties the cookie store.
    void setSigningOut(bool signingOut) { signingOut_.store(signingOut); }
    bool isSigningOut() const { return signingOut_.load(); }

    // SSOFlowAccess
    int fetchLoginType(const UniStr& serverName, const UniStr& serverAddress, const UniStr& email,
                       int& loginType, UniStr& error) override;
    void junkTheStoredCookieForUser(const UniStr& email) override;
    SSOCookieDetails getHeldCookie() override;
    bool getLoginTypeInfo(SSOLoginTypeInfo& info) override;
    bool isCookieMarkedExpired() override;

    // SSOTokenReceiver
    bool receivedToken(bool success, const UniStr& token, const UniStr& txnId) override;
    UniStr loginServiceHost() override;

    // The timer's callback: the transaction ran out of time.
    void handleTimeOut(uint32_t txnId);

    // The loopback server's port; -1 before the first system-browser login
    // or when it could not start.
    int getServerPort() const;
    // Whether a system-browser transaction waits for its token.
    bool isWaiting() const;

    void run() override;

private:
    struct Item;

    bool enqueue(std::unique_ptr<Item> item);
    bool onDequeue(const Item& item);
    bool doSSOLogin(const UniStr& user, const UniStr& interaction);
    int checkLoginModeDetails(const UniStr& serverName, const UniStr& serverAddress,
                              const UniStr& email, UniStr& error);
    bool processTokenFetchResp(const UniStr& token, const UniStr& email);
    bool fetchLoginCookie(const UniStr& token, const UniStr& email, UniStr& error);
    void processCookieFetchResp(const JSON_object& parameters);
    bool onCookieAvailable();
    void reportFailure(const UniStr& email, const UniStr& notification, const UniStr& reason);
    bool saveRecord(const UniStr& email);
    void stopThread();

    static uint32_t drawTxnId();

    UniLogger* logger_;
    ConnectionSettings* connection_;
    const CarrierCertificate* certificate_;
    UrlOpener& browser_;
    HttpRequestRunner& runner_;
    UniStr markerPath_;
    std::atomic<SSOFlowChannel*> channel_{nullptr};
    std::atomic<bool> signingOut_{false};

    std::mutex queueMutex_;
    std::deque<std::unique_ptr<Item>> queue_;
    UniSyncEvent wake_;
    UniThread* thread_ = nullptr;

    mutable std::mutex txnMutex_;
    uint32_t txnId_ = NO_TXN;
    UniStr pendingEmail_;
    int wrongTxnCount_ = 0;

    mutable std::mutex stateMutex_;
    SSOCookieDetails cookie_;
    SSOLoginTypeInfo cache_;

    std::mutex storeMutex_;
    std::unique_ptr<SSOCookieDB> store_;

    std::mutex serverMutex_;
    std::unique_ptr<SSOHttpServer> server_;
    std::atomic<int> serverPort_{-1};

    std::unique_ptr<SSOTokenFetchTimer> timer_;
};
