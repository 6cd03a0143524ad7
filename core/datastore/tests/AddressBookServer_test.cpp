// The address book in its service mode over a scripted client API: the
// positional form of every version, the complete load on two loader
// threads, saves, deletions, favourites and searches with their exact form
// fields and result codes, and the block-wise load.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "base/thread/UniThread.h"
#include "datastore/contact/ClientApiVersion.h"
#include "log/json/JSON_array.h"
#include "support/BookFixture.h"
#include "support/PositionalForms.h"
#include "testsupport/LogCapture.h"

namespace {

using Request = FakeDataStoreHost::Request;
namespace pf = positional_form;

// A contact-list reply: "res" and one field per (index, form).
HttpResponse listReply(const std::vector<std::pair<std::string, std::string>>& contacts) {
    HttpResponse reply;
    reply.setResult(true);
    for (const auto& [index, form] : contacts) reply.setValue(index.c_str(), form.c_str());
    return reply;
}

HttpResponse errorReply(const char* code, const char* description, const char* resCode = nullptr) {
    HttpResponse reply;
    reply.setResult(false);
    reply.setValue("errorCode", code);
    reply.setValue("errorDescription", description);
    if (resCode != nullptr) reply.setValue("resCode", resCode);
    return reply;
}

struct ParseFixture : BookFixture {
    bool parse(int serviceVersion, const std::string& value, UniRef<Contact>* out = nullptr) {
        host.setApiVersion(serviceVersion);
        UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
        const bool ok =
            book->parseServerContact(contact.get(), UniStr("77"), UniStr(value.c_str()),
                                     host.getCfgParams(), host.getUserSettings(), log.logger());
        if (out != nullptr) *out = contact;
        return ok;
    }
    LogCapture log{AddressBook::LOGGER_NAME, UniLogger::LEVEL_ERROR};
};

TEST(ClientApiVersionNames, NamesAndNumbers) {
    EXPECT_EQ(ClientApiVersion::getApiVersionName(15), "v1.0");
    EXPECT_EQ(ClientApiVersion::getApiVersionName(14), "v1.14");
    EXPECT_EQ(ClientApiVersion::getApiVersionNumber(UniStr("v1.10")), 10);
    EXPECT_EQ(ClientApiVersion::getApiVersionNumber(UniStr("v1.1 ")), 0);
    JSON_array versions;
    ASSERT_TRUE(versions.fromString(UniStr("[\"v1.2\",\"v1.10\",\"x\"]")));
    EXPECT_EQ(ClientApiVersion::getMaxApiVersion(versions), 10);
    EXPECT_EQ(ClientApiVersion::getMaxApiVersion(JSON_array()), 0);
}

// Every version's form parses whole, and fails with the message of its last
// element when that one is missing.
TEST(AddressBookPositionalForm, EachVersionsRequiredElements) {
    const char* lastMessage[15] = {
        "Error parsing readOnly: can't find boolean at 8 [77:",
        "Error parsing isExternalEndpoint: can't find boolean at 12 [77:",
        "Error parsing isExternalEndpoint: can't find boolean at 12 [77:",
        "Error parsing contactEmail: can't find string at 14 [77:",
        "Error parsing contactEmail: can't find string at 14 [77:",
        "Error parsing contactMaxParticipants: can't find int at 18 [77:",
        "Error parsing groupPstnInboundNumber: can't find string at 20 [77:",
        "Error parsing ownerID: can't find string at 23 [77:",
        "Error parsing favorite: can't find boolean at 24 [77:",
        "Error parsing lecturerID: can't find string at 25 [77:",
        "Error parsing contact inviteURL: can't find string at 26 [77:",
        "Error parsing contact moderatorID: can't find string at 27 [77:",
        "Error parsing contact videoPlaybackURL: can't find string at 28 [77:",
        "Error parsing contact SupportPresentationOnly: can't find string at 29 [77:",
        "Error parsing contact XMPPGroupChatID: can't find string at 30 [77:",
    };
    for (int version = 0; version <= 14; ++version) {
        SCOPED_TRACE("v1." + std::to_string(version));
        ParseFixture f;
        EXPECT_TRUE(f.parse(version, pf::form(version)));
        EXPECT_EQ(f.log.total(), 0) << f.log.text();
        // Elements past the version's are not read, whatever they hold.
        EXPECT_TRUE(f.parse(version, pf::form(version, 1, {{pf::elementCount(version), "{}"}},
                                              pf::elementCount(version) + 1)));
        EXPECT_FALSE(f.parse(version, pf::form(version, 1, {}, pf::elementCount(version) - 1)));
        EXPECT_EQ(f.log.count(lastMessage[version]), 1) << f.log.text();
    }
}

TEST(AddressBookPositionalForm, ElementOfAnotherTypeFails) {
    ParseFixture f;
    EXPECT_FALSE(f.parse(5, pf::form(5, 1, {{17, "\"3\""}})));
    EXPECT_TRUE(f.log.has("Error parsing contactParticipantsCount: can't find int at 17 [77:"));
    EXPECT_FALSE(f.parse(5, pf::form(5, 1, {{7, "\"true\""}})));
    EXPECT_TRUE(f.log.has("Error parsing contactSupportsInstantMsg: can't find boolean at 7"));
    EXPECT_FALSE(f.parse(5, pf::form(5, 1, {{1, "null"}})));
    EXPECT_TRUE(f.log.has("Error parsing contactName: can't find string at 1"));
}

TEST(AddressBookPositionalForm, WrongVersionAndWrongData) {
    ParseFixture f;
    EXPECT_FALSE(f.parse(5, pf::form(4)));
    EXPECT_TRUE(f.log.has("Error parsing contact: wrong API version [v1.4]")) << f.log.text();
    EXPECT_FALSE(f.parse(5, "{\"a\":1}"));
    EXPECT_TRUE(f.log.has("Error parsing contact: wrong data [77:{\"a\":1}]"));
    EXPECT_FALSE(f.parse(5, "[]"));
    EXPECT_TRUE(f.log.has("Error parsing contact: can't find API version at 0 [77:[]]"));
    // A text naming no known version counts as "v1.0".
    EXPECT_TRUE(f.parse(0, pf::form(0, 1, {{0, "\"v2.0\""}})));
    EXPECT_FALSE(f.parse(1, pf::form(1, 1, {{0, "\"v2.0\""}})));
}

TEST(AddressBookPositionalForm, FillsTheContact) {
    ParseFixture f;
    f.host.values.xmppSupported = true;
    f.host.values.SIP_alias = "me@alias.example";
    f.host.values.guestInviteURLForUser = "https://guest/%UserID%";
    f.host.settings.serverPresence = true;
    UniRef<Contact> contact;
    ASSERT_TRUE(f.parse(14,
                        pf::form(14, 5,
                                 {{9, "true"},
                                  {10, "\"1700000000000\""},
                                  {26, "\"\""},
                                  {24, "true"},
                                  {29, "true"},
                                  {30, "\"room5\""}}),
                        &contact));
    EXPECT_EQ(contact->key(), "77");
    EXPECT_EQ(contact->text(Contact::TEXT_SERVER_INDEX), "77");
    EXPECT_EQ(contact->text(Contact::TEXT_NAME), "Name 5");
    EXPECT_EQ(contact->text(Contact::TEXT_SIP_ID), "sip:10005@example.com");
    EXPECT_EQ(contact->text(Contact::TEXT_EXTENSION), "10005");
    EXPECT_EQ(contact->getSourceStatus(Contact::SOURCE_SERVICE), Contact::STATUS_IDLE);
    EXPECT_EQ(contact->getSourceIdleSince(Contact::SOURCE_SERVICE), 1700000000000);
    EXPECT_EQ(contact->text(Contact::TEXT_INVITE_URL), "https://guest/10005");
    EXPECT_TRUE(contact->isFavorite());
    EXPECT_TRUE(contact->supportsPresentationOnly());
    EXPECT_EQ(contact->text(Contact::TEXT_XMPP_GROUP_CHAT_ID), "room5");
    EXPECT_TRUE(contact->isPresenceSourceEnabled(Contact::SOURCE_CHAT));
    EXPECT_EQ(contact->text(Contact::TEXT_SIP_ALIAS_DOMAIN), "alias.example");
    for (Contact::Text empty : {Contact::TEXT_SURNAME, Contact::TEXT_COMPANY, Contact::TEXT_ADDRESS,
                                Contact::TEXT_STD_PHONE, Contact::TEXT_POSITION}) {
        EXPECT_EQ(contact->text(empty), "");
    }

    // "v1.0": not idle, no completeSipUri, no extension.
    UniRef<Contact> old;
    ASSERT_TRUE(f.parse(0, pf::form(0), &old));
    EXPECT_FALSE(old->isIdle());
    EXPECT_EQ(old->getSourceStatus(Contact::SOURCE_SERVICE), Contact::STATUS_AVAILABLE);
    EXPECT_EQ(old->text(Contact::TEXT_COMPLETE_SIP_URI), "");
    EXPECT_EQ(old->text(Contact::TEXT_EXTENSION), "");
}

// Strings with escapes come out unescaped and strings without them as they
// stand, whether they fill a text, the presence or the invitation.
TEST(AddressBookPositionalForm, StringsWithAndWithoutEscapes) {
    ParseFixture f;
    f.host.values.guestInviteURLForUser = "https://guest/%UserID%";
    struct Case {
        int index;
        const char* json;
        Contact::Text text;
        const char* expected;
    } const cases[] = {
        {1, R"("A \"quoted\" name\u0041\n")", Contact::TEXT_NAME, "A \"quoted\" nameA\n"},
        {1, R"("Plain name")", Contact::TEXT_NAME, "Plain name"},
        {1, R"("")", Contact::TEXT_NAME, ""},
        {2, R"("sip:a\\b@x")", Contact::TEXT_SIP_ID, "sip:a\\b@x"},
        {13, R"("\u0037\u0037")", Contact::TEXT_EXTENSION, "77"},
        {26, R"("https:\/\/x\/y")", Contact::TEXT_INVITE_URL, "https://x/y"},
        {26, R"("https://x/y")", Contact::TEXT_INVITE_URL, "https://x/y"},
    };
    for (const Case& c : cases) {
        UniRef<Contact> contact;
        ASSERT_TRUE(f.parse(14, pf::form(14, 5, {{c.index, c.json}}), &contact)) << c.json;
        EXPECT_EQ(contact->text(c.text), c.expected) << c.json;
    }

    // The service presence: an escaped status and idle-since time.
    UniRef<Contact> idle;
    ASSERT_TRUE(
        f.parse(14, pf::form(14, 5, {{6, R"("NOT\u005fAVAILABLE")"}, {9, "false"}}), &idle));
    EXPECT_EQ(idle->getSourceStatus(Contact::SOURCE_SERVICE), Contact::STATUS_NOT_AVAILABLE);
    ASSERT_TRUE(
        f.parse(14, pf::form(14, 5, {{9, "true"}, {10, R"("\u0031700000000000")"}}), &idle));
    EXPECT_EQ(idle->getSourceIdleSince(Contact::SOURCE_SERVICE), 1700000000000);

    // A string's place holding a string with a bad escape, or no string.
    EXPECT_FALSE(f.parse(14, pf::form(14, 5, {{1, R"("bad \q escape")"}})));
    EXPECT_FALSE(f.parse(14, pf::form(14, 5, {{3, "12"}})));
    EXPECT_TRUE(f.log.has("Error parsing contactDescription: can't find string at 3"));
}

// The reply loops read the service's version once and hand it to the parse:
// every version's contacts and meetings come out as the parse that reads it
// for each contact makes them, and a form of another version still fails.
TEST(AddressBookPositionalForm, VersionReadOncePerReplyGivesTheSameContacts) {
    ParseFixture f;
    f.host.values.xmppSupported = true;
    f.host.values.guestInviteURLForUser = "https://guest/%UserID%";
    for (int version = 0; version <= 14; ++version) {
        SCOPED_TRACE("v1." + std::to_string(version));
        f.host.setApiVersion(version);
        const CfgParams values = f.host.getCfgParams();
        const UserSettingsParams settings = f.host.getUserSettings();
        const int serviceVersion = ClientApiVersion::getMaxApiVersion(values.clientApiVersions);
        ASSERT_EQ(serviceVersion, version);
        const std::string forms[] = {pf::form(version, 3), pf::meetingForm(version, 4),
                                     pf::form(version, 5, {{9, "true"}}),
                                     pf::form(version == 14 ? 13 : version + 1, 6)};
        for (const std::string& form : forms) {
            UniRef<Contact> perContact = UniRef<Contact>::adopt(new Contact());
            UniRef<Contact> perReply = UniRef<Contact>::adopt(new Contact());
            const bool one =
                f.book->parseServerContact(perContact.get(), UniStr("k"), UniStr(form.c_str()),
                                           values, settings, f.log.logger());
            const bool once =
                f.book->parseServerContact(perReply.get(), UniStr("k"), UniStr(form.c_str()),
                                           serviceVersion, values, settings, f.log.logger());
            EXPECT_EQ(once, one) << form;
            EXPECT_EQ(once, &form != &forms[3]) << form;
            EXPECT_STREQ(perReply->toJSON().toString().c_str(),
                         perContact->toJSON().toString().c_str());
        }
    }
}

// --- synchronisation and the complete load ------------------------------------------

TEST(AddressBookServerLoad, BothTasksInFlightAtOnce) {
    BookFixture f;
    f.host.setApiVersion(5);
    std::atomic<int> arrived{0};
    std::set<std::string> threadNames;
    std::mutex namesMutex;
    f.host.answer([&](const Request& request) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        {
            std::lock_guard<std::mutex> guard(namesMutex);
            threadNames.insert(name);
        }
        ++arrived;
        // Neither request is answered before the other has been sent.
        EXPECT_TRUE(f.host.waitForRequests(2));
        if (request.param("contactType") == "MEETING") {
            return listReply({{"m1", pf::meetingForm(5, 1)}, {"m2", pf::meetingForm(5, 2)}});
        }
        return listReply({{"c1", pf::form(5, 1)}, {"c2", pf::form(5, 2)}, {"bad", "[\"v1.5\"]"}});
    });
    int context = 0;
    f.book->sync(AddressBook::AddressBookMode_Server, &f.listener, &context);
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "loaded 4/4", "state 2"}));
    EXPECT_EQ(f.listener.lastContext, &context);
    EXPECT_EQ(f.keys(), "c1,c2,m1,m2") << "contacts first, then meetings; the bad field skipped";
    EXPECT_EQ(threadNames, (std::set<std::string>{"LoadContactTask", "LoadMeetingTask"}));
    const std::vector<Request> requests = f.host.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::set<std::string> types;
    for (const Request& request : requests) {
        EXPECT_EQ(request.api, "contactLoadAll");
        EXPECT_EQ(request.param("version"), "v1.5");
        EXPECT_EQ(request.param("userLogin"), "alice");
        EXPECT_FALSE(request.has("index"));
        types.insert(request.param("contactType"));
    }
    EXPECT_EQ(types, (std::set<std::string>{"STANDARD", "MEETING"}));
}

