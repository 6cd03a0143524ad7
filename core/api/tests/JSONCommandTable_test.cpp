#include "api/commands/JSONCommandTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CommandTestSupport.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

std::string lowered(std::string_view name) {
    std::string text(name);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

TEST(JSONCommandTable, StandardRowsAreTheChannelsInTheirOrder) {
    const auto rows = JSONCommandTable::standardRows();
    ASSERT_EQ(rows.size(), 106u);
    struct Spot {
        int number;  // 1-based, as the rows are numbered
        const char* name;
    };
    for (const Spot& spot :
         {Spot{1, "makeCall"}, Spot{10, "getSoftphoneInfo"},
          Spot{19, "determineSupportedLoginTypes"}, Spot{24, "syncContacts"},
          Spot{46, "deleteRecordedCall"}, Spot{71, "openVideoCaptureDriverSettings"},
          Spot{100, "quit"}, Spot{101, "__x_tavesh_se264p"}, Spot{106, "stopCoroner"}}) {
        EXPECT_EQ(rows[static_cast<std::size_t>(spot.number - 1)].name, spot.name) << spot.number;
    }
    std::set<std::string> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(seen.insert(lowered(rows[i].name)).second) << rows[i].name << " is shadowed";
        const bool tableHandler = i + 1 >= 24 && i + 1 <= 46;
        EXPECT_EQ(rows[i].kind == CommandRowKind::TABLE_HANDLER, tableHandler) << rows[i].name;
    }
}

TEST(JSONCommandTable, NamesSelectTheirRowIgnoringAsciiCaseOnly) {
    const JSONCommandTable table;
    struct Case {
        const char* name;
        int row;  // 1-based, 0: none
    };
    const Case cases[] = {
        {"getSoftphoneInfo", 10},
        {"getsoftphoneinfo", 10},
        {"GETSOFTPHONEINFO", 10},
        {"getSoftphoneInfo ", 0},
        {" getSoftphoneInfo", 0},
        {"getSoftphoneInf", 0},
        {"determineSupportedLogInTypes", 19},
        {"MAKECALL", 1},
        {"__X_TAVESH_GE264P", 102},
        {"stopcoroner", 106},
        {"getNumLines", 0},  // the core proxy's, not the table's
        {"", 0},
        {"g\xC3\xA9tSoftphoneInfo", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(table.find(c.name) + 1, c.row) << '"' << c.name << '"';
}

// A row set of the tests' own: a shadowed duplicate, both row kinds, a row
// left unbound.
constexpr CommandRow kTestRows[] = {
    {"first", CommandRowKind::PLAIN},         {"FIRST", CommandRowKind::PLAIN},
    {"table", CommandRowKind::TABLE_HANDLER}, {"plain", CommandRowKind::PLAIN},
    {"unbound", CommandRowKind::PLAIN},
};

struct BoundTestTable {
    explicit BoundTestTable(bool handlersAnswer) : table(kTestRows) {
        for (const char* name : {"first", "FIRST", "table", "plain"}) {
            EXPECT_TRUE(table.bind(name, [this, name, handlersAnswer](CommandContext& context) {
                ran.push_back(name);
                context.result.set(UniStr("ran"), JSON_primitive(name));
                return handlersAnswer;
            }));
        }
    }
    JSONCommandTable table;
    std::vector<std::string> ran;
};

TEST(JSONCommandTable, DispatchRunsTheFirstMatchAndReportsByRowKind) {
    struct Case {
        const char* name;
        bool handlerAnswers;
        bool handled;
        const char* ran;  // null: nothing ran
    };
    const Case cases[] = {
        {"first", true, true, "first"},    {"FIRST", true, true, "first"},
        {"First", false, true, "first"},   {"table", true, true, "table"},
        {"TABLE", false, false, "table"},  {"plain", false, true, "plain"},
        {"unbound", true, false, nullptr}, {"nope", true, false, nullptr},
        {"plain ", true, false, nullptr},
    };
    for (const Case& c : cases) {
        BoundTestTable bound(c.handlerAnswers);
        TestCommand command(c.name, "{}");
        CommandContext context = command.context();
        EXPECT_EQ(bound.table.dispatch(context), c.handled) << c.name;
        if (c.ran == nullptr) {
            EXPECT_TRUE(bound.ran.empty()) << c.name;
            EXPECT_EQ(command.resultText(), "{}") << c.name;
        } else {
            EXPECT_EQ(bound.ran, std::vector<std::string>{c.ran}) << c.name;
            EXPECT_EQ(command.resultText(), std::string("{\"ran\":\"") + c.ran + "\"}") << c.name;
        }
    }
}

TEST(JSONCommandTable, BindingNeedsTheRowsOwnNameAndAHandler) {
    JSONCommandTable table;
    const auto handler = [](CommandContext&) { return true; };
    EXPECT_FALSE(table.bind("MAKECALL", handler));
    EXPECT_FALSE(table.bind("getNumLines", handler));
    EXPECT_FALSE(table.bind("makeCall", CommandHandler()));
    EXPECT_FALSE(table.isBound(0));
    EXPECT_TRUE(table.bind("makeCall", handler));
    EXPECT_TRUE(table.isBound(0));
    EXPECT_FALSE(table.isBound(1));
    EXPECT_FALSE(table.isBound(-1));
    EXPECT_FALSE(table.isBound(106));
}

TEST(JSONCommandTable, AfterStopEveryCommandIsSwallowedWithoutAnAnswer) {
    BoundTestTable bound(true);
    bound.table.stop();
    for (const char* name : {"first", "table", "unbound", "nope"}) {
        TestCommand command(name, "{}");
        CommandContext context = command.context();
        EXPECT_TRUE(bound.table.dispatch(context)) << name;
        EXPECT_EQ(command.resultText(), "{}") << name;
    }
    EXPECT_TRUE(bound.ran.empty());
}

TEST(JSONCommandTable, HandlersGetTheWholeContext) {
    JSONCommandTable table;
    ASSERT_TRUE(table.bind("syncContacts", [](CommandContext& context) {
        EXPECT_EQ(context.appID, 1);
        EXPECT_EQ(context.seqN, 7);
        EXPECT_FALSE(context.broadcast);
        EXPECT_STREQ(context.name.c_str(), "SYNCcontacts");
        EXPECT_EQ(context.params.getInt(UniStr("limit")), 5);
        context.channel.postEvent(UniStr("contactsSyncNotification"), context.params);
        return true;
    }));
    TestCommand command("SYNCcontacts", "{\"limit\":5}");
    CommandContext context = command.context();
    EXPECT_TRUE(table.dispatch(context));
    ASSERT_EQ(command.channel.events.size(), 1u);
    EXPECT_EQ(command.channel.events[0].name, "contactsSyncNotification");
    EXPECT_EQ(command.channel.events[0].text, "{\"limit\":5}");
}

TEST(JSONCommandTable, UnknownCommandAnswerAndLine) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    JSON_object result;
    JSONCommandTable::answerUnknownCommand(UniStr("getNothing"), result);
    EXPECT_EQ(std::string(result.toString().c_str()), "{\"error\":\"UnknownCommand\"}");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, UniLogger::LEVEL_ERROR);
    EXPECT_EQ(log.entries()[0].text, "Unknown command \"getNothing\".");
}

}  // namespace
