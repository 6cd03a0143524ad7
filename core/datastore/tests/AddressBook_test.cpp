// The address book store in its local mode: synchronisation reports, the
// file "contacts.db" (format, escapes, replacement through a temporary file,
// too-long lines), changes per state, pending favourites, chat-presence
// batches and the lookups.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "datastore/contact/ContactsFile.h"
#include "datastore/text/LineFile.h"
#include "log/json/JSON_array.h"
#include "support/BookFixture.h"
#include "testsupport/LogCapture.h"

namespace {

// A line of the file with the given columns, as the store writes lines.
std::string fileLine(const std::vector<std::string>& columns) {
    std::string line;
    for (const std::string& column : columns) line += column + " \t";
    return line + " \n";
}

// The twenty columns of a contact with name, id and SIP address.
std::string contactLine(const std::string& name, const std::string& id, const std::string& sip) {
    return fileLine({name, "",   "",   "", "",   "",   "",   "",  "", "",
                     "-1", "-1", "-1", id, "-1", "-1", "-1", sip, "", ""});
}

TEST(AddressBookSync, ReportsPerMode) {
    {
        BookFixture f;
        int context = 0;
        f.book->sync(AddressBook::AddressBookMode_None, &f.listener, &context);
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 0"}));
        EXPECT_EQ(f.listener.lastContext, &context);
        EXPECT_EQ(f.book->getState(), AddressBook::AddressBookState_None);
    }
    {
        BookFixture f;
        LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_INFO);
        f.book->sync(AddressBook::AddressBookMode_Local, &f.listener, nullptr);
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 3", "state 0"}));
        EXPECT_EQ(f.book->getState(), AddressBook::AddressBookState_None);
        EXPECT_TRUE(log.has("Cannot read local address book"));
    }
    {
        BookFixture f;
        f.folder.write("contacts.db", "");
        f.book->sync(AddressBook::AddressBookMode_Local, &f.listener, nullptr);
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 2"}));
        EXPECT_EQ(f.book->getState(), AddressBook::AddressBookState_Ready);
    }
}

TEST(AddressBookSync, SetSyncStateReportsOutOfRangeAsNone) {
    BookFixture f;
    f.book->setListener(&f.listener);
    f.book->setSyncState(4, nullptr);
    f.book->setSyncState(7, nullptr);
    f.book->setSyncState(-2, nullptr);
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 4", "state 0", "state 0"}));
    EXPECT_EQ(f.book->getState(), 0);
}

TEST(AddressBookFile, RoundTripKeepsTheFileFields) {
    BookFixture f;
    f.loadLocal("");
    UniRef<Contact> contact = BookFixture::contact("id-1", "Ann", "sip:ann@example.com");
    const Contact::Text kept[] = {
        Contact::TEXT_SURNAME,     Contact::TEXT_COMPANY,   Contact::TEXT_ADDRESS,
        Contact::TEXT_CELL_PHONE,  Contact::TEXT_STD_PHONE, Contact::TEXT_EMAIL,
        Contact::TEXT_CATEGORY,    Contact::TEXT_POSITION,  Contact::TEXT_PICTURE_FILE,
        Contact::TEXT_DESCRIPTION, Contact::TEXT_GROUP};
    for (Contact::Text text : kept) contact->setText(text, "v" + std::to_string(text));
    contact->setText(Contact::TEXT_EXTENSION, "1001");
    contact->setFavorite(true);
    contact->setReadOnly(true);
    ASSERT_EQ(f.book->addContact(contact.get()), 0);

    BookFixture second;
    second.loadLocal(f.fileBytes());
    ASSERT_EQ(second.keys(), "id-1");
    const UniRef<Contact> back = second.stored("id-1");
    EXPECT_EQ(back->text(Contact::TEXT_NAME), "Ann");
    EXPECT_EQ(back->text(Contact::TEXT_SIP_ID), "sip:ann@example.com");
    for (Contact::Text text : kept) EXPECT_EQ(back->text(text), "v" + std::to_string(text));
    // What the file does not hold comes back initial.
    EXPECT_EQ(back->text(Contact::TEXT_EXTENSION), "");
    EXPECT_FALSE(back->isFavorite());
    EXPECT_FALSE(back->isReadOnly());
    EXPECT_EQ(f.fileBytes(),
              fileLine({"Ann", "v1", "v2", "v3", "v4",   "v5", "v6", "v7", "v8",
                        "v9",  "-1", "-1", "-1", "id-1", "-1", "-1", "-1", "sip:ann@example.com",
                        "v14", "v15"}));
}

