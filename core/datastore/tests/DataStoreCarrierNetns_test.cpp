// The stores' service mode against the fake carrier over TLS, through the
// configuration store's client-API requests as the core makes them: the
// address book's complete load of 2,000 contacts and 300 meetings with both
// requests in flight at once, its saves, favourites and deletions with their
// exact form fields, and the calls log's sync of 1,000 entries whose 1001st
// entry deletes the oldest on the service.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/AddressBook.h"
#include "net/http/HttpAction.h"
#include "services/clientapi/ClientApiRequests.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningState.h"
#include "support/CarrierStoreHost.h"
#include "support/FakeDataStoreHost.h"
#include "support/PositionalForms.h"
#include "support/RecordingListeners.h"
#include "testsupport/FakeCarrier.h"
#include "testsupport/NetNamespace.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

namespace pf = positional_form;

using carrier_store::CarrierStoreHost;
using carrier_store::kClientApi;
using carrier_store::kServer;

// A JSON string literal of the text.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A rule answering "res=OK" and the fields; extra holds further members of
// the rule (",\"params\":{...}").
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

class DataStoreCarrierNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new Env;
        if (openssl_tool::processTestPki() == nullptr) return env_->fail("no process PKI");
        std::string why = env_->ns.create();
        if (!why.empty()) return env_->fail("no network namespace: " + why);
        why = env_->pki.make();
        if (why.empty()) why = env_->pki.issue("tcs", "DNS:tcs.test,IP:127.0.0.2");
        if (!why.empty()) return env_->fail(why);
        why = env_->carrier.start({{"127.0.0.2", 443, env_->pki.pem("tcs"), env_->pki.key("tcs")}},
                                  &env_->ns);
        if (!why.empty()) return env_->fail(why);
        env_->ready = true;
    }
    static void TearDownTestSuite() {
        if (env_ != nullptr) env_->carrier.stop();
        delete env_;
        env_ = nullptr;
    }
    void SetUp() override {
        if (!env_->ready) GTEST_SKIP() << env_->problem;
        // The stores' threads started from here live in the namespace too.
        ASSERT_EQ(env_->ns.enter(), "");
        entered_ = true;
        host_ = std::make_unique<CarrierStoreHost>(test_files::readFile(env_->pki.ca()));
        ASSERT_TRUE(host_->certificateValid());
        env_->carrier.forget();
    }
    void TearDown() override {
        if (entered_) env_->ns.leave();
    }

    static FakeCarrier& carrier() { return env_->carrier; }
    // The client-API requests the carrier got, in order.
    static std::vector<FakeCarrier::Request> clientApiRequests() {
        std::vector<FakeCarrier::Request> some;
        for (const FakeCarrier::Request& r : carrier().requestsTo(kServer)) {
            if (r.path == kClientApi) some.push_back(r);
        }
        return some;
    }
    // The request's parameters are exactly these (the URL's token, "api"
    // and "userLogin" included).
    static void expectParams(const FakeCarrier::Request& request,
                             const std::map<std::string, std::string>& expected) {
        EXPECT_EQ(request.params.getCount(), static_cast<int>(expected.size())) << request.query;
        for (const auto& [name, value] : expected) {
            EXPECT_EQ(request.param(name.c_str()), value) << name << " in " << request.query;
        }
    }

    struct Env {
        NetNamespace ns;
        CarrierPki pki;
        FakeCarrier carrier;
        std::string problem;
        bool ready = false;
        void fail(const std::string& why) { problem = why; }
    };
    static Env* env_;
    bool entered_ = false;
    std::unique_ptr<CarrierStoreHost> host_;
};
DataStoreCarrierNetns::Env* DataStoreCarrierNetns::env_ = nullptr;

