// The contact record: presence of both sources, the presence text, idle
// texts, the JID rules, invitation templates, the record fields and the JSON
// form both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "datastore/contact/Contact.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

namespace {

UniRef<Contact> newContact() {
    return UniRef<Contact>::adopt(new Contact());
}

std::string jsonText(const JSON_object& object) {
    UniStrBuf out;
    object.appendTo(out);
    return out.c_str();
}

TEST(Contact, NewContactJsonForm) {
    const UniRef<Contact> contact = newContact();
    const JSON_object form = contact->toJSON();
    EXPECT_EQ(form.getString(UniStr("contactType")), "STANDARD");
    EXPECT_EQ(form.getString(UniStr("usageType")), "PERSONAL");
    EXPECT_EQ(form.getString(UniStr("activationPolicy")), "DEFAULT");
    EXPECT_EQ(form.getString(UniStr("presenceStatus")), "UNKNOWN");
    bool found = false;
    EXPECT_FALSE(form.getBool(UniStr("isIdle"), &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(form.getString(UniStr("idleSince"), &found), "");
    EXPECT_TRUE(found);
    EXPECT_FALSE(form.getBool(UniStr("supportsInstantMsg"), &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(form.getString(UniStr("id")), "");
}

TEST(Contact, JsonMembersInOrder) {
    const UniRef<Contact> contact = newContact();
    contact->setKey(UniStr("c1"));
    const JSON_object form = contact->toJSON();
    const std::vector<std::string> expected = {"id",
                                               "name",
                                               "surname",
                                               "company",
                                               "address",
                                               "std_phone",
                                               "email",
                                               "category",
                                               "position",
                                               "picture_file",
                                               "sip_id",
                                               "presenceStatus",
                                               "readOnly",
                                               "description",
                                               "group",
                                               "contactType",
                                               "favorite",
                                               "supportsInstantMsg",
                                               "isIdle",
                                               "idleSince",
                                               "isExternalEndpoint",
                                               "completeSipUri",
                                               "testCall",
                                               "extension",
                                               "domain",
                                               "participantsCount",
                                               "maxParticipants",
                                               "usageType",
                                               "groupPstnInboundNumber",
                                               "pin",
                                               "activationPolicy",
                                               "ownerID",
                                               "lecturerID",
                                               "inviteURL",
                                               "moderatorID",
                                               "videoPlaybackURL",
                                               "supportsPresentationOnly"};
    std::vector<std::string> names;
    for (int i = 0; i < form.getCount(); ++i)
        names.push_back(form.getMemberAt(i)->getName().c_str());
    EXPECT_EQ(names, expected);
    // "readOnly" and "favorite" are booleans, "favorite" at its field's place.
    const std::string text = jsonText(form);
    EXPECT_NE(text.find("\"readOnly\":false"), std::string::npos) << text;
    EXPECT_NE(text.find("\"contactType\":\"STANDARD\",\"favorite\":false"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"participantsCount\":0"), std::string::npos) << text;
}

// Presence: (service enabled, chat enabled, type, favourites only,
// favourite, service status, chat status) -> service, chat, effective, text.
struct PresenceCase {
    bool serviceOn, chatOn;
    const char* type;
    bool onlyFavorites, favorite;
    int service, chat;
    int wantService, wantChat, wantEffective;
    const char* text;
};

TEST(Contact, PresenceOfBothSources) {
    const PresenceCase cases[] = {
        {true, true, "STANDARD", false, false, 3, 1, 3, 1, 3, "AVAILABLE"},
        {true, true, "STANDARD", false, false, 1, 0, 1, 0, 1, "NOT_AVAILABLE"},
        {true, true, "STANDARD", false, false, 0, 2, 0, 2, 2, "AVAILABLE"},
        {false, true, "STANDARD", false, false, 3, 1, 0, 1, 1, "NOT_AVAILABLE"},
        {true, false, "STANDARD", false, false, 1, 3, 1, 0, 1, "NOT_AVAILABLE"},
        {true, true, "MEETING", false, false, 0, 0, 3, 3, 3, "AVAILABLE"},
        {false, false, "MEETING", false, false, 3, 3, 0, 0, 0, "UNKNOWN"},
        {true, false, "STANDARD", true, false, 3, 0, 0, 0, 0, "UNKNOWN"},
        {true, false, "STANDARD", true, true, 3, 0, 3, 0, 3, "AVAILABLE"},
    };
    for (const PresenceCase& c : cases) {
        const UniRef<Contact> contact = newContact();
        contact->setPresenceSourceEnabled(Contact::SOURCE_SERVICE, c.serviceOn);
        contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, c.chatOn);
        contact->setText(Contact::TEXT_CONTACT_TYPE, c.type);
        contact->setPresenceOnlyOnFavorites(c.onlyFavorites);
        contact->setFavorite(c.favorite);
        contact->setServicePresence(c.service, false, 0);
        contact->setPresence(c.chat, false, 0);
        SCOPED_TRACE(std::string(c.type) + " service " + std::to_string(c.service) + " chat " +
                     std::to_string(c.chat));
        EXPECT_EQ(contact->getServicePresenceStatus(), c.wantService);
        EXPECT_EQ(contact->getPresenceStatus(), c.wantChat);
        EXPECT_EQ(contact->getEffectivePresenceStatus(), c.wantEffective);
        EXPECT_STREQ(contact->getPresenceText(), c.text);
        EXPECT_EQ(contact->getValue(Contact::FIELD_PRESENCE_STATUS), c.text);
    }
}

TEST(Contact, TestCallIsAlwaysAvailable) {
    for (const char* key : {"VOtestcall", "votestCALL"}) {
        const UniRef<Contact> contact = newContact();
        contact->setKey(UniStr(key));
        contact->setServicePresence(Contact::STATUS_NOT_AVAILABLE, false, 0);
        EXPECT_STREQ(contact->getPresenceText(), "AVAILABLE") << key;
    }
    const UniRef<Contact> flagged = newContact();
    flagged->setTestCall(true);
    EXPECT_STREQ(flagged->getPresenceText(), "AVAILABLE");
    const UniRef<Contact> other = newContact();
    other->setKey(UniStr("VOtestcall2"));
    EXPECT_STREQ(other->getPresenceText(), "UNKNOWN");
}

TEST(Contact, IdleSinceTakesTheLaterEnabledSource) {
    const UniRef<Contact> contact = newContact();
    contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
    contact->setServicePresence(Contact::STATUS_IDLE, false, 100);
    contact->setPresence(Contact::STATUS_IDLE, false, 250);
    EXPECT_TRUE(contact->isIdle());
    EXPECT_EQ(contact->getIdleSinceText(), "250");
    contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, false);
    EXPECT_EQ(contact->getIdleSinceText(), "100");
    contact->setServicePresence(Contact::STATUS_AVAILABLE, false, 100);
    EXPECT_EQ(contact->getIdleSinceText(), "") << "not idle";
}

TEST(Contact, ApplyServicePresence) {
    struct Case {
        const char* text;
        bool idle;
        const char* since;
        int status;
        int64_t idleSince;
    } const cases[] = {
        {"AVAILABLE", false, "5", 3, 7}, {"NOT_AVAILABLE", false, "", 1, 7},
        {"BUSY", false, "", 0, 7},       {"AVAILABLE", true, "1700000000123", 2, 1700000000123},
        {"available", false, "", 0, 7},
    };
    for (const Case& c : cases) {
        const UniRef<Contact> contact = newContact();
        contact->setServicePresence(3, false, 7);
        contact->applyServicePresence(UniStr(c.text), true, c.idle, UniStr(c.since));
        EXPECT_EQ(contact->getSourceStatus(Contact::SOURCE_SERVICE), c.status) << c.text;
        EXPECT_EQ(contact->getSourceIdleSince(Contact::SOURCE_SERVICE), c.idleSince) << c.text;
        EXPECT_TRUE(contact->getSourceChatAvailable(Contact::SOURCE_SERVICE));
    }
}

TEST(Contact, InstantMessageAvailability) {
    // isChatAvailable: service status above 1 with its chat flag.
    const UniRef<Contact> contact = newContact();
    contact->setServicePresence(Contact::STATUS_IDLE, true, 0);
    EXPECT_TRUE(contact->isChatAvailable());
    contact->setServicePresence(Contact::STATUS_NOT_AVAILABLE, true, 0);
    EXPECT_FALSE(contact->isChatAvailable());
    contact->setServicePresence(Contact::STATUS_AVAILABLE, true, 0);
    contact->setPresenceOnlyOnFavorites(true);
    EXPECT_FALSE(contact->isChatAvailable()) << "favourites only";
    contact->setFavorite(true);
    EXPECT_TRUE(contact->isChatAvailable());

    // supportsInstantMsg: by the chat source and usage type.
    const UniRef<Contact> chat = newContact();
    EXPECT_FALSE(chat->supportsInstantMsg()) << "chat source off";
    chat->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
    EXPECT_FALSE(chat->supportsInstantMsg()) << "status 0";
    chat->setPresence(Contact::STATUS_NOT_AVAILABLE, false, 0);
    EXPECT_TRUE(chat->supportsInstantMsg()) << "PERSONAL";
    chat->setText(Contact::TEXT_USAGE_TYPE, "GROUP");
    EXPECT_FALSE(chat->supportsInstantMsg()) << "not available";
    chat->setPresence(Contact::STATUS_AVAILABLE, false, 0);
    EXPECT_FALSE(chat->supportsInstantMsg());
    chat->setPresence(Contact::STATUS_AVAILABLE, true, 0);
    EXPECT_TRUE(chat->supportsInstantMsg());
    EXPECT_TRUE(chat->isInstantMsgAvailable());

    // A meeting: exactly when it has a JID.
    const UniRef<Contact> meeting = newContact();
    meeting->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
    meeting->setText(Contact::TEXT_CONTACT_TYPE, "MEETING");
    meeting->setText(Contact::TEXT_SIP_ID, "sip:room@example.com");
    EXPECT_FALSE(meeting->supportsInstantMsg());
    meeting->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID, "room7");
    EXPECT_TRUE(meeting->supportsInstantMsg());
    EXPECT_FALSE(meeting->isChatAvailable());
}

TEST(Contact, JidRules) {
    struct Case {
        const char* type;
        const char* extension;
        const char* room;
        const char* sipId;
        const char* aliasDomain;
        const char* jid;
    } const cases[] = {
        {"STANDARD", "1001", "", "sip:bob@example.com", "", "1001@example.com"},
        {"STANDARD", "1001", "", "bob@example.com", "other.org", "1001@example.com"},
        {"STANDARD", "1001", "", "bob", "alias.net", "1001@alias.net"},
        {"STANDARD", "1001", "", "bob", "", ""},
        {"STANDARD", "", "", "bob@example.com", "alias.net", ""},
        {"MEETING", "1001", "room7", "sip:m@example.com", "", "room7@conference.example.com"},
        {"MEETING", "1001", "", "sip:m@example.com", "", ""},
        {"STANDARD", "sip:1001", "", "a@example.com", "", "1001@example.com"},
    };
    for (const Case& c : cases) {
        const UniRef<Contact> contact = newContact();
        contact->setText(Contact::TEXT_CONTACT_TYPE, c.type);
        contact->setText(Contact::TEXT_EXTENSION, c.extension);
        contact->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID, c.room);
        contact->setText(Contact::TEXT_SIP_ID, c.sipId);
        contact->setText(Contact::TEXT_SIP_ALIAS_DOMAIN, c.aliasDomain);
        EXPECT_EQ(contact->getJid(), c.jid) << c.sipId << " / " << c.aliasDomain;
    }
}

TEST(Contact, ConfigurationDerivedMembers) {
    CfgParams values;
    values.xmppSupported = true;
    values.presenceOnlyOnFavorites = true;
    values.SIP_alias = "1001@voice.example.com";
    UserSettingsParams settings;
    settings.serverPresence = false;
    const UniRef<Contact> contact = newContact();
    contact->setConfigDerived(values, settings);
    EXPECT_FALSE(contact->isPresenceSourceEnabled(Contact::SOURCE_SERVICE));
    EXPECT_TRUE(contact->isPresenceSourceEnabled(Contact::SOURCE_CHAT));
    EXPECT_TRUE(contact->isPresenceOnlyOnFavorites());
    EXPECT_EQ(contact->text(Contact::TEXT_SIP_ALIAS_DOMAIN), "voice.example.com");
    // The clone keeps the alias domain, so the JIDs agree; it has no key.
    contact->setKey(UniStr("k1"));
    contact->setText(Contact::TEXT_EXTENSION, "2002");
    contact->setText(Contact::TEXT_SIP_ID, "2002");
    const UniRef<Contact> copy = UniRef<Contact>::adopt(contact->cloneContact());
    EXPECT_EQ(copy->getJid(), contact->getJid());
    EXPECT_EQ(copy->getJid(), "2002@voice.example.com");
    EXPECT_FALSE(copy->hasKey());
}

TEST(Contact, InvitationTemplate) {
    const UniStr urlTemplate("https://meet.example.com/%UserID%?x=%extension%&y=%UserID%");
    const UniRef<Contact> contact = newContact();
    contact->setText(Contact::TEXT_EXTENSION, "42");
    contact->setInviteURL(UniStr(), urlTemplate);
    EXPECT_EQ(contact->text(Contact::TEXT_INVITE_URL), "https://meet.example.com/42?x=42&y=42");
    contact->setInviteURL(UniStr("https://given/%UserID%"), urlTemplate);
    EXPECT_EQ(contact->text(Contact::TEXT_INVITE_URL), "https://given/%UserID%");
    const UniRef<Contact> noExtension = newContact();
    noExtension->setInviteURL(UniStr(), urlTemplate);
    EXPECT_EQ(noExtension->text(Contact::TEXT_INVITE_URL), "");
}

TEST(Contact, FieldOperations) {
    const UniRef<Contact> contact = newContact();
    EXPECT_EQ(contact->getFieldCount(), 16);
    EXPECT_EQ(contact->getFieldName(9), "sip_id");
    EXPECT_EQ(contact->getFieldName(16), "");
    EXPECT_EQ(contact->getFieldIndex(UniStr("favorite")), 15);
    EXPECT_EQ(contact->getFieldIndex(UniStr("cell_phone")), -1);

    EXPECT_TRUE(contact->setValue(UniStr("favorite"), UniStr("TRUE")));
    EXPECT_TRUE(contact->isFavorite());
    EXPECT_TRUE(contact->setValue(UniStr("readOnly"), UniStr("7")));
    EXPECT_TRUE(contact->isReadOnly());
    EXPECT_TRUE(contact->setValue(UniStr("readOnly"), UniStr("no")));
    EXPECT_FALSE(contact->isReadOnly());
    EXPECT_TRUE(contact->hasField(UniStr("cell_phone")));
    EXPECT_FALSE(contact->setValue(UniStr("cell_phone"), UniStr("555")));
    EXPECT_EQ(contact->text(Contact::TEXT_CELL_PHONE), "");
    EXPECT_FALSE(contact->hasField(UniStr("favorite")));
    EXPECT_TRUE(contact->setValue(UniStr("presenceStatus"), UniStr("AVAILABLE")));
    EXPECT_STREQ(contact->getPresenceText(), "UNKNOWN");
    EXPECT_FALSE(contact->setValue(UniStr("extension"), UniStr("1")));
    EXPECT_TRUE(contact->setValue(UniStr("name"), UniStr("Zoe")));
    EXPECT_EQ(contact->getValue(UniStr("name")), "Zoe");
    EXPECT_EQ(contact->getValue(UniStr("nope")), "");
    EXPECT_EQ(contact->getValue(Contact::FIELD_READ_ONLY), "false");
    EXPECT_EQ(contact->getValue(Contact::FIELD_FAVORITE), "true");
    EXPECT_EQ(contact->getValue(-1), "");

    const UniRef<Contact> other = newContact();
    other->setText(Contact::TEXT_NAME, "adam");
    EXPECT_GT(contact->compareField(Contact::FIELD_NAME, other.get()), 0);
    other->setText(Contact::TEXT_NAME, "ZOE");
    EXPECT_EQ(contact->compareField(Contact::FIELD_NAME, other.get()), 0) << "ignoring case";
    EXPECT_EQ(contact->compareField(Contact::FIELD_FAVORITE, other.get()), 1);
    EXPECT_EQ(other->compareField(Contact::FIELD_FAVORITE, contact.get()), -1);
    other->setServicePresence(Contact::STATUS_AVAILABLE, false, 0);
    EXPECT_EQ(contact->compareField(Contact::FIELD_PRESENCE_STATUS, other.get()), -3);
    EXPECT_EQ(contact->compareField(40, other.get()), 0);
}

TEST(Contact, FromJsonReadsTheForm) {
    CfgParams values;
    values.guestInviteURLForUser = "https://guest/%UserID%";
    JSON_object object;
    ASSERT_TRUE(object.fromString(UniStr(
        R"({"id":"c9","name":"Ann","sip_id":"sip:ann@example.com","readOnly":true,)"
        R"("favorite":"true","presenceStatus":"AVAILABLE","supportsInstantMsg":true,)"
        R"("isIdle":false,"idleSince":"","isExternalEndpoint":true,"completeSipUri":"sip:ann@x",)"
        R"("testCall":false,"extension":"77","email":"a@b","domain":"example.com",)"
        R"("participantsCount":4,"maxParticipants":"9","usageType":"GROUP","pin":"123",)"
        R"("ownerID":"o1","lecturerID":"l1","inviteURL":"","moderatorID":"m1",)"
        R"("videoPlaybackURL":"v","supportsPresentationOnly":true,"XMPPGroupChatID":"r1",)"
        R"("contactType":"MEETING"})")));
    const UniRef<Contact> contact = UniRef<Contact>::adopt(Contact::fromJSON(object, values));
    EXPECT_EQ(contact->key(), "c9");
    EXPECT_EQ(contact->text(Contact::TEXT_SERVER_INDEX), "c9");
    EXPECT_EQ(contact->text(Contact::TEXT_NAME), "Ann");
    EXPECT_TRUE(contact->isReadOnly());
    EXPECT_FALSE(contact->isFavorite()) << "a string is not a boolean";
    EXPECT_EQ(contact->getSourceStatus(Contact::SOURCE_SERVICE), 3);
    EXPECT_TRUE(contact->getSourceChatAvailable(Contact::SOURCE_SERVICE));
    EXPECT_TRUE(contact->isExternalEndpoint());
    EXPECT_EQ(contact->getParticipantsCount(), 4);
    EXPECT_EQ(contact->getMaxParticipants(), 0) << "a string is not an int";
    EXPECT_EQ(contact->text(Contact::TEXT_USAGE_TYPE), "GROUP");
    EXPECT_EQ(contact->text(Contact::TEXT_INVITE_URL), "https://guest/77");
    EXPECT_TRUE(contact->supportsPresentationOnly());
    EXPECT_EQ(contact->text(Contact::TEXT_XMPP_GROUP_CHAT_ID), "r1");
    EXPECT_TRUE(contact->isMeeting());
}

TEST(Contact, FromJsonWithWrongTypesKeepsInitialValues) {
    JSON_object object;
    ASSERT_TRUE(object.fromString(
        UniStr(R"({"id":42,"name":7,"readOnly":"true","isIdle":"yes","participantsCount":"3",)"
               R"("contactType":false,"usageType":[],"testCall":1})")));
    const UniRef<Contact> contact = UniRef<Contact>::adopt(Contact::fromJSON(object, CfgParams()));
    EXPECT_FALSE(contact->hasKey());
    EXPECT_EQ(contact->text(Contact::TEXT_SERVER_INDEX), "");
    EXPECT_EQ(contact->text(Contact::TEXT_NAME), "");
    EXPECT_FALSE(contact->isReadOnly());
    EXPECT_FALSE(contact->isTestCall());
    EXPECT_EQ(contact->getParticipantsCount(), 0);
    EXPECT_EQ(contact->text(Contact::TEXT_CONTACT_TYPE), "STANDARD");
    EXPECT_EQ(contact->text(Contact::TEXT_USAGE_TYPE), "PERSONAL");
    EXPECT_EQ(contact->getSourceStatus(Contact::SOURCE_SERVICE), 0);
}

TEST(Contact, JsonRoundTrip) {
    const UniRef<Contact> contact = newContact();
    contact->setKey(UniStr("k\"1"));
    contact->setText(Contact::TEXT_NAME, "N\u00e4me \\ \t \"quoted\"");
    contact->setText(Contact::TEXT_EXTENSION, "7");
    contact->setText(Contact::TEXT_PIN, "0042");
    contact->setFavorite(true);
    contact->setReadOnly(true);
    contact->setParticipantsCount(3);
    contact->setServicePresence(Contact::STATUS_NOT_AVAILABLE, false, 0);
    const JSON_object form = contact->toJSON();
    JSON_object parsed;
    ASSERT_TRUE(parsed.fromString(UniStr(jsonText(form).c_str())));
    const UniRef<Contact> back = UniRef<Contact>::adopt(Contact::fromJSON(parsed, CfgParams()));
    EXPECT_EQ(jsonText(back->toJSON()), jsonText(form));
}

}  // namespace
