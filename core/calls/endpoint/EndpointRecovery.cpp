#include "calls/endpoint/EndpointRecovery.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>
#include <utility>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/host/EndpointCore.h"

namespace {

constexpr int kMaxPort = 65535;
// Any result but RESULT_OK: there is no exchange to run.
constexpr int kNoProvisioning = -1;

// The word between the first two '#' of text, and what follows the second.
bool recoveryWord(const std::string& text, std::string& word, std::string& rest) {
    const size_t first = text.find('#');
    if (first == std::string::npos) return false;
    const size_t second = text.find('#', first + 1);
    if (second == std::string::npos) return false;
    word = text.substr(first + 1, second - first - 1);
    rest = text.substr(second + 1);
    return true;
}

bool isHostLabel(const std::string& label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    }
    return true;
}

bool isHostName(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    std::string last;
    while (true) {
        const size_t dot = name.find('.', start);
        last = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!isHostLabel(last)) return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // A last label of digits only is a malformed address, not a name.
    for (const char c : last) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return true;
    }
    return false;
}

bool isAddress(const std::string& host) {
    unsigned char buffer[16];
    if (inet_pton(AF_INET, host.c_str(), buffer) == 1) return true;
    std::string v6 = host;
    if (v6.size() > 2 && v6.front() == '[' && v6.back() == ']') v6 = v6.substr(1, v6.size() - 2);
    return inet_pton(AF_INET6, v6.c_str(), buffer) == 1;
}

}  // namespace

EndpointRecovery::EndpointRecovery(EndpointCore* core, UniLogger* logger, Endpoint endpoint,
                                   TlcRetryTimerFactory* timers, RandomRange random)
    : core_(core),
      logger_(logger),
      endpoint_(std::move(endpoint)),
      random_(random ? std::move(random) : RandomRange([](int low, int high) {
          return UniRand::getInstance()->getRange(low, high);
      })) {
    TlcRetryTimerFactory* factory = timers != nullptr ? timers : TlcRetryTimerFactory::system();
    retryTimer_ =
        factory->create(UniStr("SIP Ep Retry Timer"), 5000, [this] { onRetryRegistrationTimer(); });
    if (core_->isCarrierServerMode()) {
        reinitTimer_ = factory->create(UniStr("SIP Ep Reinit Timer"), REINIT_DEFAULT_MS,
                                       [this] { onReinitializationTimer(); });
    }
}

EndpointRecovery::~EndpointRecovery() {
    // The timers wait for an action in progress before they go.
    reinitTimer_.reset();
    retryTimer_.reset();
}

bool EndpointRecovery::carrierServerMode() const {
    return core_->isCarrierServerMode();
}

void EndpointRecovery::post(int kind, const char* parameter) {
    logger_->info("Posting core event %d [%s]", kind, parameter);
    core_->postCoreEvent(kind, UniStr(parameter));
}

void EndpointRecovery::restartTimer(TlcRetryTimer* timer, int periodMs) {
    timer->stop();
    timer->start(periodMs);
}

int EndpointRecovery::provision(bool towardRedirectServer) {
    EndpointProvisioning* provisioning = core_->getProvisioning();
    if (provisioning == nullptr) {
        logger_->error("No provisioning exchange in this core.");
        return kNoProvisioning;
    }
    return provisioning->performProvisioning(towardRedirectServer, false);
}

void EndpointRecovery::resetRedirectProcedure() {
    logger_->info("Redirect procedure reset.");
    {
        std::lock_guard<std::mutex> guard(mutex_);
        redirected_ = false;
        stickToRedirected_ = false;
        redirectDetected_ = false;
    }
    if (EndpointProvisioning* provisioning = core_->getProvisioning())
        provisioning->setRedirectServer(UniStr(), 0);
}

// ---- the carrier server's words ------------------------------------------------------------

