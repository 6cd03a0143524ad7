// Fuzz target of the voice-mail poller's reply: the input is a reply body of
// key=value lines (as the HTTP client hands them over: lines split at CR or
// LF, key and value trimmed, a later key replacing an earlier one), given to
// one VAMHandler poll after another through a scripted request runner. The
// first byte's low bit marks the HTTP reply as failed.
// What must hold: a reply is good exactly when it is no HTTP failure and "res"
// is "OK"; after a good reply the count is UNREAD_MSGS as atoi reads it
// (bounded to int), 0 when negative, and the period is POLL_INTERVAL raised
// to 30 s; after a failed one the count and the period stay as they were;
// the core hears of a count only when it changed.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "services/host/HttpRequestRunner.h"
#include "services/vam/VAMHandler.h"
#include "services/vam/VAMHost.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

class ScriptedRunner : public HttpRequestRunner {
public:
    HttpResponse run(HttpAction&, int, ConnectionSettings*, Outcome*) override { return reply; }
    HttpResponse reply;
};

class CountingHost : public VAMHost {
public:
    CountingHost() {
        values.enableVAM = true;
        values.URL_VAM = "127.0.0.1:9/vam";
        values.SIP_alias = "fuzz@vm.example";
    }
    CfgParams getCfgParams() override { return values; }
    DeploymentSettings getDeploymentSettings() override { return DeploymentSettings(); }
    UniStr getSipUserName() override { return UniStr("fuzz"); }
    void onVAMMessageCountChanged(int unreadCount) override {
        ++reports;
        last = unreadCount;
    }
    CfgParams values;
    int reports = 0;
    int last = 0;
};

HttpResponse replyOf(std::string_view body, bool httpFailed) {
    // The fields as the client parses a reply body.
    HttpResponse response;
    HttpAction::parseReplyFields(UniStr(body.data(), static_cast<int>(body.size())), response);
    // What the client makes of a 4xx or 5xx status: an error reply.
    if (httpFailed) response.setError(503, "Service Unavailable");
    return response;
}

int atoiBounded(const UniStr& text, const char* fallback, bool present) {
    const char* digits = present ? text.c_str() : fallback;
    errno = 0;
    const long long value = std::strtoll(digits, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    static bool quiet = [] {
        UniLogger::getLogger(VAMHandler::LOGGER_NAME)->setLevel(UniLogger::LEVEL_FATAL);
        return true;
    }();
    (void)quiet;
    const std::string body = fuzz_support::asText(data + 1, size - 1);
    if (body.find('\0') != std::string::npos) return 0;
    ScriptedRunner runner;
    CountingHost host;
    VAMHandler handler(&host, nullptr, VAMHandler::CHECK_MS, nullptr, &runner);
    FUZZ_CHECK(handler.configure(host.values));
    const int startPeriod = handler.getPeriodMs();
    FUZZ_CHECK(startPeriod == VAMHandler::MIN_PERIOD_MS);

    // A first good reply of 7 unread, then the fuzzed one, twice.
    runner.reply.setResult(true);
    runner.reply.setValue("UNREAD_MSGS", "7");
    handler.poll();
    FUZZ_CHECK(host.reports == 1 && host.last == 7);

    const bool httpFailed = (data[0] & 1) != 0;
    runner.reply = replyOf(body, httpFailed);
    const bool good = !httpFailed && runner.reply.getValue("res").view() == "OK";
    for (int round = 0; round < 2; ++round) {
        const int reportsBefore = host.reports;
        const int countBefore = handler.getUnreadCount();
        const int periodBefore = handler.getPeriodMs();
        handler.poll();
        FUZZ_CHECK(handler.getUnreadCount() >= 0);
        FUZZ_CHECK(handler.getPeriodMs() >= VAMHandler::MIN_PERIOD_MS);
        if (!good) {
            FUZZ_CHECK(handler.getUnreadCount() == countBefore);
            FUZZ_CHECK(handler.getPeriodMs() == periodBefore);
            FUZZ_CHECK(host.reports == reportsBefore);
            continue;
        }
        const int unread = atoiBounded(runner.reply.getValue("UNREAD_MSGS"), "0",
                                       runner.reply.hasValue("UNREAD_MSGS"));
        const int interval = atoiBounded(runner.reply.getValue("POLL_INTERVAL"), "30000",
                                         runner.reply.hasValue("POLL_INTERVAL"));
        FUZZ_CHECK(handler.getUnreadCount() == std::max(unread, 0));
        FUZZ_CHECK(handler.getPeriodMs() == std::max(interval, VAMHandler::MIN_PERIOD_MS));
        const bool changed = std::max(unread, 0) != countBefore;
        FUZZ_CHECK(host.reports == reportsBefore + (changed ? 1 : 0));
        if (changed) FUZZ_CHECK(host.last == std::max(unread, 0));
    }
    return 0;
}
