/*
 * Replays core events and command responses into a CoreListenerHandler and checks the
 * notifications it posts, the commands it sends and the state its getters return. Most tests are
 * tables whose rows are delivered one at a time. Where the Replay is built inside the loop, the
 * rows are independent; where it is built before the loop, handler state carries over from row to
 * row, so their order matters. Tests that use FakeRoles construct it ahead of the Replay, so it
 * also outlives the handler under test.
 */
#include <gtest/gtest.h>

#include "support/FakeRoles.h"
#include "support/Replay.h"
#include "testsupport/LogCapture.h"
#include "ui/bridge/log/TaveshLog.h"

using namespace bridge;
using bridge_test::event;
using bridge_test::response;

namespace {

QVariant payload(const bridge_test::Replay& replay, const char* name) {
    return replay.payloadOf(name);
}

// The stored type must be exactly a shared_ptr to const T. QVariant returns a default value when
// it holds something else, so a wrong or absent payload comes back as a null pointer, which
// callers can catch with ASSERT_TRUE.
template <class T>
std::shared_ptr<const T> record(const QVariant& value) {
    return value.value<std::shared_ptr<const T>>();
}

// Brings the handler to the state in which a getContacts reply fills the caches. ResponseRules
// leaves these two events out and sees the contact cache stay empty.
void registerAndSignIn(bridge_test::Replay& replay) {
    replay.deliver(
        {event("authenticationNotification", R"({"notification":"authenticationSuccessful"})"),
         event("endpointNotification", R"({"type":"STATUS_REGISTERED"})")});
    // Drops what the two events posted, so that a test counts its own notifications alone.
    replay.clear();
}

}  // namespace

TEST(BridgeDispatchRows, InitPostsSetCoreSettingsOnce) {
    // Runs work that earlier tests may have left on the main queue, so that it is not counted
    // here.
    bridge_test::Replay::drain();
    std::vector<QString> names;
    fnd::NotificationObservations watch;
    // The observer has to be in place before the handler is constructed, because construction is
    // what triggers the post. It writes to names by reference, so names is declared first and
    // destroyed last.
    watch.observe("NotificationSetCoreSettings", nullptr,
                  [&](const fnd::Notification& n) { names.push_back(n.name); });
    CoreListenerHandler handler;
    // A queued post reaches the observer when the queue runs, so the count is read after this.
    bridge_test::Replay::drain();
    EXPECT_EQ(names.size(), 1u);
}

TEST(BridgeDispatchRows, LevelRangesAndDisplayNames) {
    bridge_test::FakeRoles roles;
    // The range is max minus min when max is the larger, and 0 otherwise: 10 to 110 gives 100,
    // while 50 to 20 gives 0 and not -30.
    const struct {
        int min, max, range;
    } ranges[] = {{-1, -1, 0}, {0, 0, 0}, {50, 20, 0}, {0, -5, 0}, {0, 100, 100}, {10, 110, 100}};
    for (const auto& row : ranges) {
        bridge_test::Replay replay;
        replay.deliver(event("onMicLevelRangeNotification",
                             QString(R"({"min":%1,"max":%2})").arg(row.min).arg(row.max).toUtf8()));
        EXPECT_EQ(replay.handler->getMicLevelRange(), row.range) << row.min << " " << row.max;
    }
    const struct {
        const char* settings;
        const char* name;
        const char* extended;
    } names[] = {
        {R"({"sip_alias":"solo"})", "solo", "solo"},
        {R"({"sip_alias":"mia@x.example"})", "mia", "mia@x.example"},
        {R"({"sip_alias":"mia@x","sip_displayName":"Mia"})", "Mia", "Mia"},
    };
    for (const auto& row : names) {
        bridge_test::Replay replay;
        // The joined QByteArray is a temporary. It lives until the end of this full statement, so
        // the pointer from constData() must not be stored for later use.
        replay.deliver(
            response("getCoreSettings",
                     (QByteArray(R"({"coreSettings":)") + row.settings + "}").constData()));
        EXPECT_EQ(replay.handler->getDisplayName(), row.name);
        EXPECT_EQ(replay.handler->getExtendedDisplayName(), row.extended);
    }
}

