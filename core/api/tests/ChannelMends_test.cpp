// The faults the channel mends: secrets in its log lines, unbounded command
// texts, and the core proxy outside the channel mutex. (The worker list's
// guard against "quit" is ChannelQuitThreads.)
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "ChannelTestSupport.h"
#include "api/channel/JsonLogMasking.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/tests/support/QuietOnCallGui.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

using S = TaveshCoreJSONState;

// The command table for these tests. A row only makes the name known; what it does comes from the
// handler that a test binds to it, and here only "echo" gets one.
constexpr CommandRow kEchoRows[] = {{"echo", CommandRowKind::PLAIN},
                                    {"performAuthentication", CommandRowKind::PLAIN}};

// Every secret member the channel sees, each with a value no log may show.
constexpr const char* kSecretCommand =
    R"({"command":"echo","params":{"username":"ann","password":"pw-one","encpasswd":"pw-two",)"
    R"("settings":{"sip_authPassword":"pw-three","http_password":"pw-four"},)"
    R"(transit_password:"pw-five","TOKEN":{"a":"pw-six"}}})";
// Has to list the values used in kSecretCommand: a value added there but not here would go
// unnoticed in the log. The shared "pw-" prefix occurs in no member name, so a hit is a value and
// not a name.
constexpr const char* kSecretValues[] = {"pw-one",  "pw-two",  "pw-three",
                                         "pw-four", "pw-five", "pw-six"};

// A plain substring search, so a value is found whatever its quoting or nesting. It stops at the
// first hit and copies that line to which for the failure message; without a hit, which stays
// unchanged.
bool showsASecret(const std::vector<std::string>& lines, std::string* which) {
    for (const std::string& line : lines) {
        for (const char* secret : kSecretValues) {
            if (line.find(secret) != std::string::npos) {
                *which = line;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

TEST(ChannelSecretMasking, MaskedTexts) {
    struct Row {
        const char* text;
        const char* masked;
    };
    const Row rows[] = {
        {R"({"password":"x","user":"u"})", R"({"password":"***","user":"u"})"},
        {R"({"encpasswd": "x" , "n":1})", R"({"encpasswd": "***" , "n":1})"},
        {R"({sip_authPassword:"a\"b",x:2})", R"({sip_authPassword:"***",x:2})"},
        {R"({"http_password":{"a":[1,"}"]},"b":3})", R"({"http_password":"***","b":3})"},
        {R"({"transit_password":12,"b":true})", R"({"transit_password":"***","b":true})"},
        {R"({"pass\u0077ord":"x"})", R"({"pass\u0077ord":"***"})"},
        {R"({"note":"password: x"})", R"({"note":"password: x"})"},
        {R"(garbled password:"x" and more)", R"(garbled password:"***" and more)"},
        {R"({"a":"unterminated password)", R"({"a":"unterminated password)"},
        {R"({"password":)", R"({"password":)"},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(JsonLogMasking::masked(row.text).c_str(), row.masked) << row.text;
    }
}

TEST(ChannelSecretMasking, NoLogLineShowsASecretAndListenersGetTheTexts) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr, kEchoRows);
    // Returns the params as the result, so the same secrets pass through the line for the command
    // and the line for the answer.
    channel.commandTable().bind("echo", [](CommandContext& c) {
        c.result.set(UniStr("echo"), c.params);
        return true;
    });
    channel.setState(S::INITIALIZED);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());

    channel.processCommand(std::string_view(kSecretCommand));  // CMD and RES
    JSON_object details;
    details.set(UniStr("password"), JSON_primitive("pw-one"));
    channel.postEvent(UniStr("credentials"), details);  // EVT
    // Cmd was: a garbled text, a refused one and an oversized one.
    channel.processCommand(std::string_view(R"({"password":"pw-two" garbled)"));
    // Makes the next command one that is refused because of the state, which is what puts its text
    // into a "Cmd was" line.
    channel.setState(S::UNINITIALIZED);
    channel.processCommand(std::string_view(
        R"({"command":"performAuthentication","params":{"password":"pw-three"}})"));
    // The four deliveries are the echo answer, the event, the ParserError answer and the refusal.
    // The log is examined only after they have arrived.
    ASSERT_TRUE(listener->waitForCount(4));

    std::string line;
    EXPECT_FALSE(showsASecret(log.lines(), &line)) << line;
    EXPECT_EQ(log.count("CMD \"echo\": "), 1);
    // The counts prove that the lines were written at all; without them an empty log would pass
    // the search for secrets. Three answers give three RES lines, and the garbled and the refused
    // command give the two "Cmd was" lines.
    EXPECT_EQ(log.count("RES "), 3);
    EXPECT_EQ(log.count("EVT "), 1);
    EXPECT_EQ(log.count("Cmd was: "), 2);
    EXPECT_GE(log.count("\"password\":\"***\""), 4);
    EXPECT_GE(log.count("\"encpasswd\":\"***\""), 2);
    // The texts themselves are unchanged.
    std::string all;
    // The line break keeps a match from running across the end of one text into the next.
    for (const std::string& text : listener->texts()) all += text + "\n";
    EXPECT_NE(all.find(R"({"echo":{"username":"ann","password":"pw-one","encpasswd":"pw-two")"),
              std::string::npos);
    EXPECT_NE(all.find(R"("sip_authPassword":"pw-three")"), std::string::npos);
    EXPECT_NE(all.find(R"("details":{"password":"pw-one"})"), std::string::npos);
}

