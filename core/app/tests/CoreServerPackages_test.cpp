// The dispatch of the service's contacts and call-history packages over
// real stores: ids as numbers, favourites before their contacts and the
// eleventh pending id, content types, unsupported events, commands and
// types, and the history's created, updated and deleted entries.
#include <gtest/gtest.h>

#include <string>

#include "app/core/CoreServerPackages.h"
#include "base/logging/UniLogger.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/tests/support/FakeDataStoreHost.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"

namespace {

// Backs the dispatch with a real address book and a real call log in a scratch folder. The test
// reads results back through contact() and entry(), which go straight to the stores and not
// through the getters that the dispatch uses.
class PackageStores : public ServerPackageStores {
public:
    PackageStores() {
        book = UniRef<AddressBook>::adopt(
            new AddressBook(host, UniStr((folder / "contacts.db").c_str())));
        host.book = book;
        // The database file is put in place with no content before the book is synced in local
        // mode; the call log below follows the same order of construct, write, start.
        folder.write("contacts.db", "");
        book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        log =
            UniRef<CallsLogger>::adopt(new CallsLogger(host, UniStr((folder / "log.db").c_str())));
        folder.write("log.db", "");
        log->start(CallsLogger::MODE_LOCAL, nullptr, nullptr);
    }
    // The host was given its own reference to the book, and the book was built on the host.
    // Dropping that reference first lets the book go while the host it was built on still exists.
    ~PackageStores() override { host.book.reset(); }

    UniRef<AddressBook> getAddressBook() override {
        return withStores ? book : UniRef<AddressBook>();
    }
    UniRef<CallsLogger> getCallsLogger() override {
        return withStores ? log : UniRef<CallsLogger>();
    }
    CfgParams getCfgParams() override { return host.getCfgParams(); }
    UserSettingsParams getUserSettings() override { return host.getUserSettings(); }
    DataStoreHost* getStoreHost() override { return &host; }
    // Only counts the request, so a test can tell one reset from two or none.
    void requestConnectionReset() override { ++resets; }
    int resets = 0;

    // The lookup takes the address of a pointer to the string, hence the extra variable k. The
    // handle adopts what find returns and is empty when the id is unknown, which is how the tests
    // check for absence.
    UniRef<Contact> contact(const char* key) {
        const UniStr id(key);
        const UniStrAbstract* k = &id;
        return UniRef<Contact>::adopt(static_cast<Contact*>(book->find(k)));
    }
    // Unlike the address book, the call log is searched by the address of a 64-bit number.
    UniRef<LogLine> entry(int64_t key) {
        return UniRef<LogLine>::adopt(static_cast<LogLine*>(log->find(&key)));
    }

    // The order of these members matters: they are destroyed from the bottom up, so the log and
    // the book go before the host they were built on, and the folder with their files goes last.
    ScratchFolder folder;
    FakeDataStoreHost host;
    UniRef<AddressBook> book;
    UniRef<CallsLogger> log;
    // Set to false, both store getters return empty references, while the stores themselves live
    // on and can still be inspected.
    bool withStores = true;
};

class ServerPackages : public ::testing::Test {
protected:
    // The result tells whether the package type belongs to this dispatch, not whether the body was
    // used: ignored content types and broken bodies still give true.
    bool send(const char* type, const char* contentType, const std::string& body) {
        return packages.dispatch(UniStr(type), UniStr(contentType), UniStr(body.c_str()));
    }
    // Sends the content type with a charset parameter, while history() sends it bare, so both
    // spellings are exercised throughout the tests.
    bool contacts(const std::string& body) {
        return send("x-tavesh-contacts", "application/json; charset=utf-8", body);
    }
    bool history(const std::string& body) {
        return send("x-tavesh-callhistory", "application/json", body);
    }

