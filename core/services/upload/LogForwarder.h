#pragma once

#include <cstdint>
#include <memory>

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"
#include "services/upload/CoronerListener.h"

class ConnectionSettings;
class HttpRequestRunner;
class JSON_abstract;
class LogForwarderChannel;
class UniLogger;

// Uploads a problem report that the crash reporter packed to the log
// manager's "/storeLog" service: a two-part body of "jsonBody" (a description
// of the client, the user and the report) and "uploadFile" (the report), and
// tells the interface the outcome through the crash reporter.
//
// Configured from the JSON worker (the "startCoroner" command) before the
// crash reporter runs it on its own thread; no lock of its own.
class LogForwarder : public CoronerListener {
public:
    static constexpr const char* LOGGER_NAME = "LogForwarder";
    static constexpr int SEND_TIMEOUT_MS = 1000;
    // Longest reply read: the log manager answers a short JSON object.
    static constexpr int MAX_REPLY_BYTES = 65536;

    static constexpr int RESULT_SENT = 0;
    static constexpr int RESULT_NOT_CONFIGURED = 1;
    static constexpr int RESULT_INVALID_CONFIGURATION = 2;
    static constexpr int RESULT_REFUSED = 3;

    // runner null: the core's HTTP client.
    LogForwarder(LogForwarderChannel& channel, ConnectionSettings* connection,
                 HttpRequestRunner* runner = nullptr);
    ~LogForwarder() override;
    LogForwarder(const LogForwarder&) = delete;
    LogForwarder& operator=(const LogForwarder&) = delete;

    // Log type "System Log", periodic, no window, no issue context.
    void reset();
    void setLogType(const UniStr& type) { logType_ = type; }
    void setOnDemand(bool onDemand) { onDemand_ = onDemand; }
    // Keeps a copy (none clears).
    void setIssueContext(const JSON_abstract* context);
    void clearIssueContext() { issueContext_.reset(); }
    void setTimeWindow(int64_t start, int64_t end) {
        windowStart_ = start;
        windowEnd_ = end;
    }
    void clearTimeWindow() { setTimeWindow(-1, -1); }

    void onReportReady(CoronerReporter& reporter, const UniStr& reportPath, bool success) override;

    // 0 sent, 1 no log manager configured, 2 incomplete configuration,
    // 3 refused (or not sent).
    int forwardReport(const UniStr& reportPath);
    int sendReport(const UniStr& reportPath, const JSON_object& logManager);
    // {"logData": {"logMetaData": {...}, "logManagerId": id}}, compact.
    UniStr buildLogData(const UniStr& reportPath, const UniStr& logManagerId);
    // Base64 of six bytes of the first MAC address and six of the time in ms,
    // each least significant byte first: 16 characters.
    void makeSourceLogId();
    const UniStr& getSourceLogId() const { return sourceLogId_; }

    // What those are made of, for the tests: the source log id of a MAC address text and a
    // time; the local offset from UTC at that time in seconds; "%m-%d-%Y" of
    // a UTC second count.
    static UniStr sourceLogIdOf(const UniStr& macAddress, int64_t nowMs);
    static long localUtcOffsetSeconds(int64_t unixSeconds);
    static UniStr utcDateText(int64_t unixSeconds);

private:
    LogForwarderChannel& channel_;
    ConnectionSettings* connection_;
    HttpRequestRunner& runner_;
    UniLogger* logger_;
    UniStr logType_;
    bool onDemand_ = false;
    int64_t windowStart_ = -1;
    int64_t windowEnd_ = -1;
    UniStr sourceLogId_;
    std::unique_ptr<JSON_abstract> issueContext_;
};
