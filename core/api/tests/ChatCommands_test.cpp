// sendPublish: the content's request numbers renamed for the service, the
// parameter errors, and the answer of a core without a SIP endpoint.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/ChatCommands.h"
#include "api/commands/JSONCommandTable.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "testsupport/LogCapture.h"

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

}  // namespace