TEST(AddressBookServerLoad, BelowVersionFiveOnlyContacts) {
    BookFixture f;
    f.host.setApiVersion(4);
    f.host.answer([](const Request&) { return listReply({{"c1", pf::form(4, 1)}}); });
    f.book->sync(AddressBook::AddressBookMode_Server, &f.listener, nullptr);
    EXPECT_EQ(f.keys(), "c1");
    ASSERT_EQ(f.host.requests().size(), 1u);
    EXPECT_FALSE(f.host.requests()[0].has("contactType"));
    EXPECT_EQ(f.host.requests()[0].param("version"), "v1.4");
}

TEST(AddressBookServerLoad, EmptyReplyLoadsNothing) {
    BookFixture f;
    f.readyServer(5);
    EXPECT_EQ(f.book->getState(), AddressBook::AddressBookState_Ready);
    EXPECT_EQ(f.keys(), "");
}

TEST(AddressBookServerLoad, FailedTaskFailsTheLoad) {
    BookFixture f;
    LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_WARN);
    f.host.setApiVersion(6);
    f.host.answer([](const Request& request) {
        if (request.param("contactType") == "MEETING")
            return listReply({{"m1", pf::meetingForm(6, 1)}});
        return errorReply("E42", "contacts unavailable");
    });
    f.book->sync(AddressBook::AddressBookMode_Server, &f.listener, nullptr);
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 4", "state 0"}));
    EXPECT_EQ(f.keys(), "") << "no meeting without the contacts";
    EXPECT_TRUE(
        log.has("Cannot load all contacts via the client API: Server Error E42: "
                "contacts unavailable."))
        << log.text();

    // A failed meetings task empties the table the contacts went into.
    f.host.answer([](const Request& request) {
        if (request.param("contactType") == "MEETING") return errorReply("", "");
        return listReply({{"c1", pf::form(6, 1)}});
    });
    f.listener.clear();
    f.book->sync(AddressBook::AddressBookMode_Server, &f.listener, nullptr);
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 4", "state 0"}));
    EXPECT_EQ(f.keys(), "");
    EXPECT_TRUE(log.has("Cannot load all contacts via the client API: Cannot contact server"));
}

