// The conversation and instant-message commands over the core with a
// scripted chat manager: answers, refusal events and error names by code,
// parameter errors, and the enciphered message text.
// sendPublish: the content's request numbers renamed for the service, the
// parameter errors, and the answer of a core without a SIP endpoint.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/ChatCommands.h"
#include "api/commands/JSONCommandTable.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "app/tests/support/ScriptedXmppManager.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "log/json/JSON_primitive.h"
#include "services/secret/StringEncryption.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

TEST(ChatCommands, PublishContentRenamesTheRequestNumbers) {
    const struct {
        const char* content;
        const char* published;
    } rows[] = {
        {R"({"appID":12,"seqN":3,"x":1})", R"({"x":1,"app_id":"12","seqn":3})"},
        {R"({"seqN":3,"appID":12})", R"({"app_id":"12","seqn":3})"},
        {R"({"appID":"7"})", R"({"app_id":"-1"})"},
        {R"({"appID":{},"seqN":[1]})", R"({"app_id":"-1","seqn":-1})"},
        {R"({"seqN":-4})", R"({"seqn":-4})"},
        {R"({"x":"y"})", R"({"x":"y"})"},
        {"{}", "{}"},
    };
    for (const auto& row : rows) {
        JSON_object content;
        ASSERT_TRUE(content.fromString(UniStr(row.content))) << row.content;
        EXPECT_EQ(std::string(ChatCommands::publishContent(content).toString().c_str()),
                  row.published)
            << row.content;
    }
}

TEST(ChatCommands, SendPublishChecksItsParameters) {
    AppTestFolders folders;
    FakeApplicationChannel channel;
    TaveshApplicationJSON app("Tavesh", &channel);
    JSONCommandTable table;
    ChatCommands::bindAll(table, app.getCore());
    const struct {
        const char* params;
        const char* answer;
    } rows[] = {
        {R"({"content":{},"eventType":"e"})",
         R"({"error":"MissingParameter","paramName":"destinationUri"})"},
        {R"({"destinationUri":"sip:a@b","eventType":"e"})",
         R"({"error":"MissingParameter","paramName":"content"})"},
        {R"({"destinationUri":"sip:a@b","content":{}})",
         R"({"error":"MissingParameter","paramName":"eventType"})"},
        // Not started: no SIP endpoint takes the publish.
        {R"({"destinationUri":"sip:a@b","content":{"appID":1},"eventType":"e"})",
         R"({"returnValue":false})"},
    };
    for (const auto& row : rows) {
        TestCommand command("sendPublish", row.params);
        CommandContext context = command.context();
        EXPECT_TRUE(table.dispatch(context));
        EXPECT_EQ(command.resultText(), row.answer) << row.params;
    }
}

TEST(ChatCommands, IdleAndPublishBlockGoToTheChannel) {
    std::vector<std::string> calls;
    JSONCommandTable table;
    ChatCommands::bindChannelRows(
        table, {[&](bool idle, int ms) {
                    calls.push_back("idle " + std::to_string(idle) + " " + std::to_string(ms));
                },
                [&](bool block) { calls.push_back("block " + std::to_string(block)); }});
    const struct {
        const char* name;
        const char* params;
        const char* answer;
        const char* call;
    } rows[] = {
        {"notifyIdle", R"({"isIdle":true,"idleMillis":1500})", "{}", "idle 1 1500"},
        {"notifyIdle", R"({"isIdle":false,"idleMillis":-3})", "{}", "idle 0 0"},
        {"notifyIdle", R"({"idleMillis":5})",
         R"({"error":"MissingParameter","paramName":"isIdle"})", nullptr},
        {"notifyIdle", R"({"isIdle":true})",
         R"({"error":"MissingParameter","paramName":"idleMillis"})", nullptr},
        {"setPublishBlocked", R"({"block":true})", "{}", "block 1"},
        {"setPublishBlocked", "{}", R"({"error":"MissingParameter","paramName":"block"})", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.params);
        calls.clear();
        LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_WARN);
        TestCommand command(row.name, row.params);
        CommandContext context = command.context();
        EXPECT_TRUE(table.dispatch(context));
        EXPECT_EQ(command.resultText().rfind(row.answer, 0), 0u) << command.resultText();
        EXPECT_EQ(calls, row.call != nullptr ? std::vector<std::string>{row.call}
                                             : std::vector<std::string>{});
        if (std::string(row.params).find("-3") != std::string::npos) {
            EXPECT_EQ(log.count("idleMillis field in notifyIdle command is negative (-3) this "
                                "value doesn't express a time amount. Setting idleMillis to 0."),
                      1);
        }
    }
}