TEST(BridgeDispatchRows, Lookups) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    registerAndSignIn(replay);
    // The reply is handled according to the contacts status: with 2 it is taken and the status
    // moves to 4, with 3 it is ignored, as ResponseRules checks.
    replay.handler->setContactsStatus(2);
    // c1 and m1 have the same name apart from case but differ in kind, so the name lookups below
    // must separate contacts from meetings. c2 has a std_phone that differs from its sip_id, which
    // lets the number lookup be tested on the phone field.
    replay.deliver(response("getContacts", R"({"contacts":[
        {"id":"c1","name":"Same","sip_id":"same@x"},
        {"id":"m1","name":"same","sip_id":"room@x","contactType":"MEETING"},
        {"id":"c2","name":"Phone","sip_id":"pbx@x","std_phone":"+4930123"}]})"));
    // An id may carry a "contact:" prefix, and a number may carry "sip:" with a blank after it.
    // The gateway number finds c2 through its std_phone, since its sip_id is pbx@x. An unknown id
    // with no number finds nothing, and neither do two empty keys.
    const struct {
        const char* id;
        const char* number;
        const char* found;
    } rows[] = {
        {"contact:c1", "", "c1"}, {"", "sip:+4930123@gw.example", "c2"},  // the "+" part alone
        {"", "same@x", "c1"},     {"", "sip: same@x", "c1"},
        {"nobody", "", ""},       {"", "", ""},
    };
    for (const auto& row : rows) {
        const auto found = replay.handler->getContactByIDOrNumber(row.id, row.number);
        // No match is turned into a null QString, which Qt compares as equal to "", so an empty
        // found column means that the lookup must return nothing.
        EXPECT_EQ(found ? found->ID() : QString(), row.found) << row.id << " " << row.number;
    }
    // Names are compared without regard to case, and each getter stays within its own kind: "SAME"
    // gives c1 although m1 matches as well.
    EXPECT_EQ(replay.handler->getContactByName("SAME")->ID(), "c1");
    EXPECT_EQ(replay.handler->getMeetingByName("Same")->ID(), "m1");
    // "room" is the user part of the sip_id of m1. The name lookup does not search numbers.
    EXPECT_EQ(replay.handler->getContactByName("room"), nullptr);
    EXPECT_EQ(replay.handler->getContactByNumber(""), nullptr);
    // Blanks inside a number are ignored, so "+49 30 123" matches the stored "+4930123".
    EXPECT_EQ(replay.handler->getContactByNumber("+49 30 123")->ID(), "c2");
}

