/*
 * Feeds canned core events and command responses to the listener handler and checks what it posts,
 * what it sends back and what state it is left in. The replay keeps the notifications it sees in
 * order, each with the text its probe gave, so a test can check the handler's state as an observer
 * found it. Order matters throughout: sign-in comes before registration and a sync answer before a
 * load. Clearing the replay between steps lets the next expectation cover just that step's
 * notifications and commands.
 */
#include <gtest/gtest.h>

#include "support/FakeRoles.h"
#include "support/Replay.h"

using namespace bridge;
using bridge_test::event;
using bridge_test::response;

namespace {

// The adjacent raw literals join into one JSON text with nothing put between them, so a piece that
// is followed by another member must end in its own comma.
constexpr const char* SIGNED_IN =
    R"({"notification":"authenticationSuccessful","requiredAuthType":"pellamor",)"
    R"("isServerRequired":true,"passwordRecoveryURL":"https://p","onlineHelpURL":"https://h"})";
constexpr const char* REGISTERED = R"({"type":"STATUS_REGISTERED"})";
// Two things here steer the sign-in test: there is no "inCallLayoutConfiguration", which leads the
// handler to save a default one, and "http_password" is base64 text, to match the decryption that
// test installs.
constexpr const char* CORE_SETTINGS =
    R"({"coreSettings":{"sip_alias":"mia@corp.example","sip_displayName":"Mia","contactID":"me-1",)"
    R"("extension":"4711","sip_registrar":"reg.example","enableCallH323Name":true,)"
    R"("favoritesEnabled":true,"enablePresence":true,"pdsApiVersion_conferencing":2,)"
    R"("http_password":"c2VjcmV0"}})";

// Puts the machine's status and the size of each list in one string, so a single comparison also
// catches an entry that lands in a list where it was not expected.
QString contactsState(const CoreListenerHandler& handler) {
    const auto lists = handler.contactLists();
    return QString("status=%1 cache=%2 contacts=%3 meetings=%4 favorites=%5 active=%6")
        .arg(handler.getContactsStatus())
        .arg(lists.contactsCache.size())
        .arg(lists.contacts.size())
        .arg(lists.meetings.size())
        .arg(lists.favorites.size())
        .arg(lists.meetingsActive.size());
}

}  // namespace

TEST(BridgeDispatchReplay, SignInRegistrationAndSettings) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    // Decryption here is plain base64 decoding, which keeps the expected password readable and
    // shows that the settings pass through the installed function.
    replay.handler->setDecrypt([](const QString& text) {
        return QString::fromUtf8(QByteArray::fromBase64(text.toUtf8()));
    });
    // Endpoint status goes from 6 before registration to 2 after it, while authentication stays at
    // 9.
    replay.probe = [](const CoreListenerHandler& h) {
        return QString("auth=%1 ep=%2").arg(h.getAuthStatus()).arg(h.getEndPointStatus());
    };
    // Set before the sign-in so that both outcomes can be seen: a successful report keeps the
    // name, the failed one at the end empties it.
    replay.handler->setUserLogin("mia");

    // Before authentication "initCompleted" asks for nothing.
    replay.deliver(event("applicationNotification", R"({"notification":"initCompleted"})"));
    EXPECT_TRUE(replay.takeSent().isEmpty());

    replay.deliver(event("authenticationNotification", SIGNED_IN));
    ASSERT_EQ(replay.names(), QStringList({"NotificationAuthentication"}));
    EXPECT_EQ(replay.seen[0].state, "auth=9 ep=6");  // the observer sees its event's state
    EXPECT_TRUE(replay.seen[0].aboutHandler);
    EXPECT_EQ(replay.handler->getRequiredAuthTypeString(), "pellamor");
    EXPECT_TRUE(replay.handler->getIsServerRequired());
    EXPECT_EQ(replay.handler->settings()->forgotPasswordURL, "https://p");
    EXPECT_EQ(replay.handler->getUserLogin(), "mia");  // kept while authenticated

    replay.clear();
    // The same message that asked for nothing above now brings two requests; the authentication in
    // between is the difference.
    replay.deliver(event("applicationNotification", R"({"notification":"initCompleted"})"));
    EXPECT_EQ(replay.takeSent(), QStringList({"getCoreSettings", "getApplicationSettings"}));

    // Registered with stale data: both stores are reported changed, settings asked again.
    replay.clear();
    // Switched on just around the two registration reports, whose line and endpoint notifications
    // are expected by name.
    replay.watchModels = true;
    replay.deliver(event("endpointNotification", REGISTERED));
    EXPECT_EQ(replay.names(), QStringList({"NotificationLine", "NotificationEndPoint",
                                           "NotificationContacts", "NotificationHistory"}));
    EXPECT_EQ(replay.seen[1].state, "auth=9 ep=2");
    EXPECT_TRUE(replay.handler->getKeepAliveRegistrationFlag());
    EXPECT_EQ(replay.takeSent(), QStringList({"getCoreSettings"}));
    // Being reported changed leaves the contacts at status 0, the start of the machine; a sync and
    // a load have to follow before the lists can be trusted to match the store.
    EXPECT_EQ(replay.handler->getContactsStatus(), 0);
    // Once processed, a second registration report refreshes nothing.
    replay.clear();
    replay.deliver(event("endpointNotification", REGISTERED));
    EXPECT_EQ(replay.names(), QStringList({"NotificationLine", "NotificationEndPoint"}));
    replay.watchModels = false;

    replay.clear();
    replay.deliver(response("getCoreSettings", CORE_SETTINGS));
    EXPECT_EQ(replay.names(), QStringList({"NotificationSIPEnablePresenceAvailable",
                                           "NotificationSIPEnableInstantMsgAvailable",
                                           "NotificationSetCoreSettings"}));
    // Without a layout the default one is saved; the posted settings are those received.
    EXPECT_EQ(replay.takeSent(), QStringList({"setCoreSettings"}));
    EXPECT_FALSE(replay.payloadOf("NotificationSetCoreSettings")
                     .toJsonObject()
                     .contains("inCallLayoutConfiguration"));
    const auto settings = replay.handler->settings();
    EXPECT_EQ(settings->sipDomain, "corp.example");
    EXPECT_EQ(settings->extension, "4711");
    EXPECT_EQ(settings->h323Number, "reg.example##4711");
    EXPECT_EQ(settings->httpPassword, "secret");
    EXPECT_TRUE(settings->enableFavorites);
    EXPECT_TRUE(replay.handler->getEnableCallEscalation());
    EXPECT_EQ(replay.handler->getDisplayName(), "Mia");
    EXPECT_EQ(replay.handler->getExtendedDisplayName(), "Mia (4711)");

    // A failed report: status 1 and the remembered login emptied.
    replay.clear();
    replay.deliver(
        event("authenticationNotification",
              R"({"notification":"credentialNotValid","errorReasonCode":"INVALID_CREDENTIALS"})"));
    EXPECT_EQ(replay.handler->getAuthStatus(), 1);
    EXPECT_EQ(replay.handler->getAuthError(), 2);
    EXPECT_EQ(replay.handler->getUserLogin(), "");
}

