// The log forwarder against the fake carrier's log manager over TLS: the
// outcome of each configuration and reply, the description's members in
// order, the time-window rules, the source log id, and the two parts that
// "/storeLog" receives as Python's email and json packages read them.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/json/JSON_object.h"
#include "net/http/HttpAction.h"
#include "services/upload/LogForwarder.h"
#include "services/upload/LogForwarderChannel.h"
#include "support/LoopbackCarrier.h"
#include "testsupport/PythonJson.h"
#include "testsupport/ScopedTimeZone.h"
#include "testsupport/ScratchFolder.h"

namespace {

// The report's modification time: 2023-11-14 22:13:20 UTC.
constexpr int64_t kReportTime = 1700000000;

class TestChannel : public LogForwarderChannel {
public:
    explicit TestChannel(ClientApiRequests* requests) : requests_(requests) {
        defaults.userAccountUUID = UniStr("uuid-1");
        defaults.usageType = UniStr("pro");
        defaults.userEMail = UniStr("alice@example.com");
        defaults.groupUUID = UniStr("group-7");
    }
    CfgParams getCfgParams() override { return current; }
    CfgParams getDefaultCfgParams() override { return defaults; }
    UniStr getUserLogin() override { return UniStr("alice"); }
    UniStr getPlatformKindName() override { return UniStr("Linux"); }
    UniStr getVersion() override { return UniStr("9.15.375"); }
    UniStrList getLocalIPv4Addresses() override { return addresses; }
    UniStrList getMacAddresses() override { return macs; }
    UniStr getRegisteredServer() override { return registered; }
    bool prepareLogUploadRequest(const UniStr& path, HttpAction& request, UniStr& error) override {
        return requests_ != nullptr && requests_->prepareLogUploadRequest(path, request, error);
    }

    CfgParams current;
    CfgParams defaults;
    UniStrList addresses;
    UniStrList macs;
    UniStr registered;

private:
    ClientApiRequests* requests_;
};

class RecordingReporter : public CoronerReporter {
public:
    RecordingReporter(int64_t created, int64_t modified) : created_(created), modified_(modified) {}
    int64_t getEarliestCreationTime() override { return created_; }
    int64_t getLatestModificationTime() override { return modified_; }
    void postResult(const UniStr& key, const UniStr& value) override {
        posted.emplace_back(key.c_str(), value.c_str());
    }
    std::vector<std::pair<std::string, std::string>> posted;

private:
    int64_t created_;
    int64_t modified_;
};

JSON_object objectOf(const char* text) {
    JSON_object o;
    o.fromString(UniStr(text));
    return o;
}

class LogForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(carrier_.start(), "");
        report_ = scratch_.write("issue-42.coroner",
                                 std::string("report\0bytes\r\n", 14) + std::string(100000, 'r'));
        const struct timeval times[2] = {{kReportTime, 0}, {kReportTime, 0}};
        ASSERT_EQ(utimes(report_.c_str(), times), 0);
        channel_.current.logForwarderCfg =
            objectOf("{\"logManagerId\":\"lm-1\",\"logManagerURLs\":[\"https://lm.test\"]}");
        channel_.addresses.add(UniStr("192.0.2.10"));
        channel_.addresses.add(UniStr("198.51.100.4"));
        channel_.macs.add(UniStr("001122334455"));
    }
    void replyWith(const std::string& body) {
        carrier_.carrier().script(
            "{\"rules\":[{\"path\":\"/TaveshCarrierServer/logManager/"
            "storeLog\",\"body\":" +
            body + "}]}");
    }
    std::vector<FakeCarrier::Request> storeLogRequests() {
        std::vector<FakeCarrier::Request> found;
        for (const auto& r : carrier_.carrier().requestsTo(carrier_.server())) {
            if (r.path == "/TaveshCarrierServer/logManager/storeLog") found.push_back(r);
        }
        return found;
    }

    LoopbackCarrier carrier_;
    ScratchFolder scratch_;
    std::string report_;
    TestChannel channel_{nullptr};
};

