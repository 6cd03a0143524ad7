// The address book store in its local mode: synchronisation reports, the
// file "contacts.db" (format, escapes, replacement through a temporary file,
// too-long lines), changes per state, pending favourites, chat-presence
// batches and the lookups.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "datastore/contact/ContactAddress.h"
#include "datastore/contact/ContactsFile.h"
#include "datastore/text/LineFile.h"
#include "log/json/JSON_array.h"
#include "support/BookFixture.h"
#include "testsupport/LogCapture.h"

namespace {

// A line of the file with the given columns, as the store writes lines.
std::string fileLine(const std::vector<std::string>& columns) {
    // Each column ends with a blank and a TAB, the last one too, and one more blank stands before
    // the line feed: {"a", "b"} gives "a \tb \t \n". A reader that trims blanks gets the columns
    // back unchanged, and the exact-bytes check in the round-trip test depends on this form.
    std::string line;
    for (const std::string& column : columns) line += column + " \t";
    return line + " \n";
}

// The twenty columns of a contact with name, id and SIP address.
std::string contactLine(const std::string& name, const std::string& id, const std::string& sip) {
    // Counted from zero, the name is column 0, the id column 13 and the SIP address column 17.
    // Columns 10 to 12 and 14 to 16 hold "-1". Moving an entry here changes what most of the tests
    // below load.
    return fileLine({name, "",   "",   "", "",   "",   "",   "",  "", "",
                     "-1", "-1", "-1", id, "-1", "-1", "-1", sip, "", ""});
}

// Each block has its own fixture, because the reports depend on what the book went through before.
// In all three the last reported state agrees with getState().
TEST(AddressBookSync, ReportsPerMode) {
    {
        BookFixture f;
        int context = 0;
        f.book->sync(AddressBook::AddressBookMode_None, &f.listener, &context);
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 0"}));
        // The context pointer passed to sync() reaches the listener as the same address, so a
        // caller can recognise its own request by it.
        EXPECT_EQ(f.listener.lastContext, &context);
        EXPECT_EQ(f.book->getState(), AddressBook::AddressBookState_None);
    }
    {
        BookFixture f;
        LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_INFO);
        // No "contacts.db" was written in this block, so the read fails: the listener hears state
        // 3 as an extra step, and the book then falls back to state 0 instead of staying in a
        // failed state.
        f.book->sync(AddressBook::AddressBookMode_Local, &f.listener, nullptr);
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 3", "state 0"}));
        EXPECT_EQ(f.book->getState(), AddressBook::AddressBookState_None);
        EXPECT_TRUE(log.has("Cannot read local address book"));
    }
    {
        BookFixture f;
        // An empty file is a valid book without contacts. Unlike the missing file above it leads
        // to Ready and logs no failure that this test would look for.
        f.folder.write("contacts.db", "");
        f.book->sync(AddressBook::AddressBookMode_Local, &f.listener, nullptr);
        EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"state 1", "state 2"}));
        EXPECT_EQ(f.book->getState(), AddressBook::AddressBookState_Ready);
    }
}

TEST(AddressBookSync, SetSyncStateReportsOutOfRangeAsNone) {
    BookFixture f;
    f.book->setListener(&f.listener);
    // 4 is reported as it is, while 7 and -2 lie outside the range and both arrive as 0. The
    // stored state after the last call is 0 too, so the replacement applies to the state and not
    // just to the report.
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
    // Each text is set to "v" and its own enum number, so a value that came back in another field
    // would show. The numbers are 1 to 9, 14 and 15, as the expected line at the end of the test
    // spells out.
    const Contact::Text kept[] = {
        Contact::TEXT_SURNAME,     Contact::TEXT_COMPANY,   Contact::TEXT_ADDRESS,
        Contact::TEXT_CELL_PHONE,  Contact::TEXT_STD_PHONE, Contact::TEXT_EMAIL,
        Contact::TEXT_CATEGORY,    Contact::TEXT_POSITION,  Contact::TEXT_PICTURE_FILE,
        Contact::TEXT_DESCRIPTION, Contact::TEXT_GROUP};
    for (Contact::Text text : kept) contact->setText(text, "v" + std::to_string(text));
    // These three are set to something other than their initial values, because the test could not
    // otherwise tell a field the file leaves out from one that was kept.
    contact->setText(Contact::TEXT_EXTENSION, "1001");
    contact->setFavorite(true);
    contact->setReadOnly(true);
    ASSERT_EQ(f.book->addContact(contact.get()), 0);

    // The bytes go into a second fixture with a book of its own, so nothing read back can come
    // from the first book's memory.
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
    // The exact bytes are compared as well as the values: a change that moved a column in both the
    // writer and the reader would still pass the round trip above, yet make existing files
    // unreadable.
    EXPECT_EQ(f.fileBytes(),
              fileLine({"Ann", "v1", "v2", "v3", "v4",   "v5", "v6", "v7", "v8",
                        "v9",  "-1", "-1", "-1", "id-1", "-1", "-1", "-1", "sip:ann@example.com",
                        "v14", "v15"}));
}

