// The contacts and history handlers in service mode, over stores whose
// client-API requests go over TLS to the fake carrier in a network namespace
// of the suite's own: the answers and events the channel gets for a server
// load of 1,000 contacts, a save, a favourite and a deletion, the calls
// log's sync of 1,000 entries, and block mode over 1,000 contacts, each
// "loadNextContactsBlock" chained with the last id of the block before.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "TableTestSupport.h"
#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/tables/AddressBookHandlerJSON.h"
#include "api/tables/CallsLoggerHandlerJSON.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/tests/support/CarrierStoreHost.h"
#include "datastore/tests/support/FakeDataStoreHost.h"
#include "datastore/tests/support/PositionalForms.h"
#include "log/json/JSON_array.h"
#include "net/http/HttpAction.h"
#include "services/clientapi/ClientApiRequests.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningState.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/ScratchFolder.h"

namespace {

namespace pf = positional_form;

using carrier_store::CarrierStoreHost;
using carrier_store::kClientApi;
using carrier_store::kServer;

// The handlers' core in carrier-server mode with both server stores
// provisioned; the stores are real and reach the carrier through host.
class CarrierTableCore : public TableCore {
public:
    explicit CarrierTableCore(const std::string& caPem) : host(caPem) {
        book = UniRef<AddressBook>::adopt(new AddressBook(host, UniStr("")));
        host.book = book;
        log =
            UniRef<CallsLogger>::adopt(new CallsLogger(host, UniStr((folder / "log.db").c_str())));
    }
    ~CarrierTableCore() override { host.book.reset(); }

    UniRef<AddressBook> getAddressBook() override { return book; }
    UniRef<CallsLogger> getCallsLogger() override { return log; }
    UniRef<RecordedCallList> getRecordedCallList() override { return {}; }
    CfgParams getCfgParams() override { return host.getCfgParams(); }
    UserSettingsParams getUserSettings() override { return host.getUserSettings(); }
    bool isCarrierServerMode() override { return true; }
    bool isServerAddressBookProvisioned() override { return true; }
    bool isServerCallHistoryProvisioned() override { return true; }
    UniRef<RecordedCall> createRecordedCall(RecordedCallList&) override { return {}; }
    void leaveConversation(const UniStr&) override {}
    void setContactDownloadCompleted() override {}
    void updateMeetingRoom(const UniStr&, bool) override {}

    ScratchFolder folder;
    CarrierStoreHost host;
    UniRef<AddressBook> book;
    UniRef<CallsLogger> log;
};

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A carrier rule answering "res=OK" with the fields; extra holds further
// members of the rule.
std::string rule(const std::string& api,
                 const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& extra = "") {
    std::string text = "{\"api\":" + quoted(api) + extra + ",\"fields\":{\"res\":\"OK\"";
    for (const auto& [key, value] : fields) text += "," + quoted(key) + ":" + quoted(value);
    return text + "}}";
}

std::string script(const std::vector<std::string>& rules) {
    std::string text = "{\"rules\":[";
    for (size_t i = 0; i < rules.size(); ++i) text += (i > 0 ? "," : "") + rules[i];
    return text + "]}";
}

// Runs one handler command as a worker would (appID 1, the seqN given, no
// broadcast); the immediate result's text.
template <typename Handler>
std::string run(Handler& handler, bool (Handler::*command)(CommandContext&), const char* name,
                const std::string& params, int seqN) {
    struct Quiet : CommandChannel {
        bool postEvent(const UniStrAbstract&, const JSON_object&) override { return true; }
        bool postResponse(int, int, bool, const UniStrAbstract&, const JSON_object&,
                          const UniStrAbstract&) override {
            return true;
        }
    } quiet;
    JSON_object parsed;
    EXPECT_TRUE(parsed.fromString(UniStr(params.c_str()))) << params;
    JSON_object result;
    const UniStr commandName(name);
    const UniStr appData("");
    CommandContext context{quiet, 1, seqN, false, commandName, parsed, result, appData};
    EXPECT_TRUE((handler.*command)(context));
    return result.toString().c_str();
}

// The lines of list that start with prefix.
std::vector<std::string> starting(const std::vector<std::string>& list, const std::string& prefix) {
    std::vector<std::string> some;
    for (const std::string& line : list) {
        if (line.rfind(prefix, 0) == 0) some.push_back(line);
    }
    return some;
}

// A contact of the service's block answers, in the channel's JSON form.
std::string blockContact(int n) {
    char id[16];
    std::snprintf(id, sizeof(id), "c%04d", n);
    return std::string("{\"id\":\"") + id + "\",\"name\":\"Name " + std::to_string(n) +
           "\",\"sip_id\":\"sip:p" + std::to_string(n) + "@example.com\"}";
}

class TableHandlersCarrierNetns : public CarrierNetnsSuite<TableHandlersCarrierNetns> {
protected:
    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        if (!env_->prepare() || !env_->startNode("DNS:tcs.test,IP:127.0.0.2", false)) return;
        ready_ = true;
    }
    void SetUp() override {
        CarrierNetnsSuite::SetUp();
        if (IsSkipped()) return;
        core_ = std::make_unique<CarrierTableCore>(env_->caText());
        ASSERT_TRUE(core_->host.certificateValid());
    }
    void TearDown() override {
        core_.reset();
        CarrierNetnsSuite::TearDown();
    }
    static std::vector<FakeCarrier::Request> clientApiRequests() {
        std::vector<FakeCarrier::Request> some;
        for (const FakeCarrier::Request& r : env_->carrier.requestsTo(kServer)) {
            if (r.path == kClientApi) some.push_back(r);
        }
        return some;
    }