TEST_F(LogForwarderTest, EachConfigurationAndReplyGivesItsOutcome) {
    const struct {
        const char* config;
        const char* reply;  // JSON text of the body; null: nothing is sent
        const char* key;
        const char* value;  // null: the source log id
    } cases[] = {
        {"{}", nullptr, "uploadFailed", "missingParam"},
        {"{\"logManagerId\":\"lm-1\"}", nullptr, "uploadFailed", "missingParam"},
        {"{\"logManagerURLs\":[\"u\"]}", nullptr, "uploadFailed", "missingParam"},
        {"{\"logManagerId\":\"lm-1\",\"logManagerURLs\":[]}", nullptr, "uploadFailed",
         "invalidParam"},
        {"{\"logManagerId\":7,\"logManagerURLs\":[\"u\"]}", nullptr, "uploadFailed",
         "invalidParam"},
        {"{\"logManagerId\":\"lm-1\",\"logManagerURLs\":\"u\"}", nullptr, "uploadFailed",
         "invalidParam"},
        {"{\"logManagerId\":\"lm-1\",\"logManagerURLs\":[\"u\"]}",
         "\"{\\\"result\\\":{\\\"res\\\":\\\"OK\\\"}}\"", "uploadId", nullptr},
        {"{\"logManagerId\":\"lm-1\",\"logManagerURLs\":[\"u\"]}",
         "\"{\\\"result\\\":{\\\"res\\\":\\\"ERR\\\"}}\"", "uploadFailed", "networkError"},
        {"{\"logManagerId\":\"lm-1\",\"logManagerURLs\":[\"u\"]}", "\"{\\\"res\\\":\\\"OK\\\"}\"",
         "uploadFailed", "networkError"},
        {"{\"logManagerId\":\"lm-1\",\"logManagerURLs\":[\"u\"]}", "\"res=OK\"", "uploadFailed",
         "networkError"},
    };
    TestChannel channel(&carrier_.requests());
    channel.macs = channel_.macs;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " / " + (c.reply != nullptr ? c.reply : "-"));
        carrier_.carrier().forget();
        replyWith(c.reply != nullptr ? c.reply : "\"{}\"");
        channel.current.logForwarderCfg = objectOf(c.config);
        LogForwarder forwarder(channel, &carrier_.connection());
        RecordingReporter reporter(-1, -1);
        forwarder.onReportReady(reporter, UniStr(report_.c_str()), true);
        ASSERT_EQ(reporter.posted.size(), 1u);
        EXPECT_EQ(reporter.posted[0].first, c.key);
        if (c.value != nullptr) {
            EXPECT_EQ(reporter.posted[0].second, c.value);
        } else {
            EXPECT_EQ(reporter.posted[0].second, forwarder.getSourceLogId().c_str());
            EXPECT_EQ(reporter.posted[0].second.size(), 16u);
        }
        EXPECT_EQ(storeLogRequests().size(), c.reply != nullptr ? 1u : 0u);
    }
    // A reply is read up to a bound: an accepting one beyond it counts as
    // refused.
    const std::string pad(LogForwarder::MAX_REPLY_BYTES, 'p');
    for (const bool oversized : {false, true}) {
        SCOPED_TRACE(oversized ? "beyond the bound" : "within the bound");
        replyWith("\"{\\\"result\\\":{\\\"res\\\":\\\"OK\\\"},\\\"pad\\\":\\\"" +
                  (oversized ? pad : pad.substr(0, 1000)) + "\\\"}\"");
        channel.current.logForwarderCfg = channel_.current.logForwarderCfg;
        LogForwarder forwarder(channel, &carrier_.connection());
        RecordingReporter reporter(-1, -1);
        forwarder.onReportReady(reporter, UniStr(report_.c_str()), true);
        ASSERT_EQ(reporter.posted.size(), 1u);
        EXPECT_EQ(reporter.posted[0].first, oversized ? "uploadFailed" : "uploadId");
    }
    // A report the crash reporter failed to make is not forwarded.
    carrier_.carrier().forget();
    LogForwarder forwarder(channel, &carrier_.connection());
    RecordingReporter reporter(-1, -1);
    forwarder.onReportReady(reporter, UniStr(report_.c_str()), false);
    EXPECT_TRUE(reporter.posted.empty());
    EXPECT_TRUE(storeLogRequests().empty());
}