TEST(AddressBookServerLoad, BlockWiseLoad) {
    BookFixture f;
    f.host.values.pdsAPIversion_contactList = 2;
    f.host.values.xmppSupported = true;
    int context = 0;
    f.book->sync(AddressBook::AddressBookMode_Server, &f.listener, &context);
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 2"}));
    EXPECT_TRUE(f.host.requests().empty());
    f.listener.clear();

    JSON_array block;
    ASSERT_TRUE(block.fromString(UniStr(
        R"([{"id":"b1","name":"One","extension":"1"},7,{"id":"b2","name":"Two"},{"id":"b1"}])")));
    EXPECT_TRUE(f.book->addContactsBlock(block));
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"loaded 2/2", "block 2 b1"}));
    EXPECT_TRUE(f.stored("b1")->isPresenceSourceEnabled(Contact::SOURCE_CHAT));

    JSON_array nonObjects;
    ASSERT_TRUE(nonObjects.fromString(UniStr("[1,\"x\",[]]")));
    EXPECT_FALSE(f.book->addContactsBlock(nonObjects));
    EXPECT_EQ(f.listener.callsStarting("finished").size(), 1u);
    EXPECT_EQ(f.listener.finishedContext, &context);
    EXPECT_EQ(f.keys(), "b1,b2");
}