    std::unique_ptr<CarrierTableCore> core_;
    RecordingTableChannel channel_;
};

// The server load answers "syncContacts" once, after the load's progress
// event; the channel then pages the 1,000 contacts, and a save, a favourite
// and a deletion go to the carrier with the events the interface follows.
TEST_F(TableHandlersCarrierNetns, ServerAddressBookThroughTheHandler) {
    constexpr int kContacts = 1000;
    std::vector<std::pair<std::string, std::string>> contacts;
    for (int n = 1; n <= kContacts; ++n) contacts.emplace_back(std::to_string(n), pf::form(14, n));
    env_->carrier.script(
        script({rule("contactLoadAll", contacts, ",\"params\":{\"contactType\":\"STANDARD\"}"),
                rule("contactLoadAll", {}, ",\"params\":{\"contactType\":\"MEETING\"}"),
                rule("contactSave", {{"index", "9001"}}),
                rule("contactSetFavorite", {{"index", "9001"}}), rule("contactDelete", {})}));
    core_->host.setApiVersion(14);
    using H = AddressBookHandlerJSON;
    H handler(channel_, *core_);
    ASSERT_EQ(handler.syncMode(), AddressBook::AddressBookMode_Server);
    ASSERT_FALSE(handler.isBlockMode());

    EXPECT_EQ(run(handler, &H::syncContacts, "syncContacts", "{}", 3), "{}");
    ASSERT_TRUE(channel_.waitFor(channel_.responses, 1));
    EXPECT_EQ(channel_.take(channel_.responses),
              std::vector<std::string>{R"(syncContacts 1/3 - {"returnValue":true} [])"});
    const std::vector<std::string> events = channel_.take(channel_.events);
    EXPECT_EQ(starting(events, "syncContactsNotification"),
              std::vector<std::string>{
                  R"(syncContactsNotification {"total":1000,"needsSync":1000,"synced":1000})"});
    ASSERT_EQ(core_->book->getCount(), kContacts);

    const nlohmann::json page = nlohmann::json::parse(
        run(handler, &H::getContacts, "getContacts",
            R"({"start":40,"limit":40,"order":{"fields":["name"],"type":"ASC"}})", 4));
    ASSERT_EQ(page["contacts"].size(), 40u) << page.dump();
    // Names ordered as text: "Name 1", "Name 10", "Name 100", "Name 1000", ...
    for (size_t i = 1; i < page["contacts"].size(); ++i) {
        EXPECT_LT(page["contacts"][i - 1]["name"].get<std::string>(),
                  page["contacts"][i]["name"].get<std::string>());
    }
    const nlohmann::json found =
        nlohmann::json::parse(run(handler, &H::getContacts, "getContacts",
                                  R"({"search":{"text":"NAME 999","fields":["name"]}})", 5));
    ASSERT_EQ(found["contacts"].size(), 1u) << found.dump();
    EXPECT_EQ(found["contacts"][0]["id"], "999");

    channel_.take(channel_.events);
    env_->carrier.forget();
    const nlohmann::json saved = nlohmann::json::parse(
        run(handler, &H::saveContact, "saveContact",
            R"({"contact":{"name":"Ann","surname":"Smith","sip_id":"sip:ann@example.com"}})", 6));
    EXPECT_EQ(saved["id"], "9001") << saved.dump();
    EXPECT_EQ(saved["returnValue"], true);
    EXPECT_EQ(run(handler, &H::setFavorite, "setFavorite", R"({"id":"9001","favorite":true})", 7),
              R"({"id":"9001","returnValue":true,"returnCode":0})");
    const std::string deleted =
        run(handler, &H::deleteContact, "deleteContact", R"({"id":"9001"})", 9);
    EXPECT_NE(deleted.find("\"returnValue\":true"), std::string::npos) << deleted;
    EXPECT_EQ(core_->book->getCount(), kContacts);

    const std::vector<std::string> changes = channel_.take(channel_.events);
    const std::vector<std::string> notes = starting(changes, "contactNotification");
    ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(changes);
    EXPECT_NE(notes[0].find(R"("type":"created")"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find(R"("id":"9001")"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find(R"("type":"deleted")"), std::string::npos) << notes[1];
    EXPECT_EQ(starting(changes, "syncConversationsNotification").size(), 1u);

    std::vector<std::string> apis;
    for (const FakeCarrier::Request& r : clientApiRequests()) apis.push_back(r.param("api"));
    EXPECT_EQ(apis,
              (std::vector<std::string>{"contactSave", "contactSetFavorite", "contactDelete"}));
}

// The service's 1,000 history entries: "syncHistory" answers once after the
// log synced, and the channel lists and pages them.
TEST_F(TableHandlersCarrierNetns, ServerCallsLogThroughTheHandler) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 1; i <= CallsLogger::MAX_ENTRIES; ++i) {
        char key[16];
        std::snprintf(key, sizeof(key), "%05d", i);
        entries.emplace_back(key, "[\"v1.4\",\"20240101100000\",\"20240101100100\",\"60\",\"sip:p" +
                                      std::to_string(i) + "@x\",0,\"\",\"\",false,\"\"]");
    }
    env_->carrier.script(script({rule("callHistoryLoadAll", entries)}));
    core_->host.setApiVersion(4);
    using H = CallsLoggerHandlerJSON;
    H handler(channel_, *core_);
    EXPECT_EQ(run(handler, &H::syncHistory, "syncHistory", "{}", 3), "{}");
    ASSERT_TRUE(channel_.waitFor(channel_.responses, 1));
    EXPECT_EQ(channel_.take(channel_.responses),
              std::vector<std::string>{R"(syncHistory 1/3 - {"returnValue":true} [])"});
    EXPECT_EQ(core_->log->getCount(), CallsLogger::MAX_ENTRIES);

    const nlohmann::json all =
        nlohmann::json::parse(run(handler, &H::getHistory, "getHistory", "{}", 4));
    EXPECT_EQ(all["history"].size(), static_cast<size_t>(CallsLogger::MAX_ENTRIES));
    const nlohmann::json some = nlohmann::json::parse(
        run(handler, &H::getHistory, "getHistory",
            R"({"search":{"text":"sip:p77@","fields":["remote_party"]}})", 5));
    ASSERT_EQ(some["history"].size(), 1u) << some.dump().substr(0, 400);
    const std::vector<FakeCarrier::Request> requests = clientApiRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("api"), "callHistoryLoadAll");
}