TEST_F(LogForwarderTest, StoreLogReceivesTheDescriptionAndTheReportAsPythonReadsThem) {
    ScopedTimeZone zone("Asia/Kolkata");
    replyWith("\"{\\\"result\\\":{\\\"res\\\":\\\"OK\\\"}}\"");
    TestChannel channel(&carrier_.requests());
    channel.current = channel_.current;
    channel.macs = channel_.macs;
    channel.addresses = channel_.addresses;
    LogForwarder forwarder(channel, &carrier_.connection());
    forwarder.setLogType(UniStr("Coroner"));
    forwarder.setOnDemand(true);
    const JSON_object context = objectOf("{\"callId\":\"c-9\",\"note\":\"no audio\"}");
    forwarder.setIssueContext(&context);
    RecordingReporter reporter(-1, -1);
    forwarder.onReportReady(reporter, UniStr(report_.c_str()), true);
    ASSERT_EQ(reporter.posted.size(), 1u);
    EXPECT_EQ(reporter.posted[0].first, "uploadId");

    const auto requests = storeLogRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    const std::string parts = LoopbackCarrier::partsOf(requests[0], report_);
    const std::string id = forwarder.getSourceLogId().c_str();
    const std::string meta =
        "{\"logData\":{\"logMetaData\":{\"nodeType\":\"pdc\",\"platform\":\"Linux\","
        "\"swVersion\":\"9.15.375\",\"ipAddress\":[\"192.0.2.10\",\"198.51.100.4\"],"
        "\"startDate\":\"11-14-2023\",\"endDate\":\"11-14-2023\",\"startTs\":1700000000,"
        "\"endTs\":1700000000,\"userId\":\"alice\",\"userUUID\":\"uuid-1\",\"userType\":\"pro\","
        "\"userEMail\":\"alice@example.com\",\"groupId\":\"group-7\",\"logType\":\"Coroner\","
        "\"logCollectionType\":\"ondemand\",\"fileSize\":100014,\"fileName\":"
        "\"issue-42.coroner\",\"creationTime\":1700000000,\"modificationTime\":1700000000,"
        "\"tzOffset\":19800,\"sourceLogId\":\"" +
        id +
        "\",\"issueContext\":{\"callId\":\"c-9\",\"note\":\"no audio\"}},\"logManagerId\":"
        "\"lm-1\"}}";
    EXPECT_EQ(parts, "part jsonBody - application/json differs\njson " + meta +
                         "\npart uploadFile issue-42.coroner application/octet-stream same\n");
}

