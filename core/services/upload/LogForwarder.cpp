#include "services/upload/LogForwarder.h"

#include <ctime>

#include "base/file/ReaderFile.h"
#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "base/text/UniStrBuf.h"
#include "base/time/UniClock.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"
#include "net/http/FilePart.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpMultiPart.h"
#include "net/http/StringPart.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"
#include "services/upload/LogForwarderChannel.h"

namespace {

constexpr const char* kDefaultLogType = "System Log";

// Eight Base64 characters of the low six bytes of value, least significant
// byte first.
UniStr sixBytesBase64(uint64_t value) {
    unsigned char bytes[6];
    for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    return EncoderBase64().encode(bytes, 6);
}

// Twelve hexadecimal digits as a 48-bit number; 0 for anything else.
uint64_t macValue(const UniStr& text) {
    if (text.length() != 12) return 0;
    uint64_t value = 0;
    for (int i = 0; i < 12; ++i) {
        const char c = text.charAt(i);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

}  // namespace

LogForwarder::LogForwarder(LogForwarderChannel& channel, ConnectionSettings* connection,
                           HttpRequestRunner* runner)
    : channel_(channel),
      connection_(connection),
      runner_(runner != nullptr ? *runner : HttpRequestRunner::network()),
      logger_(UniLogger::getLogger(LOGGER_NAME)),
      logType_(kDefaultLogType) {}

LogForwarder::~LogForwarder() = default;

void LogForwarder::reset() {
    logType_ = kDefaultLogType;
    onDemand_ = false;
    clearTimeWindow();
    issueContext_.reset();
}

void LogForwarder::setIssueContext(const JSON_abstract* context) {
    issueContext_.reset(context != nullptr ? context->clone() : nullptr);
}

UniStr LogForwarder::sourceLogIdOf(const UniStr& macAddress, int64_t nowMs) {
    UniStrBuf id;
    id.append(sixBytesBase64(macValue(macAddress)));
    id.append(sixBytesBase64(static_cast<uint64_t>(nowMs)));
    return UniStr(id);
}

void LogForwarder::makeSourceLogId() {
    const UniStrList macs = channel_.getMacAddresses();
    const UniStr first = macs.size() > 0 ? macs.get(0) : UniStr();
    sourceLogId_ = sourceLogIdOf(first, UniClock::getMilliseconds());
}

long LogForwarder::localUtcOffsetSeconds(int64_t unixSeconds) {
    // The zone's own offset at that moment, half and quarter hours included.
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

UniStr LogForwarder::utcDateText(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm utc {};
    if (gmtime_r(&t, &utc) == nullptr) return UniStr();
    char text[32];
    strftime(text, sizeof text, "%m-%d-%Y", &utc);
    return UniStr(text);
}

void LogForwarder::onReportReady(CoronerReporter& reporter, const UniStr& reportPath,
                                 bool success) {
    if (!success) return;
    setTimeWindow(reporter.getEarliestCreationTime(), reporter.getLatestModificationTime());
    const int result = forwardReport(reportPath);
    switch (result) {
        case RESULT_SENT:
            reporter.postResult(UniStr("uploadId"), sourceLogId_);
            break;
        case RESULT_NOT_CONFIGURED:
            reporter.postResult(UniStr("uploadFailed"), UniStr("missingParam"));
            break;
        case RESULT_INVALID_CONFIGURATION:
            reporter.postResult(UniStr("uploadFailed"), UniStr("invalidParam"));
            break;
        default:
            reporter.postResult(UniStr("uploadFailed"), UniStr("networkError"));
            break;
    }
}

int LogForwarder::forwardReport(const UniStr& reportPath) {
    const CfgParams values = channel_.getCfgParams();
    if (values.logForwarderCfg.getCount() == 0) return RESULT_NOT_CONFIGURED;
    makeSourceLogId();
    logger_->info("Log Forwarding, starting send %s (sourceID=%s)", reportPath.c_str(),
                  sourceLogId_.c_str());
    const int result = sendReport(reportPath, values.logForwarderCfg);
    logger_->info("Log Forwarding, end");
    return result;
}

int LogForwarder::sendReport(const UniStr& reportPath, const JSON_object& logManager) {
    const UniStr idName("logManagerId");
    const UniStr urlsName("logManagerURLs");
    if (!logManager.hasMember(idName) || !logManager.hasMember(urlsName)) {
        return RESULT_NOT_CONFIGURED;
    }
    JSON_primitive* id = logManager.getPrimitive(idName);
    bool isArray = false;
    JSON_array* urls = logManager.getArray(urlsName, &isArray);
    if (id == nullptr || !id->isString() || !isArray || urls->getCount() == 0) {
        return RESULT_INVALID_CONFIGURATION;
    }
    const UniStr data = buildLogData(reportPath, logManager.getString(idName));
    if (data.isEmpty()) return RESULT_INVALID_CONFIGURATION;

    HttpAction request;
    UniStr error;
    if (!channel_.prepareLogUploadRequest(UniStr("/storeLog"), request, error)) {
        logger_->error("Log Forwarding, cannot prepare the request: %s", error.c_str());
        return RESULT_REFUSED;
    }
    auto* reader = new ReaderFile(reportPath.c_str(), ReaderFile::MODE_BINARY);
    if (reader->getLastError() != 0) {
        reader->release();
        logger_->error("Log Forwarding, cannot read %s", reportPath.c_str());
        return RESULT_REFUSED;
    }
    auto* body = new HttpMultiPart(HttpMultiPart::KIND_FORM_DATA);
    auto* json = new StringPart(data, "application/json");
    auto* file =
        new FilePart(UniFile(reportPath).getName(true), reader, "application/octet-stream");
    body->addPart(UniStr("jsonBody"), json);
    body->addPart(UniStr("uploadFile"), file);
    json->release();
    file->release();
    reader->release();
    request.setBody(body);
    body->release();
    request.setParseReply(false);
    request.setMaxReplyBodySize(MAX_REPLY_BYTES);

    const HttpResponse reply = runner_.run(request, SEND_TIMEOUT_MS, connection_, nullptr);
    request.clearBody();
    const UniStr text = reply.getBody();
    JSON_object parsed;
    bool hasResult = false;
    if (parsed.fromString(text)) {
        JSON_object* result = parsed.getObject(UniStr("result"), &hasResult);
        if (hasResult && result->getString(UniStr("res")).equals("OK")) {
            logger_->info("Log Forwarding, sent %s to server: %s", reportPath.c_str(),
                          text.c_str());
            return RESULT_SENT;
        }
    }
    logger_->error("Log Forwarding, faile to send %s to server: %s", reportPath.c_str(),
                   text.c_str());
    return RESULT_REFUSED;
}

UniStr LogForwarder::buildLogData(const UniStr& reportPath, const UniStr& logManagerId) {
    const CfgParams defaults = channel_.getDefaultCfgParams();
    const UniFile report(reportPath);
    const long size = report.getSize();
    const long modified = report.getModificationTime();
    long created = report.getCreationTime();
    if (created < 0) created = modified;
    int64_t start = windowStart_ < 1 ? created : windowStart_;
    int64_t end = windowEnd_ < 1 ? modified : windowEnd_;
    if (end < start) end = start;

    JSON_object meta;
    meta.set(UniStr("nodeType"), JSON_primitive("pdc"));
    meta.set(UniStr("platform"), JSON_primitive(channel_.getPlatformKindName()));
    meta.set(UniStr("swVersion"), JSON_primitive(channel_.getVersion()));
    JSON_array addresses;
    const UniStrList local = channel_.getLocalIPv4Addresses();
    for (int i = 0; i < local.size(); ++i) addresses.add(JSON_primitive(local.get(i)));
    meta.set(UniStr("ipAddress"), addresses);
    meta.set(UniStr("startDate"), JSON_primitive(utcDateText(start)));
    meta.set(UniStr("endDate"), JSON_primitive(utcDateText(end)));
    meta.set(UniStr("startTs"), JSON_primitive(static_cast<long long>(start)));
    meta.set(UniStr("endTs"), JSON_primitive(static_cast<long long>(end)));
    meta.set(UniStr("userId"), JSON_primitive(channel_.getUserLogin()));
    meta.set(UniStr("userUUID"), JSON_primitive(defaults.userAccountUUID));
    meta.set(UniStr("userType"), JSON_primitive(defaults.usageType));
    meta.set(UniStr("userEMail"), JSON_primitive(defaults.userEMail));
    meta.set(UniStr("groupId"), JSON_primitive(defaults.groupUUID));
    meta.set(UniStr("logType"), JSON_primitive(logType_));
    meta.set(UniStr("logCollectionType"), JSON_primitive(onDemand_ ? "ondemand" : "periodic"));
    meta.set(UniStr("fileSize"), JSON_primitive(static_cast<long long>(size)));
    meta.set(UniStr("fileName"), JSON_primitive(report.getName(true)));
    meta.set(UniStr("creationTime"), JSON_primitive(static_cast<long long>(created)));
    meta.set(UniStr("modificationTime"), JSON_primitive(static_cast<long long>(modified)));
    const UniStr registered = channel_.getRegisteredServer();
    if (!registered.isEmpty()) meta.set(UniStr("registeredPDS"), JSON_primitive(registered));
    const int64_t nowSeconds = UniClock::getMilliseconds() / 1000;
    meta.set(UniStr("tzOffset"),
             JSON_primitive(static_cast<long long>(localUtcOffsetSeconds(nowSeconds))));
    meta.set(UniStr("sourceLogId"), JSON_primitive(sourceLogId_));
    if (issueContext_ != nullptr) meta.set(UniStr("issueContext"), *issueContext_);

    JSON_object logData;
    logData.set(UniStr("logMetaData"), meta);
    logData.set(UniStr("logManagerId"), JSON_primitive(logManagerId));
    JSON_object top;
    top.set(UniStr("logData"), logData);
    return top.toString();
}