// --- changes on the service -----------------------------------------------------------

TEST(AddressBookServerChanges, AddSendsTheStandardFields) {
    BookFixture f;
    f.readyServer(5);
    UniRef<Contact> contact = BookFixture::contact("", "Ann", "sip:ann@example.com");
    contact->setText(Contact::TEXT_SURNAME, "Smith & Sons");
    contact->setText(Contact::TEXT_STD_PHONE, "+49 30 1");
    contact->setText(Contact::TEXT_POSITION, "CTO");
    ASSERT_EQ(f.book->addContact(contact.get()), 0);
    EXPECT_EQ(contact->key(), "9001") << "the service's new index";
    EXPECT_EQ(contact->text(Contact::TEXT_SERVER_INDEX), "9001");
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"added 9001"}));
    const Request request = f.host.requests().at(0);
    EXPECT_EQ(request.api, "contactSave");
    EXPECT_EQ(request.index, "_new_");
    const std::map<std::string, std::string> fields = {{"api", "contactSave"},
                                                       {"userLogin", "alice"},
                                                       {"contactType", "STANDARD"},
                                                       {"contactName", "Ann"},
                                                       {"contactSurname", "Smith & Sons"},
                                                       {"contactSIPURI", "sip:ann@example.com"},
                                                       {"contactCompany", ""},
                                                       {"contactAddress", ""},
                                                       {"contactHomeNum", "+49 30 1"},
                                                       {"contactEmail", ""},
                                                       {"contactCategory", ""},
                                                       {"contactRole", "CTO"},
                                                       {"contactDescription", ""},
                                                       {"contactGroup", ""},
                                                       {"index", "_new_"}};
    EXPECT_EQ(request.params, fields);
    EXPECT_EQ(f.fileBytes(), "") << "no local file in the service mode";

    // A contact the service already knows is refused without a request.
    EXPECT_EQ(f.book->addContact(contact.get()), AddressBook::RESULT_REFUSED);
    EXPECT_EQ(f.host.requests().size(), 1u);
}

