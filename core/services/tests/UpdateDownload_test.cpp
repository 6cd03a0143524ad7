// The installer download against the fake carrier's update service over TLS
// on loopback: 5 MB with and without a length, a body cut short, a link
// planted where the file goes, a stop in the middle, a server outside the
// trusted anchors, and the refusals that never reach the network.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "services/config/TaveshCfg.h"
#include "services/host/UpdateHost.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/update/TaveshUpdate.h"
#include "support/ScriptedRunner.h"
#include "support/StoreFixture.h"
#include "testbed/FreePorts.h"
#include "testsupport/FakeCarrier.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kInstallerBytes = 5 * 1024 * 1024;

// What the application is told, in order.
class RecordingUpdateHost : public UpdateHost {
public:
    explicit RecordingUpdateHost(std::string folder) : folder_(std::move(folder)) {}

    UniStr getUpdatesFolder() override { return UniStr(folder_.c_str()); }
    void onUpdateProgress(int value, int total) override {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.emplace_back(value, total);
        if (stopAtFirstBlock_ != nullptr && value > 0) stopAtFirstBlock_->stop(false);
    }
    void launchUpdate(const UniStr& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        launched_.push_back(path.c_str());
        // What the application opens must be whole at this moment.
        launchedBytes_ = test_files::readFile(path.c_str());
    }

    std::vector<std::pair<int, int>> progress() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<std::string> launched() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return launched_;
    }
    std::string launchedBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return launchedBytes_;
    }
    // True once the final report (-1, -2 or -3) came.
    bool finished() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return !progress_.empty() && progress_.back().first < 0;
    }
    void stopAtFirstBlock(TaveshUpdate* update) { stopAtFirstBlock_ = update; }

private:
    std::string folder_;
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> progress_;
    std::vector<std::string> launched_;
    std::string launchedBytes_;
    TaveshUpdate* stopAtFirstBlock_ = nullptr;
};

class UpdateDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new CarrierPki();
        ASSERT_EQ(pki_->make(), "");
        ASSERT_EQ(pki_->issue("updates", "IP:127.0.0.1"), "");
        std::mt19937 random(7);
        installer_ = new std::string(kInstallerBytes, '\0');
        for (char& c : *installer_) c = static_cast<char>(random());
        installerFile_ = new std::string(pki_->path("Installer.bin"));
        ASSERT_TRUE(test_files::writeFile(*installerFile_, *installer_));
    }
    static void TearDownTestSuite() {
        delete installerFile_;
        delete installer_;
        delete pki_;
    }

    void SetUp() override {
        port_ = loopback_test::freeLoopbackPort();
        ASSERT_GT(port_, 0);
        const std::string file = "\"file\":\"" + *installerFile_ + "\"";
        carrier_.script("{\"rules\":[{\"path\":\"/full/\"," + file +
                        "},{\"path\":\"/nolength/\",\"no_length\":true," + file +
                        "},{\"path\":\"/cut/\",\"cut_after\":1000000," + file +
                        "},{\"path\":\"/missing/\",\"status\":404,\"body\":\"no\"}]}");
        ASSERT_EQ(
            carrier_.start({{"127.0.0.1", port_, pki_->pem("updates"), pki_->key("updates")}}), "");
        carrierCertificate_ = std::make_unique<CarrierCertificate>(
            UniStr(test_files::readFile(pki_->ca()).c_str()), nullptr);
        ASSERT_TRUE(carrierCertificate_->isValid());
    }
    void TearDown() override { carrier_.stop(); }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string updatesFolder() const { return scratch_ / "updates"; }
    std::string localFile() const {
        return updatesFolder() + "/" + std::to_string(getuid()) + "_Installer.dmg";
    }

    // Downloads the URL with the carrier certificate (or the system's roots)
    // and waits for the final report.
    void download(const std::string& path, RecordingUpdateHost& host, bool carrier = true,
                  bool stopAtFirstBlock = false) {
        TaveshUpdate::Setup setup;
        setup.host = &host;
        setup.url = UniStr(url(path).c_str());
        setup.certificate = carrier ? carrierCertificate_.get() : nullptr;
        setup.beforeLaunch = [this] { ++autostartRefreshes_; };
        auto* update = new TaveshUpdate(std::move(setup));
        if (stopAtFirstBlock) host.stopAtFirstBlock(update);
        ASSERT_TRUE(update->start());
        EXPECT_TRUE(test_wait::waitFor([&] { return host.finished(); }, 20000));
        update->stop(true);
        update->release();
    }

    static bool exists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

    static CarrierPki* pki_;
    static std::string* installer_;
    static std::string* installerFile_;
    ScratchFolder scratch_;
    int port_ = 0;
    FakeCarrier carrier_;
    std::unique_ptr<CarrierCertificate> carrierCertificate_;
    int autostartRefreshes_ = 0;
};

