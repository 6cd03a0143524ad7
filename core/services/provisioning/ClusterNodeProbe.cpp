#include "services/provisioning/ClusterNodeProbe.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "net/http/HttpAction.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"

namespace {

constexpr const char* kNodeProbeLogger = "ClusterNodeProbe";
constexpr const char* kUnreadSystemId = "NA";
constexpr const char* kMissingSystemId = "MISSING";
constexpr int kNodeProbePriority = 3;

bool isBlank(const UniStrAbstract& text) {
    return text.trim().isEmpty();
}

}  // namespace

const char* ClusterNodeProbe::stateName(int state) {
    switch (state) {
        case STATE_INITIALIZED:
            return "Initialized";
        case STATE_READY:
            return "Ready";
        case STATE_RUNNING:
            return "Running";
        case STATE_COMPLETED:
            return "Completed";
        case STATE_FAIL_INVALID_URL:
            return "FailInvalidUrl";
        case STATE_FAIL_HTTP_RESPONSE:
            return "FailHttpResponse";
        case STATE_INVALID_SYSTEM_ID:
            return "InvalidSystemID";
        case STATE_ABORTED:
            return "Aborted";
        default:
            return "Unknown";
    }
}

const char* ClusterNodeProbe::netTypeName(int netType) {
    switch (netType) {
        case NET_UNKNOWN:
            return "UNKNOWN";
        case NET_WAN:
            return "WAN";
        case NET_LAN:
            return "LAN";
        default:
            return "Unknown";
    }
}

int ClusterNodeProbe::netTypeOf(const UniStrAbstract& text) {
    if (text.equalsIgnoreCase("WAN")) return NET_WAN;
    if (text.equalsIgnoreCase("LAN")) return NET_LAN;
    return NET_UNKNOWN;
}

ClusterNodeProbe::ClusterNodeProbe(int id, const UniStr& address, const UniStr& systemId,
                                   int netType, const UniStr& peerName,
                                   const CarrierCertificate& certificate, const HttpTunnel& proxy,
                                   HttpRequestRunner& runner)
    : id_(id),
      address_(address),
      netType_(netType),
      logger_(UniLogger::getLogger(kNodeProbeLogger)),
      runner_(runner),
      systemId_(kUnreadSystemId) {
    proxy_.setProxy(proxy);
    if (!isBlank(systemId)) expectedSystemIds_.add(systemId);
    const UniStr text = UniStr("https://") + address + DESCRIBE_NODE_PATH;
    logger_->info("url for address [%s]: [%s]", address.c_str(), text.c_str());
    const Url url(text);
    if (url.getHost()[0] == '\0' || !url.isValid()) {
        state_.store(STATE_FAIL_INVALID_URL);
        return;
    }
    UrlList urls;
    urls.add(url);
    request_ = std::make_unique<HttpAction>(urls);
    certificate.attachTo(*request_, peerName);
    logger_->info("Setup http action to cluster node %s:%d...", url.getHost(), url.getPort());
    request_->setKeepAlive();
    state_.store(STATE_READY);
}

ClusterNodeProbe::~ClusterNodeProbe() {
    if (thread_ != nullptr) {
        thread_->stop(true);
        thread_->release();
    }
}

bool ClusterNodeProbe::start() {
    if (state_.load() != STATE_READY || started_.load()) return false;
    thread_ = new UniThread(this, kNodeProbePriority);
    thread_->setName(kNodeProbeLogger);
    started_.store(true);
    if (!thread_->start()) {
        // Never ran: it fails as a probe without an answer.
        finish(STATE_FAIL_HTTP_RESPONSE);
        return false;
    }
    return true;
}

void ClusterNodeProbe::addExpectedSystemId(const UniStr& systemId) {
    if (isBlank(systemId)) return;
    std::lock_guard<std::mutex> guard(textMutex_);
    expectedSystemIds_.add(systemId);
}

UniStr ClusterNodeProbe::getSystemId() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return systemId_;
}

UniStr ClusterNodeProbe::describe() const {
    UniStrBuf text;
    std::lock_guard<std::mutex> guard(textMutex_);
    text.appendFormat("Probe ID [%d]", id_);
    text.appendFormat(" - Expected SysIDs [%s]", expectedSystemIds_.join(", ", "").c_str());
    text.appendFormat(" - SysID [%s]", systemId_.c_str());
    text.appendFormat(" - IP [%s]", address_.c_str());
    text.appendFormat(" - type [%s]", netTypeName(netType_));
    text.appendFormat(" - state [%s]", stateName(state_.load()));
    return UniStr(text);
}

bool ClusterNodeProbe::isReclaimable() const {
    return !started_.load() || finished_.load();
}

void ClusterNodeProbe::finish(int state) {
    if (state >= 0) state_.store(state);
    finished_.store(true);
}

void ClusterNodeProbe::run() {
    int expected = STATE_READY;
    if (!state_.compare_exchange_strong(expected, STATE_RUNNING)) {
        finish(-1);
        return;
    }
    // Each end is cut to whole ms before the subtraction.
    const int64_t begin = MillisecondClock::monotonicNowMs64();
    const HttpResponse reply = runner_.run(*request_, REQUEST_TIMEOUT_MS, &proxy_, nullptr);
    elapsedMs_.store(static_cast<unsigned>(MillisecondClock::monotonicNowMs64() - begin));

    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("Probe result for cluster node %s, hasErrors[%s]:\n%s", describe().c_str(),
                       reply.isError() ? "YES" : "NO",
                       reply.toString(false).replaceAll(UniStr("\r\n"), UniStr("\n")).c_str());
    }
    if (reply.isError()) {
        logger_->warn("Failed probing cluster node %s:%d...", address_.c_str(), 443);
        finish(STATE_FAIL_HTTP_RESPONSE);
        return;
    }
    registeredUsers_.store(reply.getValue("registered_users").toInt());
    const UniStr received = reply.getValue("system_id");
    bool invalid = false;
    {
        std::lock_guard<std::mutex> guard(textMutex_);
        if (isBlank(received)) {
            systemId_ = kMissingSystemId;
            invalid = true;
        } else {
            systemId_ = received;
        }
    }
    const int users = registeredUsers_.load();
    const int elapsed = static_cast<int>(elapsedMs_.load());
    logger_->info("Probe result for cluster node %s, registered users [%d], elapsed [%d]",
                  describe().c_str(), users, elapsed);
    if (invalid) {
        finish(STATE_INVALID_SYSTEM_ID);
        return;
    }
    bool accepted;
    {
        std::lock_guard<std::mutex> guard(textMutex_);
        accepted = expectedSystemIds_.isEmpty();
        for (int i = 0; i < expectedSystemIds_.size() && !accepted; ++i) {
            accepted = expectedSystemIds_.get(i).endsWithIgnoreCase(received.c_str());
        }
    }
    if (!accepted) {
        logger_->warn("Invalid system id for cluster node %s, registered users [%d], elapsed [%d]",
                      describe().c_str(), users, elapsed);
    }
    finish(accepted ? STATE_COMPLETED : STATE_INVALID_SYSTEM_ID);
}