// The steps share one handler and build on each other: c1 and m1 stay cached to the end, and the
// later sizes count on that. The handler is called directly rather than through deliver(), and its
// lists are read straight after each call.
TEST(BridgeDispatchRows, ContactChangeRules) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    auto& handler = *replay.handler;
    // The capture starts ahead of the first change and is not reset, so the counts below are
    // running totals.
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    // An update for an id that is not cached adds the entry, hence the "added" log line for an
    // "updated" notification.
    handler.handleContactNotification(
        "updated",
        QJsonDocument::fromJson(R"({"id":"c1","name":"Ann","sip_id":"ann@x"})").object());
    EXPECT_EQ(log.count("added c1"), 1);
    // Deleting an unknown id changes nothing; c1 is still the one cached entry.
    handler.handleContactNotification("deleted",
                                      QJsonDocument::fromJson(R"({"id":"zz"})").object());
    EXPECT_EQ(handler.contactLists().contactsCache.size(), 1u);

    const auto favourite =
        QJsonDocument::fromJson(R"({"id":"c1","name":"Ann","sip_id":"ann@x","favorite":true})")
            .object();
    // The first pass moves c1 from contactsNotFavorites to favorites. The second delivers the same
    // data again and must not list it twice.
    for (int twice = 0; twice < 2; ++twice) handler.handleContactNotification("updated", favourite);
    auto lists = handler.contactLists();
    EXPECT_EQ(lists.favorites.size(), 1u);
    EXPECT_TRUE(lists.contactsNotFavorites.empty());
    EXPECT_EQ(lists.contacts.size(), 1u);

    // A meeting losing its participants leaves the active list.
    handler.handleContactNotification(
        "created",
        QJsonDocument::fromJson(
            R"({"id":"m1","name":"M","sip_id":"m@x","contactType":"MEETING","participantsCount":1})")
            .object());
    EXPECT_EQ(handler.contactLists().meetingsActive.size(), 1u);
    // The update has no participantsCount, which counts as no participants. m1 leaves
    // meetingsActive but stays in meetingsNotFavorites, as it is still a meeting and not a
    // favourite.
    handler.handleContactNotification(
        "updated",
        QJsonDocument::fromJson(R"({"id":"m1","name":"M","sip_id":"m@x","contactType":"MEETING"})")
            .object());
    EXPECT_TRUE(handler.contactLists().meetingsActive.empty());
    EXPECT_EQ(handler.contactLists().meetingsNotFavorites.size(), 1u);

    // The test call: set, cleared by an update that drops the mark, and by deletion.
    handler.handleContactNotification(
        "created",
        QJsonDocument::fromJson(R"({"id":"VOtestcall","name":"T","sip_id":"t@x"})").object());
    ASSERT_TRUE(handler.testCall());
    // The one contact here is c1. If the test call were listed as a contact too, the size would be
    // 2.
    EXPECT_TRUE(handler.contactLists().contacts.size() == 1);  // in no other list
    // The id alone is enough for a deletion; name and sip_id are needed for entries that are to be
    // stored.
    handler.handleContactNotification("deleted",
                                      QJsonDocument::fromJson(R"({"id":"VOtestcall"})").object());
    EXPECT_EQ(handler.testCall(), nullptr);

    // An update that would make a cached entry invalid is refused.
    handler.handleContactNotification(
        "updated", QJsonDocument::fromJson(R"({"id":"c1","name":"","sip_id":"ann@x"})").object());
    // The cached entry keeps its earlier name, so a refused update leaves no partial change
    // behind.
    EXPECT_EQ(handler.getContactByID("c1")->Name(), "Ann");
    EXPECT_EQ(log.count("Invalid contact, missing ID, name, or SIP_ID"), 1);

    // Invalid entries never enter a list.
    handler.handleContactNotification("created", QJsonDocument::fromJson(R"({"id":"x"})").object());
    // One line comes from the refused update above and one from this entry, which has neither name
    // nor sip_id.
    EXPECT_EQ(log.count("Invalid contact, missing ID, name, or SIP_ID"), 2);
    // The two are c1 and m1; the test call has been deleted and "x" was never added.
    EXPECT_EQ(handler.contactLists().contactsCache.size(), 2u);
}

TEST(BridgeDispatchRows, AuthenticationOrders) {
    bridge_test::FakeRoles roles;
    // Success keeps the login that was set beforehand, and the other rows clear it. The
    // notification gives the status and errorReasonCode the error, but an unknown notification
    // yields 0 for both even though its row carries a reason code.
    const struct {
        const char* details;
        int status;
        int error;
        const char* login;
    } rows[] = {
        {R"({"notification":"authenticationSuccessful"})", 9, 0, "mia"},
        {R"({"notification":"unreachableDNS","errorReasonCode":"GUEST_DISABLED"})", 5, 15, ""},
        {R"({"notification":"couldNotDoSSOLogIn","errorReasonCode":"SSO_COOKIE_EXPIRED"})", 8, 18,
         ""},
        {R"({"notification":"somethingNew","errorReasonCode":"SIGN_IN_ABUSE_LIMIT"})", 0, 0, ""},
    };
    for (const auto& row : rows) {
        bridge_test::Replay replay;
        // The login must be set before the event, or the rows that expect it to be cleared would
        // pass without any clearing.
        replay.handler->setUserLogin("mia");
        replay.deliver(event("authenticationNotification", row.details));
        EXPECT_EQ(replay.handler->getAuthStatus(), row.status) << row.details;
        EXPECT_EQ(replay.handler->getAuthError(), row.error) << row.details;
        EXPECT_EQ(replay.handler->getUserLogin(), row.login) << row.details;
    }
}

