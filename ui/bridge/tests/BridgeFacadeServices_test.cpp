/*
 * Checks the service side of the facade: commands for conferences, chat, contacts, settings,
 * updates and diagnostics, the account texts derived from core settings, contact lookups, and the
 * handover of the global roles. Command cases are rows handed to runRows, which performs all the
 * actions first, then decodes the recorded texts in one batch and matches them to rows by index
 * range. The account tests work the other way round: giveSettings delivers a core answer and the
 * test reads the texts derived from it. Rows in one table share a fixture, so a change of sign-in
 * state sits between two runRows calls.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/FacadeFixture.h"
#include "ui/bridge/records/ContactEntry.h"

using namespace bridge;
using namespace bridge_test;

namespace {

// One facade call and the single text it should cause. Actions may capture contacts by reference,
// so those contacts must outlive the runRows call.
struct Row {
    const char* name;
    std::function<void(SdkManager&)> action;
    // The command and its "params" (then "appData" when given), one each;
    // a null command: nothing is sent.
    const char* command;
    // Must be set whenever the command is, because it is then parsed without a null check. The
    // comparison covers the whole object, so a missing or additional key fails the row.
    const char* params;
    // Left null, the row makes no statement about appData: whatever the text carries there goes
    // unchecked.
    const char* appData = nullptr;
};

// Runs each row and reads every text it sent back through python3's json
// module: exactly the row's command, with exactly its params.
void runRows(Facade& f, const std::vector<Row>& rows) {
    // For each row, the half-open range of indexes its action added to the host's texts. If the
    // first row sends, the second is silent and the third sends, the ranges are (0,1), (1,1) and
    // (1,2).
    std::vector<std::pair<size_t, size_t>> spans;
    for (const Row& row : rows) {
        const size_t before = f.host.texts.size();
        row.action(*f.sdk);
        spans.emplace_back(before, f.host.texts.size());
    }
    // Takes all recorded texts, including any from before this call. The ranges are positions in
    // that same full list, so a second runRows on one fixture still finds its own texts.
    std::vector<std::string> texts;
    for (const QByteArray& text : f.host.texts) texts.push_back(text.toStdString());
    const std::vector<std::string> read = python_json::canonical(texts);
    // A shorter result would make the indexes below point at wrong or absent entries. A failed
    // assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(read.size(), texts.size()) << "python3 did not read the texts";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const auto [from, to] = spans[i];
        if (row.command == nullptr) {
            // texts[from] is evaluated only when the check fails, as the macro builds its message
            // only then. This matters for a silent last row, where from equals the size of the
            // list.
            EXPECT_EQ(to, from) << row.name << ": sent " << texts[from];
            continue;
        }
        // With no text, read[from] would belong to a later row or lie past the end. With two, the
        // second would go unnoticed.
        ASSERT_EQ(to, from + 1) << row.name;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: a result that begins with ERROR fails the row.
        EXPECT_NE(read[from].rfind("ERROR", 0), 0u) << row.name << ": " << read[from];
        const QJsonObject sent =
            QJsonDocument::fromJson(QByteArray::fromStdString(read[from])).object();
        EXPECT_EQ(sent.value("command").toString(), row.command) << row.name;
        EXPECT_EQ(sent.value("params").toObject(), parsed(row.params))
            << row.name << ": " << read[from];
        if (row.appData) {
            EXPECT_EQ(sent.value("appData").toObject(), parsed(row.appData))
                << row.name << ": " << read[from];
        }
    }
}

ContactEntry::Ref contact(const char* dictionary) {
    return ContactEntry::withContactDict(parsed(dictionary));
}

QJsonObject object(const char* text) {
    return parsed(text);
}

}  // namespace

// Besides the plain command mappings, this table covers which calls stay silent: empty
// conversation IDs, an empty destination, blank messages, and contacts without an ID where an ID
// is needed.
TEST(BridgeFacadeServices, ConferenceChatAndDirectoryCommands) {
    Facade f;
    // Has an ID, so chat commands address her as "contact:c1", even though a SIP ID is present
    // too.
    const auto ann = contact(R"j({"id":"c1","name":"Ann","sip_id":"ann@x"})j");
    // Has no ID. A message falls back to the SIP ID bob@x, but joining a conversation or paging
    // through one has no such fallback and sends nothing.
    const auto bob = contact(R"j({"name":"Bob","sip_id":"bob@x"})j");
    // Argument order differs between neighbours: removing takes the conference first, muting one
    // takes the participant first. Messages are trimmed before they are wrapped, so " \n hi
    // there\t\n" becomes E(hi there). The search returns 100, the same number it sends as the
    // limit, with 200 as the start. An empty meeting ID leaves the "id" key out.
    runRows(
        f,
        {
            {"remove participant",
             [](SdkManager& s) { s.conferenceRemoveParticipant("conf-1", "p-2", "Bob", false); },
             "conferenceRemoveParticipant", R"j({"conferenceId":"conf-1","participantId":"p-2"})j",
             R"j({"skipResponse":false,"displayName":"Bob"})j"},
            {"merge", [](SdkManager& s) { s.conferenceMergeWithActive("conf-1", true); },
             "conferenceMergeWithActive", R"j({"conferenceId":"conf-1"})j"},
            {"migrate", [](SdkManager& s) { s.conferenceMigrateFromActive("conf-1", false); },
             "conferenceMigrateFromActive", R"j({"conferenceId":"conf-1"})j"},
            {"mute all", [](SdkManager& s) { s.muteAll("conf-1", true); }, "conferenceMuteAll",
             R"j({"conferenceId":"conf-1","muted":true})j"},
            {"mute one", [](SdkManager& s) { s.muteParticipant("p-2", "conf-1", false); },
             "conferenceMuteParticipant",
             R"j({"conferenceId":"conf-1","participantId":"p-2","muted":false})j"},
            {"record", [](SdkManager& s) { s.startRecording("conf-1"); },
             "conferenceStartRecording", R"j({"conferenceId":"conf-1"})j"},
            {"stop recording", [](SdkManager& s) { s.stopRecording("conf-1"); },
             "conferenceStopRecording", R"j({"conferenceId":"conf-1"})j"},
            {"message a contact, trimmed",
             [&](SdkManager& s) { s.sendInstantMsgToContact(*ann, " \n hi there\t\n"); },
             "sendInstantMsg",
             R"j({"destinationUri":"contact:c1","message":"E(hi there)","contentType":"text/plain; charset=\"UTF-8\""})j"},
            {"a contact without ID at its SIP_ID",
             [&](SdkManager& s) { s.sendInstantMsgToContact(*bob, "hello"); }, "sendInstantMsg",
             R"j({"destinationUri":"bob@x","message":"E(hello)","contentType":"text/plain; charset=\"UTF-8\""})j"},
            {"only blanks and new lines",
             [](SdkManager& s) { s.sendInstantMsgToNumber("bob@x", " \n\t \r\n "); }, nullptr,
             nullptr},
            {"no destination", [](SdkManager& s) { s.sendInstantMsgToNumber("", "hello"); },
             nullptr, nullptr},
            {"join", [&](SdkManager& s) { s.joinConversationWithContact(*ann); },
             "joinConversation", R"j({"id":"contact:c1"})j"},
            {"join without ID", [&](SdkManager& s) { s.joinConversationWithContact(*bob); },
             nullptr, nullptr},
            {"page a contact", [&](SdkManager& s) { s.retrieveMoreMessagesForContact(*ann, 20); },
             "getConversation", R"j({"id":"contact:c1","limit":20})j"},
            {"page without ID", [&](SdkManager& s) { s.retrieveMoreMessagesForContact(*bob, 20); },
             nullptr, nullptr},
            {"a count past 32 bits saturates",
             [](SdkManager& s) {
                 // The value is 4294967301. Plain narrowing to 32 bits would keep only the 5 and
                 // ask for five messages; the expected limit is the largest 32-bit signed value
                 // instead. The qint64 cast is needed because shifting a 32-bit int by 32 is
                 // undefined.
                 s.retrieveMoreMessagesForChatConversation("conv-9", (qint64(1) << 32) + 5);
             },
             "getConversation", R"j({"id":"conv-9","limit":2147483647})j"},
            {"page no conversation",
             [](SdkManager& s) { s.retrieveMoreMessagesForChatConversation("", 5); }, nullptr,
             nullptr},
            {"leave", [](SdkManager& s) { s.leaveConversation("conv-9"); }, "leaveConversation",
             R"j({"id":"conv-9"})j"},
            {"leave no conversation", [](SdkManager& s) { s.leaveConversation(""); }, nullptr,
             nullptr},
            {"participants", [](SdkManager& s) { s.getConversationParticipants("conv-9"); },
             "getConversationParticipants", R"j({"id":"conv-9"})j"},
            {"participants of none", [](SdkManager& s) { s.getConversationParticipants(""); },
             nullptr, nullptr},
            {"sync", [](SdkManager& s) { s.syncChatConversations(); }, "syncConversations", "{}"},
            {"search", [](SdkManager& s) { EXPECT_EQ(s.searchContacts("ann", 200, "ctx-1"), 100); },
             "searchServerContacts", R"j({"search":"ann","start":200,"limit":100,"ctx":"ctx-1"})j"},
            {"save contact",
             [](SdkManager& s) { s.saveContact(object(R"j({"name":"Ann"})j"), "c1"); },
             "saveContact", R"j({"contact":{"name":"Ann"},"id":"c1"})j"},
            {"delete contact", [](SdkManager& s) { s.deleteContact("c1"); }, "deleteContact",
             R"j({"id":"c1"})j"},
            {"new meeting",
             [](SdkManager& s) { s.saveMeeting(object(R"j({"name":"Room"})j"), ""); },
             "saveMeeting", R"j({"meeting":{"name":"Room"}})j"},
            {"delete meeting", [](SdkManager& s) { s.deleteMeeting("m1"); }, "deleteMeeting",
             R"j({"id":"m1"})j"},
            {"favourite", [](SdkManager& s) { s.saveFavorite("c1", true); }, "setFavorite",
             R"j({"id":"c1","favorite":true})j"},
            {"history entry", [](SdkManager& s) { s.deleteHistoryEntry("h1"); },
             "deleteHistoryEntry", R"j({"id":"h1"})j"},
            {"history", [](SdkManager& s) { s.deleteHistory(); }, "deleteHistory", "{}"},
        });
}

// Runs two tables on one fixture, before and after the sign-in, since the device preferences
// depend on it and some other settings do not.
TEST(BridgeFacadeServices, SettingsUpdatesAndDiagnostics) {
    Facade f;
    // The three device choices send nothing here, while the initial settings and the echo
    // canceller still go out. The same three choices appear again in the signed-in table, where
    // each sends its command.
    const std::vector<Row> signedOut{
        {"initial settings", [](SdkManager& s) { s.saveInitialCoreSettings(); }, "setCoreSettings",
         R"j({"coreSettings":{"cameraDevice":""},"save":true})j"},
        {"camera signed out", [](SdkManager& s) { s.setCameraPreference("0x14", "Cam"); }, nullptr,
         nullptr},
        {"microphone signed out", [](SdkManager& s) { s.setMicPreference("7", "Mic"); }, nullptr,
         nullptr},
        {"speaker signed out", [](SdkManager& s) { s.setOutPreference("7", "Spk"); }, nullptr,
         nullptr},
        {"echo canceller always", [](SdkManager& s) { s.setEchoCancelerEnabledPreference(false); },
         "setCoreSettings", R"j({"coreSettings":{"enableAEC":false},"save":true})j"},
    };
    runRows(f, signedOut);
    // Set only after the first table has run: the actions read the state at the time of the call,
    // so setting it earlier would make the silent rows send.
    f.state.signedIn = true;
    bridge_test::Replay::drain();
    // A camera is stored as its ID, a backslash, a space, an escape character and the name;
    // microphone and speaker are stored by name alone, so the "7" never shows. The speaker choice
    // also rewrites the ring device. Only device changes ask for a subsystem restart, video for
    // the camera and audio for the others. Skipping an empty version and reminding later give the
    // same text, "skipUpdate" without a version. Installing a package goes to the host directly,
    // so its row expects no text.
    runRows(
        f,
        {
            {"camera", [](SdkManager& s) { s.setCameraPreference("0x14", "Cam"); },
             "setCoreSettings",
             R"j({"coreSettings":{"cameraDevice":"0x14\\ \u001bCam"},"save":true,"reinitVideoSubsystem":true})j"},
            {"microphone by name", [](SdkManager& s) { s.setMicPreference("7", "Mic"); },
             "setCoreSettings",
             R"j({"coreSettings":{"micDevice":"Mic"},"save":true,"reinitAudioSubsystem":true})j"},
            {"speaker and its ring", [](SdkManager& s) { s.setOutPreference("7", "Spk"); },
             "setCoreSettings",
             R"j({"coreSettings":{"speakerDevice":"Spk","ringNotifications":{"deviceClass":"RendererAudio","device":"Spk","resource":"wav/ringtone.wav"}},"save":true,"reinitAudioSubsystem":true})j"},
            {"statistics", [](SdkManager& s) { s.setCollectDataEnabledPreference(true); },
             "setCoreSettings", R"j({"coreSettings":{"enableSendClientStats":true},"save":true})j"},
            {"web proxy, password sealed", [](SdkManager& s) { s.setWebProxyUsername("pu", "pw"); },
             "setCoreSettings",
             R"j({"coreSettings":{"http_user":"pu","http_password":"E(pw)"},"save":true})j"},
            {"settings as given", [](SdkManager& s) { s.saveCoreSettings(object(R"j({"x":1})j")); },
             "setCoreSettings", R"j({"coreSettings":{"x":1},"save":true})j"},
            {"user settings", [](SdkManager& s) { s.setUserSettings(object(R"j({"a":"b"})j")); },
             "setUserSettings", R"j({"userSettings":{"a":"b"}})j"},
            {"application settings",
             [](SdkManager& s) { s.setApplicationSettings(object(R"j({"k":"v"})j")); },
             "setApplicationSettings", R"j({"applicationSettings":{"k":"v"}})j"},
            {"encryption choice", [](SdkManager& s) { s.setEncryptionPreference(2); }, nullptr,
             nullptr},
            {"update", [](SdkManager& s) { s.startUpdate(); }, "performUpdate", "{}"},
            {"stop update", [](SdkManager& s) { s.stopUpdate(); }, "stopUpdate", "{}"},
            {"skip a version", [](SdkManager& s) { s.skipUpdate("2.1"); }, "skipUpdate",
             R"j({"version":"2.1"})j"},
            {"skip no version", [](SdkManager& s) { s.skipUpdate(""); }, "skipUpdate", "{}"},
            {"remind later", [](SdkManager& s) { s.remindUpdateLater(); }, "skipUpdate", "{}"},
            {"install nothing", [](SdkManager& s) { EXPECT_FALSE(s.installUpdateWithFile("")); },
             nullptr, nullptr},
            {"install a package",
             [](SdkManager& s) { EXPECT_TRUE(s.installUpdateWithFile("/u/pkg.deb")); }, nullptr,
             nullptr},
            {"debug", [](SdkManager& s) { s.sendDebugCommand("stats"); }, "processDebugString",
             R"j({"lineNum":0,"debugString":"stats"})j"},
            {"coroner",
             [](SdkManager& s) { s.startCoroner("crash", "it froze", "report-1.zip", true); },
             "startCoroner",
             R"j({"reportFile":"report-1.zip","issueContext":{"reason":"crash","description":"it froze"},"upload":true})j"},
            {"stop coroner", [](SdkManager& s) { s.stopCoroner(); }, "stopCoroner", "{}"},
            {"rating", [](SdkManager& s) { s.sendCallRating(4, "fine"); }, "sendSurvey",
             R"j({"type":"CALL_RATING_V1","DATA":{"callRating":4,"comment":"fine"},"includeLastCall":true})j"},
        });
    EXPECT_TRUE(logged(f.roles, "not implemented -- no value set..."));
    // The path goes to the core's opener as given; only a non-empty one.
    EXPECT_EQ(f.host.calls.filter("install"), QStringList({"install /u/pkg.deb"}));
    // With the core running the value comes back from it. The next test asks for the same value
    // without a core and gets an empty string.
    EXPECT_EQ(f.sdk->sessionDecrypt("S1"), "D(S1)");
}

// The password can be sealed only by a running core. Without one the whole settings change is
// dropped, the user name included.
TEST(BridgeFacadeServices, WebProxyPasswordNeverInPlain) {
    Facade f;
    // Stopped after the fixture is built, so the facade itself exists and only the core behind it
    // is gone.
    f.host.running = false;
    // Taken before the call so that only the difference counts. Unchanged afterwards, it shows
    // that the facade gave up before building a command, not that the host failed to deliver one.
    const size_t lost = f.host.lost;
    f.sdk->setWebProxyUsername("pu", "pw");
    // Nothing built at all: not even a lost text.
    EXPECT_EQ(f.host.lost, lost);
    EXPECT_TRUE(logged(f.roles, "no core to seal the password"));
    EXPECT_EQ(f.sdk->sessionDecrypt("S1"), "");
    // The same path is accepted in the test above while the core runs, so the refusal comes from
    // the missing core and not from the path.
    EXPECT_FALSE(f.sdk->installUpdateWithFile("/u/pkg.deb"));
}

namespace {

// The account texts' keys carry no-break spaces for their blanks.
QString nb(const char* text) {
    // Lets the tables be written with ordinary blanks. In "Voice: +1555019 extension 42" all three
    // blanks are replaced, and a plain blank left in the expected text would make the comparison
    // fail.
    return QString::fromUtf8(text).replace(' ', QChar(0x00A0));
}

// The core argument is a fragment of JSON members without braces. It must not be empty, because it
// follows a comma and would otherwise leave invalid JSON.
void giveSettings(Facade& f, bool pellamor, const char* core) {
    // The authentication type is delivered before the settings, so it is already known when they
    // are read. Without the flag no authentication event is sent.
    if (pellamor) {
        f.deliver(event(
            "authenticationNotification",
            R"j({"notification":"authenticationSuccessful","requiredAuthType":"pellamor"})j"));
    }
    // Closes two objects, coreSettings and the outer one. The array is a named variable because
    // the pointer from constData is valid only while it lives.
    const QByteArray text =
        QByteArray(R"j({"coreSettings":{"inCallLayoutConfiguration":"B",)j") + core + "}}";
    f.deliver(response("getCoreSettings", text.constData()));
}

}  // namespace

// Follows one set of core settings into the ID, the server, the list of numbers, the voice number
// and the combined text.
TEST(BridgeFacadeServices, AccountNumbers) {
    const struct {
        const char* name;
        // Set only for the row with an extension, whose voice entry becomes "+1555019 extension
        // 42".
        bool pellamor;
        const char* core;
        const char* id;
        const char* server;
        // Group and cluster numbers are listed in that order. A preferred list, given as JSON
        // inside a string, replaces both with its first number: the row expects +15550100 and
        // neither +1555011 nor +1555019.
        QStringList numbers;
        // Chosen apart from the list above: the group number if there is one, otherwise the
        // cluster's primary number, otherwise empty. The preferred list does not change it, so
        // that row still expects +1555011.
        const char* voice;
    } rows[] = {
        {"user and cluster numbers",
         false,
         R"j("sip_alias":"mia@vc.example","groupPstnInboundNumber":"+1555011","clusterInboundPSTNCfg":{"primaryNumber":"+1555019"})j",
         "mia",
         "vc.example",
         {nb("Video: mia@vc.example"), nb("Voice: +1555011"), nb("Voice: +1555019")},
         "+1555011"},
        {"with an extension, the second part of the alias",
         true,
         R"j("sip_alias":"mia@vc.example@edge","extension":"42","clusterInboundPSTNCfg":{"primaryNumber":"+1555019"})j",
         "mia",
         "vc.example",
         {nb("Video: mia@vc.example@edge"), nb("Voice: +1555019 extension 42")},
         "+1555019"},
        {"an alias without @", false, R"j("sip_alias":"mia")j", "mia", "", {nb("Video: mia")}, ""},
        {"the directory's first number only",
         false,
         R"j("sip_alias":"mia@x","groupPstnInboundNumber":"+1555011","clusterInboundPSTNCfg":{"primaryNumber":"+1555019"},"pstnInboundPreferredNumbers":"[{\"countryCode\":\"US\",\"id\":\"1\",\"phoneNumber\":\"+15550100\"},{\"countryCode\":\"DE\",\"id\":\"2\",\"phoneNumber\":\"+4930100\"}]")j",
         "mia",
         "x",
         {nb("Video: mia@x"), nb("Voice: +15550100")},
         "+1555011"},
        {"nothing", false, R"j("sip_displayName":"Mia")j", "", "", {}, ""},
    };
    for (const auto& row : rows) {
        // A new fixture per row, so that keys absent from one row cannot be answered from the
        // settings of the row before.
        Facade f;
        giveSettings(f, row.pellamor, row.core);
        EXPECT_EQ(f.sdk->infoID(), row.id) << row.name;
        EXPECT_EQ(f.sdk->infoServer(), row.server) << row.name;
        EXPECT_EQ(f.sdk->infoAllNumbers(), row.numbers) << row.name;
        EXPECT_EQ(f.sdk->infoAllNumbersJoinedWith(", "), row.numbers.join(", ")) << row.name;
        EXPECT_EQ(f.sdk->infoVoiceNumber(), row.voice) << row.name;
        // The line break after the name is there even when no numbers follow, so the "nothing" row
        // ends in a line break.
        EXPECT_EQ(f.sdk->myInfo(), f.sdk->infoDisplayName() + "\n" + row.numbers.join("\n"))
            << row.name;
    }
    EXPECT_EQ(SdkManager::formattedInboundNumber("", "42"), QString());
    // An empty QString compares equal to a null one, so the check above cannot tell them apart.
    // This one requires the null string: without a number, the extension alone gives no text.
    EXPECT_TRUE(SdkManager::formattedInboundNumber("", "42").isNull());
}

// Checks the remaining account texts, first without settings, then with a full set, and finally
// with a link that cannot be used.
TEST(BridgeFacadeServices, AccountTextsAndTheInternationalLink) {
    Facade f;
    EXPECT_TRUE(f.sdk->infoMainNumber().isEmpty());
    EXPECT_EQ(f.sdk->infoAllNumbersJoinedWith("--"), "");
    giveSettings(
        f, true,
        R"j("sip_alias":"mia@x","sip_displayName":"Mia","extension":"42","sip_outboundProxy":"px.example","enableCallH323Name":true,
        "guestInviteURL":"g","inviteUserURL":"i","selfSignupDomainFilter":"d","manageAccountURL":"m","onlineHelpURL":"h",
        "latestWhatsNewURL":"r","tplURL":"l","vcRecordingURL":"v","changePasswordURL":"c","http_user":"u",
        "clusterInboundPSTNNumberListURL":"https://numbers.example/list")j");
    // The texts are read when the array is built and held as strings, so the second delivery of
    // settings further down does not affect them. The H.323 number is put together from the
    // outbound proxy, "##" and the extension, giving px.example##42.
    const std::pair<QString, const char*> texts[] = {
        {f.sdk->infoMainNumber(), "mia@x"},          {f.sdk->infoExtension(), "42"},
        {f.sdk->infoH323Number(), "px.example##42"}, {f.sdk->infoGuestInviteURL(), "g"},
        {f.sdk->infoUserInviteURL(), "i"},           {f.sdk->infoUserInviteRestricedDomains(), "d"},
        {f.sdk->infoManageAccountURL(), "m"},        {f.sdk->infoHelpURL(), "h"},
        {f.sdk->infoReleaseNotesURL(), "r"},         {f.sdk->infoLegalURL(), "l"},
        {f.sdk->infoRecordingsURL(), "v"},           {f.sdk->infoChangePasswordURL(), "c"},
        {f.sdk->infoWebProxyUsername(), "u"},        {f.sdk->infoBuildNumber(), ""},
    };
    for (const auto& [got, want] : texts) EXPECT_EQ(got, want);
    // The delivered settings name no bitrate, so this is the answer without one, equal in both
    // directions.
    EXPECT_EQ(f.sdk->infoMaxRxBitrate(), 2000000);
    EXPECT_EQ(f.sdk->infoMaxTxBitrate(), 2000000);
    // One entry only, so the separator does not appear. An extension without a phone number adds
    // no voice entry.
    EXPECT_EQ(f.sdk->infoAllNumbersJoinedWith("--"), nb("Video: mia@x"));

    auto info = f.sdk->myInfoAttributed();
    // Unlike myInfo, this text ends with a line break after the last number. The link's words are
    // kept in a separate field and are not part of it.
    EXPECT_EQ(info.text, "Mia\n" + nb("Video: mia@x") + "\n");
    EXPECT_EQ(info.linkText, "International");
    EXPECT_EQ(info.link, QUrl("https://numbers.example/list"));
    EXPECT_TRUE(info.white);

    // The blank in the host name makes the URL invalid. The link, its text and the white flag then
    // all go together, and the user is left with the plain text.
    giveSettings(f, true,
                 R"j("sip_alias":"mia@x","clusterInboundPSTNNumberListURL":"http://bad host")j");
    info = f.sdk->myInfoAttributed();
    EXPECT_EQ(info.linkText, "");
    EXPECT_FALSE(info.link.has_value());
    EXPECT_FALSE(info.white);
    EXPECT_TRUE(logged(f.roles, "malformed URL infoVoiceNumbersURL=http://bad host"));
}

// Covers two things that share a contact list: how lookups match, and how the facade takes over
// the global directory and conference roles and later gives them back.
TEST(BridgeFacadeServices, LookupsAndTheRecordsRoles) {
    // Declared outside the block so that it outlives the fixture. The roles nest, and once the
    // inner ones are gone the slots must point here again.
    bridge_test::FakeRoles outer;
    {
        Facade f;
        f.deliver(event("authenticationNotification",
                        R"j({"notification":"authenticationSuccessful"})j"));
        f.deliver(event("endpointNotification", R"j({"type":"STATUS_REGISTERED"})j"));
        f.sdk->jsonHandler()->setContactsStatus(2);
        // One plain contact, one meeting and one contact with a phone number beside its SIP ID, so
        // that each kind of lookup has something to find and something to pass over.
        f.deliver(response("getContacts", R"j({"contacts":[
            {"id":"c1","name":"Ann","sip_id":"ann@x"},
            {"id":"m1","name":"Room","sip_id":"room@x","contactType":"MEETING"},
            {"id":"c2","name":"Phone","sip_id":"pbx@x","std_phone":"+4930123"}]})j"));
        // Turns a missed lookup into the text "none", so a null reference is compared and printed
        // but not dereferenced.
        const auto id = [](const ContactEntry::Ref& entry) {
            return entry ? entry->ID() : QString("none");
        };
        // The "contact:" prefix is accepted in front of the stored ID c1. With an empty ID, as in
        // the next line, the number decides.
        EXPECT_EQ(id(f.sdk->findContactByID("contact:c1", "")), "c1");
        EXPECT_EQ(id(f.sdk->findContactByID("", "pbx@x")), "c2");
        // Blanks do not count in the comparison: "+49 30 123" finds the stored +4930123.
        EXPECT_EQ(id(f.sdk->findContactByNumber("+49 30 123")), "c2");
        // Names match regardless of case, here "ann" for the stored "Ann".
        EXPECT_EQ(id(f.sdk->findContactByName("ann")), "c1");
        EXPECT_EQ(id(f.sdk->findMeetingByName("room")), "m1");
        // Ann is in the list but is not a meeting, so the meeting lookup must not return her.
        EXPECT_EQ(id(f.sdk->findMeetingByName("ann")), "none");
        EXPECT_EQ(id(f.sdk->findContactByNumber("nobody@x")), "none");

        // Installed, the records' conference commands and lookups reach the core.
        EXPECT_EQ(id(BridgeRoles::directory().findContactByIDOrNumber("contact:c1", "")), "none");
        // The same lookup gives "none" just before this call and c1 after it, which shows that
        // creating the facade alone does not take over the global slots.
        f.sdk->installCommandRoles();
        EXPECT_EQ(id(BridgeRoles::directory().findContactByIDOrNumber("contact:c1", "")), "c1");
        EXPECT_EQ(id(BridgeRoles::directory().findContactByNumber("pbx@x")), "c2");
        BridgeRoles::conferences().muteAll("conf-1", true);
        BridgeRoles::conferences().muteParticipant("p-2", "conf-1", true);
        BridgeRoles::conferences().conferenceRemoveParticipant("conf-1", "p-2", "", true);
        EXPECT_EQ(f.sent("conferenceMuteAll").size(), 1u);
        EXPECT_EQ(f.sent("conferenceMuteParticipant").size(), 1u);
        EXPECT_EQ(f.sent("conferenceRemoveParticipant").size(), 1u);
        // The flag slot is not taken by this.
        EXPECT_EQ(&BridgeRoles::flags(), static_cast<FeatureFlagsRole*>(&f.roles));
        // Destroys only the facade while its fixture lives on, so the two slots must return to the
        // fixture's own roles and not keep pointing at a dead object.
        f.sdk.reset();
        // The cast selects the matching base class. One roles object fills several slots, and its
        // base parts can have different addresses, so pointers are compared as the same role type.
        EXPECT_EQ(&BridgeRoles::directory(), static_cast<DirectoryRole*>(&f.roles));
        EXPECT_EQ(&BridgeRoles::conferences(), static_cast<ConferenceCommandsRole*>(&f.roles));
    }
    // The fixture's roles ended with the block, and the slot is back at the outermost ones: each
    // level restores what it found.
    EXPECT_EQ(&BridgeRoles::conferences(), static_cast<ConferenceCommandsRole*>(&outer));
}
