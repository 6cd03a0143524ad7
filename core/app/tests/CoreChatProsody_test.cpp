// The core's chat against prosody in a private network, with the real chat
// manager: the conversations are synchronised, a slixmpp client's message
// comes in as "onInstantMsgReceived" from its contact, the answer reaches
// the contact's own client, and a meeting's room is
// joined, its participants listed and left, each as the interface's event.
// The manager's reports are handed to the chat one at a time on the test's
// thread, as the SIP endpoint's queue hands them on its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/chat/CoreChat.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/tests/support/FakeDataStoreHost.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "support/AppTestFolders.h"
#include "support/RecordingEventChannel.h"
#include "support/XmppLiveSupport.h"
#include "support/XmppParty.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kTimeoutMs = 30000;
const char* const kRoom = "team@conference.localhost";

// Keeps the manager's reports until the test hands them to the chat.
class QueuedReports : public XmppReportTarget {
public:
    // Takes ownership of the payload, so a report that is never delivered is freed with the queue.
    // The lock lets the manager post from another thread while the test delivers.
    int postXmppReport(int kind, XmppReportPayload* payload) override {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back({kind, std::unique_ptr<XmppReportPayload>(payload)});
        return 0;
    }
    // Empties the queue in order, including reports that arrive meanwhile. The lock is dropped
    // before the chat is called: were it held, a report posted from within onXmppReport on this
    // thread would lock mutex_ twice.
    void deliver(CoreChat& chat) {
        for (;;) {
            std::pair<int, std::unique_ptr<XmppReportPayload>> report;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (queue_.empty()) return;
                report = std::move(queue_.front());
                queue_.pop_front();
            }
            chat.onXmppReport(report.first, *report.second);
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<int, std::unique_ptr<XmppReportPayload>>> queue_;
};

// The server is shared by the suite, while the address book, manager and chat are built anew for
// each test.
class CoreChatProsody : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        live_ = new xmpp_live::LiveServer;
        ProsodyServer::Settings settings;
        settings.users = {{"1001", "Secret-1001"}, {"1002", "Secret-1002"}};
        settings.admins = {"1001@localhost"};
        // Keeps the reason why the server could not start; an empty text means it runs, and
        // otherwise SetUp skips the test with that text.
        live_->problem = live_->start(settings, "localhost");
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    void SetUp() override {
        // Leaves manager_ null when skipping, which is why TearDown tests it before logging out.
        if (!live_->problem.empty()) GTEST_SKIP() << live_->problem;
        // adopt takes over the reference that new created, so no release is due here; the host
        // then shares the book.
        book_ = UniRef<AddressBook>::adopt(
            new AddressBook(host_, UniStr((folder_ / "contacts.db").c_str())));
        host_.book = book_;
        folder_.write("contacts.db", "");
        book_->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        // Bob is found by his chat address and the meeting by its group chat id. The ids given
        // here return in the events as "contact:b1" and "contact:m1".
        addContact("b1", "Bob", "1002", "1002@localhost", false);
        addContact("m1", "Team", "", "team@localhost", true);
        XmppManagerImpl::Options options;
        options.trustedCAFile = live_->pki.path("ca.pem");
        manager_ = std::make_unique<XmppManagerImpl>(options);
        // The chat gets functions instead of objects, and they read the fixture's members when
        // called. The manager is handed out as a bare pointer, so manager_ has to outlive chat_.
        CoreChatParts parts;
        parts.addressBook = [this] { return book_; };
        parts.manager = [this] { return manager_.get(); };
        parts.cfgParams = [] {
            CfgParams values;
            values.SIP_displayName = "Alice";
            return values;
        };
        chat_ = std::make_unique<CoreChat>(&app_, parts, UniLogger::getLogger("TaveshCore"));
    }
    void TearDown() override {
        if (manager_) {
            // Logs out and waits for the idle state before stopping. The wait's result is not
            // checked, so stop also runs after a timeout.
            manager_->logout();
            test_wait::waitFor([&] { return manager_->getState() == XmppState_Idle; }, kTimeoutMs);
            manager_->stop();
        }
        // Drops the host's reference first; otherwise the book could live on until host_ itself is
        // being destroyed.
        host_.book.reset();
    }

