// Fuzz target of the log manager's reply to a report upload: the input is the
// reply body, read by the HTTP client unparsed (as the forwarder asks) from a
// loopback peer and judged by the log forwarder.
// What must hold: the outcome posted is exactly one of "uploadId" (with the
// 16-character source log id) or "uploadFailed" "networkError"; an accepted
// reply is within the forwarder's bound and says "OK".
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "net/http/HttpAction.h"
#include "net/uri/UrlList.h"
#include "services/host/ConnectionSettings.h"
#include "services/upload/LogForwarder.h"
#include "services/upload/LogForwarderChannel.h"

namespace {

class LoopbackChannel : public LogForwarderChannel {
public:
    explicit LoopbackChannel(int port) : port_(port) {
        values_.logForwarderCfg.fromString(
            UniStr("{\"logManagerId\":\"lm\",\"logManagerURLs\":[\"https://lm.example\"]}"));
    }
    CfgParams getCfgParams() override { return values_; }
    CfgParams getDefaultCfgParams() override { return CfgParams(); }
    UniStr getUserLogin() override { return UniStr("fuzz"); }
    UniStr getPlatformKindName() override { return UniStr("Linux"); }
    UniStr getVersion() override { return UniStr("9.15.375"); }
    UniStrList getLocalIPv4Addresses() override { return UniStrList(); }
    UniStrList getMacAddresses() override { return UniStrList(); }
    UniStr getRegisteredServer() override { return UniStr(); }
    bool prepareLogUploadRequest(const UniStr& path, HttpAction& request, UniStr&) override {
        UrlList urls;
        urls.addText(("http://127.0.0.1:" + std::to_string(port_) + path.c_str()).c_str());
        request.setUrls(urls);
        return true;
    }

private:
    int port_;
    CfgParams values_;
};

class Reporter : public CoronerReporter {
public:
    int64_t getEarliestCreationTime() override { return -1; }
    int64_t getLatestModificationTime() override { return -1; }
    void postResult(const UniStr& key, const UniStr& value) override {
        posted.emplace_back(key.c_str(), value.c_str());
    }
    std::vector<std::pair<std::string, std::string>> posted;
};

struct Setup {
    fuzz_support::ScratchFolder folder;
    fuzz_support::LoopbackReplier replier;
    std::string report;
    Setup() {
        report = folder.path() + "report.coroner";
        FILE* file = fopen(report.c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        fputs("report", file);
        fclose(file);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 96 * 1024) return 0;
    static Setup* s = new Setup();
    const std::string body = fuzz_support::asText(data, size);
    s->replier.setReply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
    LoopbackChannel channel(s->replier.port());
    ConnectionSettings connection;
    LogForwarder forwarder(channel, &connection);
    Reporter reporter;
    forwarder.onReportReady(reporter, UniStr(s->report.c_str()), true);
    FUZZ_CHECK(reporter.posted.size() == 1);
    const auto& [key, value] = reporter.posted[0];
    if (key == "uploadId") {
        FUZZ_CHECK(value == forwarder.getSourceLogId().c_str() && value.size() == 16);
        FUZZ_CHECK(body.size() <= static_cast<size_t>(LogForwarder::MAX_REPLY_BYTES));
        FUZZ_CHECK(body.find("OK") != std::string::npos);
    } else {
        FUZZ_CHECK(key == "uploadFailed" && value == "networkError");
    }
    return 0;
}
