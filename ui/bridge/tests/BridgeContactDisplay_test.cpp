#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <functional>

#include "support/FakeRoles.h"
#include "ui/bridge/records/ContactEntry.h"

using namespace bridge;

namespace {

// The recording roles with the switches, account texts and call counters the
// display rules read.
class DisplayRoles : public bridge_test::FakeRoles {
public:
    bool supportsPresencesOnlyOnFavorites() const override { return favoritesOnly; }
    bool supportsChat() const override { return chat; }
    bool supportsMeetingChat() const override { return meetingChat; }
    bool supportsModerator() const override { return moderators; }
    bool supportsLecturer() const override { return lecturers; }
    bool supportsOutboundPSTN() const override { return outboundPSTN; }
    bool lastDialedAsPresentation() const override { return presentationCall; }
    QString infoSipProxy() const override { return proxy; }
    QString infoClusterVoiceNumber() const override { return cluster; }
    QString infoVoiceNumbersURL() const override { return numbersURL; }
    bool goodURL(const QString& text, const QString& label) const override {
        urlChecks << label + "=" + text;
        return !text.isEmpty() && text.startsWith("https://");
    }
    int numDialingCalls() const override { return dialing; }
    int numIncomingCalls() const override { return incoming; }
    bool lineConnected() const override { return connected; }
    bool isJoiningMeeting() const override { return joining; }
    bool participating(const ContactEntry& contact) const override {
        return !inCallWith.isEmpty() && contact.ID() == inCallWith;
    }
    bool hasChatList() const override { return chatList; }

    bool favoritesOnly = false, chat = false, meetingChat = false, moderators = false,
         lecturers = false, outboundPSTN = true, presentationCall = false, chatList = true;
    QString proxy, cluster, numbersURL;
    int dialing = 0, incoming = 0;
    bool connected = false, joining = false;
    QString inCallWith;
    mutable QStringList urlChecks;
};

ContactEntry::Ref contact(const char* text) {
    return ContactEntry::withContactDict(QJsonDocument::fromJson(text).object());
}

QString nb(QString text) {
    return text.replace(u'~', QChar(0x00A0));
}

}  // namespace

TEST(BridgeContactDisplay, NamesAndNumbers) {
    DisplayRoles roles;
    roles.proxy = "proxy.example.net";
    const struct {
        const char* dictionary;
        const char* name;
        const char* number;
        const char* voice;
        const char* h323;
    } rows[] = {
        {R"({"name":"Ada","surname":"Lovelace","sip_id":"ada@example.net"})", "Ada Lovelace", "ada",
         "", ""},
        {R"({"surname":"Lovelace"})", "Lovelace", "", "", ""},
        {R"({"name":"Ada"})", "Ada", "", "", ""},
        // The H.323 alias equal to the name gives no number; a SIP user part
        // equal to the name still shows.
        {R"({"name":"room7","h323_id":"room7"})", "room7", "", "", "room7"},
        {R"({"name":"room7","sip_id":"room7@example.net"})", "room7", "room7", "", ""},
        {R"({"name":"Bo","sip_id":"bo"})", "Bo", "bo", "", ""},
        {R"({"name":"Bo","std_phone":"+1 555","cell_phone":"+1 777"})", "Bo", "+1 555, +1 777",
         "+1 555", ""},
        {R"({"name":"Bo","cell_phone":"+1 777"})", "Bo", "+1 777", "+1 777", ""},
        {R"({"name":"Bo","email":"bo@example.net"})", "Bo", "bo@example.net", "", ""},
        {R"({"name":"Bo","email":"Bo"})", "Bo", "", "", ""},
        // Voice-only: the address without ";user=phone" is the voice number.
        {R"({"name":"Cy","sip_id":"+15551234;user=phone@gw"})", "Cy", "+15551234;user=phone",
         "+15551234@gw", ""},
        {R"({"name":"Cy","sip_id":"+1555;user=phone","cell_phone":"777"})", "Cy",
         "+1555;user=phone", "777", ""},
        {R"({"name":"Di","sip_id":"di@x","extension":"4411"})", "Di", "di", "",
         "proxy.example.net##4411"},
        {R"({"name":"Di","h323_id":"h.di","extension":"4411"})", "Di", "h.di", "", "h.di"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dictionary);
        const auto entry = contact(row.dictionary);
        EXPECT_EQ(entry->displayableName(), row.name);
        EXPECT_EQ(entry->displayableNumber(), row.number);
        EXPECT_EQ(entry->voiceNumber(), row.voice);
        EXPECT_EQ(entry->h323Number(), row.h323);
        EXPECT_EQ(entry->displayableTypeTooltip(), "");
        EXPECT_EQ(entry->displayableDuration(), "");
        EXPECT_EQ(entry->displayableAnsweredTime(), "");
        EXPECT_EQ(entry->displayableAnsweredTimeOnly(), "");
    }
    roles.proxy.clear();
    EXPECT_EQ(contact(R"({"extension":"4411"})")->h323Number(), "");
    const auto described =
        contact(R"({"email":"e@x","extension":"12","description":"desk","name":"N"})");
    EXPECT_EQ(described->email(), "e@x");
    EXPECT_EQ(described->extension(), "12");
    EXPECT_EQ(described->displayableDescription(), "desk");
}

