/*
 * Asks a voice-mail service over HTTP for the number of unread messages and tells the host when it
 * changes. A timer ticks at a short check interval, and onEvent compares the clock with the period
 * to decide whether a poll is due, so a period sent by the server takes effect without a new
 * timer. The mutex guards the timer and its period; it is released before listeners are added or
 * removed, before requests and before calls to the host.
 */
#include "services/vam/VAMHandler.h"

#include <algorithm>
#include <climits>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "net/uri/UrlList.h"
#include "services/host/HttpRequestRunner.h"
#include "services/vam/VAMHost.h"
#include "settings/CfgParams.h"

namespace {

// The lower bound keeps a zero or negative interval from causing a poll at every tick; the upper
// one keeps the cast within int.
int periodOf(long long intervalMs) {
    return static_cast<int>(std::clamp<long long>(intervalMs, VAMHandler::MIN_PERIOD_MS, INT_MAX));
}

// A field as atoi reads it, bounded to int rather than wrapped.
int vamFieldValue(const HttpResponse& response, const char* key, const char* fallback) {
    const UniStr& value = response.getValue(key);
    // The fallback stands in only for an absent key; a key that is present but empty is still read
    // as it is.
    const UniStr text = response.hasValue(key) ? value : UniStr(fallback);
    return static_cast<int>(std::clamp<long long>(text.toInt64(), INT_MIN, INT_MAX));
}

}  // namespace

VAMHandler::VAMHandler(VAMHost* host, MillisecondClock* clock, int checkMs,
                       UniTimerManager* manager, HttpRequestRunner* runner)
    : host_(host),
      clock_(MillisecondClock::orMonotonic(clock)),
      checkMs_(std::max(checkMs, 1)),
      manager_(manager),
      runner_(runner != nullptr ? *runner : HttpRequestRunner::network()),
      logger_(UniLogger::getLogger(LOGGER_NAME)) {}

VAMHandler::~VAMHandler() {
    std::unique_ptr<UniTimer> timer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Taken out under the lock but detached outside it: a firing in progress may be waiting
        // for this mutex in onEvent, and removing the listener waits for that firing. Once timer_
        // is empty, such a firing returns without polling.
        timer = std::move(timer_);
    }
    // Removing the listener waits for a firing in progress.
    if (timer) timer->removeListener(this);
}

int VAMHandler::getPeriodMs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return timer_ ? periodMs_ : 0;
}

bool VAMHandler::configure(const CfgParams& values) {
    // The host is not told here. A later poll that finds the same 3 messages as before therefore
    // counts as a change from 0 to 3 and is reported again.
    unreadCount_ = 0;
    if (!values.enableVAM) {
        std::unique_ptr<UniTimer> timer;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            timer = std::move(timer_);
            periodMs_ = 0;
        }
        if (timer) {
            // Outside the lock: a poll in progress may still need it.
            timer->removeListener(this);
            timer.reset();
            // Sent only if a timer was running, so disabling twice notifies once. It comes after
            // the listener is gone, so a poll of that timer cannot report an older count
            // afterwards.
            host_->onVAMMessageCountChanged(0);
        }
        return false;
    }
    const int period = periodOf(values.VAMPollInterval);
    logger_->info("Setting VAM check poll interval to %d millis", period);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        periodMs_ = period;
        // The first poll comes a full period after configuring, not at once.
        periodStartMs_ = clock_->nowMs();
        if (timer_) {
            timer_->restart();
            return true;
        }
    }
    // The listener is registered outside the lock: a firing holds the
    // timer's listener mutex while onEvent takes this one.
    std::unique_ptr<UniTimer> fresh =
        std::make_unique<UniTimer>(TIMER_NAME, std::min(checkMs_, period), true, manager_);
    // The timer is not started yet, so it cannot fire before it has been stored in timer_.
    fresh->addListener(this);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Tested again because the lock was released while the timer was being built.
        if (!timer_) {
            timer_ = std::move(fresh);
            timer_->start();
        }
    }
    // Another configure put its timer in place first.
    if (fresh) fresh->removeListener(this);
    return true;
}