TEST(AddressBookFile, ShortLinesCrLfAndEmptyLines) {
    BookFixture f;
    std::string carl = contactLine("Carl", "c2", "c@x");
    carl.insert(carl.size() - 1, "\r");
    f.loadLocal("Bob \t Smith \r\n\n" + carl +
                "  \tonly-surname\t\t\t\t\t\t\t\t\t\t\t\t  k3  \t\t\t\t sip:k3 \t" + "\n" +
                contactLine("Dup", "c2", "dup@x"));
    EXPECT_EQ(f.keys(), ",c2,k3") << "the second c2 is refused";
    UniRef<Contact> first;
    UniRecord* record = f.book->getAt(0);
    first = UniRef<Contact>::adopt(static_cast<Contact*>(record));
    EXPECT_EQ(first->text(Contact::TEXT_NAME), "Bob");
    EXPECT_EQ(first->text(Contact::TEXT_SURNAME), "Smith");
    EXPECT_EQ(first->text(Contact::TEXT_COMPANY), "");
    EXPECT_EQ(f.stored("c2")->text(Contact::TEXT_NAME), "Carl");
    EXPECT_EQ(f.stored("k3")->text(Contact::TEXT_SURNAME), "only-surname");
    EXPECT_EQ(f.stored("k3")->text(Contact::TEXT_SIP_ID), "sip:k3");
}

// A NUL byte ends the key: its blanks before the NUL are trimmed too, so the
// key written back reads as the same key.
TEST(AddressBookFile, KeyEndsAtNulAndStaysTrimmed) {
    BookFixture f;
    f.loadLocal(contactLine("Nul", std::string("  k4 \0tail ", 12), "n@x"));
    ASSERT_EQ(f.keys(), "k4");
    ASSERT_EQ(f.book->addContact(BookFixture::contact("k5").get()), 0);

    BookFixture second;
    second.loadLocal(f.fileBytes());
    EXPECT_EQ(second.keys(), "k4,k5");
    EXPECT_EQ(second.stored("k4")->text(Contact::TEXT_NAME), "Nul");
}

// A second sync empties the book first: every key leaves the table's index
// (the same keys load again), and the book lets go of every contact, as it
// does when it is destroyed.
TEST(AddressBookFile, ReloadAndDestructionLetGoOfEveryContact) {
    BookFixture f;
    f.loadLocal(contactLine("A", "a", "a@x") + contactLine("B", "b", "b@x") +
                contactLine("C", "c", "c@x"));
    UniRef<Contact> held = f.stored("b");
    const int heldByBook = held->getRefCount();
    f.book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
    EXPECT_EQ(f.keys(), "a,b,c");
    EXPECT_EQ(held->getRefCount(), heldByBook - 1) << "the old contact is no longer held";

    UniRef<Contact> reloaded = f.stored("b");
    const int beforeDestruction = reloaded->getRefCount();
    f.host.book.reset();
    f.book.reset();
    EXPECT_EQ(reloaded->getRefCount(), beforeDestruction - 1);
}

