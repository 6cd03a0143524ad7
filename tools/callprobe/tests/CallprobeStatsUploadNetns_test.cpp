// callprobe's self-call with --client-stats after --provision, in a network
// namespace of its own with the fake carrier: at the end each side's
// statistics file is packed and offered once to the collector the sign-in
// named. Accepted: "uploaded", the archive gone, the collector holding it
// (with "fileFormat" = "7z", the token and the login); refused (503): "kept",
// the archive in place and equal to what the collector was sent.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "base/file/UniFile.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr const char* kLogin = "alice@example.com";
constexpr const char* kCollector = "/TaveshCarrierServer/statisticscollector";

// What xz makes of an .lzma file; "" when it refuses it.
std::string xzDecoded(const std::string& path) {
    int status = 0;
    const std::string out =
        loopback_test::runCommand("xz --format=lzma -dc '" + path + "' 2>/dev/null", &status);
    return status == 0 ? out : "";
}

class CallprobeStatsUploadNetns : public CarrierNetnsSuite<CallprobeStatsUploadNetns> {
protected:
    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vp0", "10.53.0.1", "vp1", "10.53.0.2") &&
                 env_->startNode("IP:127.0.0.2", false);
    }
};

TEST_F(CallprobeStatsUploadNetns, TheCollectorsAnswerDecidesUploadedOrKept) {
    struct Case {
        const char* name;
        const char* collectorRule;  // the collector's answer
        bool accepted;
    };
    const Case cases[] = {
        {"accepted", "\"fields\":{\"res\":\"OK\"}", true},
        {"refused", "\"status\":503,\"fields\":{\"res\":\"ERR\",\"errorCode\":\"503\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_->carrier.forget();
        env_->carrier.script(
            "{\"rules\":[{\"server\":\"127.0.0.2:443\",\"path\":\"/TaveshCarrierServer/"
            "provisioning\",\"fields\":{\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":"
            "\"tok-7\",\"defSIP_registrar\":\"127.0.0.1\"}},"
            "{\"server\":\"127.0.0.2:443\",\"path\":\"" +
            std::string(kCollector) + "\"," + c.collectorRule + "}]}");
        ScratchFolder data;
        int status = -1;
        const std::string out = callprobe_test::runCallprobe(
            "--provision '*127.0.0.2' --ca " + env_->pki.ca() + " --user " + kLogin + " --data " +
                data.path() + " --quiet --client-stats --video-kbps 0 --seconds 1",
            &status, "CALLPROBE_PASSWORD=pw ");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << env_->carrier.log();
        EXPECT_NE(out.find("signin result: CORE_RESULT_OK"), std::string::npos) << out;

        // One archive per side, each named once with the expected word.
        const std::regex line("(^|\n)(alice|bob) +statistics archive (" + data.path() +
                              "/reports/callstats_[^ \n]+\\.done\\.7z) (uploaded|kept)\n");
        std::vector<std::string> archives;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line);
             it != std::sregex_iterator(); ++it) {
            archives.push_back((*it)[3]);
            EXPECT_EQ((*it)[4].str(), c.accepted ? "uploaded" : "kept") << out;
        }
        ASSERT_EQ(archives.size(), 2u) << out;
        EXPECT_NE(archives[0], archives[1]);

        // Each archive offered once, as the collector expects it.
        std::vector<FakeCarrier::Request> posts;
        for (const auto& r : env_->carrier.requestsTo("127.0.0.2:443")) {
            if (r.path == kCollector) posts.push_back(r);
        }
        ASSERT_EQ(posts.size(), 2u) << out;
        for (const auto& post : posts) {
            EXPECT_EQ(post.method, "POST");
            EXPECT_EQ(post.param("fileFormat"), "7z");
            EXPECT_EQ(post.param("token"), "tok-7");
            EXPECT_EQ(post.param("userLogin"), kLogin);
            EXPECT_EQ(post.header("Content-Type"), "application/zip");
            // The call's rows under the statistics' header.
            const std::string rows = xzDecoded(post.bodyFile);
            EXPECT_NE(rows.find("audio.rx.curBitrate"), std::string::npos) << rows.substr(0, 200);
        }
        for (const std::string& archive : archives) {
            const std::string done = archive.substr(0, archive.size() - 3);
            EXPECT_FALSE(UniFile(done.c_str()).exists()) << done;
            EXPECT_EQ(UniFile(archive.c_str()).exists(), !c.accepted) << archive;
            if (c.accepted) continue;
            // What stays is what was offered.
            bool offered = false;
            for (const auto& post : posts) {
                offered =
                    offered || test_files::readFile(post.bodyFile) == test_files::readFile(archive);
            }
            EXPECT_TRUE(offered) << archive;
        }
    }
}

}  // namespace