TEST(AddressBookFile, ShortLinesCrLfAndEmptyLines) {
    BookFixture f;
    std::string carl = contactLine("Carl", "c2", "c@x");
    // The CR goes in just before the final line feed, so the line ends in " \r\n" and must load
    // like one without it.
    carl.insert(carl.size() - 1, "\r");
    // Four forms in one file: a line with two columns and no id, an empty line, a line whose
    // blanks around "k3" and "sip:k3" must be trimmed, and a repeated id. After "only-surname" in
    // column 1, twelve TABs lead to column 13 for the id, and four more to column 17 for the SIP
    // address.
    f.loadLocal("Bob \t Smith \r\n\n" + carl +
                "  \tonly-surname\t\t\t\t\t\t\t\t\t\t\t\t  k3  \t\t\t\t sip:k3 \t" + "\n" +
                contactLine("Dup", "c2", "dup@x"));
    EXPECT_EQ(f.keys(), ",c2,k3") << "the second c2 is refused";
    UniRef<Contact> first;
    // The first contact has an empty key, so it is fetched by its position rather than by
    // stored(). The reference that getAt() hands out is taken over by adopt(), which gives it back
    // when the variable goes.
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
    // The length must be given: built from the literal alone, the string would stop at the NUL and
    // the test would lose its subject. The 12 bytes are the eleven characters written here and the
    // literal's own terminator.
    f.loadLocal(contactLine("Nul", std::string("  k4 \0tail ", 12), "n@x"));
    ASSERT_EQ(f.keys(), "k4");
    // Adding a second contact makes the book rewrite the file, so the line for "k4" that the
    // second fixture reads was written by the store and not by the test.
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
    // This count includes the reference in "held" as well as the book's. The reload must therefore
    // lower it by exactly one, and the old contact stays alive for the comparison.
    const int heldByBook = held->getRefCount();
    f.book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
    EXPECT_EQ(f.keys(), "a,b,c");
    EXPECT_EQ(held->getRefCount(), heldByBook - 1) << "the old contact is no longer held";

    UniRef<Contact> reloaded = f.stored("b");
    const int beforeDestruction = reloaded->getRefCount();
    // The book is reachable through two handles, the host's and the fixture's. Both are reset
    // before the count is read, since a handle that remained would keep the book and its contacts
    // alive.
    f.host.book.reset();
    f.book.reset();
    EXPECT_EQ(reloaded->getRefCount(), beforeDestruction - 1);
}