TEST(BridgeDispatchRows, SystemProvisioningAndUnknownEvents) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    // Both codes are what the getters return after the row, including what earlier rows left
    // behind. The system error goes from 2 back to 0 at "other", and the provisioning status stays
    // at 3 once serverNotConfigured has set it. A row placed ahead of that one must therefore
    // expect 0. An empty system error posts nothing, whereas a provisioning error posts even when
    // its text is absent or unknown.
    const struct {
        const char* name;
        const char* details;
        const char* posted;
        int systemError;
        int provisioning;
    } rows[] = {
        {"systemErrorNotification", R"({"error":"networkFailure"})", "NotificationSystemError", 2,
         0},
        {"systemErrorNotification", R"({"error":"other"})", "NotificationSystemError", 0, 0},
        {"systemErrorNotification", R"({"error":""})", "", 0, 0},
        {"provisioningError", R"({"error":"serverNotConfigured"})", "NotificationProvisioningError",
         0, 3},
        {"provisioningError", R"({})", "NotificationProvisioningError", 0, 3},
        {"provisioningError", R"({"error":"odd"})", "NotificationProvisioningError", 0, 3},
        {"contactsNotification", R"({"type":"created"})", "NotificationContactUpdated", 0, 3},
        {"noSuchEvent", R"({})", "", 0, 3},
        {"coreSettingsNotification", R"({"notification":"MISSING_MANDATORY_CONFIGURATION"})",
         "NotificationMissingCoreSettings", 0, 3},
        {"presentationNotification", R"({"status":"Started"})", "NotificationPresTxStarted", 0, 3},
        {"presentationNotification", R"({"status":"paused"})", "", 0, 3},
        {"conferenceUpdated", R"({"type":"x"})", "", 0, 3},
        {"PTZStatus", R"({"supported":true})", "NotificationPtzStatus", 0, 3},
    };
    for (const auto& row : rows) {
        // This removes the recorded notifications but not the handler's state, which is why the
        // provisioning status lasts across rows.
        replay.clear();
        replay.deliver(event(row.name, row.details));
        // Joining all names makes an unexpected extra notification fail the row too, and an empty
        // posted column demands silence.
        EXPECT_EQ(replay.names().join(","), row.posted) << row.name << row.details;
        EXPECT_EQ(replay.handler->getLastSystemError(), row.systemError) << row.name;
        EXPECT_EQ(replay.handler->getProvisioningStatus(), row.provisioning) << row.name;
    }
}

