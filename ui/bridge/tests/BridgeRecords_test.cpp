#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <limits>

#include "platform/foundation/UiLog.h"
#include "testsupport/LogCapture.h"
#include "ui/bridge/wire/ChatRecords.h"
#include "ui/bridge/wire/CoreRecords.h"

using namespace bridge;

namespace {

QJsonObject obj(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

}  // namespace

TEST(BridgeRecords, MediaChannelStates) {
    const CoreMediaChannels mixed(
        QJsonObject{{"Audio", "RX,TX"}, {"Video", "INACTIVE"}, {"H239", "DISABLED"}});
    EXPECT_TRUE(mixed.supportsAudio());
    EXPECT_TRUE(mixed.supportsVideo());
    EXPECT_FALSE(mixed.supportsH239());
    EXPECT_FALSE(mixed.isVideo() || mixed.isVoicePlus() || mixed.isVoiceOnly() ||
                 mixed.isPresentationOnly());

    const CoreMediaChannels presenting(QJsonObject{{"Audio", "RX"}, {"H239", "RX"}});
    EXPECT_TRUE(presenting.hasH239Tx());
    EXPECT_FALSE(presenting.hasH239Rx());
    EXPECT_TRUE(presenting.isPresenting());
    EXPECT_TRUE(presenting.hasAudioRx());
    EXPECT_FALSE(presenting.hasAudioTx());
    EXPECT_TRUE(presenting.isVoicePlus());

    const CoreMediaChannels unknown(QJsonObject{{"Audio", "UNKNOWN"}, {"Video", "UNKNOWN"}});
    EXPECT_FALSE(unknown.supportsAudio());
    EXPECT_FALSE(unknown.supportsVideo());

    CoreMediaChannels none;
    EXPECT_FALSE(none.supportsAudio() || none.supportsVideo() || none.supportsH239() ||
                 none.supportsH224());
    none.enableH239();
    EXPECT_TRUE(none.supportsH239());
    EXPECT_FALSE(none.hasH239());
    EXPECT_TRUE(none.description().startsWith("[a= s=0 r=0 t=0] [v= s=0 r=0 t=0] [p=INACTIVE s=1"))
        << none.description().toStdString();

    // A state of the wrong type reads as absent, with one line.
    LogCapture log(fnd::UiLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    const CoreMediaChannels wrong(QJsonObject{{"Audio", 5}});
    EXPECT_FALSE(wrong.supportsAudio());
    EXPECT_EQ(log.count("Audio is not a string"), 1);
}

TEST(BridgeRecords, ResponsesFailWithError) {
    const struct {
        const char* text;
        bool failed;
    } cases[] = {
        {R"({"command":"c","result":{"returnValue":false,"error":"MissingParameter"}})", true},
        {R"({"command":"c","result":{"returnValue":true,"error":"MissingParameter"}})", false},
        {R"({"command":"c","result":{"returnValue":false}})", false},
        {R"({"command":"c","result":{"error":"X"}})", true},
        {R"({"result":{"returnValue":false,"error":"X"}})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoreResponse(QByteArray(c.text)).failedWithError(), c.failed) << c.text;
}

TEST(BridgeRecords, SignInRecords) {
    const CoreAuthenticationNotification plain(obj(
        R"({"event":"authenticationNotification","details":{"notification":"authenticationSuccessful"}})"));
    const CoreAuthenticationNotification server(obj(
        R"({"event":"authenticationNotification","details":{"notification":"credentialNotValid",)"
        R"("isServerRequired":true,"errorReasonCode":"INVALID_CREDENTIALS","requiredAuthType":"tcs"}})"));
    EXPECT_TRUE(plain.isValid());
    EXPECT_TRUE(plain.isNotificationAuthenticationSuccessful());
    EXPECT_FALSE(plain.isServerRequired());
    EXPECT_FALSE(plain.hasErrorReasonCode());
    EXPECT_TRUE(server.isServerRequired());
    EXPECT_TRUE(server.isNotificationCredentialNotValid());
    EXPECT_TRUE(server.isErrorReasonCode("INVALID_CREDENTIALS"));
    EXPECT_FALSE(server.isErrorReasonCode("UNDEFINED"));
    EXPECT_TRUE(server.isRequiredAuthTypeTcs());
    EXPECT_FALSE(CoreAuthenticationNotification(
                     obj(R"({"event":"logInTypesNotification","details":{"notification":"x"}})"))
                     .isValid());

    const auto failed = CoreLogInTypesNotification::couldNotGetSupportedLogInTypes();
    EXPECT_TRUE(failed.isValid());
    EXPECT_TRUE(failed.isNotificationCouldNotGetSupportedLogInTypes());
    EXPECT_FALSE(failed.isNotificationObtainedSupportedLogInTypes());
}

TEST(BridgeRecords, ArrayAtTopLevelGivesNoDictionaryAndOneLine) {
    LogCapture log(fnd::UiLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    const CoreNotification array(QByteArray(R"([{"event":"x"}])"));
    EXPECT_FALSE(array.hasDictionary());
    EXPECT_FALSE(array.isValid());
    EXPECT_EQ(log.count("not a dictionary"), 1);
    const CoreNotification garbage(QByteArray("{nope"));
    EXPECT_FALSE(garbage.hasDictionary());
    EXPECT_EQ(log.count("failed "), 1);
    EXPECT_EQ(log.total(), 2);
}

TEST(BridgeChat, FixupUri) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%22Ann%20Lee%22%3Csip:ann@example.org%3E", "ann@example.org"},
        {"\"Ann\" <sip:ann@example.org>", "ann@example.org"},
        {"sip:bob@example.org", "bob@example.org"},
        {"contact:self", "contact:self"},
        {"  <sip:carol@example.org>  ", "carol@example.org"},
        {"\"unclosed", "\"unclosed"},
    };
    for (const auto& c : cases) EXPECT_EQ(CoreMessage::fixupURI(c.in), c.out) << c.in;
}

TEST(BridgeChat, MessageTimesAndValidity) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const struct {
        QJsonValue stamp;
        bool hasTime;
        qint64 millis;  // -1: "now"
    } cases[] = {
        {QJsonValue(double(now + 86400000)), true, -1},
        {QJsonValue(0), false, 0},
        {QJsonValue(-5), false, 0},
        {QJsonValue(std::numeric_limits<double>::quiet_NaN()), false, 0},
        {QJsonValue("NaN"), false, 0},
        {QJsonValue("1700000000000"), true, 1700000000000},
        {QJsonValue(1700000000000.0), true, 1700000000000},
        {QJsonValue("soon"), false, 0},
        {QJsonValue(), false, 0},
    };
    for (const auto& c : cases) {
        const CoreMessage message(QJsonObject{{"sourceUri", "contact:self"},
                                              {"destinationUri", "sip:b@x"},
                                              {"message", "  hi\n"},
                                              {"timestamp", c.stamp}});
        ASSERT_TRUE(message.isValid());
        EXPECT_TRUE(message.isSent());
        EXPECT_EQ(message.message(), "hi");
        EXPECT_EQ(message.destinationUri(), "b@x");
        EXPECT_EQ(message.timestamp().has_value(), c.hasTime)
            << c.stamp.toVariant().toString().toStdString();
        if (!c.hasTime || !message.timestamp()) continue;
        if (c.millis < 0) {
            EXPECT_LE(message.timestamp()->toMSecsSinceEpoch(),
                      QDateTime::currentMSecsSinceEpoch());
            EXPECT_GE(message.timestamp()->toMSecsSinceEpoch(), now);
        } else {
            EXPECT_EQ(message.timestamp()->toMSecsSinceEpoch(), c.millis);
        }
    }
    LogCapture log(fnd::UiLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(CoreMessage::messageWithDict(QJsonObject{{"sourceUri", "a@x"}}).has_value());
    EXPECT_EQ(log.count("invalid CoreMessage dictionary:"), 1);
}

TEST(BridgeChat, MessageTextPassesTheCipherThenTrim) {
    ChatCipher::install(
        [](const QString& text) { return text == "SEALED" ? QString(" open \n") : text; });
    const CoreMessage message(
        QJsonObject{{"sourceUri", "a@x"}, {"destinationUri", "b@x"}, {"message", "SEALED"}});
    ChatCipher::install(nullptr);
    EXPECT_EQ(message.message(), "open");
    EXPECT_EQ(CoreMessage(QJsonObject{{"message", CoreMessage::NOT_DELIVERED_BODY}})
                  .isMessageNotDeliveredBody(),
              true);
}

TEST(BridgeChat, InstantMessageListFallsBackToTheWholeEvent) {
    const CoreOnInstantMsgReceived listed(obj(
        R"({"event":"onInstantMsgReceived","details":{"messages":[{"sourceUri":"a@x","destinationUri":"b@x"},)"
        R"({"sourceUri":"a@x"},{"sourceUri":"c@x","destinationUri":"d@x"}]}})"));
    ASSERT_EQ(listed.messages().size(), 2u);
    EXPECT_EQ(listed.messages()[1].sourceUri(), "c@x");
    EXPECT_TRUE(listed.isValid());

    const CoreOnInstantMsgReceived whole(obj(
        R"({"event":"onInstantMsgReceived","details":{"messages":[]},"sourceUri":"a@x","destinationUri":"b@x"})"));
    ASSERT_EQ(whole.messages().size(), 1u);
    const CoreOnInstantMsgReceived empty(obj(R"({"event":"onInstantMsgReceived","details":{}})"));
    EXPECT_FALSE(empty.isValid());
}

TEST(BridgeChat, Conversations) {
    LogCapture log(fnd::UiLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    EXPECT_FALSE(CoreConversation(obj(R"({"id":"m1","conversationType":"MEETING"})")).isValid());
    const CoreConversation meeting(obj(R"({"id":"contact:m1","conversationType":"MEETING"})"));
    EXPECT_TRUE(meeting.isValid());
    EXPECT_TRUE(meeting.isMeeting());
    const CoreConversation odd(obj(R"({"id":"x","conversationType":"GROUP"})"));
    EXPECT_TRUE(odd.isValid());
    EXPECT_TRUE(odd.isP2P());
    EXPECT_EQ(log.count("Chat conversation received with unexpected type of: GROUP"), 1);
    EXPECT_FALSE(CoreConversation::coreConversationWithID("").has_value());
    EXPECT_EQ(CoreConversation::coreConversationWithID("q")->ID(), "q");

    const CoreSyncConversationsNotification sync(obj(
        R"({"event":"syncConversationsNotification","details":{"type":"init","conversations":[{"id":"a"},{"name":"n"}]}})"));
    EXPECT_TRUE(sync.isValid());
    EXPECT_TRUE(sync.isTypeInit());
    EXPECT_EQ(sync.conversations().size(), 1u);
    EXPECT_FALSE(CoreSyncConversationsNotification(
                     obj(R"({"event":"syncConversationsNotification","details":{"type":3}})"))
                     .isValid());

    const CoreGetConversationNotification more(obj(
        R"({"event":"getConversationNotification","details":{"id":"a","error":"NoMoreMessages","messages":[]}})"));
    EXPECT_TRUE(more.isValid());
    EXPECT_TRUE(more.isErrorNoMoreMessages());
    EXPECT_FALSE(CoreJoinConversationNotification(
                     obj(R"({"event":"leaveConversationNotification","details":{"id":"a"}})"))
                     .isValid());
    const CoreMeetingConversationNotification joined(obj(
        R"({"event":"meetingConversationNotification","details":{"id":"a","type":"joined","participants":["p"]}})"));
    EXPECT_TRUE(joined.isValid() && joined.joined() && !joined.left());
    EXPECT_EQ(joined.participants().size(), 1);

    for (const char* error : {"LoginInProgress", "SyncInProgress", "Other"}) {
        const CoreSyncConversationsResponse response(QJsonObject{
            {"command", "syncConversations"}, {"result", QJsonObject{{"error", error}}}});
        EXPECT_TRUE(response.isValid());
        EXPECT_EQ(response.errorTryAgain(), QString(error) != "Other") << error;
    }
}