TEST_F(LogForwarderTest, TheWindowComesFromTheReporterOrTheReportFile) {
    const struct {
        int64_t start;
        int64_t end;
        int64_t wantStart;
        int64_t wantEnd;
        const char* startDate;
        const char* endDate;
    } cases[] = {
        {-1, -1, kReportTime, kReportTime, "11-14-2023", "11-14-2023"},
        {0, 0, kReportTime, kReportTime, "11-14-2023", "11-14-2023"},
        {1600000000, 1650000000, 1600000000, 1650000000, "09-13-2020", "04-15-2022"},
        {1600000000, -1, 1600000000, kReportTime, "09-13-2020", "11-14-2023"},
        {-1, 1650000000, kReportTime, kReportTime, "11-14-2023", "11-14-2023"},
        {1650000000, 1600000000, 1650000000, 1650000000, "04-15-2022", "04-15-2022"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        LogForwarder forwarder(channel_, nullptr);
        forwarder.setTimeWindow(c.start, c.end);
        JSON_object data;
        ASSERT_TRUE(data.fromString(forwarder.buildLogData(UniStr(report_.c_str()), UniStr("x"))));
        JSON_object* meta = data.getObject(UniStr("logData"))->getObject(UniStr("logMetaData"));
        EXPECT_EQ(meta->getInt64(UniStr("startTs")), c.wantStart);
        EXPECT_EQ(meta->getInt64(UniStr("endTs")), c.wantEnd);
        EXPECT_EQ(std::string(meta->getString(UniStr("startDate")).c_str()), c.startDate);
        EXPECT_EQ(std::string(meta->getString(UniStr("endDate")).c_str()), c.endDate);
    }
}

TEST_F(LogForwarderTest, OptionalMembersAndTheDefaultsAfterReset) {
    channel_.registered = UniStr("tcs1.example.com");
    LogForwarder forwarder(channel_, nullptr);
    forwarder.setLogType(UniStr("Coroner"));
    forwarder.setOnDemand(true);
    const JSON_object context = objectOf("{\"a\":1}");
    forwarder.setIssueContext(&context);
    JSON_object data;
    ASSERT_TRUE(data.fromString(forwarder.buildLogData(UniStr(report_.c_str()), UniStr("x"))));
    JSON_object* meta = data.getObject(UniStr("logData"))->getObject(UniStr("logMetaData"));
    EXPECT_EQ(std::string(meta->getString(UniStr("registeredPDS")).c_str()), "tcs1.example.com");
    EXPECT_TRUE(meta->hasMember(UniStr("issueContext")));

    forwarder.reset();
    channel_.registered = UniStr();
    ASSERT_TRUE(data.fromString(
        forwarder.buildLogData(UniStr((scratch_ / "missing.coroner").c_str()), UniStr("x"))));
    meta = data.getObject(UniStr("logData"))->getObject(UniStr("logMetaData"));
    EXPECT_FALSE(meta->hasMember(UniStr("registeredPDS")));
    EXPECT_FALSE(meta->hasMember(UniStr("issueContext")));
    EXPECT_EQ(std::string(meta->getString(UniStr("logType")).c_str()), "System Log");
    EXPECT_EQ(std::string(meta->getString(UniStr("logCollectionType")).c_str()), "periodic");
    EXPECT_EQ(meta->getInt64(UniStr("fileSize")), -1);
    EXPECT_EQ(meta->getInt64(UniStr("modificationTime")), -1);
}

TEST(LogForwarderTexts, SourceLogIdIsTheMacThenTheTimeLeastSignificantByteFirst) {
    const struct {
        const char* mac;
        int64_t ms;
        const char* id;
    } cases[] = {
        {"001122334455", 0x010203040506LL, "VUQzIhEABgUEAwIB"},
        {"", 0x010203040506LL, "AAAAAAAABgUEAwIB"},
        {"00112233445", 0, "AAAAAAAAAAAAAAAA"},
        {"FFFFFFFFFFFF", 0xAB0000000000FFLL, "/////////wAAAAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(LogForwarder::sourceLogIdOf(UniStr(c.mac), c.ms).c_str()), c.id)
            << c.mac;
    }
    // Without an interface the first eight characters are all "A".
    TestChannel channel(nullptr);
    LogForwarder forwarder(channel, nullptr);
    forwarder.makeSourceLogId();
    EXPECT_EQ(std::string(forwarder.getSourceLogId().c_str()).substr(0, 8), "AAAAAAAA");
    EXPECT_EQ(forwarder.getSourceLogId().length(), 16);
}

TEST(LogForwarderTexts, TheOffsetIsTheZonesOwnNotWholeHours) {
    const struct {
        const char* zone;
        long offset;
    } cases[] = {
        {"Asia/Kolkata", 19800},
        {"Asia/Kathmandu", 20700},
        {"America/St_Johns", -12600},
        {"UTC0", 0},
        {"AAA-1", 3600},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        // A January moment: no summer time in St John's.
        EXPECT_EQ(LogForwarder::localUtcOffsetSeconds(1705000000), c.offset) << c.zone;
    }
}

}  // namespace