// The channel's chat commands over a core whose chat manager is scripted.
class ChatCommandsCore : public ::testing::Test {
protected:
    void SetUp() override {
        core_ = app_.getCore();
        core_->getChatLogin().setManager(&manager_);
        ChatCommands::bindAll(table_, core_);
    }
    void TearDown() override { core_->getChatLogin().setManager(nullptr); }

    struct Row {
        const char* name;
        const char* params;
        bool active;
        int refusal;
        const char* answer;
        const char* event;    // "name details", or "" for none
        const char* manager;  // the manager's one call, or "" for none
    };
    void run(const Row& row) {
        SCOPED_TRACE(std::string(row.name) + " " + row.params);
        ScriptedXmppManager manager;
        manager.active = row.active;
        manager.refusal = row.refusal;
        core_->getChatLogin().setManager(&manager);
        TestCommand command(row.name, row.params);
        CommandContext context = command.context();
        EXPECT_TRUE(table_.dispatch(context));
        EXPECT_EQ(command.resultText(), row.answer);
        ASSERT_EQ(command.channel.events.size(), *row.event != 0 ? 1U : 0U);
        if (*row.event != 0) {
            EXPECT_EQ(command.channel.events[0].name + " " + command.channel.events[0].text,
                      row.event);
        }
        const std::vector<std::string> calls = manager.calls();
        EXPECT_EQ(calls.empty() ? std::string() : calls.front(), row.manager);
        EXPECT_LE(calls.size(), 1U);
        core_->getChatLogin().setManager(&manager_);
    }

    AppTestFolders folders_;
    FakeApplicationChannel channel_;
    TaveshApplicationJSON app_{UniStr("Tavesh"), &channel_};
    TaveshCore* core_ = nullptr;
    ScriptedXmppManager manager_;
    JSONCommandTable table_;
};

TEST_F(ChatCommandsCore, ConversationCommandsAnswerOrPostTheirRefusal) {
    const Row rows[] = {
        {"syncConversations", "{}", true, 0, R"({"returnValue":true})", "", "sync"},
        {"syncConversations", "{}", false, 0, R"({"returnValue":false,"error":"LoginInProgress"})",
         "", ""},
        {"syncConversations", "{}", true, 3, R"({"returnValue":false,"error":"SyncInProgress"})",
         "", "sync"},
        {"syncConversations", "{}", true, 1, R"({"returnValue":false})", "", "sync"},
        // Without "limit" one message is asked for; an address without a
        // contact goes on unchanged.
        {"getConversation", R"({"id":"x@example.com"})", true, 0,
         R"({"returnValue":true,"id":"x@example.com","error":"CommandInProgress"})", "",
         "get 1 x@example.com"},
        {"getConversation", R"({"id":"x@example.com","limit":"9"})", true, 0,
         R"({"returnValue":true,"id":"x@example.com","error":"CommandInProgress"})", "",
         "get 1 x@example.com"},
        {"getConversation", R"({"id":"x@example.com","limit":0})", true, 1,
         R"({"returnValue":false,"id":"x@example.com","error":"WrongParameter"})", "",
         "get 0 x@example.com"},
        {"getConversation", R"({"id":"x@example.com","limit":20})", true, 4,
         R"({"returnValue":false,"id":"x@example.com","error":"NoMoreMessages"})", "",
         "get 20 x@example.com"},
        {"getConversation", R"({"id":"x@example.com"})", true, 5,
         R"({"returnValue":false,"id":"x@example.com","error":"JoinFirst"})", "",
         "get 1 x@example.com"},
        {"getConversation", R"({"id":"x@example.com"})", true, 7,
         R"({"returnValue":false,"id":"x@example.com"})", "", "get 1 x@example.com"},
        {"getConversation", R"({"id":"x@example.com"})", false, 0,
         R"({"returnValue":false,"id":"x@example.com","error":"LoginInProgress"})", "", ""},
        {"getConversation", "{}", true, 0, R"({"error":"MissingParameter","paramName":"id"})", "",
         ""},
        {"getConversation", R"({"id":12})", true, 0,
         R"({"error":"MissingParameter","paramName":"id"})", "", ""},
        // Accepted room requests answer nothing.
        {"joinConversation", R"({"id":"r@conference.example.com"})", true, 0, "{}", "",
         "join r@conference.example.com"},
        {"joinConversation", R"({"id":"r@conference.example.com"})", false, 0, "{}",
         R"(joinConversationNotification {"id":"r@conference.example.com","error":"LoginInProgress"})",
         ""},
        {"joinConversation", R"({"id":"r@conference.example.com"})", true, 6, "{}",
         R"(joinConversationNotification {"id":"r@conference.example.com","error":"AlreadyJoined"})",
         "join r@conference.example.com"},
        {"joinConversation", R"({"id":"r@conference.example.com"})", true, 5, "{}",
         R"(joinConversationNotification {"id":"r@conference.example.com","error":"WrongParameter"})",
         "join r@conference.example.com"},
        {"leaveConversation", R"({"id":"r@conference.example.com"})", true, 5, "{}",
         R"(leaveConversationNotification {"id":"r@conference.example.com","error":"JoinFirst"})",
         "leave r@conference.example.com"},
        {"leaveConversation", R"({"id":"r@conference.example.com"})", true, 3, "{}",
         R"(leaveConversationNotification {"id":"r@conference.example.com","error":"SyncInProgress"})",
         "leave r@conference.example.com"},
        {"getConversationParticipants", R"({"id":"r@conference.example.com"})", true, 6, "{}",
         R"(getConversationParticipantsNotification {"id":"r@conference.example.com","error":"WrongParameter"})",
         "participants r@conference.example.com"},
        {"getConversationParticipants", R"({"id":"r@conference.example.com"})", true, 5, "{}",
         R"(getConversationParticipantsNotification {"id":"r@conference.example.com","error":"JoinFirst"})",
         "participants r@conference.example.com"},
        {"leaveConversation", R"({"id":true})", true, 0,
         R"({"error":"MissingParameter","paramName":"id"})", "", ""},
        {"getConversationParticipants", "{}", true, 0,
         R"({"error":"MissingParameter","paramName":"id"})", "", ""},
        // Without a contact nothing is sent; parameters in their order.
        {"sendInstantMsg", R"({"destinationUri":"nobody@example.com","message":"hi"})", true, 0,
         R"({"messageID":"","returnValue":false})", "", ""},
        {"sendInstantMsg", R"({"message":"hi"})", true, 0,
         R"({"error":"MissingParameter","paramName":"destinationUri"})", "", ""},
        {"sendInstantMsg", R"({"destinationUri":"a@b","message":1})", true, 0,
         R"({"error":"MissingParameter","paramName":"message"})", "", ""},
    };
    for (const Row& row : rows) run(row);
}