CarrierPki* UpdateDownloadTest::pki_ = nullptr;
std::string* UpdateDownloadTest::installer_ = nullptr;
std::string* UpdateDownloadTest::installerFile_ = nullptr;

TEST(UpdateLocalName, IsTheUserIdAndTheLastPathSegment) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://updates.test/dl/Installer.dmg", "501_Installer.dmg"},
        {"https://updates.test/dl/Installer.dmg?build=380", "501_Installer.dmg"},
        {"https://updates.test/a/b/client-9.16.tar.gz", "501_client-9.16.tar.gz"},
        {"https://updates.test/Setup", "501_Setup"},
        {"https://updates.test/dl/", ""},
        {"https://updates.test/dl/.", ""},
        {"https://updates.test/dl/..", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(TaveshUpdate::localNameFor(UniStr(c.url), 501).c_str()), c.name)
            << c.url;
    }
}

TEST_F(UpdateDownloadTest, KnownLengthReportsEachWholePercentOnceThenLaunchesTheFile) {
    RecordingUpdateHost host(updatesFolder());
    download("/full/Installer.dmg", host);
    const auto progress = host.progress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), std::make_pair(0, -1));
    EXPECT_EQ(progress.back(), std::make_pair(-1, kInstallerBytes));
    int lastPercent = 0;
    for (size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, kInstallerBytes);
        const int percent =
            static_cast<int>(static_cast<double>(progress[i].first) / kInstallerBytes * 100.0);
        EXPECT_GT(percent, lastPercent) << "report " << i << " repeats a percent";
        lastPercent = percent;
    }
    EXPECT_EQ(lastPercent, 100);
    EXPECT_LE(progress.size(), 102u);
    ASSERT_EQ(host.launched(), std::vector<std::string>{localFile()});
    EXPECT_TRUE(host.launchedBytes() == *installer_);
    EXPECT_EQ(autostartRefreshes_, 1);
    struct stat file {
    }, folder{};
    ASSERT_EQ(lstat(localFile().c_str(), &file), 0);
    ASSERT_EQ(lstat(updatesFolder().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(UpdateDownloadTest, UnknownLengthReportsOnlyTheStartAndTheEnd) {
    RecordingUpdateHost host(updatesFolder());
    download("/nolength/Installer.dmg", host);
    EXPECT_EQ(host.progress(), (std::vector<std::pair<int, int>>{{0, -1}, {-1, -1}}));
    ASSERT_EQ(host.launched(), std::vector<std::string>{localFile()});
    EXPECT_TRUE(host.launchedBytes() == *installer_);
}

TEST_F(UpdateDownloadTest, FailuresReportTheirCodeLeaveNoFileAndLaunchNothing) {
    const struct {
        const char* path;
        bool carrier;
        bool stop;
        int code;
    } cases[] = {
        {"/cut/Installer.dmg", true, false, TaveshUpdate::PROGRESS_FAILED},
        {"/missing/Installer.dmg", true, false, TaveshUpdate::PROGRESS_FAILED},
        // The carrier's private CA is none of the system's roots.
        {"/full/Installer.dmg", false, false, TaveshUpdate::PROGRESS_FAILED},
        {"/full/Installer.dmg", true, true, TaveshUpdate::PROGRESS_STOPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(c.carrier ? "" : " system roots") +
                     (c.stop ? " stopped" : ""));
        RecordingUpdateHost host(updatesFolder());
        download(c.path, host, c.carrier, c.stop);
        ASSERT_FALSE(host.progress().empty());
        EXPECT_EQ(host.progress().front().first, 0);
        EXPECT_EQ(host.progress().back().first, c.code);
        EXPECT_TRUE(host.launched().empty());
        EXPECT_FALSE(exists(localFile()));
        EXPECT_EQ(autostartRefreshes_, 0);
    }
}

TEST_F(UpdateDownloadTest, AWriteCutShortFailsAndRemovesTheFile) {
    // The process may write files of at most 1 MB while the download runs: the
    // write that crosses it comes back short, the next one fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RecordingUpdateHost host(updatesFolder());
    download("/full/Installer.dmg", host);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_FALSE(host.progress().empty());
    EXPECT_EQ(host.progress().back().first, TaveshUpdate::PROGRESS_FAILED);
    EXPECT_TRUE(host.launched().empty());
    EXPECT_FALSE(exists(localFile()));
}

TEST_F(UpdateDownloadTest, APlantedLinkIsReplacedNotFollowed) {
    ASSERT_EQ(mkdir(updatesFolder().c_str(), 0700), 0);
    const std::string victim = scratch_.write("victim", "keep me");
    ASSERT_EQ(symlink(victim.c_str(), localFile().c_str()), 0);
    RecordingUpdateHost host(updatesFolder());
    download("/full/Installer.dmg", host);
    EXPECT_EQ(test_files::readFile(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(lstat(localFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(test_files::readFile(localFile()) == *installer_);
    EXPECT_EQ(host.launched(), std::vector<std::string>{localFile()});
}

TEST_F(UpdateDownloadTest, RefusalsNeverReachTheServer) {
    const std::string elsewhere = scratch_ / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::string linkedFolder = scratch_ / "linked";
    ASSERT_EQ(symlink(elsewhere.c_str(), linkedFolder.c_str()), 0);
    const std::string plain = "http://127.0.0.1:" + std::to_string(port_) + "/full/Installer.dmg";
    const struct {
        std::string url;
        std::string folder;
    } cases[] = {
        {plain, updatesFolder()},
        {url("/full/"), updatesFolder()},
        {url("/full/.."), updatesFolder()},
        {url("/full/Installer.dmg"), ""},
        {url("/full/Installer.dmg"), linkedFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " into \"" + c.folder + "\"");
        RecordingUpdateHost host(c.folder);
        TaveshUpdate::Setup setup;
        setup.host = &host;
        setup.url = UniStr(c.url.c_str());
        setup.certificate = carrierCertificate_.get();
        auto* update = new TaveshUpdate(std::move(setup));
        EXPECT_FALSE(update->start());
        update->release();
        EXPECT_TRUE(host.progress().empty());
    }
    EXPECT_TRUE(carrier_.requests().empty());
    EXPECT_TRUE(scratch_.names().size() == 2u) << "nothing but the two folders was made";
}

TEST_F(UpdateDownloadTest, TheStoreStartsTheDownloadOfTheCheckedUpdate) {
    const struct {
        const char* label;
        std::string fileUrl;
        bool withHost;
        bool started;
    } cases[] = {
        // Standalone: the system's roots, which do not hold the carrier's CA.
        {"https, system roots", url("/full/Installer.dmg"), true, true},
        {"http", "http://127.0.0.1:" + std::to_string(port_) + "/full/Installer.dmg", true, false},
        {"no update host", url("/full/Installer.dmg"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StoreFixture fixture("update");
        RecordingUpdateHost host(updatesFolder());
        if (c.withHost) fixture.host().updateHost = &host;
        ScriptedRunner runner;
        runner.answer("update.korvanta.example",
                      ScriptedRunner::ok(
                          {{"latestAvailableVersion", "99.0.0"}, {"updateFileUrl", c.fileUrl}}));
        TaveshCfgSeams seams;
        seams.runner = &runner;
        TaveshCfg& store = fixture.openWithSeams(seams);
        store.checkForUpdate();
        EXPECT_EQ(store.startUpdate(), c.started);
        if (c.started) {
            EXPECT_TRUE(test_wait::waitFor([&] { return host.finished(); }, 20000));
            EXPECT_EQ(host.progress().back().first, TaveshUpdate::PROGRESS_FAILED);
        } else {
            EXPECT_TRUE(host.progress().empty());
        }
        store.stopUpdate();
        EXPECT_TRUE(host.launched().empty());
    }
}

}  // namespace
