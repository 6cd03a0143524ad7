#include "calls/endpoint/EndpointCredentials.h"

#include <utility>

#include "base/logging/UniLogger.h"

using Outcome = AnswerWait<CredentialsAnswer>::Outcome;

EndpointCredentials::EndpointCredentials(UniLogger* logger, MillisecondClock* clock,
                                         std::function<void(uint32_t)> pause)
    : logger_(logger), clock_(clock), pause_(std::move(pause)), wait_(clock) {}

bool EndpointCredentials::answerFromTable(const Request& request, UniStr& user, UniStr& password,
                                          UniStr& domain) {
    UniStr stored;
    table_.credentials(request.realm, request.account, &stored, &password);
    CredentialsTable::splitDomain(stored, &user, &domain);
    return true;
}

bool EndpointCredentials::onCredentialsRequest(const Request& request, const Ask& ask, UniStr& user,
                                               UniStr& password, UniStr& domain) {
    // A request after uninit would leave a pending entry behind, which the
    // first request after the next init would wait on for nothing.
    if (uninitializing_.load()) {
        logger_->info("Ignoring credentials request because of endpoint uninitialization.");
        return false;
    }
    const int state = table_.findState(request.realm, request.account);
    if (state == CredentialsTable::STATE_ABSENT) {
        if (!table_.add(request.realm, request.account)) {
            logger_->error("Refusing credentials request for realm \"%s\": %d realms known.",
                           request.realm.c_str(), table_.size());
            return false;
        }
        if (request.configuredUser.length() > 0 || request.configuredPassword.length() > 0) {
            table_.store(request.realm, request.account, request.configuredUser,
                         request.configuredPassword);
            return answerFromTable(request, user, password, domain);
        }
        return askApplication(request, ask, user, password, domain);
    }
    if (state == CredentialsTable::STATE_ACCEPTED) {
        return answerFromTable(request, user, password, domain);
    }
    if (state == CredentialsTable::STATE_REJECTED) {
        return askApplication(request, ask, user, password, domain);
    }
    const int settled = table_.waitWhilePending(request.realm, request.account, clock_, pause_);
    if (settled == CredentialsTable::STATE_REJECTED) {
        return askApplication(request, ask, user, password, domain);
    }
    // Accepted, or still pending after the wait: the stored pair.
    return answerFromTable(request, user, password, domain);
}

bool EndpointCredentials::askApplication(const Request& request, const Ask& ask, UniStr& user,
                                         UniStr& password, UniStr& domain) {
    if (uninitializing_.load()) return false;
    UniStr hintUser;
    UniStr hintPassword;
    table_.credentials(request.realm, request.account, &hintUser, &hintPassword);
    if (hintUser.length() == 0) hintUser = request.alias;

    CredentialsAnswer answer;
    const Outcome outcome = wait_.wait(kAnswerTimeoutMs, &answer, [&] {
        if (ask) ask(request.realm, hintUser, hintPassword);
    });
    switch (outcome) {
        case Outcome::BUSY:
            if (uninitializing_.load()) {
                logger_->info("Ignoring credentials request because of endpoint uninitialization.");
            } else {
                logger_->error("Ignoring overlapped credentials requests (wait count = %d).", 2);
            }
            return false;
        case Outcome::ABORTED:
        // Nothing cancels a credentials request but the shut-down.
        case Outcome::CANCELLED:
            logger_->info("Aborting credentials request because of endpoint uninitialization.");
            return false;
        case Outcome::TIMED_OUT:
            logger_->warn(
                "Credentials request for realm \"%s\" not answered within %u ms: answering "
                "without credentials.",
                request.realm.c_str(), kAnswerTimeoutMs);
            table_.removeUnlessAccepted(request.realm, request.account);
            return false;
        case Outcome::ANSWERED:
            break;
    }
    if (!answer.given) {
        table_.removeUnlessAccepted(request.realm, request.account);
        return false;
    }
    table_.store(request.realm, request.account, answer.user, answer.password);
    password = answer.password;
    CredentialsTable::splitDomain(answer.user, &user, &domain);
    return true;
}

void EndpointCredentials::setUSernameAndPassword(bool given, const UniStr& user,
                                                 const UniStr& password) {
    CredentialsAnswer answer;
    answer.given = given;
    if (given) {
        answer.user = user;
        answer.password = password;
    }
    if (uninitializing_.load() || !wait_.answer(std::move(answer))) {
        logger_->error("Ignoring given username and password (%s).",
                       uninitializing_.load() ? "destroying" : "not requested");
    }
}

bool EndpointCredentials::onCredentialsResult(const UniStr& realm, const UniStr& account,
                                              bool accepted) {
    table_.setResult(realm, account, accepted);
    return true;
}

void EndpointCredentials::init() {
    uninitializing_.store(false);
    wait_.reset();
}

void EndpointCredentials::stopAsking() {
    wait_.abort();
}

void EndpointCredentials::uninit() {
    uninitializing_.store(true);
    wait_.abort();
    table_.clear();
}