TEST(BridgeDispatchRows, CallNotifications) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    // Normal and local disconnects are silent, while a rejected call is reported as failed. Two
    // different types lead to the same NotificationPresTxStartFailed.
    const struct {
        const char* details;
        const char* posted;
    } rows[] = {
        {R"({"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_NORMAL"})", ""},
        {R"({"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_LOCAL"})", ""},
        {R"({"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_REJECT","redial":true})",
         "NotificationCallFailed"},
        {R"({"type":"PRESENTATION_TOKEN_REJECTED"})", "NotificationPresTxStartFailed"},
        // The core's own form of a refused presentation start.
        {R"({"type":"VIDEO_H239_TX_FAILED"})", "NotificationPresTxStartFailed"},
        {R"({"type":"VIDEO_H239_RX"})", "NotificationPresRxStarted"},
        {R"({"type":"BAD_NETWORK_DETECTED","lineNum":4})", "BadNetworkDetectedNotification"},
    };
    for (const auto& row : rows) {
        replay.clear();
        replay.deliver(event("callNotification", row.details));
        EXPECT_EQ(replay.names().join(","), row.posted) << row.details;
    }
    // clear() runs at the start of a row, so the last row is still recorded here. Its notification
    // carries no payload, although the event had a lineNum.
    EXPECT_EQ(payload(replay, "BadNetworkDetectedNotification"), QVariant());
    replay.clear();
    replay.deliver(
        event("callNotification",
              R"({"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_REJECT","redial":true})"));
    // The redial flag of the event is passed on in the payload map.
    EXPECT_EQ(payload(replay, "NotificationCallFailed").toMap().value("redial").toBool(), true);

    // Redirects: an empty "ctx" keeps the earlier one; it is used once.
    LogCapture log(TaveshLog::CATEGORY, UniLogger::LEVEL_DEBUG);
    replay.clear();
    // The second request has an empty ctx, so the first one stands and sip:a@x is dialled rather
    // than sip:b@x. The first disconnect and terminate pair uses the redirect up; the second pair
    // finds none and posts nothing.
    replay.deliver(
        {event("onRedirectRequest", R"({"destination":"sip:a@x","ctx":"one"})"),
         event("onRedirectRequest", R"({"destination":"sip:b@x","ctx":""})"),
         event("callNotification", R"({"type":"STATE_DISCONNECTED","subtype":"REDIRECTING"})"),
         event("callNotification", R"({"type":"STATE_TERMINATED"})"),
         event("callNotification", R"({"type":"STATE_DISCONNECTED","subtype":"REDIRECTING"})"),
         event("callNotification", R"({"type":"STATE_TERMINATED"})"),
         event("callNotification", R"({"type":"BAD_NETWORK_DETECTED","lineNum":3})")});
    EXPECT_EQ(replay.names(),
              QStringList({"RequestMakeCallRedirect", "BadNetworkDetectedNotification"}));
    EXPECT_EQ(record<MakeCallRedirect>(payload(replay, "RequestMakeCallRedirect"))->dialString,
              "sip:a@x");
    // The capture was created after the table and the redial check, so their events are not part
    // of this count.
    EXPECT_EQ(log.count("Missing Line Number of callNotification event"), 1);
}

TEST(BridgeDispatchRows, LevelsPowerUpdatesAndCoroner) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    replay.deliver(event("micLevelNotification", R"({"level":57})"));
    EXPECT_TRUE(replay.names().isEmpty());  // no range yet
    // Order matters, because each range applies to the levels that follow it. Level 60 in the
    // range 10 to 110 gives 60 and not 50, so the lower bound is not subtracted. The power values
    // fit a scale of 32768 with the fraction cut off: 16384 gives 50, and 32767 gives 99 rather
    // than 100.
    const struct {
        const char* name;
        const char* details;
        const char* posted;
        qint64 value;
    } rows[] = {
        {"onMicLevelRangeNotification", R"({"min":0,"max":100})", "", 0},
        {"micLevelNotification", R"({"level":57})", "NotificationAudioMicLevel", 57},
        {"onMicLevelRangeNotification", R"({"min":10,"max":110})", "", 0},
        {"micLevelNotification", R"({"level":60})", "NotificationAudioMicLevel", 60},
        {"micSignalPowerNotification", R"({"power":16384})", "NotificationAudioMicPower", 50},
        {"micSignalPowerNotification", R"({"power":32767})", "NotificationAudioMicPower", 99},
    };
    for (const auto& row : rows) {
        replay.clear();
        replay.deliver(event(row.name, row.details));
        EXPECT_EQ(replay.names().join(","), row.posted) << row.details;
        // Rows that set a range post nothing, so they have no payload to compare.
        if (*row.posted) {
            EXPECT_EQ(payload(replay, row.posted).toLongLong(), row.value) << row.details;
        }
    }
    // The downloaded count is held between 0 and the total before the percentage is taken: 250 of
    // 200 becomes 200 and 100 percent, and -5 becomes 0. With a total of 0 both results are 0, and
    // no division by it may happen. 100 of 300 gives 33.
    const struct {
        const char* details;
        qint64 percent, total, downloaded;
    } updates[] = {
        {R"({"status":"dl","total":200,"downloaded":250})", 100, 200, 200},
        {R"({"status":"dl","total":200,"downloaded":-5})", 0, 200, 0},
        {R"({"status":"dl","total":0,"downloaded":5})", 0, 0, 0},
        {R"({"status":"dl","total":300,"downloaded":100})", 33, 300, 100},
    };
    for (const auto& row : updates) {
        replay.clear();
        replay.deliver(event("softwareUpdateProgress", row.details));
        const auto status = record<SoftwareUpdateDownloadStatus>(
            payload(replay, "NotificationSoftwareUpdateDownloadStatus"));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->percentComplete, row.percent) << row.details;
        EXPECT_EQ(status->totalBytes, row.total);
        EXPECT_EQ(status->downloadedBytes, row.downloaded);
    }
    // One event can post several notifications, and their order is checked. A "failed" entry
    // replaces the info and report texts instead of being added to them.
    const struct {
        const char* details;
        QStringList texts;
    } coroner[] = {
        {R"({"info":"started","report":"r.zip"})", {"started", "report r.zip"}},
        {R"({"info":"x","failed":"yes","report":"r.zip"})", {"failed"}},
        {R"({"uploadId":"42"})", {"uploadId 42"}},
    };
    for (const auto& row : coroner) {
        replay.clear();
        replay.deliver(event("coronerEvent", row.details));
        QStringList texts;
        for (const auto& seen : replay.seen) texts << seen.userInfo.value(PAYLOAD_KEY).toString();
        EXPECT_EQ(texts, row.texts) << row.details;
    }
}