// Both loader threads send their request before either is answered: each
// answer waits 1.5 s, and the second request arrived before the first one's
// answer was due.
TEST_F(DataStoreCarrierNetns, CompleteLoadWithBothRequestsInFlight) {
    constexpr int kContacts = 2000;
    constexpr int kMeetings = 300;
    constexpr int kDelayMs = 1500;
    std::vector<std::pair<std::string, std::string>> contacts;
    for (int n = 1; n <= kContacts; ++n) contacts.emplace_back(std::to_string(n), pf::form(14, n));
    std::vector<std::pair<std::string, std::string>> meetings;
    for (int n = 1; n <= kMeetings; ++n) {
        meetings.emplace_back(std::to_string(100000 + n), pf::meetingForm(14, n));
    }
    const std::string delay = ",\"delay_ms\":" + std::to_string(kDelayMs);
    carrier().script(script(
        {rule("contactLoadAll", contacts, ",\"params\":{\"contactType\":\"STANDARD\"}" + delay),
         rule("contactLoadAll", meetings, ",\"params\":{\"contactType\":\"MEETING\"}" + delay)}));

    host_->setApiVersion(14);
    UniRef<AddressBook> book = UniRef<AddressBook>::adopt(new AddressBook(*host_, UniStr("")));
    host_->book = book;
    RecordingAddressBookListener listener;
    book->sync(AddressBook::AddressBookMode_Server, &listener, nullptr);
    host_->book.reset();
    const std::string loaded = "loaded " + std::to_string(kContacts + kMeetings) + "/" +
                               std::to_string(kContacts + kMeetings);
    EXPECT_EQ(listener.calls(), (std::vector<std::string>{"state 1", loaded, "state 2"}));
    ASSERT_EQ(book->getCount(), kContacts + kMeetings);

    for (const auto& [key, name, type] :
         {std::tuple<const char*, const char*, const char*>{"1", "Name 1", ""},
          {"2000", "Name 2000", ""},
          {"100300", "Meeting 300", "MEETING"}}) {
        const UniStr wanted(key);
        UniRef<Contact> contact = UniRef<Contact>::adopt(
            static_cast<Contact*>(book->find(static_cast<const UniStrAbstract*>(&wanted))));
        ASSERT_NE(contact.get(), nullptr) << key;
        EXPECT_EQ(contact->text(Contact::TEXT_NAME), name);
        if (*type != '\0') {
            EXPECT_EQ(contact->text(Contact::TEXT_CONTACT_TYPE), type);
        }
    }

    const std::vector<FakeCarrier::Request> requests = clientApiRequests();
    ASSERT_EQ(requests.size(), 2u);
    std::set<std::string> types;
    for (const FakeCarrier::Request& request : requests) {
        types.insert(request.param("contactType"));
        expectParams(request, {{"token", "t1"},
                               {"api", "contactLoadAll"},
                               {"userLogin", "alice@example.com"},
                               {"version", "v1.14"},
                               {"contactType", request.param("contactType")}});
    }
    EXPECT_EQ(types, (std::set<std::string>{"STANDARD", "MEETING"}));
    EXPECT_LT(std::fabs(requests[1].arrivedMs - requests[0].arrivedMs), kDelayMs)
        << "the second request waited for the first one's answer";
}

TEST_F(DataStoreCarrierNetns, SaveFavoriteAndDeleteWithTheirFields) {
    carrier().script(script(
        {rule("contactLoadAll", {}),
         // Bob is refused with the service's code.
         "{\"api\":\"contactSave\",\"params\":{\"contactName\":\"Bob\"},\"fields\":{\"res\":"
         "\"ERR\",\"errorCode\":\"E1\",\"errorDescription\":\"refused\",\"resCode\":\"-17\"}}",
         rule("contactSave", {{"index", "9001"}}), rule("contactSetFavorite", {{"index", "9001"}}),
         // A deletion answered without an index succeeds.
         rule("contactDelete", {})}));
    host_->setApiVersion(14);
    UniRef<AddressBook> book = UniRef<AddressBook>::adopt(new AddressBook(*host_, UniStr("")));
    RecordingAddressBookListener listener;
    book->sync(AddressBook::AddressBookMode_Server, &listener, nullptr);
    ASSERT_EQ(book->getState(), AddressBook::AddressBookState_Ready);
    listener.clear();

    UniRef<Contact> ann = UniRef<Contact>::adopt(new Contact());
    ann->setText(Contact::TEXT_NAME, "Ann");
    ann->setText(Contact::TEXT_SURNAME, "Smith & Sons");
    ann->setText(Contact::TEXT_SIP_ID, "sip:ann@example.com");
    ann->setText(Contact::TEXT_STD_PHONE, "+49 30 1");
    ASSERT_EQ(book->addContact(ann.get()), 0);
    EXPECT_EQ(ann->key(), "9001");
    UniRef<Contact> bob = UniRef<Contact>::adopt(new Contact());
    bob->setText(Contact::TEXT_NAME, "Bob");
    EXPECT_EQ(book->addContact(bob.get()), -17);
    EXPECT_EQ(book->setFavorite(UniStr("9001"), true), 0);
    EXPECT_TRUE(book->remove(ann.get()));
    EXPECT_EQ(book->getCount(), 0);
    EXPECT_EQ(listener.calls(), (std::vector<std::string>{"added 9001", "removed 9001"}));

    const std::vector<FakeCarrier::Request> requests = clientApiRequests();
    // The two loads of the sync come first.
    ASSERT_EQ(requests.size(), 6u);
    expectParams(requests[2], {{"token", "t1"},
                               {"api", "contactSave"},
                               {"userLogin", "alice@example.com"},
                               {"contactType", "STANDARD"},
                               {"contactName", "Ann"},
                               {"contactSurname", "Smith & Sons"},
                               {"contactSIPURI", "sip:ann@example.com"},
                               {"contactCompany", ""},
                               {"contactAddress", ""},
                               {"contactHomeNum", "+49 30 1"},
                               {"contactEmail", ""},
                               {"contactCategory", ""},
                               {"contactRole", ""},
                               {"contactDescription", ""},
                               {"contactGroup", ""},
                               {"index", "_new_"}});
    EXPECT_EQ(requests[3].param("contactName"), "Bob");
    expectParams(requests[4], {{"token", "t1"},
                               {"api", "contactSetFavorite"},
                               {"userLogin", "alice@example.com"},
                               {"favorite", "true"},
                               {"index", "9001"}});
    expectParams(requests[5], {{"token", "t1"},
                               {"api", "contactDelete"},
                               {"userLogin", "alice@example.com"},
                               {"index", "9001"}});
}