TEST(AddressBookServerChanges, MeetingFieldsAndOldIndex) {
    BookFixture f;
    f.readyServer(4);
    UniRef<Contact> meeting = BookFixture::contact("", "Weekly");
    meeting->setText(Contact::TEXT_CONTACT_TYPE, "meeting");
    meeting->setReadOnly(true);
    meeting->setText(Contact::TEXT_DESCRIPTION, "d");
    meeting->setMaxParticipants(12);
    meeting->setText(Contact::TEXT_PIN, "4321");
    meeting->setText(Contact::TEXT_LECTURER_ID, "l");
    meeting->setText(Contact::TEXT_MODERATOR_ID, "m");
    ASSERT_EQ(f.book->addContact(meeting.get()), 0);
    const Request request = f.host.requests().at(0);
    EXPECT_EQ(request.index, "-1") << "below client-API version 5";
    const std::map<std::string, std::string> fields = {{"api", "contactSave"},
                                                       {"userLogin", "alice"},
                                                       {"contactType", "MEETING"},
                                                       {"meetingName", "Weekly"},
                                                       {"meetingDescription", "d"},
                                                       {"meetingMaxParticipants", "12"},
                                                       {"meetingPin", "4321"},
                                                       {"meetingActivationPolicy", "DEFAULT"},
                                                       {"meetingLecturerID", "l"},
                                                       {"meetingModeratorID", "m"},
                                                       {"index", "-1"}};
    EXPECT_EQ(request.params, fields);

    // Not read-only: the standard fields.
    UniRef<Contact> room = BookFixture::contact("", "Room");
    room->setText(Contact::TEXT_CONTACT_TYPE, "MEETING");
    ASSERT_EQ(f.book->addContact(room.get()), 0);
    EXPECT_EQ(f.host.requests().at(1).param("contactType"), "STANDARD");
}

