/*
 * Drives a TaveshCoreListener through its public calls and checks the JSON texts it hands to its
 * sink, with no core behind it. Harness wires the listener to fixed models, a marking cipher and a
 * vector of sent texts; RecordingDelegate stands at the other end for what comes in. The table
 * test sends its rows through one harness and has Python read the texts back, so the rows share
 * one run of sequence numbers. The later tests cover what sends nothing, when a number is used up,
 * which deliveries reach the delegate, and numbering from two threads.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <functional>
#include <thread>

#include "platform/foundation/AssertionHandler.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/log/TaveshLog.h"

using namespace bridge;

namespace {

// Models a test can change in place. With the default ranges a microphone percentage equals its
// level, while a speaker percentage is scaled: 33 becomes 84 of 255. authType turns up as the
// authType of performAuthentication, and serverRequired decides whether that command carries a
// server.
struct FixedModels : TaviosAppModelsDelegate {
    int mic = 100, speaker = 255;
    QString authType = "tcs";
    bool serverRequired = false;
    int getMicLevelRange() const override { return mic; }
    int getSpeakerLevelRange() const override { return speaker; }
    QString getRequiredAuthTypeString() const override { return authType; }
    bool getIsServerRequired() const override { return serverRequired; }
};

// Keeps what the listener passes on, in order of delivery. The callbacks take the mutex, but the
// test reads the vectors without it, which holds because it makes the deliveries on its own
// thread.
struct RecordingDelegate : TaveshCoreListenerDelegate {
    std::mutex mutex;
    std::vector<QString> events, responses;
    void didReceiveEvent(TaveshCoreListener&, std::shared_ptr<const JSONEvent> event) override {
        std::lock_guard<std::mutex> guard(mutex);
        // For an event this text is the name inside the JSON: the deliveries test passes "x" as
        // the first argument and expects "callStatusChanged" here.
        events.push_back(event->stringRepresentation());
    }
    void didReceiveResponse(TaveshCoreListener&,
                            std::shared_ptr<const JSONResponse> response) override {
        std::lock_guard<std::mutex> guard(mutex);
        responses.push_back(response->command());
    }
};

// A listener whose texts are kept, with a cipher that marks what it sealed.
struct Harness {
    // Sets up app id, models, sink and cipher before a test sends anything. The table test relies
    // on app id 4, so a change here must be made there too.
    Harness() {
        listener.setAppID(4);
        listener.setModels(models);
        // The sink holds a pointer to this harness, so a harness must stay where it was built; its
        // mutex member already rules out copying and moving. The lock is needed because the
        // two-thread test reaches this lambda from both threads at once.
        listener.setSink([this](const QByteArray& text) {
            std::lock_guard<std::mutex> guard(mutex);
            sent.push_back(text);
        });
        // The marks show which function ran and in what order. A login password "pw" is sent as
        // "E(pw)", sealed once; a proxy password "pp" is sent as "E(D(pp))", so it is first put
        // through the second function and then sealed.
        listener.setCipher([](const QString& t) { return "E(" + t + ")"; },
                           [](const QString& t) { return "D(" + t + ")"; });
    }
    // Held here as well as given to the listener, so that a test can alter a range or the server
    // rule later and see the next call follow it.
    std::shared_ptr<FixedModels> models = std::make_shared<FixedModels>();
    TaveshCoreListener listener;
    std::mutex mutex;
    // Texts in the order they reach the sink. With two threads that need not be the order of their
    // sequence numbers.
    std::vector<QByteArray> sent;
};

// Compared as objects, texts may differ in key order and spacing. A text that does not parse gives
// an empty object, so a typing slip in a row's params shows up as a mismatch with a command that
// has parameters, but would go unnoticed where {} is the right answer.
QJsonObject parsed(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// One call and the message it must produce. The build function has to send exactly one text, since
// the row's position in the table also gives its expected sequence number.
struct Row {
    // Used in failure messages alone; it tells apart rows that share a command, such as the two
    // for makeCall.
    const char* name;
    std::function<void(TaveshCoreListener&)> build;
    // The command as sent, which can differ from the method's name: startUpdate sends
    // "performUpdate" and muteAll sends "conferenceMuteAll".
    const char* command;
    // The complete params object. The comparison is for equality, so an extra key fails the row
    // just as a missing one does; this is how the bare rows show that empty optional arguments are
    // left out and not sent as "".
    const char* params;
    const char* appData;  // null: none sent
};

}  // namespace

// Python serves as a reader independent of Qt's, so a text that Qt alone would accept does not
// pass. The test therefore needs a working python3.
TEST(BridgeBuilders, EveryCommandReadBackByPython) {
    using L = TaveshCoreListener;
    // Rows may be added or moved freely, because the expected number is taken from the index.
    // Values out of range are included on purpose: setMicLevel(150) must send 100 and
    // setMicLevel(-5) must send 0.
    const std::vector<Row> rows = {
        {"deleteHistory", [](L& l) { l.deleteHistory(); }, "deleteHistory", "{}", nullptr},
        {"getAppInfo", [](L& l) { l.getAppInfo(); }, "getAppInfo", "{}", nullptr},
        {"getApplicationSettings", [](L& l) { l.getApplicationSettings(); },
         "getApplicationSettings", "{}", nullptr},
        {"getContacts", [](L& l) { l.getContacts(); }, "getContacts", "{}", nullptr},
        {"getCoreSettings", [](L& l) { l.getCoreSettings(); }, "getCoreSettings", "{}", nullptr},
        {"getMicLevel", [](L& l) { l.getMicLevel(); }, "getMicLevel", "{}", nullptr},
        {"getPresEntries", [](L& l) { l.getPresEntries(); }, "getPresEntries", "{}", nullptr},
        {"getSpeakerLevel", [](L& l) { l.getSpeakerLevel(); }, "getSpeakerLevel", "{}", nullptr},
        {"quit", [](L& l) { l.quit(); }, "quit", "{}", nullptr},
        {"startCapturerVideo", [](L& l) { l.startCapturerVideo(); }, "startCapturerVideo", "{}",
         nullptr},
        {"stopCapturerVideo", [](L& l) { l.stopCapturerVideo(); }, "stopCapturerVideo", "{}",
         nullptr},
        {"stopCoroner", [](L& l) { l.stopCoroner(); }, "stopCoroner", "{}", nullptr},
        {"startUpdate", [](L& l) { l.startUpdate(); }, "performUpdate", "{}", nullptr},
        {"stopUpdate", [](L& l) { l.stopUpdate(); }, "stopUpdate", "{}", nullptr},
        {"syncChatConversations", [](L& l) { l.syncChatConversations(); }, "syncConversations",
         "{}", nullptr},
        {"syncContacts", [](L& l) { l.syncContacts(); }, "syncContacts", "{}", nullptr},
        {"syncHistory", [](L& l) { l.syncHistory(); }, "syncHistory", "{}", nullptr},
        {"makeCall full", [](L& l) { l.makeCall("sip:b@x", "Bob", "Ann", "audio,video", "c1"); },
         "makeCall",
         R"j({"lineNum":0,"dialString":"sip:b@x","calledDisplayString":"Bob","callerDisplayString":"Ann","channels":"audio,video","ctx":"c1"})j",
         nullptr},
        {"makeCall bare", [](L& l) { l.makeCall("sip:b@x", "", "", "", ""); }, "makeCall",
         R"j({"lineNum":0,"dialString":"sip:b@x"})j", nullptr},
        {"answerCall", [](L& l) { l.answerCall(2); }, "answerCall", R"j({"lineNum":2})j", nullptr},
        {"dropCall busy", [](L& l) { l.dropCall(1, true); }, "dropCall",
         R"j({"lineNum":1,"reason":"busy"})j", nullptr},
        {"dropCall", [](L& l) { l.dropCall(1, false); }, "dropCall",
         R"j({"lineNum":1,"reason":"unknown"})j", nullptr},
        {"sendDTMF", [](L& l) { l.sendDTMF("12#"); }, "sendDTMF",
         R"j({"lineNum":0,"dtmfMode":"auto","dtmf":"12#"})j", nullptr},
        {"sendFECC", [](L& l) { l.sendFECC("left", true); }, "sendFECC",
         R"j({"lineNum":0,"active":true,"action":"left"})j", nullptr},
        {"moveLocalCamera", [](L& l) { l.moveLocalCamera("up", false); }, "moveLocalCamera",
         R"j({"active":false,"action":"up"})j", nullptr},
        {"startPresentation", [](L& l) { l.startPresentation(); }, "startPresentation",
         R"j({"lineNum":0})j", nullptr},
        {"stopPresentation", [](L& l) { l.stopPresentation(); }, "stopPresentation",
         R"j({"lineNum":0})j", nullptr},
        {"requestVideoFormat", [](L& l) { l.requestVideoFormat("main", 1280, 720, 29.5); },
         "requestVideoFormat", R"j({"stream":"main","width":1280,"height":720,"fps":29.5})j",
         nullptr},
        {"setCameraPrivacyMode", [](L& l) { l.setCameraPrivacyMode(true); }, "setCameraPrivacyMode",
         R"j({"privacyMode":true})j", nullptr},
        {"setMicMuted", [](L& l) { l.setMicMuted(true); }, "setMicMuted", R"j({"micMuted":true})j",
         nullptr},
        {"setSpeakerMuted", [](L& l) { l.setSpeakerMuted(false); }, "setSpeakerMuted",
         R"j({"speakerMuted":false})j", nullptr},
        {"setMicLevel 150", [](L& l) { l.setMicLevel(150); }, "setMicLevel", R"j({"level":100})j",
         nullptr},
        {"setMicLevel -5", [](L& l) { l.setMicLevel(-5); }, "setMicLevel", R"j({"level":0})j",
         nullptr},
        {"setSpeakerLevel 33", [](L& l) { l.setSpeakerLevel(33); }, "setSpeakerLevel",
         R"j({"level":84})j", nullptr},
        {"micPowerLevelStream", [](L& l) { l.micPowerLevelStream(true, 250); },
         "enableMicSignalPowerNotification", R"j({"enabled":true,"intervalMs":250})j", nullptr},
        {"startAudioPlayback", [](L& l) { l.startAudioPlayback("ring.wav", "spk"); },
         "startAudioPlayback", R"j({"device":"spk","resource":"ring.wav","loop":false})j", nullptr},
        {"stopAudioPlayback", [](L& l) { l.stopAudioPlayback("ring.wav", "spk"); },
         "stopAudioPlayback", R"j({"device":"spk","resource":"ring.wav"})j", nullptr},
        {"startNotificationPlayback",
         [](L& l) { l.startNotificationPlayback("spk", "n.wav", true); },
         "startNotificationPlayback", R"j({"device":"spk","resource":"n.wav","loop":true})j",
         nullptr},
        {"stopNotificationPlayback", [](L& l) { l.stopNotificationPlayback("spk"); },
         "stopNotificationPlayback", R"j({"device":"spk"})j", nullptr},
        {"conferenceAddParticipant",
         [](L& l) { l.conferenceAddParticipant("c", "sip:p@x", "Pat", true); },
         "conferenceAddParticipant", R"j({"conferenceId":"c","dialstring":"sip:p@x"})j",
         R"j({"skipResponse":true,"displayName":"Pat"})j"},
        {"conferenceAddParticipant unnamed",
         [](L& l) { l.conferenceAddParticipant("c", "sip:p@x", "", false); },
         "conferenceAddParticipant", R"j({"conferenceId":"c","dialstring":"sip:p@x"})j",
         R"j({"skipResponse":false})j"},
        {"conferenceRemoveParticipant",
         [](L& l) { l.conferenceRemoveParticipant("c", "p1", "Pat", false); },
         "conferenceRemoveParticipant", R"j({"conferenceId":"c","participantId":"p1"})j",
         R"j({"skipResponse":false,"displayName":"Pat"})j"},
        {"conferenceMergeWithActive", [](L& l) { l.conferenceMergeWithActive("c", true); },
         "conferenceMergeWithActive", R"j({"conferenceId":"c"})j", nullptr},
        {"conferenceMigrateFromActive", [](L& l) { l.conferenceMigrateFromActive("c", true); },
         "conferenceMigrateFromActive", R"j({"conferenceId":"c"})j", nullptr},
        {"muteAll", [](L& l) { l.muteAll("c", true); }, "conferenceMuteAll",
         R"j({"conferenceId":"c","muted":true})j", nullptr},
        {"muteParticipant", [](L& l) { l.muteParticipant("p", "c", false); },
         "conferenceMuteParticipant", R"j({"conferenceId":"c","participantId":"p","muted":false})j",
         nullptr},
        {"startRecording", [](L& l) { l.startRecording("c"); }, "conferenceStartRecording",
         R"j({"conferenceId":"c"})j", nullptr},
        {"stopRecording", [](L& l) { l.stopRecording("c"); }, "conferenceStopRecording",
         R"j({"conferenceId":"c"})j", nullptr},
        {"determine", [](L& l) { l.determineSupportedLoginTypesForEmail("a@x", "tcs"); },
         "determineSupportedLogInTypes", R"j({"email":"a@x","authType":"tcs"})j", nullptr},
        {"determine proxy",
         [](L& l) { l.determineSupportedLoginTypesForEmail("a@x", "tcs", "px", 3128, "pu", "pp"); },
         "determineSupportedLogInTypes",
         R"j({"email":"a@x","authType":"tcs","httpProxy":{"host":"px","port":3128,"username":"pu","encpasswd":"E(D(pp))"}})j",
         nullptr},
        {"determine proxy no user",
         [](L& l) { l.determineSupportedLoginTypesForEmail("a@x", "tcs", "px", 8080); },
         "determineSupportedLogInTypes",
         R"j({"email":"a@x","authType":"tcs","httpProxy":{"host":"px","port":8080}})j", nullptr},
        {"performAuthentication", [](L& l) { l.performAuthentication("ann", "pw", "srv"); },
         "performAuthentication", R"j({"username":"ann","authType":"tcs","encpasswd":"E(pw)"})j",
         nullptr},
        {"performAuthentication proxy",
         [](L& l) { l.performAuthentication("ann", "pw", "", "px", "3128", "pu", "pp"); },
         "performAuthentication",
         R"j({"username":"ann","authType":"tcs","encpasswd":"E(pw)","httpProxy":{"host":"px","port":3128,"username":"pu","encpasswd":"E(D(pp))"}})j",
         nullptr},
        {"performSSOLogin", [](L& l) { l.performSSOLogin("a@x"); }, "performSSOLogIn",
         R"j({"email":"a@x"})j", nullptr},
        {"registerEndpoint", [](L& l) { l.registerEndpoint(); }, "registerEndpoint",
         R"j({"endpoint":"sip"})j", nullptr},
        {"searchContacts", [](L& l) { EXPECT_EQ(l.searchContacts("bo", 200, "k"), 100); },
         "searchServerContacts", R"j({"search":"bo","start":200,"limit":100,"ctx":"k"})j", nullptr},
        {"saveContact",
         [](L& l) {
             // The id goes beside the contact, not into it.
             l.saveContact(QJsonObject{{"name", "B"}}, "7");
         },
         "saveContact", R"j({"contact":{"name":"B"},"id":"7"})j", nullptr},
        {"saveContact new",
         [](L& l) {
             // An empty id means a new contact: the id key is left out altogether.
             l.saveContact(QJsonObject{{"name", "B"}}, "");
         },
         "saveContact", R"j({"contact":{"name":"B"}})j", nullptr},
        {"saveMeeting",
         [](L& l) {
             l.saveMeeting(QJsonObject{{"t", 1}}, "m");
         },
         "saveMeeting", R"j({"meeting":{"t":1},"id":"m"})j", nullptr},
        {"deleteContact", [](L& l) { l.deleteContact("7"); }, "deleteContact", R"j({"id":"7"})j",
         nullptr},
        {"deleteMeeting", [](L& l) { l.deleteMeeting("m"); }, "deleteMeeting", R"j({"id":"m"})j",
         nullptr},
        {"setFavorite", [](L& l) { l.setFavorite("7", true); }, "setFavorite",
         R"j({"id":"7","favorite":true})j", nullptr},
        {"deleteHistoryEntry", [](L& l) { l.deleteHistoryEntry("h"); }, "deleteHistoryEntry",
         R"j({"id":"h"})j", nullptr},
        {"getHistory", [](L& l) { l.getHistory(); }, "getHistory",
         R"j({"orderBy":{"order":"DESC","fields":["end_date"]}})j", nullptr},
        {"sendInstantMsg", [](L& l) { l.sendInstantMsg("b@x", "hi ü"); }, "sendInstantMsg",
         R"j({"destinationUri":"b@x","message":"E(hi ü)","contentType":"text/plain; charset=\"UTF-8\""})j",
         nullptr},
        {"getConversation", [](L& l) { l.retrieveMoreMessagesForChatConversation("c", 20); },
         "getConversation", R"j({"id":"c","limit":20})j", nullptr},
        {"getConversationParticipants", [](L& l) { l.getConversationParticipants("c"); },
         "getConversationParticipants", R"j({"id":"c"})j", nullptr},
        {"joinConversation", [](L& l) { l.joinConversation("c"); }, "joinConversation",
         R"j({"id":"c"})j", nullptr},
        {"leaveConversation", [](L& l) { l.leaveConversation("c"); }, "leaveConversation",
         R"j({"id":"c"})j", nullptr},
        {"saveCoreSettings",
         [](L& l) {
             // With the two flags left at their defaults the reinit keys are absent, not false.
             l.saveCoreSettings(QJsonObject{{"k", 1}});
         },
         "setCoreSettings", R"j({"coreSettings":{"k":1},"save":true})j", nullptr},
        {"saveCoreSettings reset",
         [](L& l) {
             // Both flags are true and both reinit keys are expected, so this row does not show
             // which argument drives which key.
             l.saveCoreSettings(QJsonObject{{"k", 1}}, true, true);
         },
         "setCoreSettings",
         R"j({"coreSettings":{"k":1},"save":true,"reinitVideoSubsystem":true,"reinitAudioSubsystem":true})j",
         nullptr},
        {"setDefaultCoreSettings", [](L& l) { l.setDefaultCoreSettings(); }, "setCoreSettings",
         R"j({"save":true,"coreSettings":{"capClassesAudioRxPreference":["G711A","G711u","G7221C"],)j"
         R"j("capClassesAudioTxPreference":["G711A","G711u","G7221C"],"capClassesVideoRxPreference":["H263","H264"],)j"
         R"j("capClassesVideoTxPreference":["H263","H264"],"capClassesH239RxPreference":["H263","H264"],)j"
         R"j("videoFormatsRxPreference":["SQCIF","QCIF","CIF","CIF4","QHD","720P"],)j"
         R"j("videoFormatsTxPreference":["QCIF","CIF","CIF4","QHD","720P"],"useH239":true,"useH224":true,)j"
         R"j("videoComposerBackgroundTopLeftColor":{"r":0,"g":0,"b":0},"videoComposerBackgroundTopRightColor":{"r":0,"g":0,"b":0},)j"
         R"j("videoComposerBackgroundBottomLeftColor":{"r":0,"g":0,"b":0},"videoComposerBackgroundBottomRightColor":{"r":0,"g":0,"b":0}}})j",
         nullptr},
        {"setApplicationSettings",
         [](L& l) {
             l.setApplicationSettings(QJsonObject{{"a", "b"}});
         },
         "setApplicationSettings", R"j({"applicationSettings":{"a":"b"}})j", nullptr},
        {"setUserSettings",
         [](L& l) {
             l.setUserSettings(QJsonObject{{"u", true}});
         },
         "setUserSettings", R"j({"userSettings":{"u":true}})j", nullptr},
        {"setAIBC",
         [](L& l) {
             // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through double
             // would send 9007199254740992 and fail the row. The six values differ from one
             // another, so two swapped fields would be noticed as well.
             l.setAIBCNetworkDetectionParameters({9007199254740993LL, 2, 0.25, 0.5, 1.5, 0.75},
                                                 true);
         },
         "setAIBCNetworkDetectionParameters",
         R"j({"badBpsThr":9007199254740993,"goodBpsThr":2,"badBpsThrPerc":0.25,"goodBpsThrPerc":0.5,)j"
         R"j("badPLossThr":1.5,"goodPLossThr":0.75,"changeRunning":true,"lineNum":0})j",
         nullptr},
        {"skipUpdate", [](L& l) { l.skipUpdate("2.1"); }, "skipUpdate", R"j({"version":"2.1"})j",
         nullptr},
        {"skipUpdate empty", [](L& l) { l.skipUpdate(""); }, "skipUpdate", "{}", nullptr},
        {"sendCallRating", [](L& l) { l.sendCallRating(4, "good"); }, "sendSurvey",
         R"j({"type":"CALL_RATING_V1","DATA":{"callRating":4,"comment":"good"},"includeLastCall":true})j",
         nullptr},
        {"sendCallRating bare", [](L& l) { l.sendCallRating(2, ""); }, "sendSurvey",
         R"j({"type":"CALL_RATING_V1","DATA":{"callRating":2},"includeLastCall":true})j", nullptr},
        {"sendDebugCommand", [](L& l) { l.sendDebugCommand("dump"); }, "processDebugString",
         R"j({"lineNum":0,"debugString":"dump"})j", nullptr},
        {"startCoroner", [](L& l) { l.startCoroner("r", "d", "/tmp/x", true); }, "startCoroner",
         R"j({"reportFile":"/tmp/x","issueContext":{"reason":"r","description":"d"},"upload":true})j",
         nullptr},
    };
    // One harness for the whole table, so the numbers run on from 1 across the rows.
    Harness h;
    for (const Row& row : rows) {
        const size_t before = h.sent.size();
        row.build(h.listener);
        // Stops the test at once, because a missing or surplus text would shift the index of the
        // rows after it and make them fail for the wrong reason.
        ASSERT_EQ(h.sent.size(), before + 1) << row.name;
    }
    std::vector<std::string> texts;
    for (const QByteArray& text : h.sent) texts.push_back(text.toStdString());
    // The texts are read in one go, and one result per text is expected in the same order; the
    // size check comes first because the loop below indexes both lists together.
    const std::vector<std::string> read = python_json::canonical(texts);
    ASSERT_EQ(read.size(), rows.size()) << "python3 did not read the texts";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // rfind with start 0 can match at the very beginning alone, so it yields 0 for a result
        // that starts with ERROR and npos otherwise. The word further inside a message does no
        // harm.
        ASSERT_NE(read[i].rfind("ERROR", 0), 0u) << row.name << ": " << read[i];
        const QJsonObject got =
            QJsonDocument::fromJson(QByteArray::fromStdString(read[i])).object();
        EXPECT_EQ(got["command"].toString(), row.command) << row.name;
        EXPECT_EQ(got["appID"].toInteger(), 4) << row.name;
        // The first row has number 1. A missing or non-integer seqN reads as 0 and so fails too.
        EXPECT_EQ(got["seqN"].toInteger(), qint64(i + 1)) << row.name;
        EXPECT_EQ(got["params"].toObject(), parsed(row.params)) << row.name << ": " << read[i];
        if (row.appData != nullptr) {
            EXPECT_EQ(got["appData"].toObject(), parsed(row.appData)) << row.name;
            // Counts the top-level keys: command, appID, seqN, params and appData. Any further key
            // would fail here, though no row names it.
            EXPECT_EQ(got.size(), 5) << row.name;
        } else {
            // Without appData four keys remain; this is the check that catches an appData sent
            // where the row expects none.
            EXPECT_EQ(got.size(), 4) << row.name;
        }
    }
}

// Covers the conversion from percent to level, and the one parameter of performAuthentication that
// depends on the models.
TEST(BridgeBuilders, LevelsWithRangeZeroAndServerRule) {
    Harness h;
    // Changed after the listener was given the models, so the range must be asked for at the time
    // of the call.
    h.models->mic = 0;
    h.listener.setMicLevel(50);
    EXPECT_TRUE(h.sent.empty());
    // A level that cannot be computed is dropped before a number is taken; otherwise the count
    // would be 1 here.
    EXPECT_EQ(h.listener.sequenceNumber(), 0);
    // The percentage is limited to 0..100 and the fraction is cut off: 33 of 255 is 84.15 and
    // gives 84, while 1 of 50 is 0.5 and gives 0, not 1.
    const struct {
        int percent, range, level;
    } levels[] = {{150, 100, 100}, {-5, 100, 0}, {33, 255, 84}, {100, 255, 255}, {1, 50, 0}};
    for (const auto& c : levels)
        EXPECT_EQ(TaveshCoreListener::convertLevel(c.percent, c.range), c.level);
    // A range of zero gives no value at all, which differs from level 0 and is what lets
    // setMicLevel send nothing.
    EXPECT_FALSE(TaveshCoreListener::convertLevel(50, 0).has_value());

    // The table passes "srv" as well, but with the rule off, and expects no server in the params.
    // With the rule on the same call must carry it.
    h.models->serverRequired = true;
    h.listener.performAuthentication("ann", "pw", "srv");
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(QJsonDocument::fromJson(h.sent[0]).object()["params"].toObject()["server"].toString(),
              "srv");
}

// A refused call must leave no trace in the numbering, or the core would see a gap.
TEST(BridgeBuilders, PreconditionsBuildNothingAndUseNoNumber) {
    Harness h;
    std::vector<QString> seen;
    // The recorder refers to the local vector, so the previous one has to be put back before the
    // test ends. Nothing between here and that line may return early, which is why the checks in
    // between are EXPECT and not ASSERT.
    const auto previous =
        fnd::AssertionHandler::setRecorder([&seen](const QString& text) { seen.push_back(text); });
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    h.listener.makeCall(QString(), "", "", "", "");
    // A proxy host calls for a port, and in the next call a proxy user calls for a password. The
    // determine row without a user shows that the user itself is optional.
    h.listener.performAuthentication("ann", "pw", "", "px", "", "", "");
    h.listener.performAuthentication("ann", "pw", "", "px", "1", "pu", "");
    EXPECT_FALSE(h.listener.processCommand("", {}));
    // JSON has no form for NaN, so the command fails with false. It adds no assertion text: five
    // calls are made but four texts are expected below.
    EXPECT_FALSE(h.listener.processCommand("x", {{"v", std::nan("")}}));
    fnd::AssertionHandler::setRecorder(previous);
    EXPECT_EQ(seen, (std::vector<QString>{"Invalid parameter not satisfying: dialString",
                                          "Invalid parameter not satisfying: proxyPort",
                                          "Invalid parameter not satisfying: proxyPassword",
                                          "Invalid parameter not satisfying: command.length > 0"}));
    // The empty command is reported twice, as a failed assertion and as an error in the log.
    EXPECT_EQ(log.count("Zero-length command is invalid!", UniLogger::LEVEL_ERROR), 1);
    EXPECT_TRUE(h.sent.empty());
    h.listener.quit();
    ASSERT_EQ(h.sent.size(), 1u);
    // The first command that goes through gets number 1, so the five refused ones used none.
    EXPECT_EQ(QJsonDocument::fromJson(h.sent[0]).object()["seqN"].toInteger(), 1);
}

// The sequence belongs to the listener, not to the app id or to the sink: neither a new id, nor
// reset, nor a spell without a sink starts it again.
TEST(BridgeBuilders, NumbersGoOnUnderANewAppIdAndWithoutACore) {
    Harness h;
    h.listener.getMicLevel();
    // From here no one takes the texts, as when no core is attached.
    h.listener.setSink(nullptr);
    EXPECT_TRUE(h.listener.processCommand("getMicLevel", {}));  // dropped, number used
    h.listener.setAppID(1);
    h.listener.reset();
    // Adds to the same vector, so the texts from before and after the gap stand side by side. No
    // lock is taken, as this test has one thread.
    h.listener.setSink([&h](const QByteArray& text) { h.sent.push_back(text); });
    h.listener.getMicLevel();
    ASSERT_EQ(h.sent.size(), 2u);
    const QJsonObject after = QJsonDocument::fromJson(h.sent[1]).object();
    // Number 1 went to the first call and 2 to the dropped one, so the second text kept carries 3.
    EXPECT_EQ(after["seqN"].toInteger(), 3);
    EXPECT_EQ(after["appID"].toInteger(), 1);
}

// The invalid deliveries differ from valid ones in one point each: an empty event name, and a
// response without seqN.
TEST(BridgeBuilders, DeliveriesReachTheDelegateValidOnlyAndNoRawEvents) {
    Harness h;
    auto delegate = std::make_shared<RecordingDelegate>();
    h.listener.setDelegate(delegate);
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    // Well formed like the next one but held back for its name. Two of the three events stay away
    // from the delegate, yet one invalid line is expected in the log.
    h.listener.onEvent("x", R"j({"seqN":1,"event":"onRawEvent","details":{}})j");
    h.listener.onEvent("x", R"j({"seqN":2,"event":"callStatusChanged","details":{}})j");
    h.listener.onEvent("x", R"j({"seqN":3,"event":"","details":{}})j");
    // The JSON has no command in it, so the name the delegate sees comes from the first argument,
    // unlike for events.
    h.listener.onResponse("getMicLevel", R"j({"appID":1,"seqN":1,"result":{}})j");
    h.listener.onResponse("getMicLevel", R"j({"appID":1,"result":{}})j");
    // Read with no wait, which relies on onEvent and onResponse calling the delegate before they
    // return.
    EXPECT_EQ(delegate->events, (std::vector<QString>{"callStatusChanged"}));
    EXPECT_EQ(delegate->responses, (std::vector<QString>{"getMicLevel"}));
    EXPECT_EQ(log.count("Invalid Core-Listener event:", UniLogger::LEVEL_DEBUG), 1);
    EXPECT_EQ(log.count("Invalid Core-Listener response:", UniLogger::LEVEL_DEBUG), 1);
}

// Two threads send 2000 commands each, and together the numbers must be 1 to 4000 with no gap and
// no repeat. Taking a number must therefore be one indivisible step in the listener.
TEST(BridgeThreads, BuildersOnTwoThreadsNumberWithoutGaps) {
    Harness h;
    constexpr int PER_THREAD = 2000;
    std::thread other([&h] {
        for (int i = 0; i < PER_THREAD; ++i) h.listener.getCoreSettings();
    });
    for (int i = 0; i < PER_THREAD; ++i) h.listener.setMicMuted(i % 2 == 0);
    // Needed before the texts are read below without the lock.
    other.join();
    std::vector<qint64> numbers;
    for (const QByteArray& text : h.sent)
        numbers.push_back(QJsonDocument::fromJson(text).object()["seqN"].toInteger());
    // A thread can take its number and be overtaken on the way to the sink, so the order of
    // arrival is not checked. After sorting, a repeat or a gap shows as the first place where the
    // value is not i + 1.
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(numbers.size(), size_t(2 * PER_THREAD));
    // ASSERT ends the test at the first mismatch, since one gap would otherwise report thousands
    // of failures.
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], qint64(i + 1));
}