// Values with TAB, CR, LF and backslashes survive a write and a read; lines
// without the sequences read as before.
TEST(AddressBookFile, EscapedValuesSurvive) {
    BookFixture f;
    f.loadLocal("");
    const std::string tricky[] = {"two\nlines",    "tab\there",   "cr\rlf\r\n",
                                  "back\\slash\\", "\\t literal", "end\\"};
    int n = 0;
    for (const std::string& value : tricky) {
        UniRef<Contact> contact = BookFixture::contact(("k" + std::to_string(n++)).c_str());
        contact->setText(Contact::TEXT_NAME, value);
        contact->setText(Contact::TEXT_GROUP, value);
        ASSERT_EQ(f.book->addContact(contact.get()), 0);
    }
    const std::string bytes = f.fileBytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 6) << "one line per contact";

    BookFixture second;
    second.loadLocal(bytes);
    ASSERT_EQ(second.keys(), "k0,k1,k2,k3,k4,k5");
    for (int i = 0; i < 6; ++i) {
        const UniRef<Contact> back = second.stored(("k" + std::to_string(i)).c_str());
        EXPECT_EQ(back->text(Contact::TEXT_NAME), tricky[i]);
        EXPECT_EQ(back->text(Contact::TEXT_GROUP), tricky[i]) << "no column shifted";
    }

    // A file written before values were escaped: a lone backslash stays.
    BookFixture old;
    old.loadLocal(contactLine("C:\\pics\\me.jpg", "o1", ""));
    EXPECT_EQ(old.stored("o1")->text(Contact::TEXT_NAME), "C:\\pics\\me.jpg");
}

TEST(AddressBookFile, TooLongLineIsSkippedWhole) {
    BookFixture f;
    LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_WARN);
    // The long line's tail would otherwise read as a record holding "tail".
    std::string longName(LineFileReader::MAX_LINE_BYTES + 20000, 'x');
    longName.replace(20000, 4, "\t\t\t\t");
    f.loadLocal(contactLine("first", "a", "") + contactLine(longName, "long", "") +
                contactLine("last", "z", ""));
    EXPECT_EQ(f.keys(), "a,z");
    EXPECT_EQ(log.count("Address book file is corrupted at line 2"), 1) << log.text();

    // Far longer than any fixed read buffer, yet within the bound: read whole.
    BookFixture wide;
    const std::string name(40000, 'w');
    wide.loadLocal(contactLine(name, "w", "") + contactLine("next", "n", ""));
    EXPECT_EQ(wide.keys(), "w,n");
    EXPECT_EQ(wide.stored("w")->text(Contact::TEXT_NAME), name);
}