int EndpointRecovery::parseRegistrationEvent(int state, const UniStr& verbose, bool useRegistrar,
                                             unsigned successesSinceInit) {
    std::string word;
    std::string rest;
    if (recoveryWord(verbose.c_str(), word, rest)) {
        const bool carrier = carrierServerMode();
        std::lock_guard<std::mutex> guard(mutex_);
        if (word == "TCS_REDIRECT" && successesSinceInit == 0) {
            logger_->info("Detected redirect from TCS.");
            redirectDetected_ = true;
        } else if (word == "TCS_DROP") {
            logger_->debug("Detected TCS_DROP event.");
            logger_->info("Stopping auto-registration timer.");
            stopRetryPending_ = true;
            return REASON_DROPPED;
        } else if (word == "TCS_REGISTRATION_SEIZED") {
            logger_->debug("Detected TCS_REGISTRATION_SEIZED event: registration seized %s.",
                           rest.c_str());
            logger_->info("Stopping auto-registration timer.");
            stopRetryPending_ = true;
            return REASON_SEIZED;
        } else if (word == "TCS_SERVER_SHUTDOWN") {
            logger_->debug("Detected TCS_SERVER_SHUTDOWN event.");
            return REASON_SERVER_SHUTDOWN;
        } else if (word == "REGSOCKET_CLOSED" && carrier) {
            logger_->debug("Detected TCS_SERVER_SHUTDOWN event (socket closed).");
            dropCallsPending_ = true;
            return REASON_SERVER_SHUTDOWN;
        } else if (word == "TCS_CONNECTION_RESET") {
            logger_->debug("Detected TCS_CONNECTION_RESET event (socket closed).");
            return REASON_CONNECTION_RESET;
        } else if (word == "TCP_CONNECT_FAILURE" && carrier) {
            logger_->info("Detected TCS_UNREACHABLE.");
            return REASON_UNREACHABLE;
        }
    }
    if (state == RegistrationStatus::STATE_REGISTERED ||
        (state == RegistrationStatus::STATE_UNREGISTERED && !useRegistrar)) {
        logger_->info("Stopping auto-registration timer: status is %s.",
                      RegistrationStatus::stateName(state));
        std::lock_guard<std::mutex> guard(mutex_);
        stopRetryPending_ = true;
        finalFailureCount_ = 0;
    }
    return REASON_NONE;
}

void EndpointRecovery::afterRegistrationChange() {
    bool stop = false;
    bool drop = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::swap(stop, stopRetryPending_);
        std::swap(drop, dropCallsPending_);
    }
    if (stop) cancelRetries();
    if (drop && endpoint_.dropAllCalls) endpoint_.dropAllCalls();
}

bool EndpointRecovery::isRedirectDetected() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return redirectDetected_;
}

// ---- redirects -------------------------------------------------------------------------------

bool EndpointRecovery::isValidRedirectTarget(const UniStr& host, int port) {
    if (port < 1 || port > kMaxPort) return false;
    const std::string text = host.c_str();
    return isAddress(text) || isHostName(text);
}

void EndpointRecovery::onRegistrationRedirectRequest(const UniStr& host, int port) {
    logger_->info("Asked to redirect registration to: %s:%d", host.c_str(), port);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A redirect that the carrier server did not announce is ignored.
        if (!redirectDetected_) return;
        if (redirected_) {
            // The announcement is not followed: left set, it would have
            // every later failure and unregistration skipped as the
            // redirect's, and the endpoint would never retry.
            redirectDetected_ = false;
            logger_->warn("Redirection loop detected. Ignoring this registration redirection.");
            return;
        }
    }
    // The account's credentials follow the redirect: only a well-formed
    // host and port are handed to the exchange.
    if (!isValidRedirectTarget(host, port)) {
        logger_->error("Invalid redirectHost or redirectPort.");
        return;
    }
    if (EndpointProvisioning* provisioning = core_->getProvisioning())
        provisioning->setRedirectServer(host, port);
    redirectRegistration(REASON_NONE);
}

void EndpointRecovery::redirectRegistration(int reason) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        redirected_ = true;
        stickToRedirected_ = true;
        redirectDetected_ = false;
    }
    if (!carrierServerMode()) {
        if (EndpointProvisioning* provisioning = core_->getProvisioning())
            provisioning->guessLocalAddress();
        post(CORE_EVENT_INIT_ENDPOINT, "");
        return;
    }
    if (provision(true) != EndpointProvisioning::RESULT_OK) {
        onFinalRegistrationFailure(reason);
        return;
    }
    EndpointProvisioning* provisioning = core_->getProvisioning();
    if (!(provisioning->getCurrentCarrierServer() == provisioning->getRedirectServerHost()))
        logger_->warn("Redirect TCS server cannot be contacted. Sticking to original TCS server.");
    post(CORE_EVENT_INIT_ENDPOINT, "alreadyProvisioned");
}

void EndpointRecovery::applyRedirectServer(TlcEpConfig& config) {
    if (!carrierServerMode()) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!redirected_) return;
    }
    EndpointProvisioning* provisioning = core_->getProvisioning();
    const UniStr host = provisioning != nullptr ? provisioning->getRedirectServerHost() : UniStr();
    const int port = provisioning != nullptr ? provisioning->getRedirectServerPort() : 0;
    logger_->info("TCS redirect server \"%s:%d\"", host.c_str(), port);
    if (!isValidRedirectTarget(host, port)) {
        logger_->warn("Invalid TCS redirect server \"%s:%d\"", host.c_str(), port);
        return;
    }
    config.setRegistrarHost(host.c_str());
    config.registrarPort = port;
    if (config.useOutboundProxy) {
        config.setOutboundProxyHost(host.c_str());
        config.outboundProxyPort = port;
    }
}