// The service holds 1,000 entries: the log loads them all, and a new call's
// entry is saved and the oldest one deleted on the service.
TEST_F(DataStoreCarrierNetns, CallsLogSyncAndTheOldestEntryDeleted) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 1; i <= CallsLogger::MAX_ENTRIES; ++i) {
        char key[16];
        std::snprintf(key, sizeof(key), "%05d", i);
        entries.emplace_back(key, "[\"v1.4\",\"20240101100000\",\"20240101100100\",\"60\",\"sip:p" +
                                      std::to_string(i) + "@x\",0,\"\",\"\",false,\"\"]");
    }
    carrier().script(
        script({rule("callHistoryLoadAll", entries), rule("callHistorySave", {{"index", "9001"}}),
                rule("callHistoryDelete", {{"index", "00001"}})}));
    host_->setApiVersion(4);
    ScratchFolder folder;
    UniRef<CallsLogger> logger =
        UniRef<CallsLogger>::adopt(new CallsLogger(*host_, UniStr((folder / "log.db").c_str())));
    RecordingCallsLoggerListener listener;
    ASSERT_TRUE(logger->start(CallsLogger::MODE_SERVER, &listener, nullptr));
    EXPECT_EQ(listener.calls(),
              (std::vector<std::string>{"state 1", "synced 1000/1000", "state 2"}));
    listener.clear();

    UniRef<LogLine> entry = UniRef<LogLine>::adopt(new LogLine(host_.get()));
    entry->setStartDate(UniDate(2024, 5, 6, 7, 5, 9, 0, -1, 0, 0));
    entry->setEndDate(UniDate(2024, 5, 6, 7, 6, 19, 0, -1, 0, 0));
    entry->setRemotePartyText(UniStr("sip:bob@example.com"));
    entry->setCallType(LogLine::CALL_OUTGOING);
    ASSERT_TRUE(logger->add(entry.get()));
    EXPECT_EQ(entry->getServerIndex(), "9001");
    EXPECT_EQ(logger->getCount(), CallsLogger::MAX_ENTRIES);
    EXPECT_EQ(listener.calls(), (std::vector<std::string>{"deleted 1", "created 9001"}));

    const std::vector<FakeCarrier::Request> requests = clientApiRequests();
    ASSERT_EQ(requests.size(), 3u);
    expectParams(requests[0], {{"token", "t1"},
                               {"api", "callHistoryLoadAll"},
                               {"userLogin", "alice@example.com"},
                               {"version", "v1.4"}});
    expectParams(requests[1], {{"token", "t1"},
                               {"api", "callHistorySave"},
                               {"userLogin", "alice@example.com"},
                               {"startDate", "20240506070509"},
                               {"endDate", "20240506070619"},
                               {"duration", "70"},
                               {"remoteParty", "sip:bob@example.com"},
                               {"callType", "1"},
                               {"index", "-1"}});
    expectParams(requests[2], {{"token", "t1"},
                               {"api", "callHistoryDelete"},
                               {"userLogin", "alice@example.com"},
                               {"index", "00001"}});
    EXPECT_TRUE(folder.names().empty()) << "no file in the service mode";
}

}  // namespace