TEST(AddressBookFile, WrittenPrivatelyAndReplacedWhole) {
    BookFixture f;
    f.loadLocal(contactLine("keep", "k0", "sip:keep@x"));
    UniRef<Contact> contact = BookFixture::contact("k1", std::string(4096, 'n').c_str());
    ASSERT_EQ(f.book->addContact(contact.get()), 0);
    struct stat status {};
    ASSERT_EQ(stat(f.path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string before = f.fileBytes();

    // A write cut short (the file-size limit stops it half way) keeps the old
    // file whole and fails the save.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = before.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    UniRef<Contact> big = BookFixture::contact("k2", std::string(8192, 'b').c_str());
    const int result = f.book->addContact(big.get());
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(result, AddressBook::RESULT_REFUSED) << "the file could not be written";
    EXPECT_EQ(f.keys(), "k0,k1,k2") << "the change stays in the table";
    EXPECT_EQ(f.fileBytes(), before);
    EXPECT_EQ(f.folder.names().size(), 1u) << "no temporary file left";
}

TEST(AddressBookChanges, LoadingAcceptsPlainInsertsOnly) {
    BookFixture f;
    f.book->setListener(&f.listener);
    f.book->setSyncState(AddressBook::AddressBookState_Loading, nullptr);
    f.listener.clear();
    UniRef<Contact> a = BookFixture::contact("a");
    EXPECT_EQ(f.book->addContact(a.get()), 0);
    EXPECT_EQ(f.book->addContact(a.get()), AddressBook::RESULT_REFUSED) << "same key";
    EXPECT_TRUE(f.book->remove(a.get()));
    EXPECT_TRUE(f.listener.calls().empty());
    EXPECT_TRUE(f.host.requests().empty());
    EXPECT_EQ(f.book->setFavorite(UniStr("a"), true), AddressBook::RESULT_REFUSED);
}

TEST(AddressBookChanges, LocalModeAddReplaceRemove) {
    BookFixture f;
    f.loadLocal("");
    UniRef<Contact> a = BookFixture::contact("a", "Ann");
    EXPECT_EQ(f.book->addContact(a.get()), 0);
    UniRef<Contact> b = BookFixture::contact("", "Ann Two");
    EXPECT_EQ(f.book->replaceContact(a.get(), b.get()), 0);
    EXPECT_EQ(b->key(), "a") << "the new contact takes the old key";
    EXPECT_EQ(f.stored("a").get(), b.get());
    EXPECT_TRUE(f.book->remove(b.get()));
    EXPECT_FALSE(f.book->remove(b.get())) << "no longer held";
    EXPECT_EQ(f.listener.calls(),
              (std::vector<std::string>{"added a", "replaced a->a", "removed a"}));
    EXPECT_EQ(f.fileBytes(), "");
    EXPECT_TRUE(f.host.requests().empty());

    // Through the table's own slots and removal by key.
    UniRef<Contact> c = BookFixture::contact("c");
    EXPECT_TRUE(f.book->add(c.get()));
    const UniStr key("c");
    EXPECT_TRUE(f.book->removeByKey(&key));
    EXPECT_EQ(f.keys(), "");
}

TEST(AddressBookChanges, NoneModeRefusesChanges) {
    BookFixture f;
    f.book->sync(AddressBook::AddressBookMode_None, &f.listener, nullptr);
    f.book->setSyncState(AddressBook::AddressBookState_Ready, nullptr);
    UniRef<Contact> a = BookFixture::contact("a");
    EXPECT_EQ(f.book->addContact(a.get()), AddressBook::RESULT_REFUSED);
    EXPECT_EQ(f.book->setFavorite(UniStr("a"), true), AddressBook::RESULT_REFUSED);
    EXPECT_FALSE(f.book->remove(a.get()));
    EXPECT_EQ(f.keys(), "");
}

TEST(AddressBookChanges, LocalFavorite) {
    BookFixture f;
    LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_ERROR);
    f.loadLocal(contactLine("Ann", "a", ""));
    const std::string before = f.fileBytes();
    EXPECT_EQ(f.book->setFavorite(UniStr("a"), true), 0);
    EXPECT_TRUE(f.stored("a")->isFavorite());
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"replaced a->a"}));
    EXPECT_TRUE(f.listener.sameObject);
    EXPECT_EQ(f.fileBytes(), before);
    EXPECT_EQ(f.book->setFavorite(UniStr("nobody"), false), AddressBook::RESULT_NOT_FOUND);
    EXPECT_TRUE(
        log.has("Cannot set favorite \"false\" on local contact id \"nobody\": no contact found."));
}

TEST(AddressBookChanges, ServiceAnnouncements) {
    BookFixture f;
    f.loadLocal("");
    UniRef<Contact> a = BookFixture::contact("a", "Ann");
    EXPECT_TRUE(f.book->onServerContactCreated(a.get()));
    EXPECT_FALSE(f.book->onServerContactCreated(a.get())) << "already held";
    // Update and deletion find the stored contact by key.
    UniRef<Contact> oldCopy = BookFixture::contact("a");
    UniRef<Contact> updated = BookFixture::contact("", "Ann Updated");
    EXPECT_TRUE(f.book->onServerContactUpdated(oldCopy.get(), updated.get()));
    EXPECT_EQ(f.stored("a")->text(Contact::TEXT_NAME), "Ann Updated");
    UniRef<Contact> deletion = BookFixture::contact("a");
    EXPECT_TRUE(f.book->onServerContactDeleted(deletion.get()));
    EXPECT_FALSE(f.book->onServerContactDeleted(deletion.get()));
    EXPECT_EQ(f.listener.calls(),
              (std::vector<std::string>{"added a", "replaced a->a", "removed a"}));

    f.book->setSyncState(AddressBook::AddressBookState_Loading, nullptr);
    EXPECT_FALSE(f.book->onServerContactCreated(a.get())) << "only while Ready";
    EXPECT_TRUE(f.book->onServerContactDeleted(deletion.get())) << "Loading: true";
}