TEST(AddressBookServerChanges, FailedSaveReturnsTheServiceCode) {
    BookFixture f;
    f.readyServer(14);
    LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_ERROR);
    struct Case {
        const char* resCode;
        int result;
    } const cases[] = {{"-17", -17},
                       {nullptr, AddressBook::RESULT_REFUSED},
                       // A code that is not negative must not read as success.
                       {"0", AddressBook::RESULT_REFUSED},
                       {"abc", AddressBook::RESULT_REFUSED},
                       {"5", AddressBook::RESULT_REFUSED}};
    for (const Case& c : cases) {
        f.host.answer([&](const Request&) { return errorReply("E1", "refused", c.resCode); });
        UniRef<Contact> contact = BookFixture::contact("", "Ann");
        EXPECT_EQ(f.book->addContact(contact.get()), c.result) << (c.resCode ? c.resCode : "none");
    }
    EXPECT_EQ(f.keys(), "") << "a refused save adds nothing";
    EXPECT_TRUE(f.listener.calls().empty());
    EXPECT_EQ(log.count("Cannot save contact \"_new_\" to server: Server Error E1: refused."), 5);
}

TEST(AddressBookServerChanges, ReplaceRemoveAndFavorite) {
    BookFixture f;
    f.readyServer(14);
    UniRef<Contact> original = BookFixture::contact("", "Ann");
    ASSERT_EQ(f.book->addContact(original.get()), 0);
    f.host.clearRequests();

    UniRef<Contact> renamed = BookFixture::contact("", "Anne");
    ASSERT_EQ(f.book->replaceContact(original.get(), renamed.get()), 0);
    EXPECT_EQ(renamed->key(), "9001");
    EXPECT_EQ(f.host.requests().at(0).index, "9001");
    EXPECT_EQ(f.host.requests().at(0).param("contactName"), "Anne");

    // A failed update leaves the table as it was.
    f.host.answer([](const Request&) { return errorReply("E9", "busy", "-9"); });
    UniRef<Contact> third = BookFixture::contact("", "X");
    EXPECT_EQ(f.book->replaceContact(renamed.get(), third.get()), -9);
    EXPECT_EQ(f.stored("9001").get(), renamed.get());

    // Without an index on the old contact: refused without a request.
    f.host.clearRequests();
    UniRef<Contact> local = BookFixture::contact("loc", "Loc");
    EXPECT_EQ(f.book->replaceContact(local.get(), third.get()), AddressBook::RESULT_REFUSED);
    EXPECT_FALSE(f.book->remove(local.get()));
    EXPECT_TRUE(f.host.requests().empty());

    // Favourites go to the service only.
    f.host.answer(nullptr);
    EXPECT_EQ(f.book->setFavorite(UniStr("9001"), true), 0);
    const Request favorite = f.host.requests().at(0);
    EXPECT_EQ(favorite.api, "contactSetFavorite");
    EXPECT_EQ(favorite.param("favorite"), "true");
    EXPECT_EQ(favorite.index, "9001");
    EXPECT_FALSE(renamed->isFavorite()) << "the service's notification changes it";

    // A deletion answered without an index succeeds.
    f.host.answer([](const Request&) { return FakeDataStoreHost::reply({}); });
    EXPECT_TRUE(f.book->remove(renamed.get()));
    EXPECT_EQ(f.host.requests().back().api, "contactDelete");
    EXPECT_EQ(f.host.requests().back().index, "9001");
    EXPECT_EQ(f.keys(), "");
    EXPECT_EQ(f.listener.calls(),
              (std::vector<std::string>{"added 9001", "replaced 9001->9001", "removed 9001"}));
}