void VAMHandler::onEvent(EvEvent* event) {
    if (event == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Ignores a late firing of a timer that has since been taken out.
        if (!timer_ || event->getSource() != timer_.get()) return;
        const uint32_t now = clock_->nowMs();
        // With a period of 30000 ms and a tick each 1000 ms, about 29 ticks return here before one
        // polls. The unsigned difference survives a wrap of the clock.
        if (now - periodStartMs_ < static_cast<uint32_t>(periodMs_)) return;
        periodStartMs_ = now;
    }
    // Outside the lock, since poll takes the same mutex to store the new period and may wait on
    // the network.
    poll();
}

UniStr VAMHandler::requestUrlOf(const UniStr& vamUrl) {
    if (vamUrl.startsWith("http://") || vamUrl.startsWith("https://")) return vamUrl;
    UniStr url("http://");
    url += vamUrl;
    return url;
}

UniStr VAMHandler::mailboxIdOf(const UniStr& sipAlias, const UniStr& vamUrl,
                               bool carrierProvisioning, const UniStr& sipUserName) {
    if (carrierProvisioning) {
        const int at = sipAlias.indexOf('@', 0);
        return at > 0 ? sipAlias.substring(0, at) : sipAlias;
    }
    if (vamUrl.length() >= 4 && vamUrl.substring(0, 4).equalsIgnoreCase("sip:")) {
        return sipUserName;
    }
    return UniStr();
}

bool VAMHandler::readReply(const HttpResponse& response, Reply& reply) {
    // The caller's reply is left untouched on an error.
    if (response.isError()) return false;
    reply.unread = vamFieldValue(response, "UNREAD_MSGS", "0");
    reply.read = vamFieldValue(response, "READ_MSGS", "0");
    reply.periodMs = periodOf(vamFieldValue(response, "POLL_INTERVAL", "30000"));
    return true;
}

void VAMHandler::poll() {
    const CfgParams values = host_->getCfgParams();
    // Without a configured URL this zero is reported, which clears a count shown earlier.
    int newCount = 0;
    if (!values.URL_VAM.isEmpty()) {
        const UniStr url = requestUrlOf(values.URL_VAM);
        const UniStr mailbox = mailboxIdOf(values.SIP_alias, values.URL_VAM,
                                           host_->getDeploymentSettings().carrierProvisioning,
                                           host_->getSipUserName());
        logger_->debug("Checking VAM messages for mailboxID=\"%s\"", mailbox.c_str());
        UrlList urls;
        HttpResponse response;
        if (urls.addText(url.c_str())) {
            HttpAction request(urls);
            request.addParameter("mailboxID", mailbox.c_str(), true);
            request.setMaxReplyBodySize(MAX_REPLY_BYTES);
            response = runner_.run(request, REQUEST_TIMEOUT_MS, nullptr, nullptr);
        } else {
            // Turned into an error response so that a bad URL and a failed request share the
            // handling below.
            response.setError(-1, "Invalid VAM URL");
        }
        Reply reply;
        if (!readReply(response, reply)) {
            logger_->error("Failed to check VAM messages for mailboxID=\"%s\". Error %s \"%s\"",
                           mailbox.c_str(),
                           response.getValue(HttpResponse::KEY_ERROR_NUMBER).c_str(),
                           response.getValue(HttpResponse::KEY_ERROR_DESCRIPTION).c_str());
            // The count the user was shown stays until a server says otherwise.
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The timer may have been removed during the request; the period then stays 0.
            // Otherwise the new period is measured from the start of this poll.
            if (timer_) periodMs_ = reply.periodMs;
        }
        logger_->debug("Checked VAM messages for mailboxID=\"%s\": unread=%d, read=%d",
                       mailbox.c_str(), reply.unread, reply.read);
        // A negative number from the server counts as none.
        newCount = std::max(reply.unread, 0);
    }
    report(newCount);
}

void VAMHandler::report(int newCount) {
    // Storing the new count and fetching the old one is a single step, so two overlapping polls
    // cannot both report the same change.
    const int oldCount = unreadCount_.exchange(newCount);
    if (oldCount == newCount) return;
    logger_->info("Unread VAM messages count changed from %d to %d", oldCount, newCount);
    host_->onVAMMessageCountChanged(newCount);
}