TEST(AddressBookChanges, PendingFavoritesKeepTheLastTen) {
    BookFixture f;
    for (int i = 0; i < 11; ++i) f.book->addPendingFavorite(UniStr(std::to_string(i).c_str()));
    EXPECT_FALSE(f.book->isPendingFavorite(UniStr("0")));
    for (int i = 1; i < 11; ++i)
        EXPECT_TRUE(f.book->isPendingFavorite(UniStr(std::to_string(i).c_str())));
    f.book->addPendingFavorite(UniStr("5"));
    f.book->removePendingFavorite(UniStr("5"));
    EXPECT_TRUE(f.book->isPendingFavorite(UniStr("5"))) << "only the first equal id goes";
    f.book->removePendingFavorite(UniStr("5"));
    EXPECT_FALSE(f.book->isPendingFavorite(UniStr("5")));
}

// A chat view that answers a fixed presence and counts its calls.
class FixedChatView : public AddressBookChatView {
public:
    bool isActive() override { return active; }
    bool contactUpdated(const UniStr& jid, int& status, uint64_t& idleSince,
                        bool& chatAvailable) override {
        asked.push_back(jid.c_str());
        status = answerStatus;
        idleSince = 1234;
        chatAvailable = false;
        return true;
    }
    bool active = true;
    int answerStatus = 3;
    std::vector<std::string> asked;
};

TEST(AddressBookPresence, RefreshOnAddAsksTheChatViewForStandardContacts) {
    BookFixture f;
    FixedChatView chat;
    f.book->setChatView(&chat);
    f.loadLocal("");
    UniRef<Contact> a = BookFixture::contact("a", "Ann", "sip:ann@example.com");
    a->setText(Contact::TEXT_EXTENSION, "1001");
    ASSERT_EQ(f.book->addContact(a.get()), 0);
    EXPECT_EQ(chat.asked, (std::vector<std::string>{"1001@example.com"}));
    EXPECT_EQ(a->getSourceStatus(Contact::SOURCE_CHAT), 3);
    EXPECT_EQ(a->getSourceIdleSince(Contact::SOURCE_CHAT), 1234);

    chat.active = false;
    UniRef<Contact> b = BookFixture::contact("b", "Bob", "sip:bob@example.com");
    b->setText(Contact::TEXT_EXTENSION, "1002");
    ASSERT_EQ(f.book->addContact(b.get()), 0);
    EXPECT_EQ(chat.asked.size(), 1u);
    EXPECT_EQ(b->getSourceStatus(Contact::SOURCE_CHAT), 1) << "the defaults without a chat service";
    EXPECT_TRUE(b->getSourceChatAvailable(Contact::SOURCE_CHAT));
}