TEST_F(ChatCommandsCore, TheMessageTextIsDecipheredWhenTheUserAskedForIt) {
    const UniRef<AddressBook> book = core_->getAddressBook();
    ASSERT_TRUE(book);
    // The core's own book, loaded from an empty local file.
    const std::filesystem::path file(book->getFilePath().c_str());
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).flush();
    book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return book->getState() == AddressBook::AddressBookState_Ready; }, 10000))
        << book->getFilePath().c_str() << " state " << book->getState();
    JSON_object form;
    form.set(UniStr("id"), JSON_primitive(UniStr("b1")));
    Contact* bob = Contact::fromJSON(form, CfgParams());
    bob->setText(Contact::TEXT_EXTENSION, "bob");
    bob->setText(Contact::TEXT_SIP_ID, "bob@example.com");
    bob->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
    bob->setPresenceSourceEnabled(Contact::SOURCE_SERVICE, false);
    bob->setPresence(Contact::STATUS_AVAILABLE, true, 0);
    const int added = book->addContact(bob);
    bob->release();
    ASSERT_GE(added, 0);
    for (const bool encrypted : {false, true}) {
        ScriptedXmppManager manager;
        core_->getChatLogin().setManager(&manager);
        const UniStr sent = encrypted ? StringEncryption::encrypt(nullptr, UniStr("hello bob"))
                                      : UniStr("hello bob");
        JSON_object params;
        params.set(UniStr("destinationUri"), JSON_primitive(UniStr("contact:b1")));
        params.set(UniStr("message"), JSON_primitive(sent));
        TestCommand command("sendInstantMsg", params.toString().c_str());
        CommandContext context = command.context();
        if (encrypted) {
            // The row reads the setting from the core's configuration.
            EXPECT_TRUE(ChatCommands::sendInstantMsg(context, *core_, true));
        } else {
            EXPECT_TRUE(table_.dispatch(context));
        }
        EXPECT_EQ(command.resultText(), R"({"messageID":"m1","returnValue":true})");
        EXPECT_EQ(manager.calls(), std::vector<std::string>{"send bob@example.com hello bob"});
        core_->getChatLogin().setManager(&manager_);
    }
}

}  // namespace
