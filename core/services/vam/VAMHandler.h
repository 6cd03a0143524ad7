#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/event/EvEventListener.h"
#include "base/text/UniStr.h"

class HttpRequestRunner;
class HttpResponse;
class MillisecondClock;
class UniLogger;
class UniTimer;
class UniTimerManager;
class VAMHost;
struct CfgParams;

// Asks the voice-mail server at intervals how many messages wait in the
// user's mailbox and tells the core when the number of unread ones changes.
//
// While voice mail is enabled the timer "VAM Poll Timer" runs; each poll is a
// GET of the voice-mail URL with "mailboxID", answered by key=value fields
// ("UNREAD_MSGS", "READ_MSGS", "POLL_INTERVAL"). The period is the configured
// interval, then the server's, never below MIN_PERIOD_MS. It is measured on
// the clock seam (the monotonic clock, or a test's ManualClock): the timer
// only wakes the poller, at most checkMs apart, to read the clock.
//
// A poll that fails (no connection, an error reply) keeps the count the user
// was shown; only a good reply, or a configuration without a voice-mail URL,
// changes it. Each change is reported once.
//
// configure runs on the thread that applies configuration, polls on the
// timer thread; the count is shared between them as an atomic.
class VAMHandler : public EvEventListener {
public:
    static constexpr const char* LOGGER_NAME = "VAMHandler";
    static constexpr const char* TIMER_NAME = "VAM Poll Timer";
    static constexpr int MIN_PERIOD_MS = 30000;
    static constexpr int REQUEST_TIMEOUT_MS = 2000;
    static constexpr int CHECK_MS = 1000;
    // A voice-mail reply is three short fields; anything longer fails.
    static constexpr int MAX_REPLY_BYTES = 16 * 1024;

    // What a good reply says.
    struct Reply {
        int unread = 0;
        int read = 0;
        // The server's interval raised to MIN_PERIOD_MS.
        int periodMs = MIN_PERIOD_MS;
    };

    // clock null: the monotonic clock; manager null: the process's timer
    // manager; runner null: the core's HTTP client.
    explicit VAMHandler(VAMHost* host, MillisecondClock* clock = nullptr, int checkMs = CHECK_MS,
                        UniTimerManager* manager = nullptr, HttpRequestRunner* runner = nullptr);
    // Stops and deletes the timer, waiting for a poll in progress.
    ~VAMHandler() override;
    VAMHandler(const VAMHandler&) = delete;
    VAMHandler& operator=(const VAMHandler&) = delete;

    // Resets the count to 0. With voice mail off deletes the timer (reporting
    // 0 when one ran) and answers false; otherwise (re)starts the timer with
    // the configured interval and answers true.
    bool configure(const CfgParams& values);
    // A firing of the poller's own timer polls once the period has passed;
    // other events are ignored.
    void onEvent(EvEvent* event) override;
    // One poll now, on the caller's thread.
    void poll();

    int getUnreadCount() const { return unreadCount_.load(); }
    // The period in force; 0 while no timer runs.
    int getPeriodMs() const;

    // The voice-mail URL with "http://" put in front unless it begins with
    // "http://" or "https://".
    static UniStr requestUrlOf(const UniStr& vamUrl);
    // The mailbox of a poll: carrier-provisioned, the SIP alias before its
    // first "@" (the whole alias without one, or when it begins with one);
    // otherwise the SIP user name when the voice-mail URL begins with "sip:"
    // (ASCII case ignored), else empty.
    static UniStr mailboxIdOf(const UniStr& sipAlias, const UniStr& vamUrl,
                              bool carrierProvisioning, const UniStr& sipUserName);
    // The fields of a good reply (defaults "0", "0", "30000"; integers as
    // atoi reads them, bounded to int); false for an error reply.
    static bool readReply(const HttpResponse& response, Reply& reply);

private:
    void report(int newCount);

    VAMHost* host_;
    MillisecondClock* clock_;
    const int checkMs_;
    UniTimerManager* manager_;
    HttpRequestRunner& runner_;
    UniLogger* logger_;
    std::atomic<int> unreadCount_{0};
    mutable std::mutex mutex_;
    std::unique_ptr<UniTimer> timer_;
    int periodMs_ = 0;
    uint32_t periodStartMs_ = 0;
};
