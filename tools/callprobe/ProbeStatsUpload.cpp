#include "ProbeStatsUpload.h"

#include <utility>

#include "ProbeCallStats.h"
#include "ProbeReport.h"
#include "services/config/TaveshCfg.h"
#include "services/host/ConnectionSettings.h"
#include "services/upload/StatisticsSender.h"
#include "services/upload/StatisticsSenderHost.h"

namespace callprobe {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The probe as the sender's core object: the side's report folder, and the
// collector of the store the run signed in with. The probe writes no ".info"
// (its calls describe nothing to the sender), so the description's sources
// are the store's values where it has one and empty otherwise; no line is
// ever asked of them here.
class ProbeStatsHost : public StatisticsSenderHost {
public:
    ProbeStatsHost(UniStr folder, TaveshCfg* store) : folder_(std::move(folder)), store_(store) {}

    UniStr getStatisticsFolder() override { return folder_; }
    bool hasConfigStore() override { return store_ != nullptr; }
    UniStr getCameraDeviceInUse() override { return UniStr(); }
    UniStr getMicDeviceInUse() override { return UniStr(); }
    UniStr getSpeakerDeviceInUse() override { return UniStr(); }
    CfgParams getCfgParams() override {
        return store_ != nullptr ? store_->getCfgParams() : CfgParams();
    }
    CfgParams getDefaultCfgParams() override {
        return store_ != nullptr ? store_->getDefaultCfgParams() : CfgParams();
    }
    UniStr guessLocalAddress() override { return UniStr(); }
    bool getCall(int, StatisticsCallView&) override { return false; }
    UniStr getVersion() override { return UniStr(); }
    UniStr getClientName() override { return UniStr("callprobe"); }
    UniStr getBuildNumber() override { return UniStr(); }
    bool prepareStatisticsRequest(HttpAction& request, UniStr& error) override {
        return store_ != nullptr && store_->prepareStatisticsRequest(request, error);
    }

private:
    const UniStr folder_;
    TaveshCfg* const store_;
};

}  // namespace

std::string uploadStatisticsFiles(ProbeCallStats& stats, const std::string& side,
                                  TaveshCfg* store) {
    ProbeStatsHost host(stats.reportFolder(), store);
    ConnectionSettings noProxy;
    StatisticsSender sender(host, store != nullptr ? store->getConnectionSettings() : noProxy);
    std::string problem;
    for (const std::string& file : stats.statisticsFiles()) {
        const std::string done = ProbeCallStats::doneFile(file);
        // reportStatisticsFiles has named a file that was not moved.
        if (done.empty() || !endsWith(done, ".done")) continue;
        const std::string info = done.substr(0, done.size() - 5) + ".info";
        if (!sender.packFile(UniStr(done.c_str()), UniStr(info.c_str()), false)) {
            say(side, "statistics file " + done + " not packed");
            if (problem.empty()) problem = "the statistics file " + done + " was not packed";
            continue;
        }
        const std::string archive = done + ".7z";
        const bool uploaded = store != nullptr && sender.sendFile(UniStr(archive.c_str()));
        say(side, "statistics archive " + archive + (uploaded ? " uploaded" : " kept"));
    }
    return problem;
}

}  // namespace callprobe