bool EndpointRecovery::stickToRedirectedServer() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stickToRedirected_;
}

// ---- failures --------------------------------------------------------------------------------

void EndpointRecovery::onRegistrationFailure(int reason) {
    if (!carrierServerMode()) {
        resetRedirectProcedure();
        onFinalRegistrationFailure(reason);
        return;
    }
    bool redirected = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        redirected = redirected_;
    }
    EndpointProvisioning* provisioning = core_->getProvisioning();
    if (redirected && provisioning != nullptr &&
        provisioning->getCurrentCarrierServer() == provisioning->getRedirectServerHost()) {
        onRedirectedRegistrationFailure(reason);
        return;
    }
    const bool tunnel = endpoint_.tunnelMode && endpoint_.tunnelMode();
    if (reason == REASON_UNREACHABLE && !tunnel) {
        post(CORE_EVENT_INIT_ENDPOINT, "needTunnel");
        return;
    }
    onFinalRegistrationFailure(reason);
}

void EndpointRecovery::onRedirectedRegistrationFailure(int reason) {
    logger_->error("Redirected registration failure.");
    if (!carrierServerMode()) return;
    if (provision(false) != EndpointProvisioning::RESULT_OK) {
        onFinalRegistrationFailure(reason);
        return;
    }
    resetRedirectProcedure();
    logger_->info("Sticking to redirected TCS server.");
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stickToRedirected_ = true;
    }
    post(CORE_EVENT_INIT_ENDPOINT, "");
}

void EndpointRecovery::onUnregistration(int reason) {
    if (!carrierServerMode()) {
        post(CORE_EVENT_INIT_ENDPOINT, "");
        return;
    }
    if (reason == REASON_DROPPED || reason == REASON_SEIZED) return;
    const int calls = endpoint_.callCount ? endpoint_.callCount() : 0;
    if (reason == REASON_SERVER_SHUTDOWN && calls <= 0) {
        post(CORE_EVENT_INIT_AFTER_RANDOM_DELAY, "");
        return;
    }
    if (reason == REASON_CONNECTION_RESET) {
        post(CORE_EVENT_REINIT_ENDPOINT, "");
        return;
    }
    if (provision(false) != EndpointProvisioning::RESULT_OK) {
        onFinalRegistrationFailure(reason);
        return;
    }
    resetRedirectProcedure();
    post(CORE_EVENT_INIT_ENDPOINT, "alreadyProvisioned");
}

void EndpointRecovery::onFinalRegistrationFailure(int reason) {
    finalRegistrationFailure(reason, nullptr);
}

void EndpointRecovery::finalRegistrationFailure(int reason, const uint64_t* generation) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (generation != nullptr && *generation != retryGeneration_) {
            logger_->debug("Retry cancelled while it ran.");
            return;
        }
    }
    const UniStr verbose = endpoint_.lastVerboseMessage ? endpoint_.lastVerboseMessage() : UniStr();
    if (reason == REASON_DROPPED || reason == REASON_SEIZED) {
        logger_->error("Final registration failure due to %s. Exiting.",
                       reason == REASON_DROPPED ? "forced logout" : "registration seizure");
        core_->onChangeRegStatus(RegistrationStatus::EVENT_FINAL_REGISTRATION_FAILURE,
                                 RegistrationStatus::DETAIL_NONE,
                                 RegistrationStatus::PROTOCOL_CODE_SIP, nullptr, verbose);
        return;
    }
    int count = 0;
    int lower = 0;
    const char* suffix = "";
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const int previous = finalFailureCount_;
        if (previous < MAX_FAILURE_COUNT - 1) {
            finalFailureCount_ = previous + 1;
            lower = 5000 * (previous + 1) * (previous + 1);
        } else {
            finalFailureCount_ = MAX_FAILURE_COUNT;
            lower = 180000;
            suffix = " or greater";
        }
        count = finalFailureCount_;
    }
    const int upper = lower < 10001 ? lower + 5000 : lower + lower / 2;
    const int period = random_(lower, upper);
    const int successes =
        endpoint_.successfulRegistrationsTotal ? endpoint_.successfulRegistrationsTotal() : 0;
    logger_->error(
        "Final registration failure #%d%s. Will retry in RAND [%5d, %5d] = %d millis (num "
        "global successes %d).",
        count, suffix, lower, upper, period, successes);
    {
        // Armed before the core hears of the failure, so that whoever reacts
        // to the event finds the retry counted, timed and running.
        std::lock_guard<std::mutex> guard(mutex_);
        // A success that came while this retry ran keeps the timer stopped.
        if (generation == nullptr || *generation == retryGeneration_) {
            retryArmed_ = true;
            restartTimer(retryTimer_.get(), period);
        }
    }
    core_->onChangeRegStatus(RegistrationStatus::EVENT_FINAL_REGISTRATION_FAILURE,
                             RegistrationStatus::DETAIL_NONE, RegistrationStatus::PROTOCOL_CODE_SIP,
                             nullptr, verbose);
}