TEST(ChannelCommandBound, ALongerTextIsAParserErrorAndNothingIsQueued) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_WARN);
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr, kEchoRows);
    std::atomic<int> ran{0};
    channel.commandTable().bind("echo", [&](CommandContext& c) {
        ++ran;
        c.result.set(UniStr("size"), JSON_primitive(c.params.getString(UniStr("pad")).length()));
        return true;
    });
    channel.setState(S::INITIALIZED);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    const std::string head = R"({"command":"echo","params":{"pad":")";
    const std::string tail = "\"}}";
    // Builds a valid command of exactly total bytes. head has 35 bytes and tail 3, so 4194304
    // bytes leave a pad of 4194266. total must not be less than 38, or the unsigned subtraction
    // wraps.
    auto commandOf = [&](size_t total) {
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    // The bound is inclusive: a text of exactly this length still runs, and one byte more is
    // refused.
    const std::string atBound = commandOf(TaveshCoreJSON::kMaxCommandTextBytes);
    const std::string overBound = commandOf(TaveshCoreJSON::kMaxCommandTextBytes + 1);
    channel.processCommand(std::string_view(atBound));
    ASSERT_TRUE(listener->waitForCount(1));
    EXPECT_EQ(listener->texts()[0],
              R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"echo","result":{"size":)" +
                  std::to_string(atBound.size() - head.size() - tail.size()) + "}}");
    channel.processCommand(std::string_view(overBound));
    ASSERT_TRUE(listener->waitForCount(2));
    // The answer has the same form as for garbled text, with an empty command and default numbers,
    // although this text is well-formed JSON and names "echo".
    EXPECT_EQ(
        listener->texts()[1],
        R"({"appID":-1,"seqN":-1,"broadcast":false,"command":"","result":{"error":"ParserError"}})");
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(
        log.count("JSON cmd failed with reason \"Command text of 4194305 bytes is longer than "
                  "the bound of 4194304 bytes.\""),
        1);
    // The length is reported under its own reason, so the refusal is not also logged as a garbled
    // command.
    EXPECT_EQ(log.count("Ignoring garbled command."), 0);
}

// Two threads dispatch at the same time, one a command with a bound handler and the other a name
// that is not in the table and therefore goes to the fallback. Both run enter, which records the
// highest number of threads inside it at once.
TEST(ChannelProxyUnderMutex, TheFallbackNeverOverlapsATableCommand) {
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 2, "Tavesh", nullptr, kEchoRows);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto enter = [&] {
        const int now = ++inside;
        int seen = most.load();
        // Raises most to now unless another thread has stored at least as much. A failed exchange
        // reloads seen with the current value, so the loop ends as soon as now is no longer the
        // larger one.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holds the body open long enough for the other thread to arrive. Without the pause,
        // overlapping calls could slip past each other and the test would show nothing.
        test_wait::sleepMs(2);
        --inside;
    };
    channel.commandTable().bind("echo", [&](CommandContext&) {
        enter();
        return true;
    });
    struct Proxy : JsonCommandFallback {
        std::function<void()> body;
        bool handleCommand(const JsonCommandContext&) override {
            body();
            return true;
        }
    } proxy;
    proxy.body = enter;
    const UniStr echo("echo"), proxied("getNumLines"), appData;
    auto run = [&](const UniStr& name) {
        for (int i = 0; i < 40; ++i) {
            JSON_object params, result;
            const JsonCommandContext context{-1, i, true, name, params, result, appData};
            EXPECT_TRUE(channel.dispatchCommand(context, &proxy));
        }
    };
    std::thread a(run, std::cref(echo));
    std::thread b(run, std::cref(proxied));
    a.join();
    b.join();
    // Read after both joins, when no thread can change it. A value of 1 shows that the bodies ran
    // and never together; an overlap would leave 2.
    EXPECT_EQ(most.load(), 1);
}

TEST(ChannelStop, NothingRunsAfterStop) {
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr, kEchoRows);
    std::atomic<int> ran{0};
    channel.commandTable().bind("echo", [&](CommandContext& c) {
        ++ran;
        c.result.set(UniStr("ran"), JSON_primitive(true));
        return true;
    });
    channel.setState(S::INITIALIZED);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    // The listener is registered and the state is INITIALIZED, so stop() is the only thing left
    // that can keep the commands from being run or answered.
    channel.stop();
    EXPECT_TRUE(channel.isStopping());
    channel.processCommand(std::string_view(R"({"command":"echo","params":{}})"));
    channel.processCommand(std::string_view(R"({"command":"nobody","params":{}})"));
    // There is no event to wait for when nothing should happen, so a fixed pause gives a late
    // handler or answer time to show up.
    test_wait::sleepMs(100);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(listener->count(), 0u);
}

TEST(ChannelOnCallGui, TheSlotHoldsAReferenceAndStopReleasesIt) {
    struct FakeGui : QuietOnCallGui {};
    UniRef<FakeGui> gui = UniRef<FakeGui>::adopt(new FakeGui);
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    EXPECT_FALSE(channel.getOnCallGuiHandler());
    channel.setOnCallGuiHandler(gui.get());
    // One reference is held by gui and one by the channel's slot. The handles returned by
    // getOnCallGuiHandler are temporaries that are gone at the end of their statement, so they do
    // not disturb the later count.
    EXPECT_EQ(gui->getRefCount(), 2);
    EXPECT_EQ(channel.getOnCallGuiHandler().get(), gui.get());
    channel.stop();
    EXPECT_FALSE(channel.getOnCallGuiHandler());
    EXPECT_EQ(gui->getRefCount(), 1);
}