TEST(BridgeDispatchRows, ConferenceEdgeCases) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    // The user's own participant is the one marked isSelf. It is still CONNECTING here, which is
    // what makes the next event uninteresting.
    const char* active =
        R"({"conference":{"id":"c1","isActive":true,"participants":[{"id":"me","isSelf":true,"status":"CONNECTING"}]}})";
    replay.deliver(event("conferenceCreated", active));
    ASSERT_TRUE(replay.handler->getCurrentConference());
    // A participant event while the user's participant is not connected posts no change.
    replay.clear();
    replay.deliver(event("conferenceParticipantLeft",
                         R"({"conference":{"id":"c1","isActive":true},"participant":{"id":"p"}})"));
    EXPECT_EQ(replay.names(), QStringList({"NotificationConferences"}));
    // The wording of the log line is part of the check, so changing the message in the handler
    // means changing it here.
    EXPECT_TRUE(roles.logs.contains(
        "-[CoreListenerHandler listener:didReceiveEvent:] skipping conferenceParticipantLeft, no "
        "longer interesting"));
    // Inactive, current and searching: the current conference goes, the cache keeps it.
    replay.deliver(event(
        "conferenceUpdated",
        R"({"conference":{"id":"c1","isActive":false,"participants":[{"id":"me","isSelf":true,"status":"SEARCHING"}]}})"));
    EXPECT_EQ(replay.handler->getCurrentConference(), nullptr);
    EXPECT_TRUE(replay.handler->getConferenceByID("c1"));
    replay.clear();
    // c2 has not been seen before. The event alone makes it the current conference, and
    // participantId comes from the participant marked isSelf. The search notification must precede
    // the one for the list.
    replay.deliver(event(
        "conferenceSelfParticipantSearching",
        R"({"type":"Started","conference":{"id":"c2","participants":[{"id":"me2","isSelf":true}]}})"));
    // An ASSERT, because the next check indexes seen[0].
    ASSERT_EQ(replay.names(),
              QStringList({"NotificationConfSearchingStarted", "NotificationConferences"}));
    EXPECT_EQ(replay.seen[0].userInfo.value("participantId").toString(), "me2");
    EXPECT_EQ(replay.handler->getCurrentConference()->ID(), "c2");
}