TEST(BridgeContactDisplay, InviteNameOfTheUserAndOthers) {
    DisplayRoles roles;
    EXPECT_EQ(contact(R"({"name":"Bo","description":"call me directly"})")->inviteName(),
              "Bo (call me directly)");
    EXPECT_EQ(contact(R"({"name":"Bo","description":"desk"})")->inviteName(), "Bo");
    // Without a name the account's display name stands in.
    EXPECT_EQ(contact(R"({"description":"call me directly"})")->inviteName(),
              "Mia (call me directly)");
}

TEST(BridgeContactDisplay, PresenceTypeAndImage) {
    DisplayRoles roles;
    const struct {
        const char* dictionary;
        bool favoritesOnly;
        const char* presence;
        const char* image;
        const char* type;
        bool available;
        bool full;
    } rows[] = {
        {R"({"contactType":"MEETING","participantsCount":7,"maxParticipants":7})", false,
         "Full with 7 participants", "meeting-5", "meeting", false, true},
        {R"({"contactType":"MEETING","participantsCount":8,"maxParticipants":7})", false,
         "Full with 8 participants", "meeting-5", "meeting", false, true},
        {R"({"contactType":"MEETING","participantsCount":7,"maxParticipants":0})", false,
         "7 participants", "meeting-5", "meeting", false, false},
        {R"({"contactType":"MEETING","participantsCount":1,"maxParticipants":3})", false,
         "1 participant", "meeting-1", "meeting", false, false},
        {R"({"contactType":"MEETING","participantsCount":3,"presenceStatus":"AVAILABLE"})", false,
         "3 participants", "meeting-3", "meeting", true, false},
        {R"({"contactType":"MEETING","participantsCount":-2,"presenceStatus":"AVAILABLE"})", false,
         "Ready", "meeting-0", "meeting", true, false},
        {R"({"contactType":"MEETING","presenceStatus":"NOT_AVAILABLE"})", false, "Offline",
         "meeting-offline", "meeting", false, false},
        {R"({"contactType":"MEETING","participantsCount":4,"presenceStatus":"NOT_AVAILABLE"})",
         false, "4 participants", "meeting-offline", "meeting", false, false},
        {R"({"contactType":"MEETING"})", false, "", "meeting-0", "meeting", false, false},
        // Presence of meetings is shown whatever the favourites rule.
        {R"({"contactType":"MEETING","presenceStatus":"AVAILABLE"})", true, "Ready", "meeting-0",
         "meeting", false, false},
        {R"({"usageType":"SHARED","presenceStatus":"NOT_AVAILABLE"})", false, "Offline",
         "room-offline", "video", false, false},
        {R"({"usageType":"SHARED","presenceStatus":"AVAILABLE"})", false, "Available", "room",
         "video", true, false},
        {R"({"sip_id":"+1555;user=phone"})", false, "", "voice", "video", false, false},
        {R"({"sip_id":"+1555","presenceStatus":"NOT_AVAILABLE"})", false, "Offline",
         "voice-offline", "video", false, false},
        {R"({"presenceStatus":"AVAILABLE","isIdle":true})", false, "Idle", "video", "video", true,
         false},
        {R"({"presenceStatus":"AVAILABLE"})", false, "Available", "video", "video", true, false},
        {R"({"presenceStatus":"AVAILABLE"})", true, "Unknown", "video", "video", false, false},
        {R"({"presenceStatus":"AVAILABLE","favorite":true})", true, "Available", "video", "video",
         true, false},
        {R"({"presenceStatus":"NOT_AVAILABLE"})", true, "Unknown", "video-offline", "video", false,
         false},
        {R"({"presenceStatus":"UNKNOWN"})", false, "", "video", "video", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dictionary);
        roles.favoritesOnly = row.favoritesOnly;
        const auto entry = contact(row.dictionary);
        EXPECT_EQ(entry->displayablePresence(), row.presence);
        EXPECT_EQ(entry->displayableTypeImage(), row.image);
        EXPECT_EQ(entry->displayableType(), row.type);
        EXPECT_EQ(entry->isAvailable(), row.available);
        EXPECT_EQ(entry->isFull(), row.full);
        EXPECT_EQ(entry->isPresenceOffline(), entry->PresenceStatus() == 2);
    }
    // A search result (made by the directory search, never read from a
    // dictionary) shows the search image, offline or not.
    for (const int presence : {0, 1, 2}) {
        ContactData data = *contact(R"({"usageType":"SHARED"})")->data();
        data.ContactType = ContactEntry::SEARCH;
        data.PresenceStatus = presence;
        EXPECT_EQ(ContactEntry(data).displayableTypeImage(),
                  presence == 2 ? "search-offline" : "search");
    }
}