    // Declared first so that the capture is in place before the stores and the dispatch are built;
    // the dispatch comes last because it is constructed from the stores.
    LogCapture log{"TaveshCore", UniLogger::LEVEL_DEBUG};
    PackageStores stores;
    CoreServerPackages packages{stores, UniLogger::getLogger("TaveshCore")};
};

TEST_F(ServerPackages, ContactsCreatedUpdatedDeletedWithANumericId) {
    EXPECT_TRUE(contacts(R"({"event":"contactNotification","details":[)"
                         R"({"type":"created","id":"42","contact":{"id":"42","name":"Bob"}}]})"));
    ASSERT_TRUE(stores.contact("42"));
    EXPECT_EQ(stores.contact("42")->getText(Contact::TEXT_NAME), UniStr("Bob"));
    // The number 42 names the contact "42".
    contacts(R"({"event":"contactNotification","details":[)"
             R"({"type":"updated","id":42,"contact":{"name":"Robert"}}]})");
    EXPECT_EQ(stores.contact("42")->getText(Contact::TEXT_NAME), UniStr("Robert"));
    // Still one contact: the numeric id was matched to the existing string key and did not add a
    // second entry.
    EXPECT_EQ(stores.book->getCount(), 1);
    // The unknown type comes first in the batch to show that it is logged and skipped without
    // stopping the entries after it. The id is then deleted twice, once without a contact object
    // and once with an empty one.
    contacts(R"({"event":"contactNotification","details":[{"type":"gone","id":"42","contact":{}},)"
             R"({"type":"deleted","id":"42"},{"type":"deleted","id":"42","contact":{}}]})");
    EXPECT_FALSE(stores.contact("42"));
    EXPECT_TRUE(log.has("contactNotification[gone]): Unsupported contactNotification. Ignoring."));
}

TEST_F(ServerPackages, FavouriteBeforeItsContactAndTheEleventhPendingId) {
    // No contact n9 exists yet, so the flag is parked in the book's pending list.
    contacts(R"({"event":"favoriteNotification","details":[{"id":"n9","favorite":true}]})");
    EXPECT_TRUE(stores.book->isPendingFavorite(UniStr("n9")));
    contacts(R"({"event":"contactNotification","details":[)"
             R"({"type":"created","id":"n9","contact":{"id":"n9","name":"Nina"}}]})");
    ASSERT_TRUE(stores.contact("n9"));
    // Creating the contact picks up the parked flag, and the id leaves the pending list in the
    // same step.
    EXPECT_TRUE(stores.contact("n9")->isFavorite());
    EXPECT_FALSE(stores.book->isPendingFavorite(UniStr("n9")));
    // A stored contact's flag changes in place; an unfavoured unknown id leaves the list.
    contacts(R"({"event":"favoriteNotification","details":[{"id":"n9","favorite":false},)"
             R"({"favorite":true},{"id":"p0"}]})");
    // The first entry of the batch took effect although the two after it are malformed: one lacks
    // the id, the other the favorite value, and each gets its own warning.
    EXPECT_FALSE(stores.contact("n9")->isFavorite());
    EXPECT_TRUE(log.has("favoriteNotification): invalid \"id\" parameter. Ignoring."));
    EXPECT_TRUE(log.has("favoriteNotification): invalid \"favorite\" parameter. Ignoring."));
    // Builds the entries p0 to p10 in one notification, with a comma before each except the first.
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += std::string(i > 0 ? "," : "") + "{\"id\":\"p" + std::to_string(i) +
                  "\",\"favorite\":true}";
    contacts(R"({"event":"favoriteNotification","details":[)" + eleven + "]}");
    // The pending list holds ten ids. The eleventh, p10, pushes out the oldest, p0, and p1 to p10
    // remain.
    EXPECT_FALSE(stores.book->isPendingFavorite(UniStr("p0")));
    for (int i = 1; i < 11; ++i)
        EXPECT_TRUE(stores.book->isPendingFavorite(UniStr(("p" + std::to_string(i)).c_str()))) << i;
    // Taking back a favourite that is still pending removes the id from the list, with no contact
    // involved.
    contacts(R"({"event":"favoriteNotification","details":[{"id":"p5","favorite":false}]})");
    EXPECT_FALSE(stores.book->isPendingFavorite(UniStr("p5")));
}

TEST_F(ServerPackages, ContentTypesBodiesAndUnsupportedNames) {
    // The body is a valid creation, so only the content type can be the reason that contact a does
    // not appear.
    EXPECT_TRUE(send(
        "x-tavesh-contacts", "text/plain",
        R"({"event":"contactNotification","details":[{"type":"created","id":"a","contact":{"id":"a"}}]})"));
    EXPECT_FALSE(stores.contact("a"));
    EXPECT_TRUE(
        log.has("PUBLISH(eventType[x-tavesh-contacts]): Wrong contentType[text/plain]. Ignoring."));
    // The JSON ends after the colon, so parsing fails; the package still counts as handled.
    EXPECT_TRUE(send("x-tavesh-contacts", "application/json", R"({"event":)"));
    EXPECT_TRUE(log.has(
        "PUBLISH(eventType[x-tavesh-contacts]): Failed to parse contentType[application/json]"));
    // This body parses, but its top level is an array and not an object.
    EXPECT_TRUE(send("x-tavesh-contacts", "application/json", R"(["not an object"])"));
    EXPECT_TRUE(contacts(R"({"event":"somethingElse"})"));
    EXPECT_TRUE(
        log.has("PUBLISH(eventType[x-tavesh-contacts],event[somethingElse]): Unsupported event. "
                "Ignoring."));
    EXPECT_TRUE(contacts(R"({"command":"contactFly"})"));
    EXPECT_TRUE(log.has("contactCommand[contactFly]): Unsupported contactCommand. Ignoring."));
    // Counted before the two known commands, so the comparison after them shows that neither adds
    // an "Unsupported" line, with or without a result object.
    const int warnings = log.count("Unsupported");
    EXPECT_TRUE(contacts(R"({"command":"contactSave","result":{}})"));
    EXPECT_TRUE(contacts(R"({"command":"contactDelete"})"));
    EXPECT_EQ(log.count("Unsupported"), warnings);
    EXPECT_TRUE(history(R"({"event":"other"})"));
    EXPECT_TRUE(log.has(
        "PUBLISH(eventType[x-tavesh-callhistory],event[other]): Unsupported event. Ignoring."));
    // Not this dispatch's packages.
    EXPECT_FALSE(send("x-tavesh-im", "application/json", "{}"));
    // Package types are compared with regard to case.
    EXPECT_FALSE(send("X-TAVESH-CONTACTS", "application/json", "{}"));
    // Without stores the notifications change nothing.
    stores.withStores = false;
    EXPECT_TRUE(contacts(
        R"({"event":"contactNotification","details":[{"type":"created","id":"b","contact":{"id":"b"}}]})"));
    stores.withStores = true;
    EXPECT_FALSE(stores.contact("b"));
    // The book is empty at the end of the whole test, so none of the packages above stored a
    // contact, not just the last one.
    EXPECT_EQ(stores.book->getCount(), 0);
}

// The reset package asks for the reset once per valid package; a wrong
// content type or a body that is no object asks nothing.
TEST_F(ServerPackages, AResetPackageAsksTheCoreForTheReset) {
    EXPECT_TRUE(send("x-tavesh-reset-connection", "application/json", R"({"reason":"admin"})"));
    EXPECT_EQ(stores.resets, 1);
    // An empty object is enough: the reason is not required for the reset.
    EXPECT_TRUE(send("x-tavesh-reset-connection", "application/json; charset=utf-8", "{}"));
    EXPECT_EQ(stores.resets, 2);
    EXPECT_TRUE(send("x-tavesh-reset-connection", "text/plain", R"({"reason":"admin"})"));
    EXPECT_TRUE(send("x-tavesh-reset-connection", "application/json", "[1]"));
    // Still 2 after the wrong content type and the array body, although both packages were
    // reported as handled.
    EXPECT_EQ(stores.resets, 2);
    EXPECT_TRUE(
        log.has("PUBLISH(eventType[x-tavesh-reset-connection]): Wrong contentType[text/plain]"));
}

// Three entries go in and only 501 is stored: the second has no historyEntry object, and the third
// carries 502 under an unknown type.
TEST_F(ServerPackages, HistoryEntries) {
    history(R"({"event":"historyEntryNotification","details":[)"
            R"({"type":"created","historyEntry":{"id":501,"remote_party":"sip:bob@x.org"}},)"
            R"({"type":"created"},{"type":"odd","historyEntry":{"id":502}}]})");
    ASSERT_TRUE(stores.entry(501));
    EXPECT_FALSE(stores.entry(502));
    EXPECT_TRUE(
        log.has("historyEntryNotification[odd]): Unsupported historyEntryNotification. Ignoring."));
    // Copied into a std::string because the temporary behind c_str() ends with this statement. The
    // whole JSON text is compared later, so the test needs no accessor for the changed party.
    const std::string before = stores.entry(501)->toJSON().toString().c_str();
    history(
        R"({"event":"historyEntryNotification","details":[)"
        R"({"type":"updated","id":501,"historyEntry":{"id":501,"remote_party":"sip:carol@x.org"}}]})");
    ASSERT_TRUE(stores.entry(501));
    EXPECT_NE(std::string(stores.entry(501)->toJSON().toString().c_str()), before);
    history(R"({"event":"historyEntryNotification","details":[)"
            R"({"type":"updated","id":777,"historyEntry":{"id":777}}]})");
    // An update for an unknown id does not create the entry.
    EXPECT_FALSE(stores.entry(777));
    history(R"({"event":"historyEntryNotification","details":[)"
            R"({"type":"deleted","historyEntry":{"id":501}}]})");
    // The deletion had no id beside its type; the number inside historyEntry was enough to find
    // the entry.
    EXPECT_FALSE(stores.entry(501));
}

}  // namespace