TEST(BridgeDispatchRows, ResponseRules) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    // Not registered: the caches stay empty, yet data is ready and announced.
    replay.handler->setContactsStatus(2);
    replay.deliver(
        response("getContacts", R"({"contacts":[{"id":"c","name":"C","sip_id":"c@x"}]})"));
    EXPECT_EQ(replay.names(), QStringList({"NotificationContacts"}));
    EXPECT_TRUE(replay.handler->contactLists().contactsCache.empty());
    EXPECT_EQ(replay.handler->getContactsStatus(), 4);
    // Status 3: ignored apart from the line.
    replay.clear();
    replay.handler->setContactsStatus(3);
    replay.deliver(response("getContacts", R"({"contacts":[]})"));
    EXPECT_TRUE(replay.names().isEmpty());
    EXPECT_EQ(replay.handler->getContactsStatus(), 3);

    // Settings without notificationAudio are answered with setApplicationSettings, but an explicit
    // false is not, so absence is what counts. skipResponse in the app data suppresses
    // NotificationConfResponse. Result codes are read per command: for conferenceStartRecording 1
    // is silent and 0 raises the alert, while for conferenceMuteAll 0 is silent and -1 raises it.
    // saveContact goes by returnValue, and deleting an unknown history entry still posts.
    const struct {
        const char* command;
        const char* result;
        const char* appData;
        const char* posted;
        const char* sent;
    } rows[] = {
        {"getApplicationSettings", R"({"applicationSettings":{}})", nullptr,
         "NotificationSetApplicationSettings", "setApplicationSettings"},
        {"getApplicationSettings", R"({"applicationSettings":{"notificationAudio":false}})",
         nullptr, "NotificationSetApplicationSettings", ""},
        {"setCoreSettings", R"({})", nullptr, "", "getCoreSettings"},
        {"conferenceAddParticipant", R"({"resCode":0,"conference":{"id":"c"}})",
         R"({"skipResponse":true})", "", ""},
        {"conferenceAddParticipant", R"({"resCode":0,"conference":{"id":"c"}})",
         R"({"displayName":"Bo"})", "NotificationConfResponse", ""},
        {"conferenceStartRecording", R"({"resCode":1})", nullptr, "", ""},
        {"conferenceStartRecording", R"({"resCode":0})", nullptr,
         "RequestErrorInfoAlert,NotificationRecordingStopped", ""},
        {"conferenceMuteAll", R"({"resCode":0})", nullptr, "", ""},
        {"conferenceMuteAll", R"({"resCode":-1})", nullptr, "RequestErrorInfoAlert", ""},
        {"saveContact", R"({"returnValue":true,"id":"n1","returnCode":"0"})", nullptr,
         "RequestSaveContact", ""},
        {"saveContact", R"({"returnValue":false,"returnCode":"17"})", nullptr,
         "RequestSaveContactFailed", ""},
        {"deleteHistoryEntry", R"({"returnValue":true,"id":"zz"})", nullptr, "NotificationHistory",
         ""},
        {"makeCall", R"({"notification":"callFailed","lineNum":0})", nullptr,
         "RequestErrorInfoAlert", ""},
        {"getAppInfo", R"({"version":"1.2"})", nullptr, "NotificationAppInfo", ""},
        {"searchServerContacts",
         R"({"contacts":[{"id":"s1","name":"S","sip_id":"s@x"},{"id":"s2","name":"Own","sip_id":"o@x","favorite":true,"category":"PERSONAL"}]})",
         nullptr, "NotificationSearchResults", ""},
        {"sendSurvey", R"({})", nullptr, "", ""},
    };
    for (const auto& row : rows) {
        replay.clear();
        replay.deliver(response(row.command, row.result, row.appData));
        EXPECT_EQ(replay.names().join(","), row.posted) << row.command << row.result;
        EXPECT_EQ(replay.takeSent().join(","), row.sent) << row.command << row.result;
    }
    replay.clear();
    // Index 14 is the searchServerContacts row. Adding or removing a row above it in the table
    // means adjusting this number.
    replay.deliver(response("searchServerContacts", rows[14].result));
    const auto results = replay.payloadOf("NotificationSearchResults").toMap();
    const auto kept = results.value("results").value<std::shared_ptr<const ContactList>>();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);  // the user's own favourite is dropped
    EXPECT_EQ(results.value("context").toString(), "");

    replay.clear();
    // The result code reaches the alert as text in ErrorData, so -3 is compared with "-3".
    replay.deliver(response("conferenceMuteParticipant", R"({"resCode":-3})"));
    const auto error = record<ErrorInfo>(replay.payloadOf("RequestErrorInfoAlert"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorInfoType, 8);
    EXPECT_EQ(error->ErrorData, "-3");
}