// Values with TAB, CR, LF and backslashes survive a write and a read; lines
// without the sequences read as before.
TEST(AddressBookFile, EscapedValuesSurvive) {
    BookFixture f;
    f.loadLocal("");
    // The values cover each separator, a CR followed by LF at the end, a backslash at the end, and
    // a backslash followed by the letter t. The last one would come back as a TAB if the writer
    // escaped TABs but not backslashes.
    const std::string tricky[] = {"two\nlines",    "tab\there",   "cr\rlf\r\n",
                                  "back\\slash\\", "\\t literal", "end\\"};
    int n = 0;
    for (const std::string& value : tricky) {
        UniRef<Contact> contact = BookFixture::contact(("k" + std::to_string(n++)).c_str());
        // The same value goes into the first column and the last one. A TAB written raw in the
        // name would push the group out of its column, which the comparison after the reload would
        // show.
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
    // The two backslashes are followed by "p" and "m", which start no escape sequence, so both
    // have to come back as they stand.
    old.loadLocal(contactLine("C:\\pics\\me.jpg", "o1", ""));
    EXPECT_EQ(old.stored("o1")->text(Contact::TEXT_NAME), "C:\\pics\\me.jpg");
}

TEST(AddressBookFile, TooLongLineIsSkippedWhole) {
    BookFixture f;
    LogCapture log(AddressBook::LOGGER_NAME, UniLogger::LEVEL_WARN);
    // The long line's tail would otherwise read as a record holding "tail".
    std::string longName(LineFileReader::MAX_LINE_BYTES + 20000, 'x');
    // Four characters are exchanged for four TABs, so the length stays 20000 bytes over the limit
    // and the line also has columns within its long text.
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
    // The long name makes the file large enough that a write could be cut short well inside it
    // later in this test.
    UniRef<Contact> contact = BookFixture::contact("k1", std::string(4096, 'n').c_str());
    ASSERT_EQ(f.book->addContact(contact.get()), 0);
    struct stat status {};
    ASSERT_EQ(stat(f.path.c_str(), &status), 0);
    // The mask leaves the permission bits without the file type: 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string before = f.fileBytes();

    // A write cut short (the file-size limit stops it half way) keeps the old
    // file whole and fails the save.
    struct sigaction ignore {};
    struct sigaction previous {};
    // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
    // ignored, the write call fails with an error instead, which is the path the store has to
    // handle.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The limit applies to the whole process, so it is kept for restoring. Just the soft limit is
    // lowered below, and a process may raise that again up to the hard limit without privileges.
    const rlimit saved = limit;
    // The old content and 100 bytes more would fit, but the 8192-byte name of the new contact does
    // not. The write therefore fails after part of the file has been written, not at its start.
    limit.rlim_cur = before.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    UniRef<Contact> big = BookFixture::contact("k2", std::string(8192, 'b').c_str());
    // The result is kept in a variable and checked later, so that the limit and the signal
    // handling are back in place before a failing check can print or leave the test.
    const int result = f.book->addContact(big.get());
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    // A refused result does not mean here that nothing happened: the contact is in the table and
    // only the file stayed behind. Callers cannot treat this result as an undone change.
    EXPECT_EQ(result, AddressBook::RESULT_REFUSED) << "the file could not be written";
    EXPECT_EQ(f.keys(), "k0,k1,k2") << "the change stays in the table";
    EXPECT_EQ(f.fileBytes(), before);
    EXPECT_EQ(f.folder.names().size(), 1u) << "no temporary file left";
}

TEST(AddressBookChanges, LoadingAcceptsPlainInsertsOnly) {
    BookFixture f;
    f.book->setListener(&f.listener);
    f.book->setSyncState(AddressBook::AddressBookState_Loading, nullptr);
    // Setting the state has itself been reported to the listener. Clearing it here makes the later
    // check for no calls speak about the changes alone.
    f.listener.clear();
    UniRef<Contact> a = BookFixture::contact("a");
    EXPECT_EQ(f.book->addContact(a.get()), 0);
    EXPECT_EQ(f.book->addContact(a.get()), AddressBook::RESULT_REFUSED) << "same key";
    EXPECT_TRUE(f.book->remove(a.get()));
    EXPECT_TRUE(f.listener.calls().empty());
    EXPECT_TRUE(f.host.requests().empty());
    // The contact "a" has just been removed, yet the answer is refused and not RESULT_NOT_FOUND:
    // in this state the refusal takes precedence over the missing contact.
    EXPECT_EQ(f.book->setFavorite(UniStr("a"), true), AddressBook::RESULT_REFUSED);
}

TEST(AddressBookChanges, LocalModeAddReplaceRemove) {
    BookFixture f;
    f.loadLocal("");
    UniRef<Contact> a = BookFixture::contact("a", "Ann");
    EXPECT_EQ(f.book->addContact(a.get()), 0);
    // The replacement has an empty id on purpose for the check below: replaceContact() writes the
    // old key into the contact it is given, so the caller's object changes.
    UniRef<Contact> b = BookFixture::contact("", "Ann Two");
    EXPECT_EQ(f.book->replaceContact(a.get(), b.get()), 0);
    EXPECT_EQ(b->key(), "a") << "the new contact takes the old key";
    // The addresses are compared, not the texts: the book stores the very object that was passed
    // in, not a copy of it.
    EXPECT_EQ(f.stored("a").get(), b.get());
    EXPECT_TRUE(f.book->remove(b.get()));
    EXPECT_FALSE(f.book->remove(b.get())) << "no longer held";
    // The list starts with "added a", so the state reports of loadLocal() are not in it. The
    // refused second removal leaves no report.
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

TEST(AddressBookChanges, EveryIdIsFoundThroughGrowthRemovalsAndReplacements) {
    // Enough contacts for the key index to grow many times and for removals
    // taken in a scattered order to close up its probe runs; after each round
    // every id answers with the contact it was last stored under, or with
    // none, as a plain map of the same changes says. Loading, the book takes
    // additions and removals without rewriting its file.
    BookFixture f;
    f.loadLocal("");
    // The Loading state is set again after the load for the thousands of changes that follow;
    // rewriting the file for each of them would make the time grow with the square of the count.
    f.book->setSyncState(AddressBook::AddressBookState_Loading, nullptr);
    std::map<std::string, Contact*> expected;
    // The map holds plain pointers, and this vector keeps their contacts alive even after the book
    // has let go of them. It also keeps an address from being used again for a new contact, so
    // that equal addresses in check() mean the same contact.
    std::vector<UniRef<Contact>> made;
    auto keyed = [&](const std::string& id) {
        made.push_back(BookFixture::contact(id.c_str()));
        return made.back().get();
    };
    constexpr int kContacts = 3000;
    // All 3000 ids are looked up, also the removed ones, for which null is expected. A lost entry
    // and a leftover entry both show. ASSERT macros return from the enclosing function, so a
    // failure ends this lambda and not the test.
    auto check = [&](const char* step) {
        for (int i = 0; i < kContacts; ++i) {
            const std::string id = "id" + std::to_string(i);
            auto entry = expected.find(id);
            ASSERT_EQ(f.stored(id.c_str()).get(), entry == expected.end() ? nullptr : entry->second)
                << step << ": " << id;
        }
    };
    auto addAll = [&](int every) {
        for (int i = 0; i < kContacts; i += every) {
            const std::string id = "id" + std::to_string(i);
            // Ids still held are passed over, so the same lambda serves for the first fill and for
            // putting removed ids back.
            if (expected.count(id) > 0) continue;
            Contact* contact = keyed(id);
            ASSERT_TRUE(f.book->add(contact));
            expected[id] = contact;
        }
    };
    addAll(1);
    EXPECT_FALSE(f.book->add(keyed("id17"))) << "same key";
    check("added");

    struct Round {
        const char* step;
        int every;  // every so many ids, from the first
        int first;
    };
    // The rounds overlap, which is why the loop skips ids that are gone. The first takes 0, 3, 6
    // and so on, 1000 in all; the second covers 2, 7, 12 and so on, of which 12 is already
    // missing, and removes 400; the third removes 800 more.
    const Round removals[] = {{"every third removed", 3, 0},
                              {"every fifth removed", 5, 2},
                              {"every second removed", 2, 1},
                              {"every seventh removed", 7, 6}};
    for (const Round& round : removals) {
        for (int i = round.first; i < kContacts; i += round.every) {
            auto entry = expected.find("id" + std::to_string(i));
            if (entry == expected.end()) continue;
            ASSERT_TRUE(f.book->remove(entry->second));
            expected.erase(entry);
        }
        check(round.step);
    }
    // Ids 0, 3, 6 and so on all left in the first round, so 1000 new contacts go in under old
    // keys. An index that still pointed to the earlier objects would fail the address comparison.
    addAll(3);
    check("removed ids added again");

    // Replacements rewrite the file: a few, spread over the table.
    f.book->setSyncState(AddressBook::AddressBookState_Ready, nullptr);
    // A step of 97 visits 0, 97, 194 and so on, at most 31 ids, which keeps the number of file
    // writes small. Each replacement has the same id but is a new object, and the map follows it.
    for (int i = 0; i < kContacts; i += 97) {
        auto entry = expected.find("id" + std::to_string(i));
        if (entry == expected.end()) continue;
        Contact* fresh = keyed(entry->first);
        ASSERT_EQ(f.book->replaceContact(entry->second, fresh), AddressBook::RESULT_OK);
        entry->second = fresh;
    }
    check("replaced");
    // The lookups alone would not notice an extra contact left in the table without an index
    // entry; the count does.
    EXPECT_EQ(f.book->getCount(), static_cast<int>(expected.size()));
}

TEST(AddressBookChanges, NoneModeRefusesChanges) {
    BookFixture f;
    f.book->sync(AddressBook::AddressBookMode_None, &f.listener, nullptr);
    // The state is set to Ready by hand, so the refusals below come from the mode and not from an
    // unfinished load.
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
    // The favourite flag is changed on the stored contact itself and reported as a replacement of
    // the contact by the same object. Since the file has no column for the flag, its bytes stay
    // the same.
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
    // The contact was deleted further up, and while Ready the same call returned false. In the
    // Loading state it returns true although there is nothing to delete.
    EXPECT_TRUE(f.book->onServerContactDeleted(deletion.get())) << "Loading: true";
}

TEST(AddressBookChanges, PendingFavoritesKeepTheLastTen) {
    BookFixture f;
    // Eleven ids, 0 to 10, go into a list that keeps ten, so the oldest, "0", drops out and "1" to
    // "10" remain.
    for (int i = 0; i < 11; ++i) f.book->addPendingFavorite(UniStr(std::to_string(i).c_str()));
    EXPECT_FALSE(f.book->isPendingFavorite(UniStr("0")));
    for (int i = 1; i < 11; ++i)
        EXPECT_TRUE(f.book->isPendingFavorite(UniStr(std::to_string(i).c_str())));
    // A repeated id is stored as a second entry instead of being merged, so it takes as many
    // removals as additions until it is no longer pending.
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
    // The answer travels through the three reference parameters. Status 3 and no chat differ from
    // the values a contact gets without a chat service, 1 and true, so the test can tell whether
    // the view was asked.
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

    // With the view inactive the book must not ask it at all: the list keeps its one entry, and
    // the second contact gets the defaults at once.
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
        // The extension is not part of the file, so it is set on the stored contacts after the
        // load. They become " 1001 " and " 1002 ", and the JIDs below match only if the blanks are
        // disregarded.
        contact->setText(Contact::TEXT_EXTENSION,
                         std::string(" 10") + (key[0] == 'a' ? "01 " : "02 "));
        contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
    }
    const std::string before = f.fileBytes();
    // Three entries go in as one batch and lead to one report with one contact in it. No contact
    // has the extension 9999, and the entry for 1002 adds nothing to the report.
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
    // A JID without a domain matches by its extension as well. Both entries concern the same
    // contact and differ in idle time, and each adds its own element to the single report, hence
    // "changed 2".
    f.book->updateChatPresence({{UniStr("1001"), 2, 500, true}, {UniStr("1001"), 2, 600, true}});
    EXPECT_EQ(f.listener.calls(), (std::vector<std::string>{"changed 2"}));
    EXPECT_EQ(f.fileBytes(), before) << "presence is not part of the file";
}

// --- lookups -----------------------------------------------------------------------------

struct LookupFixture : BookFixture {
    // The order of the lines matters, since lookups answer with the first match: "phone" stands
    // before "phone2", and both have the same number. The alias is written with capitals, so its
    // domain matches the stored addresses only if letter case is disregarded.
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
        // The local file has no column for the extension, so it has to be set on the stored
        // contact.
        stored("full")->setText(Contact::TEXT_EXTENSION, " 1234 ");
    }
    std::string byUri(int flags, const char* address) {
        Contact* found = book->findContactByUri(flags, UniStr(address));
        if (found == nullptr) return "-";
        // The lookup hands out a reference that the caller must release. The key is copied into a
        // string first, because the contact may be gone after the release.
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
        // The string is built explicitly because a lambda without a declared return type needs the
        // same type in all its return statements.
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
    // The display name ends in a blank for this contact, which has no surname, whereas the
    // dialable names below have none.
    EXPECT_EQ(name, "Bare ");
    EXPECT_FALSE(f.book->getDisplayName(AddressBook::MATCH_SIP_ID, UniStr("nobody"), name));
    const UniStrList sipNames = f.book->getDialableNames(AddressBook::MATCH_SIP_ID);
    EXPECT_EQ(sipNames.join(",", ""), "Full,Bare,Port,Phone2");
    EXPECT_EQ(f.book->getDialableNames(AddressBook::MATCH_STD_PHONE).join(",", ""), "Phone,Phone2");
    // There are five contacts and "Phone2" has both an address and a number, yet it is counted
    // once: 4 and 2 names combine to 5.
    EXPECT_EQ(
        f.book->getDialableNames(AddressBook::MATCH_SIP_ID | AddressBook::MATCH_STD_PHONE).size(),
        5);
    EXPECT_EQ(f.book->getDialableNames(0).size(), 0);

    // Blanks and the scheme go in any letter case, and the port goes when it is 5060, the standard
    // one for SIP. Another port such as 5061 stays, as it is part of the address.
    EXPECT_EQ(AddressBook::normalizeSipUri(UniStr("  SIPS:bob@x:5060 ")), "bob@x");
    EXPECT_EQ(AddressBook::normalizeSipUri(UniStr("sip:bob@x:5061")), "bob@x:5061");
    UniStr stripped;
    int flags = 0;
    AddressBook::stripSipScheme(UniStr(" Sip:bob@x:5060"), stripped, flags);
    // Unlike normalizeSipUri(), this call keeps the port. It also reports through the flags that a
    // scheme was there, so that the caller can limit its search to SIP addresses.
    EXPECT_EQ(stripped, "bob@x:5060");
    EXPECT_EQ(flags, AddressBook::MATCH_SIP_ID);
}

// --- the lookups against the plain walk ------------------------------------------------

// The first contact in table order that the lookup rules match, every contact
// read in turn: what the book's lookups must give, whatever they pass over.
struct PlainWalk {
    std::vector<UniRef<Contact>> contacts;
    std::string localDomain;  // "@domain" of the SIP alias, or empty

    PlainWalk(AddressBook& book, const std::string& alias) {
        for (int i = 0; i < book.getCount(); ++i)
            contacts.push_back(UniRef<Contact>::adopt(static_cast<Contact*>(book.getAt(i))));
        const size_t at = alias.find('@');
        if (at != std::string::npos) localDomain = alias.substr(at);
    }
    static std::string keyOf(const Contact* contact) {
        return contact == nullptr ? "-" : contact->key().c_str();
    }

    std::string byUri(int flags, const std::string& wanted) const {
        auto same = ContactAddress::equalsIgnoreCase;
        const bool wantedHasAt = wanted.find('@') != std::string::npos;
        // Without a domain this is the searched text itself, and the blank test below then keeps
        // an empty search from matching by completion.
        const std::string completed = wantedHasAt ? wanted : wanted + localDomain;
        const Contact* byPhone = nullptr;
        for (const UniRef<Contact>& contact : contacts) {
            const std::string sipId(contact->lookupSipId());
            bool matched = false;
            if (flags & AddressBook::MATCH_SIP_ID) {
                matched =
                    same(wanted, sipId) ||
                    (!wantedHasAt && !ContactAddress::isBlank(completed) &&
                     same(completed, sipId)) ||
                    (wantedHasAt && !localDomain.empty() && sipId.find('@') == std::string::npos &&
                     same(wanted, sipId + localDomain));
            }
            if (flags & AddressBook::MATCH_EXTENSION)
                matched = matched || same(wanted, contact->lookupExtension());
            // With the SIP flag set, a phone match is noted and the walk goes on, and the first
            // one noted is the answer if no contact matches otherwise. Without the flag it ends
            // the walk right away.
            const bool phone = (flags & AddressBook::MATCH_STD_PHONE) &&
                               same(wanted, contact->text(Contact::TEXT_STD_PHONE));
            if (phone && !(flags & AddressBook::MATCH_SIP_ID)) matched = true;
            if (matched) return keyOf(contact.get());
            if (phone && byPhone == nullptr) byPhone = contact.get();
        }
        return keyOf(byPhone);
    }

    std::string byJid(const std::string& jid) const {
        const size_t lastAt = jid.rfind('@');
        const std::string user =
            (lastAt == std::string::npos || lastAt == 0) ? jid : jid.substr(0, lastAt);
        const size_t room = jid.find("@conference");
        const bool isRoom = room != std::string::npos && room >= 1;
        for (const UniRef<Contact>& contact : contacts) {
            const bool matched = isRoom
                                     ? contact->isMeeting() &&
                                           contact->text(Contact::TEXT_XMPP_GROUP_CHAT_ID) == user
                                     : !contact->isMeeting() && contact->lookupExtension() == user;
            if (matched) return keyOf(contact.get());
        }
        return "-";
    }
    int positionOf(const std::string& key) const {
        for (size_t i = 0; i < contacts.size(); ++i)
            if (keyOf(contacts[i].get()) == key) return static_cast<int>(i);
        return -1;
    }
};

// Contacts whose compared texts come mostly from small pools, so that many
// contacts share an address, an extension or a number in several spellings.
struct LookupPool {
    // The seed is fixed and the generator's sequence is laid down by the standard, so each run
    // makes the same contacts and a mismatch can be repeated. An additional draw anywhere changes
    // all contacts made after it.
    std::mt19937 random{20261219};
    int made = 0;

    const std::string& pick(const std::vector<std::string>& pool) {
        return pool[random() % pool.size()];
    }
    // Pool texts are rare in the first positions, so that first matches lie
    // beyond a block of the walk too.
    bool pooled(int position) { return random() % 100 < (position < 700 ? 3u : 35u); }

    UniRef<Contact> contact(int position) {
        static const std::vector<std::string> sipIds = {
            "",
            "alice@corp.example.com",
            "ALICE@Corp.Example.COM",
            "sip:alice@corp.example.com:5060",
            "sips:Alice@corp.example.com",
            " alice ",
            "alice",
            "bob@elsewhere.net",
            "bob@elsewhere.net:5060",
            "Bob@elsewhere.net:5061",
            "5678",
            "5678@corp.example.com",
            "+4930123",
            "a@b",
            "77",
        };
        static const std::vector<std::string> extensions = {"",   "5678",  " 5678 ",
                                                            "77", "alice", "Room77"};
        static const std::vector<std::string> phones = {"",     "+4930123", "+4930 123",
                                                        "5678", "ALICE",    "bob@elsewhere.net"};
        static const std::vector<std::string> rooms = {"", "room77", "Room77", "77", "5678"};
        const std::string n = std::to_string(made++);
        UniRef<Contact> c = BookFixture::contact(("k" + n).c_str(), ("Name" + n).c_str());
        c->setText(Contact::TEXT_SIP_ID,
                   pooled(position) ? pick(sipIds) : "user" + n + "@corp.example.com");
        c->setText(Contact::TEXT_EXTENSION, pooled(position) ? pick(extensions) : "e" + n);
        c->setText(Contact::TEXT_STD_PHONE, pooled(position) ? pick(phones) : "+49" + n);
        // About one contact in four is a meeting. The others keep an empty room, so room lookups
        // and user lookups have different contacts to pass over.
        if (random() % 4 == 0) {
            c->setText(Contact::TEXT_CONTACT_TYPE, Contact::TYPE_MEETING);
            c->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID, pooled(position) ? pick(rooms) : "r" + n);
        }
        return c;
    }
};

