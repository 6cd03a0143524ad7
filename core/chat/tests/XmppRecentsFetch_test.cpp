// The recent conversations from the fake conversations service on port 443
// of a loopback address in a network namespace of the test's own: the
// request's path and parameters over TLS, the latest messages held as the
// first archive page with their ids as cursors, the log's counts without
// message texts, and a reply without an array.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/logging/UniLogger.h"
#include "chat/conversation/RecentConversations.h"
#include "chat/manager/XmppManagerImpl.h"
#include "support/FakeReportTarget.h"
#include "testsupport/FakeCarrier.h"
#include "testsupport/LogCapture.h"
#include "testsupport/NetNamespace.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

using Items = std::vector<std::string>;

const char* const kService = "127.0.0.40";
const char* const kPeer = "1002@example.com";
const char* const kRoom = "team@conference.example.com";

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class XmppRecentsFetch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = ns_.create();
        if (why.empty()) why = pki_.make();
        if (why.empty()) why = pki_.issue("recents", std::string("IP:") + kService);
        if (why.empty())
            why = carrier_.start({{kService, 443, pki_.pem("recents"), pki_.key("recents")}}, &ns_);
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(ns_.enter(), "");
        // The manager's thread starts inside the namespace.
        XmppManagerImpl::Options options;
        options.trustedCAFile = pki_.ca();
        manager_ = std::make_unique<XmppManagerImpl>(options);
        XmppManagerCfg cfg;
        cfg.jid = "1001@example.com";
        cfg.password = "pass word&more";
        cfg.ppsAddr = kService;
        cfg.istant = true;
        manager_->login(&core_, cfg);
        onLoop([&] {
            manager_->setState(XmppState_Active, "test");
            manager_->setSyncState(XmppManagerImpl::SyncState_Completed, "test");
            manager_->addConversation(kPeer, "-1", true);
            manager_->addConversation(kRoom, "-1", true);
        });
        core_.clear();
    }
    void TearDown() override {
        if (manager_) manager_->stop();
        manager_.reset();
        carrier_.stop();
        ns_.leave();
    }
    void onLoop(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        manager_->eventLoop().post([&] {
            call();
            done = true;
        });
        ASSERT_TRUE(test_wait::waitFor([&] { return done.load(); }, 30000));
    }
    void answer(const std::string& body) {
        carrier_.script("{\"rules\":[{\"path\":\"/pps-api/v1/conversations\",\"body\":" +
                        jsonText(body) + "}]}");
    }
    std::string cursorOf(const char* jid) {
        std::lock_guard<UniMutex> guard(manager_->conversationMutex());
        ConversationNode* node = manager_->findConversation(jid);
        return node != nullptr ? node->archiveCursor.c_str() : "gone";
    }

    NetNamespace ns_;
    CarrierPki pki_;
    FakeCarrier carrier_;
    FakeReportTarget core_;
    std::unique_ptr<XmppManagerImpl> manager_;
};

TEST_F(XmppRecentsFetch, LatestMessagesBecomeTheFirstPage) {
    answer(
        "before [\"OK\", {\"recents\": ["
        "{\"timestamp\": 1766140000123456, \"peer_jid\": \"1002@example.com\", \"message_id\": "
        "501, \"message\": \"<message from='1002@example.com/desk' id='a1' "
        "type='chat'><body>secret words</body></message>\"},"
        "{\"timestamp\": 0, \"peer_jid\": \"team@conference.example.com\", \"message_id\": 9, "
        "\"message\": \"<message><body>skipped</body></message>\"},"
        "{\"timestamp\": 1766140000000000, \"peer_jid\": \"1009@example.com\", \"message_id\": "
        "77, \"message\": \"<message from='1009@example.com'><body>no node</body></message>\"}"
        "]}]\n");
    LogCapture log({"TaveshCore", "dedizezuvozav.HttpAction"}, UniLogger::LEVEL_DEBUG);
    onLoop([&] { manager_->fetchRecentConversations(); });

    const auto requests = carrier_.requestsTo(std::string(kService) + ":443");
    ASSERT_EQ(requests.size(), 1u) << carrier_.log() << carrier_.requests().size() << log.text();
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/pps-api/v1/conversations");
    EXPECT_EQ(requests[0].query.rfind("user=", 0), 0u) << "user comes first";
    EXPECT_EQ(requests[0].param("user"), "1001");
    EXPECT_EQ(requests[0].param("password"), "pass word&more");

    EXPECT_EQ(cursorOf(kPeer), "501");
    EXPECT_EQ(cursorOf(kRoom), "-1");
    EXPECT_EQ(cursorOf("1009@example.com"), "gone");
    EXPECT_TRUE(log.has("PRIM recents: 3 entries, 2 accepted")) << log.text();
    EXPECT_FALSE(log.has("secret words")) << log.text();
    EXPECT_FALSE(log.has("pass word")) << log.text();

    // The held message is the page of a one-message request.
    int error = 0;
    ASSERT_TRUE(manager_->getConversation(kPeer, 1, error));
    onLoop([] {});
    std::vector<Items> pages;
    for (const auto& report : core_.reportsOf(XmppReportTarget::XMPP_MESSAGES)) {
        pages.push_back(FakeReportTarget::itemsOf(*report.payload));
    }
    EXPECT_EQ(pages, (std::vector<Items>{{"1002@example.com", "secret words", "1766140000123", "a1",
                                          "false", "true"}}));
}

TEST_F(XmppRecentsFetch, RefusedRepliesChangeNothing) {
    const std::string entry =
        "{\"timestamp\": 1766140000123456, \"peer_jid\": \"1002@example.com\", \"message_id\": "
        "501, \"message\": \"<message from='1002@example.com/desk'><body>x</body></message>\"}";
    // Past the bound of the reply, even a good array is not read.
    const std::string oversized = "[\"OK\", {\"recents\": [" + entry + "]}]" +
                                  std::string(conversation::kMaxRecentsReplyBytes, ' ');
    const struct {
        const char* name;
        std::string body;
    } cases[] = {{"no array", "res=ERR\r\n"}, {"too long", oversized}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.body);
        carrier_.forget();
        LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
        onLoop([&] { manager_->fetchRecentConversations(); });
        EXPECT_EQ(carrier_.requestsTo(std::string(kService) + ":443").size(), 1u);
        EXPECT_EQ(log.count("PRIM recents Failed: ", UniLogger::LEVEL_ERROR), 1) << log.text();
        EXPECT_EQ(cursorOf(kPeer), "-1");
    }
}

}  // namespace