TEST(BridgeDispatchReplay, ContactsAndHistorySync) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    replay.probe = contactsState;
    replay.deliver({event("authenticationNotification", SIGNED_IN),
                    event("endpointNotification", REGISTERED)});
    replay.clear();

    // Status 1 is set by hand in place of a sync request. The successful answer moves it to 2 with
    // the lists still empty; the load's answer then fills them and moves it to 4.
    replay.handler->setContactsStatus(1);
    replay.deliver(response("syncContacts", R"({"returnValue":true})"));
    // Fatal on a mismatch, because the next line indexes the first notification and would read
    // past the end of an empty list.
    ASSERT_EQ(replay.names(), QStringList({"NotificationContacts"}));
    EXPECT_EQ(replay.seen[0].state, "status=2 cache=0 contacts=0 meetings=0 favorites=0 active=0");

    replay.clear();
    replay.deliver(response("getContacts", R"({"contacts":[
        {"id":"c1","name":"Ann","sip_id":"ann@x","favorite":true},
        {"id":"c2","name":"Bob","sip_id":"bob@x","category":"PERSONAL"},
        {"id":"m1","name":"Standup","sip_id":"standup@x","contactType":"MEETING","participantsCount":2},
        {"id":"m2","name":"Board","sip_id":"board@x","contactType":"MEETING","participantsCount":3,"favorite":"true"},
        {"id":"VOtestcall","name":"Test call","sip_id":"test@x"},
        {"id":"","name":"No id","sip_id":"noid@x"}, 5]})"));
    ASSERT_EQ(replay.names(), QStringList({"NotificationContacts"}));
    // Seven array elements give a cache of 5; the bare number and the entry with an empty id must
    // not stop the load. The two favourites are c1 and m2, whose flag is the string "true", so
    // both the boolean and the string form have to be read.
    EXPECT_EQ(replay.seen[0].state, "status=4 cache=5 contacts=2 meetings=2 favorites=2 active=1");
    const auto lists = replay.handler->contactLists();
    ASSERT_TRUE(replay.handler->testCall());
    EXPECT_EQ(replay.handler->testCall()->ID(), "VOtestcall");
    // A favourite meeting with participants is a favourite, not an active one.
    EXPECT_EQ(lists.meetingsActive.front()->ID(), "m1");
    EXPECT_TRUE(replay.handler->flags().someContactsMine);
    EXPECT_TRUE(replay.handler->flags().someFavoriteMeetings);

    // A contact event updates the cached record in place: every holder sees it.
    const auto bob = replay.handler->getContactByID("c2");
    // The record is fetched before the event, so the check on it below proves an update in place;
    // replacing the cached object would leave this holder with the old flag. Favourites go from 2
    // to 3, the other counts stay.
    replay.clear();
    replay.deliver(event(
        "contactNotification",
        R"({"type":"updated","contact":{"id":"c2","name":"Bob","sip_id":"bob@x","favorite":true}})"));
    EXPECT_EQ(replay.names(), QStringList({"NotificationContactUpdated"}));
    EXPECT_TRUE(bob->IsFavorite());
    EXPECT_EQ(replay.seen[0].state, "status=4 cache=5 contacts=2 meetings=2 favorites=3 active=1");

    // History: sync, then load, newest first as the core lists it.
    replay.clear();
    replay.handler->setHistoryStatus(1);
    // Both answers go in one delivery and still give two history notifications, one for the sync
    // and one for the load.
    replay.deliver(
        {response("syncHistory", R"({"returnValue":true})"), response("getHistory", R"({"history":[
        {"id":"h2","start_timestamp":2000000,"remote_party":"bob@x","call_type":"outgoing"},
        {"id":"h1","start_timestamp":1000000,"remote_party":"ann@x","call_type":"missed"}]})")});
    EXPECT_EQ(replay.names(), QStringList({"NotificationHistory", "NotificationHistory"}));
    const auto history = replay.handler->history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]->ID(), "h2");
    EXPECT_EQ(replay.handler->getHistoryStatus(), 4);

    // A history event marks the store changed-and-synced (2).
    replay.clear();
    // The event carries no body; its arrival alone takes the status from 4 back to 2, from where a
    // new load is due.
    replay.deliver(event("historyEntryNotification"));
    EXPECT_EQ(replay.handler->getHistoryStatus(), 2);
}