// Every lookup of the tables below against the plain walk, under three SIP
// aliases; the mismatches, and how many lookups found a contact and at which
// deepest position.
struct LookupComparison {
    std::vector<std::string> mismatches;
    int found = 0;
    int deepest = -1;
};

LookupComparison compareWithPlainWalk(BookFixture& f) {
    // Besides texts from the pools there are some with numbers from 1200 to 1299. They belong to
    // contacts near the end of the 1300 generated ones, unless those drew a pool text, and so make
    // the lookups go far into the table.
    static const std::vector<std::string> addresses = {
        "",
        " ",
        "alice",
        "ALICE",
        "Alice@corp.example.com",
        "alice@CORP.EXAMPLE.COM",
        "alice@elsewhere.net",
        "bob@elsewhere.net",
        "BOB@elsewhere.net:5061",
        "bob",
        "5678",
        "5678@corp.example.com",
        "+4930123",
        "+4930 123",
        "77",
        "a@b",
        "a@b@corp.example.com",
        "alice@corp.example.com:5060",
        "sip:alice@corp.example.com",
        "Room77",
        "user1200",
        "USER1250@corp.example.com",
        "e1280",
        "+491299",
        "nobody",
    };
    static const std::vector<std::string> jids = {
        "77@chat.example.com",           "77",
        "5678@chat.example.com",         "alice@chat.example.com",
        "room77@conference.example.com", "Room77@conference.example.com",
        "77@conference.example.com",     "5678@conference.example.com",
        "room77@chat.example.com",       "@conference.example.com",
        "e1290@chat.example.com",        "r1230@conference.example.com",
    };
    LookupComparison result;
    // A lookup counts as found when both sides agree on a contact; agreeing on none is correct but
    // is not counted. The tests use the count to make sure that the comparison was not one of
    // empty answers.
    auto note = [&](const std::string& what, const std::string& ours, const std::string& plain,
                    const PlainWalk& walk) {
        if (ours != plain) {
            result.mismatches.push_back(what + ": " + ours + " instead of " + plain);
        } else if (plain != "-") {
            ++result.found;
            result.deepest = std::max(result.deepest, walk.positionOf(plain));
        }
    };
    // The aliases give a domain that many contacts have, one that few have, and none at all. With
    // 8 flag combinations for 25 addresses and 12 JIDs this makes 212 lookups for each alias and
    // 636 for each call.
    for (const char* alias : {"me@Corp.Example.com", "me@elsewhere.net", "plainalias"}) {
        f.host.values.SIP_alias = alias;
        const PlainWalk walk(*f.book, alias);
        for (int flags = 0; flags < 8; ++flags) {
            // The loop's three bits are a numbering of their own and are translated to the book's
            // flags one by one, so the values of those constants do not matter. Zero, no flag at
            // all, is among the combinations.
            const int lookupFlags = ((flags & 1) ? AddressBook::MATCH_SIP_ID : 0) |
                                    ((flags & 2) ? AddressBook::MATCH_EXTENSION : 0) |
                                    ((flags & 4) ? AddressBook::MATCH_STD_PHONE : 0);
            for (const std::string& address : addresses) {
                Contact* found = f.book->findContactByUri(lookupFlags, UniStr(address.c_str()));
                // The key must be read before the release, for the reason given in the lookup
                // fixture: the pointer is not to be used afterwards.
                const std::string ours = PlainWalk::keyOf(found);
                if (found != nullptr) found->release();
                note(std::string(alias) + " flags " + std::to_string(lookupFlags) + " \"" +
                         address + "\"",
                     ours, walk.byUri(lookupFlags, address), walk);
            }
        }
        for (const std::string& jid : jids) {
            Contact* found = f.book->findContactByJid(UniStr(jid.c_str()));
            const std::string ours = PlainWalk::keyOf(found);
            if (found != nullptr) found->release();
            note("JID \"" + jid + "\"", ours, walk.byJid(jid), walk);
        }
    }
    return result;
}