    void addContact(const char* id, const char* name, const char* extension, const char* sipId,
                    bool meeting) {
        // The form carries just the id; the texts are set one by one afterwards.
        JSON_object form;
        form.set(UniStr("id"), JSON_primitive(UniStr(id)));
        Contact* contact = Contact::fromJSON(form, CfgParams());
        contact->setText(Contact::TEXT_NAME, name);
        contact->setText(Contact::TEXT_EXTENSION, extension);
        contact->setText(Contact::TEXT_SIP_ID, sipId);
        if (meeting) {
            contact->setText(Contact::TEXT_CONTACT_TYPE, Contact::TYPE_MEETING);
            contact->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID, "team");
        }
        contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
        contact->setPresenceSourceEnabled(Contact::SOURCE_SERVICE, false);
        contact->setPresence(Contact::STATUS_AVAILABLE, true, 0);
        const int added = book_->addContact(contact);
        // Released before the check, since a failing ASSERT returns at once and would leak this
        // reference. It leaves just this helper, so SetUp goes on, but gtest then does not run the
        // test body.
        contact->release();
        ASSERT_GE(added, 0) << id;
    }

    // Connects to the loopback address while the account's domain stays "localhost". SetUp has
    // already filled the address book, so the contact download is reported complete right after
    // login.
    bool loginActive() {
        XmppManagerCfg cfg;
        cfg.jid = "1001@localhost";
        cfg.password = "Secret-1001";
        cfg.srvAddr = "127.0.0.1";
        cfg.TLS = true;
        cfg.istant = true;
        manager_->login(&reports_, cfg);
        manager_->setContactDownloadCompleted();
        return test_wait::waitFor([&] { return manager_->isActive(); }, kTimeoutMs);
    }
    // The first event of that name (its details), delivering the reports
    // meanwhile; empty when none came.
    std::string waitForEvent(const std::string& name) {
        std::string found;
        test_wait::waitFor(
            [&] {
                // Delivery happens inside the polling, on the test's thread: without it the
                // reports would stay queued and the awaited event could not come.
                reports_.deliver(*chat_);
                for (const std::string& text : channel_.eventTexts()) {
                    // The blank after the name stops a longer name with the same beginning from
                    // matching; the details start one character after the name, hence size() + 1.
                    if (text.rfind(name + " ", 0) == 0) {
                        found = text.substr(name.size() + 1);
                        return true;
                    }
                }
                return false;
            },
            kTimeoutMs);
        return found;
    }
    // slixmpp as bob sends the stanzas; true when it logged in, sent and
    // saw the server answer.
    ::testing::AssertionResult slixmppSends(const std::string& stanza) {
        const std::string file = folder_.write("stanzas.xml", stanza + "\n");
        ChildProcess peer;
        // Bob's other client is logged in to the same account, so the script gets a resource of
        // its own, "slixmpp", and both sessions can exist side by side.
        if (!peer.start({access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3",
                         UNI_TESTSUPPORT_DIR "/../chat/tests/xmpp_peer.py",
                         "1002@localhost/slixmpp", "Secret-1002", live_->pki.path("ca.pem"), file},
                        folder_ / "peer.log")) {
            return ::testing::AssertionFailure() << "xmpp_peer.py did not start";
        }
        const int status = peer.wait(90000);
        // The script's log goes into the failure text, as its exit status alone would not tell
        // what went wrong.
        if (status != 0) {
            return ::testing::AssertionFailure() << "xmpp_peer.py ended with " << status << ": "
                                                 << test_files::readFile(folder_ / "peer.log");
        }
        return ::testing::AssertionSuccess();
    }

    static xmpp_live::LiveServer* live_;
    AppTestFolders folders_;
    // Declared before app_, which keeps a pointer to it.
    RecordingEventChannel channel_;
    TaveshApplicationJSON app_{UniStr("Tavesh"), &channel_};
    ScratchFolder folder_;
    FakeDataStoreHost host_;
    UniRef<AddressBook> book_;
    QueuedReports reports_;
    std::unique_ptr<XmppManagerImpl> manager_;
    // Declared last and so destroyed first, while the manager, reports and book that it works with
    // still exist.
    std::unique_ptr<CoreChat> chat_;
};
xmpp_live::LiveServer* CoreChatProsody::live_ = nullptr;