TEST(BridgeDispatchReplay, ACallAndAConference) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    // A "-" stands for no current conference, which tells that case apart from a conference with
    // some id.
    replay.probe = [](const CoreListenerHandler& h) {
        const auto current = h.getCurrentConference();
        return QString("line=%1 conferences=%2 current=%3")
            .arg(h.getLineStatusForLineModelNum(0))
            .arg(h.getNumConferences())
            .arg(current ? current->ID() : "-");
    };
    const std::vector<bridge_test::Message> steps = {
        event("callNotification", R"({"type":"STATE_CONNECTED","lineNum":0})"),
        event(
            "conferenceCreated",
            R"({"conference":{"id":"c1","isActive":true,"participants":[)"
            R"({"id":"me","isSelf":true,"status":"CONNECTED"},{"id":"p2","status":"CONNECTED"}]}})"),
        event(
            "conferenceParticipantJoined",
            R"({"conference":{"id":"c1","isActive":true,"participants":[)"
            R"({"id":"me","isSelf":true,"status":"CONNECTED"}]},"participant":{"id":"p3","displayName":"Cy"}})"),
        event("conferenceCreated", R"({"conference":{"id":"b0","isActive":false}})"),
        event("conferenceRecordingStarted", R"({"conference":{"id":"c1","isActive":true}})"),
        event("callNotification",
              R"({"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_BUSY","lineNum":0})")};
    // One step at a time, so each observer runs before the next event.
    for (const auto& step : steps) replay.deliver(step);
    // The connected call adds no name to this list. The join and the recording start each add two:
    // the join posts the participant change before the conference update, the recording posts the
    // conference update first.
    EXPECT_EQ(replay.names(),
              QStringList({"NotificationConferences", "NotificationConfParticipantChanged",
                           "NotificationConferences", "NotificationConferences",
                           "NotificationConferences", "NotificationRecordingStarted",
                           "NotificationCallFailed"}));
    EXPECT_EQ(replay.seen[0].state, "line=5 conferences=1 current=c1");
    // The inactive b0 raises the count to 2 but does not displace c1 as current.
    EXPECT_EQ(replay.seen[3].state, "line=5 conferences=2 current=c1");
    const auto changed = replay.seen[1].userInfo;
    EXPECT_EQ(changed.value("type").toString(), "joined");
    // Participant p3 is missing from the conference's own list in that event, so the name must
    // come from the separate "participant" member.
    EXPECT_EQ(changed.value("participantEntry").value<ParticipantEntry::Ref>()->data()->DisplayName,
              "Cy");
    // The current conference first, then the cache's others.
    EXPECT_EQ(replay.handler->conferencesKeyOrder(), (std::vector<QString>{"c1", "b0"}));
    // Compares the whole map, so an extra key in the payload fails as well as a wrong reason.
    EXPECT_EQ(replay.payloadOf("NotificationCallFailed").toMap(),
              (QVariantMap{{"reason", "DISCONNECTED_BUSY"}}));

    replay.clear();
    replay.deliver(event("conferenceDestroyed", R"({"conference":{"id":"c1"}})"));
    EXPECT_EQ(replay.names(), QStringList({"NotificationConferences"}));
    // Destroying the current conference leaves b0 in the cache without making it current. The line
    // reads 6 since the disconnect, where it read 5 while connected.
    EXPECT_EQ(replay.seen[0].state, "line=6 conferences=1 current=-");
}
