#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/text/UniStr.h"
#include "calls/endpoint/AnswerWait.h"
#include "calls/endpoint/CredentialsTable.h"

class MillisecondClock;
class UniLogger;

// The application's answer to a credentials request.
struct CredentialsAnswer {
    bool given = false;
    UniStr user;
    UniStr password;
};

// The endpoint handler's answers to the SIP stack's credentials requests:
// from its table of earlier answers, from the configured account, or from the
// application, which it asks and waits for.
//
// The stack asks on its one authentication thread, so every later challenge
// (registration refreshes too) waits behind an unanswered request: the wait
// for the application ends after kAnswerTimeoutMs (the request is answered
// without credentials), and uninit() ends it at once.
class EndpointCredentials {
public:
    static constexpr uint32_t kAnswerTimeoutMs = 60000;

    // What a request is answered from besides the table.
    struct Request {
        UniStr realm;
        // The SIP alias of the endpoint's configuration (empty without one).
        UniStr account;
        // "curSIP_authUsername" and "curSIP_authPassword" as configured.
        UniStr configuredUser;
        UniStr configuredPassword;
        // "curSIP_alias": the user-name hint when the entry has none.
        UniStr alias;
    };
    // Puts the request to the application (realm, user-name and password
    // hints); the answer comes back through setUSernameAndPassword.
    using Ask =
        std::function<void(const UniStr& realm, const UniStr& user, const UniStr& password)>;

    // clock: the time-outs (null: monotonic); pause: the pending entry's
    // polling steps (null: sleep).
    explicit EndpointCredentials(UniLogger* logger, MillisecondClock* clock = nullptr,
                                 std::function<void(uint32_t)> pause = {});

    // The stack's request: true with the out texts filled, false to answer
    // without credentials.
    bool onCredentialsRequest(const Request& request, const Ask& ask, UniStr& user,
                              UniStr& password, UniStr& domain);
    // The application's answer (given false: it declined).
    void setUSernameAndPassword(bool given, const UniStr& user, const UniStr& password);
    // The server's verdict on the credentials of a realm. Always true.
    bool onCredentialsResult(const UniStr& realm, const UniStr& account, bool accepted);

    // init: requests are answered again. uninit: a waiting request ends at
    // once, new ones give false, and the table is emptied.
    void init();
    void uninit();
    // The first step of a shut-down: a waiting request ends at once and the
    // application is asked no more, but the table and the configured account
    // still answer, so the endpoint's last REGISTER (the unregistration) can
    // answer its challenge. uninit() follows.
    void stopAsking();
    bool isUninitializing() const { return uninitializing_.load(); }

    const CredentialsTable& table() const { return table_; }
    bool isWaiting() const { return wait_.isWaiting(); }

private:
    // Steps of onCredentialsRequest.
    bool askApplication(const Request& request, const Ask& ask, UniStr& user, UniStr& password,
                        UniStr& domain);
    bool answerFromTable(const Request& request, UniStr& user, UniStr& password, UniStr& domain);

    UniLogger* logger_;
    MillisecondClock* clock_;
    std::function<void(uint32_t)> pause_;
    std::atomic<bool> uninitializing_{false};
    CredentialsTable table_;
    AnswerWait<CredentialsAnswer> wait_;
};