TEST(AddressBookPresence, BatchesReportChangedContacts) {
    BookFixture f;
    f.loadLocal(contactLine("Ann", "a", "sip:ann@example.com") + contactLine("Bob", "b", ""));
    // Extensions with blanks around them, and the chat source on.
    for (const char* key : {"a", "b"}) {
        const UniRef<Contact> contact = f.stored(key);
        contact->setText(Contact::TEXT_EXTENSION,
                         std::string(" 10") + (key[0] == 'a' ? "01 " : "02 "));
        contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
    }
    const std::string before = f.fileBytes();
    f.book->updateChatPresence({{UniStr("1001@example.com"), 3, 0, true},
                                {UniStr("1002@example.com/res"), 0, 0, false},
                                {UniStr("9999@example.com"), 3, 0, true}});
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"changed 1"}));
    EXPECT_EQ(f.listener.lastChanged.getObject(0)->getString(UniStr("id")), "a");
    EXPECT_EQ(f.stored("a")->getSourceStatus(Contact::SOURCE_CHAT), 3);

    // The same values again: nothing to report; idle is reported every time.
    f.listener.clear();
    f.book->updateChatPresence({{UniStr("1001@example.com"), 3, 0, true}});
    EXPECT_TRUE(f.listener.calls().empty());
    f.book->updateChatPresence({{UniStr("1001"), 2, 500, true}, {UniStr("1001"), 2, 600, true}});
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"changed 2"}));
    EXPECT_EQ(f.fileBytes(), before) << "presence is not part of the file";
}

// --- lookups -----------------------------------------------------------------------------

struct LookupFixture : BookFixture {
    LookupFixture() {
        host.values.SIP_alias = "me@Corp.Example.com";
        loadLocal(contactLine("Full", "full", "sip:1234@corp.example.com") +
                  contactLine("Bare", "bare", " 5678 ") +
                  contactLine("Port", "port", "sips:carol@elsewhere.net:5060") +
                  fileLine({"Phone", "",   "",   "",      "",   "+4930123", "",   "", "", "",
                            "-1",    "-1", "-1", "phone", "-1", "-1",       "-1", "", "", ""}) +
                  fileLine({"Phone2", "",       "",   "",   "",   "+4930123",
                            "",       "",       "",   "",   "-1", "-1",
                            "-1",     "phone2", "-1", "-1", "-1", "dave@elsewhere.net",
                            "",       ""}));
        stored("full")->setText(Contact::TEXT_EXTENSION, " 1234 ");
    }
    std::string byUri(int flags, const char* address) {
        Contact* found = book->findContactByUri(flags, UniStr(address));
        if (found == nullptr) return "-";
        std::string key = found->key().c_str();
        found->release();
        return key;
    }
};