TEST(BridgeContactDisplay, AvailableForChat) {
    DisplayRoles roles;
    const struct {
        const char* dictionary;
        bool chat, meetingChat, chatList;
        bool answer;
    } rows[] = {
        {R"({"supportsInstantMsg":true})", true, false, true, true},
        {R"({"supportsInstantMsg":false})", true, true, true, false},
        {R"({"supportsInstantMsg":true})", false, true, true, false},
        {R"({"supportsInstantMsg":true})", true, true, false, false},
        {R"({"supportsInstantMsg":true,"contactType":"MEETING"})", true, false, true, false},
        {R"({"supportsInstantMsg":true,"contactType":"MEETING"})", true, true, true, true},
        {R"({"supportsInstantMsg":false,"contactType":"MEETING"})", true, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dictionary);
        roles.chat = row.chat;
        roles.meetingChat = row.meetingChat;
        roles.chatList = row.chatList;
        EXPECT_EQ(contact(row.dictionary)->isAvailableForChat(), row.answer);
    }
}

TEST(BridgeContactDisplay, DialingOptionsAndTheInternationalRange) {
    DisplayRoles roles;
    roles.moderators = true;
    roles.lecturers = true;
    roles.directory = {
        contact(R"({"id":"own-1","name":"Olga","email":"olga@example.net"})"),
        contact(R"({"id":"own-2","email":"only@example.net"})"),
        contact(R"({"id":"own-3","name":"Nameonly"})"),
        contact(R"({"id":"own-4"})"),
    };
    // "~" stands for the no-break space.
    const struct {
        const char* dictionary;
        const char* cluster;
        const char* url;
        const char* text;
        qsizetype at;  // of "International", -1 without
    } rows[] = {
        {R"({"sip_id":"ada@example.net","std_phone":"+1 555"})", "", "",
         "Video:~ada@example.net\nVoice:~+1 555", -1},
        // Voice-only: one voice line with the address stripped, no video line.
        {R"({"sip_id":"+15551234;user=phone"})", "", "", "Voice:~+15551234", -1},
        {R"({"sip_id":"ada@x","extension":"4411"})", "+1 800", "https://numbers.example.net",
         "Video:~ada@x\nVoice:~+1 800~extension~4411\nInternational", 42},
        // The range counts UTF-16 units: the emoji before it takes two.
        {R"({"sip_id":"é😀@x","extension":"1"})", "+1 800", "https://numbers.example.net",
         "Video:~é😀@x\nVoice:~+1 800~extension~1\nInternational", 39},
        // A link the facade refuses gives no "International" line.
        {R"({"sip_id":"ada@x","extension":"4411"})", "+1 800", "numbers",
         "Video:~ada@x\nVoice:~+1 800~extension~4411", -1},
        {R"({"sip_id":"ada@x","extension":"4411"})", "", "https://numbers.example.net",
         "Video:~ada@x", -1},
        // Owned by somebody else: the owner line and "Passcode Protected".
        {R"({"contactType":"MEETING","sip_id":"m@x","ownerID":"own-1","pin":"9876","readOnly":true})",
         "", "", "Video:~m@x\n\nOwner:~Olga (olga@example.net)\nPasscode Protected", -1},
        // The user's own: "Owner: Yourself" and the passcode.
        {R"({"contactType":"MEETING","sip_id":"m@x","ownerID":"me-1","pin":"9876"})", "", "",
         "Video:~m@x\n\nOwner:~Yourself\nPasscode:~9876", -1},
        // No numbers but an owner line: the text begins with an empty line.
        {R"({"ownerID":"own-2","readOnly":true})", "", "", "\nOwner:~only@example.net", -1},
        {R"({"ownerID":"own-3","readOnly":true})", "", "", "\nOwner:~Nameonly", -1},
        // An owner with neither name nor address still adds its line break.
        {R"({"ownerID":"own-4","readOnly":true,"sip_id":"a@x"})", "", "", "Video:~a@x\n\n", -1},
        // An owner who does not resolve gives no line.
        {R"({"ownerID":"gone","readOnly":true,"sip_id":"a@x"})", "", "", "Video:~a@x", -1},
        {R"({"readOnly":true,"moderatorID":"me-1","lecturerID":"own-1"})", "", "",
         "\nModerator:~Yourself\nLecturer:~Olga (olga@example.net)", -1},
        {R"({"readOnly":true,"moderatorID":"own-3","lecturerID":"me-1"})", "", "",
         "\nModerator:~Nameonly\nLecturer:~Yourself", -1},
        {R"({"readOnly":true})", "", "", "", -1},
        // A personal, writable entry is the user's own.
        {R"({"category":"PERSONAL","sip_id":"p@x"})", "", "", "Video:~p@x\n\nOwner:~Yourself", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dictionary);
        roles.cluster = row.cluster;
        roles.numbersURL = row.url;
        const auto entry = contact(row.dictionary);
        ContactEntry::TextRange range{77, 77};
        const QString text = entry->displayableDialingOptions(&range);
        EXPECT_EQ(text, nb(row.text));
        if (row.at < 0) {
            EXPECT_EQ(range.location, 0);
            EXPECT_EQ(range.length, 0);
        } else {
            EXPECT_EQ(range.location, row.at);
            EXPECT_EQ(range.length, 13);
            EXPECT_EQ(text.mid(range.location, range.length), "International");
        }
        EXPECT_EQ(entry->displayableDialingOptions(), text);
    }
    // The link is checked under its getter's name.
    EXPECT_TRUE(roles.urlChecks.contains("infoVoiceNumbersURL=https://numbers.example.net"));
    // Without moderator and lecturer support their lines go.
    roles.moderators = false;
    roles.lecturers = false;
    EXPECT_EQ(contact(R"({"readOnly":true,"moderatorID":"me-1","lecturerID":"own-1"})")
                  ->displayableDialingOptions(),
              "");
}