TEST(AddressBookServerChanges, FailedDeleteKeepsTheContact) {
    BookFixture f;
    f.readyServer(14);
    LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_ERROR);
    UniRef<Contact> contact = BookFixture::contact("", "Ann");
    ASSERT_EQ(f.book->addContact(contact.get()), 0);
    f.host.answer([](const Request&) { return errorReply("E5", "locked"); });
    EXPECT_FALSE(f.book->remove(contact.get()));
    EXPECT_EQ(f.keys(), "9001");
    EXPECT_TRUE(log.has("Failed to delete contact 9001. TCS Error: Server Error E5: locked."));
    EXPECT_EQ(f.book->setFavorite(UniStr("9001"), false), AddressBook::RESULT_REFUSED);
    EXPECT_TRUE(
        log.has("Cannot set favorite \"false\" on server contact id \"9001\" on server: "
                "Server Error E5: locked."));
}

TEST(AddressBookServerSearch, ResultsWithAlreadyContact) {
    BookFixture f;
    f.readyServer(5);
    f.host.values.SIP_alias = "me@example.com";
    UniRef<Contact> known = BookFixture::contact("", "Known", "10002@example.com");
    ASSERT_EQ(f.book->addContact(known.get()), 0);
    f.host.answer([](const Request& request) {
        EXPECT_EQ(request.api, "contactSearch");
        EXPECT_EQ(request.param("version"), "v1.5");
        EXPECT_EQ(request.param("search"), "ann & co");
        EXPECT_EQ(request.param("ctx"), "ctx-7");
        EXPECT_EQ(request.param("start"), "20");
        EXPECT_EQ(request.param("limit"), "10");
        EXPECT_FALSE(request.has("index"));
        HttpResponse reply = listReply({{"s1", pf::form(5, 1)}, {"s2", pf::form(5, 2)}});
        reply.setValue("ctx", "ctx-7");
        return reply;
    });
    JSON_object result;
    EXPECT_TRUE(f.book->searchServer(UniStr("ann & co"), UniStr("ctx-7"), 20, 10, result));
    EXPECT_EQ(result.getString(UniStr("ctx")), "ctx-7");
    const JSON_array* contacts = result.getArray(UniStr("contacts"));
    ASSERT_EQ(contacts->getCount(), 2);
    EXPECT_FALSE(contacts->getObject(0)->getBool(UniStr("alreadyContact")));
    EXPECT_TRUE(contacts->getObject(1)->getBool(UniStr("alreadyContact")));
    EXPECT_EQ(contacts->getObject(1)->getString(UniStr("alreadyContactID")), "9001");
}