// With collapsing on, all entries of one remote party fold into the first: A2 into A, and B2 and
// B3 into B, giving A+1 and B+2. With it off, only direct neighbours are merged: B3 follows B2 and
// gives B2+1, while A2 stays separate because B lies between it and A.
TEST(BridgeDispatchRows, HistoryCollapsing) {
    for (const bool collapsing : {true, false}) {
        bridge_test::FakeRoles roles;
        // Set before the Replay is built, so the handler sees the chosen value from its start.
        roles.collapsing = collapsing;
        bridge_test::Replay replay;
        registerAndSignIn(replay);
        replay.handler->setHistoryStatus(2);
        replay.deliver(response("getHistory", R"({"history":[
            {"id":"A","remote_party":"a@x"},{"id":"B","remote_party":"b@x"},{"id":"A2","remote_party":"a@x"},
            {"id":"B2","remote_party":"b@x"},{"id":"B3","remote_party":"b@x"}]})"));
        const auto history = replay.handler->history();
        QStringList ids;
        for (const auto& entry : history)
            ids << entry->ID() + "+" + QString::number(entry->repeatCount());
        EXPECT_EQ(ids, collapsing ? QStringList({"A+1", "B+2"})
                                  : QStringList({"A+0", "B+0", "A2+0", "B2+1"}));
    }
}

TEST(BridgeDispatchRows, CoreSettingsRules) {
    bridge_test::FakeRoles roles;
    // The H.323 number needs the name option, given as true or "YES", and a host; otherwise it is
    // empty. The outbound proxy wins over the registrar, hence "px##7". Version 2 turns escalation
    // on. The preference is compared with case, so "as_call" does not count as "AS_CALL".
    const struct {
        const char* settings;
        const char* h323;
        bool escalation;
        bool inCall;
    } rows[] = {
        // Only a pellamor account takes the extension; then registrar##extension.
        {R"({"extension":"7","sip_registrar":"reg","enableCallH323Name":true,)"
         R"("pdsApiVersion_conferencing":2,"presOnlyCallsPreference":"AS_CALL"})",
         "reg##7", true, true},
        {R"({"extension":"7","sip_registrar":"reg","sip_outboundProxy":"px",)"
         R"("enableCallH323Name":"YES","presOnlyCallsPreference":"as_call"})",
         "px##7", false, false},
        {R"({"extension":"7","enableCallH323Name":true})", "", false, false},
        {R"({"extension":"7","sip_registrar":"reg","enableCallH323Name":false})", "", false, false},
        // The version under the core's own key, as a number or a text; that
        // key wins over the other spelling.
        {R"({"pdsAPIversion_conferencing":2})", "", true, false},
        {R"({"pdsAPIversion_conferencing":"2"})", "", true, false},
        {R"({"pdsAPIversion_conferencing":1,"pdsApiVersion_conferencing":2})", "", false, false},
    };
    for (const auto& row : rows) {
        bridge_test::Replay replay;
        // The account type has to be known before the settings arrive, since it decides whether
        // the extension is used.
        replay.deliver(
            event("authenticationNotification",
                  R"({"notification":"authenticationSuccessful","requiredAuthType":"pellamor"})"));
        replay.deliver(
            response("getCoreSettings",
                     (QByteArray(R"({"coreSettings":)") + row.settings + "}").constData()));
        const auto settings = replay.handler->settings();
        EXPECT_EQ(settings->h323Number, row.h323) << row.settings;
        EXPECT_EQ(replay.handler->getEnableCallEscalation(), row.escalation) << row.settings;
        EXPECT_EQ(replay.handler->isPresOnlyCallsPreferenceInCall(), row.inCall) << row.settings;
    }
    // A tcs account keeps its extension empty; without a version the service
    // counts as version 1 (no escalation).
    bridge_test::Replay tcs;
    // No authentication event comes first here, so the extension "7" is dropped instead of stored.
    tcs.deliver(response("getCoreSettings", R"({"coreSettings":{"extension":"7"}})"));
    EXPECT_EQ(tcs.handler->settings()->extension, "");
    EXPECT_EQ(tcs.handler->settings()->pdsApiVersionConferencing, 1);
    EXPECT_FALSE(tcs.handler->getEnableCallEscalation());
}