TEST(BridgeContactDisplay, DialableNow) {
    const char* person = R"({"id":"p1","sip_id":"p@x"})";
    const char* meeting = R"({"id":"m1","sip_id":"m@x","contactType":"MEETING"})";
    const char* phone = R"({"id":"v1","sip_id":"+1555;user=phone"})";
    const struct {
        const char* why;
        const char* dictionary;
        std::function<void(DisplayRoles&)> set;
        bool dialable;
    } rows[] = {
        {"a person", person, [](DisplayRoles&) {}, true},
        {"a meeting", meeting, [](DisplayRoles&) {}, true},
        {"no dialing options", R"({"id":"n1","name":"N"})", [](DisplayRoles&) {}, false},
        {"a call being dialled", person, [](DisplayRoles& r) { r.dialing = 1; }, false},
        {"an incoming call rings", person, [](DisplayRoles& r) { r.incoming = 1; }, false},
        {"already in a call with it", person, [](DisplayRoles& r) { r.inCallWith = "p1"; }, false},
        {"in a call with another", person, [](DisplayRoles& r) { r.inCallWith = "x9"; }, true},
        {"a person while a line is connected", person, [](DisplayRoles& r) { r.connected = true; },
         true},
        {"a meeting while a line is connected", meeting,
         [](DisplayRoles& r) { r.connected = true; }, false},
        {"a meeting being joined", person, [](DisplayRoles& r) { r.joining = true; }, false},
        {"full",
         R"({"sip_id":"m@x","contactType":"MEETING","participantsCount":3,"maxParticipants":3})",
         [](DisplayRoles&) {}, false},
        {"not available", R"({"sip_id":"p@x","presenceStatus":"NOT_AVAILABLE"})",
         [](DisplayRoles&) {}, false},
        {"after a presentation call, connected", person,
         [](DisplayRoles& r) {
             r.presentationCall = true;
             r.connected = true;
         },
         false},
        {"after a presentation call, idle", person,
         [](DisplayRoles& r) { r.presentationCall = true; }, true},
        {"a telephone number", phone, [](DisplayRoles&) {}, true},
        {"a telephone number without outbound calls", phone,
         [](DisplayRoles& r) { r.outboundPSTN = false; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        DisplayRoles fresh;
        row.set(fresh);
        EXPECT_EQ(contact(row.dictionary)->isDialableNow(), row.dialable);
    }
    // A footer is never dialable, even with options.
    DisplayRoles roles;
    ContactData footer = *ContactEntry::withContactDict(QJsonObject{{"sip_id", "f@x"}})->data();
    footer.isFooter = true;
    ContactEntry row(footer);
    EXPECT_FALSE(row.displayableDialingOptions().isEmpty());
    EXPECT_FALSE(row.isDialableNow());
}