TEST(AddressBookServerSearch, StopsAtAFormThatDoesNotParse) {
    BookFixture f;
    f.readyServer(5);
    f.host.answer([](const Request&) {
        HttpResponse reply =
            listReply({{"a1", pf::form(5, 1)}, {"a2", pf::form(4, 2)}, {"a3", pf::form(5, 3)}});
        reply.setValue("ctx", "c");
        return reply;
    });
    JSON_object result;
    EXPECT_FALSE(f.book->searchServer(UniStr("x"), UniStr("c"), 0, 40, result));
    EXPECT_EQ(result.getString(UniStr("ctx")), "c");
    EXPECT_EQ(result.getArray(UniStr("contacts"))->getCount(), 1);

    f.host.answer([](const Request&) { return errorReply("NO_SEARCH", "off"); });
    JSON_object failed;
    EXPECT_FALSE(f.book->searchServer(UniStr("x"), UniStr("c"), 0, 40, failed));
    EXPECT_EQ(failed.getString(UniStr("error")), "NO_SEARCH");
    f.host.answer([](const Request&) { return errorReply("", ""); });
    JSON_object unreachable;
    EXPECT_FALSE(f.book->searchServer(UniStr("x"), UniStr("c"), 0, 40, unreachable));
    EXPECT_EQ(unreachable.getString(UniStr("error")), "CANNOT_CONTACT_SERVER");
    f.host.prepareFails = true;
    JSON_object unprepared;
    EXPECT_FALSE(f.book->searchServer(UniStr("x"), UniStr("c"), 0, 40, unprepared));
    EXPECT_EQ(unprepared.getString(UniStr("error")), "CANNOT_CONTACT_SERVER");
}

TEST(AddressBookServerRequests, IndexesAndOneContact) {
    BookFixture f;
    f.readyServer(5);
    f.host.answer([](const Request& request) {
        if (request.api == "contactGetIndexes")
            return FakeDataStoreHost::reply({{"indexes", "1,2,3"}});
        return FakeDataStoreHost::reply({{"index", "12"},
                                         {"contactName", "Ann"},
                                         {"contactHomeNum", "555"},
                                         {"readOnly", "TRUE"},
                                         {"contactStatus", "AVAILABLE"},
                                         {"contactSupportsInstantMsg", "1"},
                                         {"contactFavorite", "true"}});
    });
    UniStr indexes;
    UniStr error;
    EXPECT_TRUE(f.book->serverGetIndexes(indexes, error));
    EXPECT_EQ(indexes, "1,2,3");
    UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
    EXPECT_TRUE(f.book->serverLoadContact(contact.get(), UniStr("12"), error));
    EXPECT_EQ(f.host.requests().back().api, "contactLoad");
    EXPECT_EQ(f.host.requests().back().index, "12");
    EXPECT_EQ(contact->key(), "12");
    EXPECT_EQ(contact->text(Contact::TEXT_STD_PHONE), "555");
    EXPECT_TRUE(contact->isReadOnly());
    EXPECT_TRUE(contact->isFavorite());
    EXPECT_EQ(contact->getSourceStatus(Contact::SOURCE_SERVICE), Contact::STATUS_AVAILABLE);
    EXPECT_TRUE(contact->getSourceChatAvailable(Contact::SOURCE_SERVICE));
    // A request to copy: its parameters go first.
    HttpAction base;
    base.addParameter("trace", "on", true);
    EXPECT_TRUE(f.book->serverGetIndexes(indexes, error, &base));
    EXPECT_EQ(f.host.requests().back().param("trace"), "on");
}

}  // namespace
