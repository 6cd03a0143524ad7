#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "services/host/ConnectionSettings.h"

class HttpRequestRunner;
class MillisecondClock;
class StatisticsSenderHost;
class UniLogger;
class UniThread;

// Joins each call's statistics (the ".done" CSV the call handler leaves)
// with its description (the ".info" file written here when the call connects
// and ends), compresses the result into "<name>.7z" (the .lzma layout) and
// uploads it to the carrier's statistics collector, offering every archive
// again every 10 seconds until the collector accepts it; an accepted archive
// is deleted. Statistics of calls that did not end cleanly (".csv" found at
// start-up) are packed by packLeftovers and uploaded by the next rounds.
//
// Threads: the sender's own ("Statistics Sender") scans; the start-up thread
// runs packLeftovers; the call handlers write the ".info" files, which take no
// lock (a call's ".info" is complete before its statistics are renamed
// ".done"). One mutex serialises the scans and the start-up pass. The enabled
// flag is read across threads and is atomic.
class StatisticsSender : public Runnable {
public:
    static constexpr const char* LOGGER_NAME = "StatisticsSender";
    static constexpr const char* THREAD_NAME = "Statistics Sender";
    static constexpr int SCAN_PERIOD_MS = 10000;
    static constexpr int STEP_MS = 100;
    static constexpr int SEND_TIMEOUT_MS = 1000;
    static constexpr int COPY_CHUNK_BYTES = 16384;

    // Takes a copy of the connection's proxy settings. runner null: the core's
    // HTTP client; clock null: the process's monotonic clock, which the
    // 10-second rounds are counted on.
    StatisticsSender(StatisticsSenderHost& host, const ConnectionSettings& connection,
                     HttpRequestRunner* runner = nullptr, MillisecondClock* clock = nullptr);
    // Stops the thread and waits for it.
    ~StatisticsSender() override;
    StatisticsSender(const StatisticsSender&) = delete;
    StatisticsSender& operator=(const StatisticsSender&) = delete;

    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_.load(); }
    // When enabled: packs every ".csv" of the folder with its ".info", without
    // sending.
    void packLeftovers();
    bool start();

    // The call's description, written when it connects (truncating).
    void writeCallInfo(const UniStr& infoPath, int line);
    // The two lines appended when it ends.
    void appendCallEnd(const UniStr& infoPath, int line, const UniStr& callLegId);

    // One round over the folder (what the thread does every 10 s).
    void scan();
    // Appends the info file to the source, deletes it, compresses the source
    // into source + ".7z" and deletes the source; uploads the archive when
    // send. False when the compression failed (the source stays).
    bool packFile(const UniStr& source, const UniStr& info, bool send);
    // True when the collector accepted the archive (then deleted).
    bool sendFile(const UniStr& archive);

    // The ".info" text of the lines before the call's end; tests compare it.
    UniStr describeCall(int line, int64_t nowMs);
    // "+hhmm" / "-hhmm" of the local offset from UTC at that moment, half and
    // quarter hours included.
    static UniStr timeZoneText(int64_t unixSeconds);

    void run() override;
    void setStopRequested(bool requested) override;

private:
    StatisticsSenderHost& host_;
    ConnectionSettings connection_;
    HttpRequestRunner& runner_;
    MillisecondClock* clock_;
    UniLogger* logger_;
    std::atomic<bool> enabled_{false};
    std::mutex scanMutex_;
    std::mutex waitMutex_;
    std::condition_variable wake_;
    UniThread* thread_ = nullptr;
};