// ---- timers ----------------------------------------------------------------------------------

void EndpointRecovery::onRetryRegistrationTimer() {
    uint64_t generation = 0;
    {
        // A firing that a cancel overtook on its way here does nothing.
        std::lock_guard<std::mutex> guard(mutex_);
        if (!retryArmed_) return;
        retryArmed_ = false;
        generation = retryGeneration_;
    }
    logger_->info("Auto registration Timer fired.");
    const int status = endpoint_.applicationStatus ? endpoint_.applicationStatus()
                                                   : RegistrationStatus::STATE_UNREGISTERED;
    if (status == RegistrationStatus::STATE_REGISTERING ||
        status == RegistrationStatus::STATE_REGISTERED ||
        status == RegistrationStatus::STATE_UNREGISTERING) {
        logger_->debug("Overlapping registrations: status is %s.",
                       RegistrationStatus::stateName(status));
    }
    if (!carrierServerMode()) {
        post(CORE_EVENT_INIT_ENDPOINT, "");
        return;
    }
    if (provision(false) != EndpointProvisioning::RESULT_OK) {
        finalRegistrationFailure(REASON_NONE, &generation);
        return;
    }
    resetRedirectProcedure();
    post(CORE_EVENT_INIT_ENDPOINT, "alreadyProvisioned");
}

void EndpointRecovery::onReinitializationTimer() {
    logger_->info("Reinitialization Timer fired.");
    const int result = provision(false);
    if (result == EndpointProvisioning::RESULT_OK) {
        resetRedirectProcedure();
        post(CORE_EVENT_INIT_ENDPOINT, "");
        return;
    }
    EndpointProvisioning* provisioning = core_->getProvisioning();
    if (provisioning != nullptr && result == EndpointProvisioning::RESULT_AUTH_REQUIRED) {
        provisioning->notifyCredentialsNotValid();
        return;
    }
    if (provisioning != nullptr &&
        provisioning->getErrorReasonCode() == UniStr("HTTP_PROXY_INVALID_CREDENTIALS")) {
        logger_->debug("Invalid Credentials, No Point Retrying so Report Error to GUI");
        provisioning->notifyServerConnectionFailure();
        return;
    }
    onFinalRegistrationFailure(REASON_NONE);
}

void EndpointRecovery::startRandomReinitialization() {
    if (reinitTimer_ == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        finalFailureCount_ = 0;
    }
    const int period = random_(REINIT_MIN_MS, REINIT_MAX_MS);
    logger_->info(
        "Starting reinitialization timer: Endpoint will be reinitialized in RAND [%d, %d] = %d "
        "millis.",
        REINIT_MIN_MS, REINIT_MAX_MS, period);
    restartTimer(reinitTimer_.get(), period);
}

void EndpointRecovery::startReinitialization(int ms) {
    if (reinitTimer_ == nullptr) return;
    logger_->info("Starting reinitialization timer: Endpoint will be reinitialized in %d millis.",
                  ms);
    restartTimer(reinitTimer_.get(), ms);
}

void EndpointRecovery::stopRetryTimer() {
    logger_->info("Stopping auto-registration timer.");
    cancelRetries();
}

void EndpointRecovery::cancelRetries() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++retryGeneration_;
    retryArmed_ = false;
    retryTimer_->stop();
}

void EndpointRecovery::stopReinitializationTimer() {
    if (reinitTimer_ == nullptr) return;
    logger_->info("Stopping reinitialization timer.");
    reinitTimer_->stop();
}

// ---- what tests read -------------------------------------------------------------------------

int EndpointRecovery::getFinalFailureCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return finalFailureCount_;
}

bool EndpointRecovery::isRedirected() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return redirected_;
}

bool EndpointRecovery::isRetryTimerRunning() const {
    return retryTimer_->isRunning();
}

int EndpointRecovery::getRetryPeriod() const {
    return retryTimer_->getPeriod();
}

bool EndpointRecovery::isReinitializationTimerRunning() const {
    return reinitTimer_ != nullptr && reinitTimer_->isRunning();
}

int EndpointRecovery::getReinitializationPeriod() const {
    return reinitTimer_ != nullptr ? reinitTimer_->getPeriod() : 0;
}