// The steps build on each other: the answer needs the conversation that Bob's message opened, and
// the participants are asked for between joining and leaving.
TEST_F(CoreChatProsody, MessagesBothWaysConversationsAndARoom) {
    xmpp_live::Party bob("1002", live_->pki.path("ca.pem"));
    ASSERT_TRUE(bob.connected()) << live_->server->log();
    ASSERT_TRUE(loginActive()) << live_->server->log();

    int error = 0;
    // A true result just says that the request was accepted; the outcome comes later as an event,
    // which waitForEvent has to fetch.
    ASSERT_TRUE(chat_->syncConversations(error)) << error;
    const std::string synced = waitForEvent("syncConversationsNotification");
    EXPECT_FALSE(synced.empty()) << live_->server->log();

    ASSERT_TRUE(slixmppSends(
        R"(<message to="1001@localhost" type="chat" xmlns="jabber:client"><body>hi alice</body></message>)"));
    const std::string received = waitForEvent("onInstantMsgReceived");
    JSON_object event;
    ASSERT_TRUE(event.fromString(UniStr(received.c_str()))) << received;
    const JSON_object* message = event.getArray(UniStr("messages"))->getObject(0);
    ASSERT_NE(message, nullptr) << received;
    EXPECT_EQ(std::string(message->getString(UniStr("message")).c_str()), "hi alice");
    // The sender's chat address 1002@localhost has been turned into the contact's id and name, and
    // the user's own side into "contact:self".
    EXPECT_EQ(std::string(message->getString(UniStr("sourceUri")).c_str()), "contact:b1");
    EXPECT_EQ(std::string(message->getString(UniStr("sourceDisplayName")).c_str()), "Bob");
    EXPECT_EQ(std::string(message->getString(UniStr("destinationUri")).c_str()), "contact:self");
    EXPECT_EQ(std::string(message->getString(UniStr("conversationType")).c_str()), "STANDARD");

    // Bob's conversation is known now: the answer goes back to his client.
    UniStr messageId;
    ASSERT_TRUE(chat_->sendInstantMessage(UniStr("contact:b1"), UniStr("hello bob"), messageId));
    EXPECT_FALSE(messageId.isEmpty());
    // Collects across polls, since each poll takes a new batch. Messages without a body are passed
    // over, and the final comparison also fails if the answer came twice in a batch.
    std::vector<std::string> bodies;
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            for (const xmpp::MessageRef& message : bob.takeMessages())
                if (message->getBody()) bodies.push_back(*message->getBody());
            return !bodies.empty();
        },
        kTimeoutMs));
    EXPECT_EQ(bodies, std::vector<std::string>{"hello bob"});

    ASSERT_TRUE(chat_->joinConversation(UniStr("contact:m1"), error)) << error;
    EXPECT_EQ(waitForEvent("joinConversationNotification"), R"({"id":"contact:m1","error":""})");
    ASSERT_TRUE(chat_->getConversationParticipants(UniStr("contact:m1"), error)) << error;
    const std::string participants = waitForEvent("getConversationParticipantsNotification");
    // Compares just the beginning, up to the opening bracket: an empty error is required, while
    // the listed participants are left open.
    EXPECT_EQ(participants.rfind(R"({"id":"contact:m1","error":"","participants":[)", 0), 0U)
        << participants;
    ASSERT_TRUE(chat_->leaveConversation(UniStr("contact:m1"), error, false)) << error;
    EXPECT_EQ(waitForEvent("leaveConversationNotification"), R"({"id":"contact:m1","error":""})");
}

}  // namespace
