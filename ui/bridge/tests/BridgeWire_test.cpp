#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <cmath>
#include <limits>

#include "platform/foundation/AssertionHandler.h"
#include "testsupport/LogCapture.h"
#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/wire/JsonEnvelope.h"

using namespace bridge;

namespace {

QJsonObject objectOf(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

struct RecordedAssertions {
    RecordedAssertions() {
        previous = fnd::AssertionHandler::setRecorder(
            [this](const QString& text) { seen.push_back(text); });
    }
    ~RecordedAssertions() { fnd::AssertionHandler::setRecorder(previous); }
    fnd::AssertionHandler::Recorder previous;
    std::vector<QString> seen;
};

}  // namespace

TEST(BridgeWire, CommandHasFourKeysAndFiveWithAppData) {
    const auto plain = JSONWrapper::commandString("dropCall", 3, 7, {{"lineNum", 1}});
    ASSERT_TRUE(plain.has_value());
    const QJsonObject four = objectOf(*plain);
    EXPECT_EQ(four.keys(), (QStringList{"appID", "command", "params", "seqN"}));
    EXPECT_EQ(four["appID"].toInteger(), 3);
    EXPECT_EQ(four["seqN"].toInteger(), 7);
    EXPECT_EQ(four["params"].toObject()["lineNum"].toInt(), 1);
    EXPECT_FALSE(plain->contains(' ')) << plain->constData();

    const auto withData = JSONWrapper::commandString("conferenceAddParticipant", 1, 2, {},
                                                     QJsonObject{{"skipResponse", true}});
    ASSERT_TRUE(withData.has_value());
    const QJsonObject five = objectOf(*withData);
    EXPECT_EQ(five.size(), 5);
    EXPECT_EQ(five["appData"].toObject()["skipResponse"].toBool(), true);

    const auto quit = JSONWrapper::commandString("quit", 1, 1, {});
    ASSERT_TRUE(quit.has_value());
    EXPECT_NE(quit->indexOf("\"params\":{}"), -1) << quit->constData();
}

TEST(BridgeWire, SequenceNumbersStayExactBeyondDoubles) {
    const qint64 big = (qint64(1) << 53) + 1;
    const auto text = JSONWrapper::commandString("getMicLevel", 1, big, {});
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->indexOf("\"seqN\":9007199254740993"), -1) << text->constData();
}

TEST(BridgeWire, PreconditionsAndUnwritableValuesBuildNothing) {
    RecordedAssertions assertions;
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(JSONWrapper::commandString(QString(), 1, 1, {}).has_value());
    EXPECT_FALSE(JSONWrapper::commandString(QString(""), 1, 1, {}).has_value());
    ASSERT_EQ(assertions.seen.size(), 2u);
    EXPECT_EQ(assertions.seen[0], "Invalid parameter not satisfying: command");
    EXPECT_EQ(log.count("Zero-length command is invalid!", UniLogger::LEVEL_ERROR), 1);
    EXPECT_EQ(log.count("Invalid parameter not satisfying: command", UniLogger::LEVEL_ERROR), 1);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(
        JSONWrapper::commandString("requestVideoFormat", 1, 1, {{"fps", QJsonArray{1.0, nan}}})
            .has_value());
    EXPECT_EQ(log.count("JSON command serialization failed with error:", UniLogger::LEVEL_ERROR),
              1);
}

TEST(BridgeWire, EventValidityTable) {
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"seqN":5,"event":"e","details":{}})", true},
        {R"({"seqN":5,"event":"e","details":[]})", false},
        {R"({"seqN":5,"event":"","details":{}})", false},
        {R"({"event":"e","details":{}})", false},
        {R"({"seqN":"5","event":"e","details":{}})", false},
        {R"({"seqN":5,"event":7,"details":{}})", false},
        {R"({"seqN":5,"event":"e"})", false},
        {R"([{"seqN":5,"event":"e","details":{}}])", false},
    };
    for (const auto& c : cases) {
        const JSONEvent event(c.text);
        EXPECT_EQ(event.isValid(), c.valid) << c.text;
    }
    const JSONEvent good(R"({"seqN":5,"event":"e","details":{}})");
    EXPECT_EQ(good.sequenceNumber(), 5);
    EXPECT_EQ(good.stringRepresentation(), "e");
    EXPECT_TRUE(good.value("missing").isUndefined());
    // The array case is the only one that does not give an object.
    EXPECT_EQ(log.count("JSON event deserialization failed", UniLogger::LEVEL_ERROR), 1);
}

TEST(BridgeWire, NonJsonTextGivesOneErrorLineQuotingIt) {
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    const JSONEvent event("this is {not json");
    EXPECT_FALSE(event.isValid());
    EXPECT_FALSE(event.hasDictionary());
    EXPECT_EQ(event.sequenceNumber(), 0);
    EXPECT_EQ(log.total(), 1);
    EXPECT_EQ(log.count("event=this is {not json", UniLogger::LEVEL_ERROR), 1);

    const JSONResponse response("[1]", "getMicLevel");
    EXPECT_FALSE(response.isValid());
    EXPECT_EQ(log.count("response=[1], command=getMicLevel", UniLogger::LEVEL_ERROR), 1);
}

TEST(BridgeWire, ResponseValidityTable) {
    const struct {
        const char* text;
        bool valid;
        bool returnValue;
    } cases[] = {
        {R"({"appID":1,"seqN":2,"result":{"returnValue":true}})", true, true},
        {R"({"appID":1,"seqN":2,"command":"x","broadcast":true,"result":{}})", true, false},
        {R"({"seqN":2,"result":{}})", false, false},
        {R"({"appID":1,"result":{}})", false, false},
        {R"({"appID":1,"seqN":2,"result":[]})", false, false},
        {R"({"appID":1,"seqN":2})", false, false},
        {R"({"appID":"1","seqN":2,"result":{}})", false, false},
    };
    for (const auto& c : cases) {
        const JSONResponse response(c.text, "delivered");
        EXPECT_EQ(response.isValid(), c.valid) << c.text;
        EXPECT_EQ(response.returnValue(), c.returnValue) << c.text;
        EXPECT_EQ(response.command(), "delivered");
    }
    const JSONResponse named(R"({"appID":1,"seqN":2,"command":"inText","result":{}})", "given");
    EXPECT_EQ(named.stringRepresentation(), "inText");
    EXPECT_EQ(named.command(), "given");
    EXPECT_TRUE(named.debugDescription().contains("\"command\":\"inText\""));
}

TEST(BridgeLog, LevelsAndLengths) {
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_WARN);
    CILog::infoMsg("quiet");
    CILog::warnMsg("loud");
    EXPECT_EQ(log.total(), 1);
    EXPECT_EQ(log.count("loud", UniLogger::LEVEL_WARN), 1);

    const std::string longText(5000, 'x');
    CILog::errorMsg(QString::fromStdString(longText));
    TaveshLog::error("%s", longText.c_str());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], longText);
    EXPECT_LT(lines[2].size(), longText.size());
    EXPECT_LE(lines[2].size(), 3996u + std::strlen(UniLogger::kTruncatedMarker));
    EXPECT_EQ(lines[2].rfind(std::string(3000, 'x'), 0), 0u);

    log.logger()->setLevel(UniLogger::LEVEL_DEBUG);
    CILog::logEventWithName("signedIn");
    CILog::logEventWithName("signedIn", {{"a", 1}});
    EXPECT_EQ(log.total(), 3);
}