TEST(AddressBookLookup, FindByUri) {
    LookupFixture f;
    const int sip = AddressBook::MATCH_SIP_ID;
    const int ext = AddressBook::MATCH_EXTENSION;
    const int phone = AddressBook::MATCH_STD_PHONE;
    struct Case {
        int flags;
        const char* address;
        const char* key;
    } const cases[] = {
        {sip, "1234", "full"},                   // completed with the alias domain
        {sip, "1234@CORP.example.COM", "full"},  // any letter case
        {sip, "5678@corp.example.com", "bare"},  // a bare sip_id gets the domain
        {sip, "5678", "bare"},
        {sip, "carol@elsewhere.net", "port"},  // ":5060" and "sips:" dropped
        {sip, "carol@elsewhere.net:5060", "-"},
        {sip, "sip:1234@corp.example.com", "-"},  // the address is not normalised
        {ext, "1234", "full"},                    // extension trimmed of blanks
        {sip, "+4930123", "-"},
        {phone, "+4930123", "phone"},        // without SIP: the first by phone
        {sip | phone, "+4930123", "phone"},  // the fallback when no SIP matches
        {sip | phone, "dave@elsewhere.net", "phone2"},
        {ext | phone, "+4930123", "phone"},
        {0, "1234", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.byUri(c.flags, c.address), c.key) << c.address;
}

TEST(AddressBookLookup, SipMatchWinsOverEarlierPhoneMatch) {
    LookupFixture f;
    // "phone" (earlier) matches by phone, a later contact by its SIP address.
    UniRef<Contact> late = BookFixture::contact("late", "Late", "+4930123");
    ASSERT_EQ(f.book->addContact(late.get()), 0);
    EXPECT_EQ(f.byUri(AddressBook::MATCH_SIP_ID | AddressBook::MATCH_STD_PHONE, "+4930123"),
              "late");
    EXPECT_EQ(f.byUri(AddressBook::MATCH_EXTENSION | AddressBook::MATCH_STD_PHONE, "+4930123"),
              "phone");
}

TEST(AddressBookLookup, WithoutAliasDomain) {
    LookupFixture f;
    f.host.values.SIP_alias = "plainalias";
    EXPECT_EQ(f.byUri(AddressBook::MATCH_SIP_ID, "1234"), "-");
    EXPECT_EQ(f.byUri(AddressBook::MATCH_SIP_ID, "5678"), "bare");
    EXPECT_EQ(f.byUri(AddressBook::MATCH_SIP_ID, "5678@corp.example.com"), "-");
}

TEST(AddressBookLookup, FindByJid) {
    BookFixture f;
    f.loadLocal("");
    auto add = [&](const char* key, const char* type, const char* extension, const char* room) {
        UniRef<Contact> contact = BookFixture::contact(key);
        contact->setText(Contact::TEXT_CONTACT_TYPE, type);
        contact->setText(Contact::TEXT_EXTENSION, extension);
        contact->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID, room);
        ASSERT_EQ(f.book->addContact(contact.get()), 0);
    };
    add("m1", "MEETING", "77", "room77");
    add("p1", "STANDARD", " 77 ", "room77");
    add("m2", "MEETING", "", "88");
    auto byJid = [&](const char* jid) {
        Contact* found = f.book->findContactByJid(UniStr(jid));
        if (found == nullptr) return std::string("-");
        std::string key = found->key().c_str();
        found->release();
        return key;
    };
    EXPECT_EQ(byJid("room77@conference.example.com"), "m1");
    EXPECT_EQ(byJid("77@example.com"), "p1");
    EXPECT_EQ(byJid("room77@example.com"), "-");
    EXPECT_EQ(byJid("88@conference.example.com"), "m2");
    EXPECT_EQ(byJid("88@example.com"), "-") << "a user JID finds no meeting";
    EXPECT_EQ(byJid("77"), "p1");
    EXPECT_EQ(byJid("@conference.x"), "-") << "the room marker must follow a first character";
}

TEST(AddressBookLookup, NamesAndNormalisation) {
    LookupFixture f;
    UniStr name;
    EXPECT_TRUE(f.book->getDisplayName(AddressBook::MATCH_SIP_ID, UniStr("5678"), name));
    EXPECT_EQ(name, "Bare ");
    EXPECT_FALSE(f.book->getDisplayName(AddressBook::MATCH_SIP_ID, UniStr("nobody"), name));
    const UniStrList sipNames = f.book->getDialableNames(AddressBook::MATCH_SIP_ID);
    EXPECT_EQ(sipNames.join(",", ""), "Full,Bare,Port,Phone2");
    EXPECT_EQ(f.book->getDialableNames(AddressBook::MATCH_STD_PHONE).join(",", ""), "Phone,Phone2");
    EXPECT_EQ(
        f.book->getDialableNames(AddressBook::MATCH_SIP_ID | AddressBook::MATCH_STD_PHONE).size(),
        5);
    EXPECT_EQ(f.book->getDialableNames(0).size(), 0);

    EXPECT_EQ(AddressBook::normalizeSipUri(UniStr("  SIPS:bob@x:5060 ")), "bob@x");
    EXPECT_EQ(AddressBook::normalizeSipUri(UniStr("sip:bob@x:5061")), "bob@x:5061");
    UniStr stripped;
    int flags = 0;
    AddressBook::stripSipScheme(UniStr(" Sip:bob@x:5060"), stripped, flags);
    EXPECT_EQ(stripped, "bob@x:5060");
    EXPECT_EQ(flags, AddressBook::MATCH_SIP_ID);
}

}  // namespace