std::string firstMismatches(const LookupComparison& result) {
    std::string text;
    // At most ten lines go into the message, as one wrong rule can make hundreds of lookups
    // differ.
    for (size_t i = 0; i < result.mismatches.size() && i < 10; ++i)
        text += result.mismatches[i] + "\n";
    return text;
}

TEST(AddressBookLookup, SameFirstMatchAsThePlainWalkAfterEveryChange) {
    BookFixture f;
    LookupPool pool;
    constexpr int kContacts = 1300;
    std::string file;
    std::vector<UniRef<Contact>> written;
    for (int i = 0; i < kContacts; ++i) {
        written.push_back(pool.contact(i));
        // The lines come from the store's own writer, so the values are written with its column
        // order and escapes. Extensions and rooms are lost on this way, and the steps after the
        // load bring them in.
        ContactsFile::appendLine(file, *written.back());
    }
    // EXPECT is used here because the lambda returns a value, and the ASSERT macros work only in
    // functions returning void.
    auto check = [&](const char* step) {
        const LookupComparison result = compareWithPlainWalk(f);
        EXPECT_TRUE(result.mismatches.empty())
            << step << ": " << result.mismatches.size() << " mismatches\n"
            << firstMismatches(result);
        return result;
    };
    auto storedAt = [&](int position) {
        return UniRef<Contact>::adopt(static_cast<Contact*>(f.book->getAt(position)));
    };

    // The local file: SIP addresses and numbers only.
    f.loadLocal(file);
    ASSERT_EQ(f.book->getCount(), kContacts);
    const LookupComparison loaded = check("local load");
    // These two guard the test itself: if the pools or the odds changed so that few lookups hit,
    // or the hits all lay in the first block, the comparison would pass without checking much.
    EXPECT_GT(loaded.found, 100);
    EXPECT_GT(loaded.deepest, AddressBook::LOOKUP_BLOCK) << "first matches past the first block";

    // Passing kContacts as the position selects the higher odds for pool texts, wherever the
    // contact ends up. The same holds for the replacements and the service's contacts below.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(f.book->addContact(pool.contact(kContacts).get()), 0);
    check("additions with extensions and rooms");

    for (int position = 3; position < f.book->getCount(); position += 97) {
        UniRef<Contact> replacement = pool.contact(kContacts);
        ASSERT_EQ(f.book->replaceContact(storedAt(position).get(), replacement.get()), 0);
    }
    check("replacements");

    // The count is read again in each round, because the table shrinks with each removal.
    for (int position = 1; position < f.book->getCount(); position += 41)
        ASSERT_TRUE(f.book->remove(storedAt(position).get()));
    const int kept = f.book->getCount();
    check("removals");

    // Stored contacts changed in place, as callers holding one may.
    for (int position = 0; position < f.book->getCount(); position += 113) {
        UniRef<Contact> c = storedAt(position);
        c->setText(Contact::TEXT_SIP_ID, "sips:ALICE@corp.example.com:5060");
        c->setText(Contact::TEXT_EXTENSION, "77");
        c->setText(Contact::TEXT_STD_PHONE, "+4930 123");
        c->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID, "room77");
    }
    check("compared texts changed in place");

    // The table's own sort goes round the book's changes.
    f.book->setSortOrder(UniStr("sip_id"), true);
    ASSERT_TRUE(f.book->sortMerge());
    check("the table's own sort");

    f.book->sync(AddressBook::AddressBookMode_Local, &f.listener, nullptr);
    // The count after the removals must come back from the file, which shows that the changes had
    // been written to it.
    ASSERT_EQ(f.book->getCount(), kept);
    check("a new local load");

    f.book->sync(AddressBook::AddressBookMode_None, &f.listener, nullptr);
    ASSERT_EQ(f.book->getCount(), 0);
    // With an empty table the lookups must find nothing, including contacts remembered from
    // before.
    EXPECT_EQ(check("emptied").found, 0);

    // The service's block-wise load, then its announcements.
    f.host.values.pdsAPIversion_contactList = 2;
    f.book->sync(AddressBook::AddressBookMode_Server, &f.listener, nullptr);
    for (int half = 0; half < 2; ++half) {
        JSON_array block;
        // The two blocks cover 0 to 649 and 650 to 1299. Lookups are compared after each, so the
        // first check runs on a half-filled table and the second shows whether contacts that
        // arrive later are taken in.
        for (int i = half * kContacts / 2; i < (half + 1) * kContacts / 2; ++i)
            block.add(written[static_cast<size_t>(i)]->toJSON());
        ASSERT_TRUE(f.book->addContactsBlock(block));
        check(half == 0 ? "first block" : "second block");
    }
    // A created contact is accepted only while the book is Ready, so these assertions also require
    // that the load has ended with the second block.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(f.book->onServerContactCreated(pool.contact(kContacts).get()));
    check("contacts the service created");
    for (int position = 5; position < f.book->getCount(); position += 89) {
        UniRef<Contact> replacement = pool.contact(kContacts);
        ASSERT_TRUE(f.book->onServerContactUpdated(storedAt(position).get(), replacement.get()));
    }
    check("contacts the service updated");
    // Deletions start at position 0, so the first contact of the table goes as well, and the count
    // is read anew as the table shrinks.
    for (int position = 0; position < f.book->getCount(); position += 53)
        ASSERT_TRUE(f.book->onServerContactDeleted(storedAt(position).get()));
    check("contacts the service deleted");
}

}  // namespace