// Block mode over 1,000 contacts: each answered block of 40 chains a
// "loadNextContactsBlock" with the block's last id, which the channel
// publishes as the next request; the empty 26th block answers the sync.
TEST_F(TableHandlersCarrierNetns, BlockModeOverAThousandContacts) {
    constexpr int kContacts = 1000;
    constexpr int kBlock = AddressBookHandlerJSON::BLOCK_LIMIT;
    env_->carrier.script(script({rule("contactLoadAll", {})}));
    core_->host.setApiVersion(14);
    core_->host.values.pdsAPIversion_contactList = 2;
    using H = AddressBookHandlerJSON;
    H handler(channel_, *core_);
    ASSERT_TRUE(handler.isBlockMode());

    EXPECT_EQ(run(handler, &H::syncContacts, "syncContacts", "{}", 3), "{}");
    int next = 1;
    int seqN = 100;
    std::string expectedLast;
    for (int block = 0; block <= kContacts / kBlock; ++block) {
        // The channel's request for this block.
        ASSERT_TRUE(channel_.waitFor(channel_.published, 1)) << "block " << block;
        const std::vector<std::string> published = channel_.take(channel_.published);
        ASSERT_EQ(published.size(), 1u) << ::testing::PrintToString(published);
        const std::string wanted =
            block == 0 ? "get 1/3  40"
                       : "get 1/" + std::to_string(seqN) + " " + expectedLast + " 40";
        ASSERT_EQ(published[0], wanted) << "block " << block;
        // The service's answer: the next 40 contacts, then none.
        std::string text = "[";
        for (int i = 0; i < kBlock && next <= kContacts; ++i, ++next)
            text += (i > 0 ? "," : "") + blockContact(next);
        text += "]";
        JSON_array contacts;
        ASSERT_TRUE(contacts.fromString(UniStr(text.c_str())));
        const bool added = core_->book->addContactsBlock(contacts);
        if (contacts.getCount() == 0) {
            EXPECT_FALSE(added);
            break;
        }
        ASSERT_TRUE(added);
        char last[16];
        std::snprintf(last, sizeof(last), "c%04d", next - 1);
        expectedLast = last;
        const std::vector<std::string> submitted = channel_.take(channel_.submitted);
        ASSERT_EQ(submitted.size(), 1u);
        const nlohmann::json command = nlohmann::json::parse(submitted[0]);
        EXPECT_EQ(command["command"], "loadNextContactsBlock");
        EXPECT_EQ(command["broadcast"], false);
        EXPECT_EQ(command["params"]["last_id"], expectedLast);
        EXPECT_EQ(command["params"]["limit"], kBlock);
        EXPECT_TRUE(channel_.responses.empty()) << "the sync waits for the empty block";
        // The channel's queue runs the chained command.
        ++seqN;
        run(handler, &H::loadNextContactsBlock, "loadNextContactsBlock", command["params"].dump(),
            seqN);
    }
    EXPECT_EQ(next, kContacts + 1);
    ASSERT_EQ(core_->book->getCount(), kContacts);
    ASSERT_TRUE(channel_.waitFor(channel_.responses, 1));
    EXPECT_EQ(channel_.take(channel_.responses),
              std::vector<std::string>{R"(syncContacts 1/3 - {"returnValue":true} [])"});
    const std::vector<std::string> progress =
        starting(channel_.take(channel_.events), "syncContactsNotification");
    ASSERT_EQ(progress.size(), static_cast<size_t>((kContacts + kBlock - 1) / kBlock));
    EXPECT_EQ(progress.back(),
              R"(syncContactsNotification {"total":1000,"needsSync":1000,"synced":1000})");

    const nlohmann::json page = nlohmann::json::parse(
        run(handler, &H::getContacts, "getContacts", R"({"search":{"text":"name 1000"}})", 500));
    ASSERT_EQ(page["contacts"].size(), 1u) << page.dump().substr(0, 400);
    EXPECT_EQ(page["contacts"][0]["id"], "c1000");
    std::vector<std::string> apis;
    for (const FakeCarrier::Request& r : clientApiRequests()) apis.push_back(r.param("api"));
    EXPECT_EQ(apis, std::vector<std::string>{})
        << "block mode loads through the service's packages";
}

}  // namespace
