#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "datastore/contact/AddressBook.h"
#include "support/FakeDataStoreHost.h"
#include "support/RecordingListeners.h"
#include "testsupport/ScratchFolder.h"

// An address book on "contacts.db" in a scratch folder, over a fake core, with
// a recording listener.
struct BookFixture {
    BookFixture() : path(folder / "contacts.db") {
        book = UniRef<AddressBook>::adopt(new AddressBook(host, UniStr(path.c_str())));
        host.book = book;
    }
    ~BookFixture() { host.book.reset(); }

    // A contact with a key, name and SIP address (one reference, the caller's).
    static UniRef<Contact> contact(const char* key, const char* name = "", const char* sipId = "") {
        UniRef<Contact> made = UniRef<Contact>::adopt(new Contact());
        if (*key != '\0') made->setKey(UniStr(key));
        made->setText(Contact::TEXT_NAME, name);
        made->setText(Contact::TEXT_SIP_ID, sipId);
        return made;
    }

    // Writes the file, syncs the book in mode Local and clears the records.
    void loadLocal(const std::string& bytes) {
        folder.write("contacts.db", bytes);
        book->sync(AddressBook::AddressBookMode_Local, &listener, nullptr);
        listener.clear();
    }
    // Syncs in mode Server with no contacts on the service.
    void readyServer(int apiVersion = 14) {
        host.setApiVersion(apiVersion);
        host.answer([](const FakeDataStoreHost::Request&) { return FakeDataStoreHost::reply({}); });
        book->sync(AddressBook::AddressBookMode_Server, &listener, nullptr);
        host.answer(nullptr);
        host.clearRequests();
        listener.clear();
    }

    std::string fileBytes() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The keys of the table in order, joined by ",".
    std::string keys() {
        std::string all;
        for (int i = 0; i < book->getCount(); ++i) {
            UniRecord* record = book->getAt(i);
            if (i > 0) all += ",";
            all += static_cast<Contact*>(record)->key().c_str();
            record->release();
        }
        return all;
    }
    // The contact with that key (a reference), or none.
    UniRef<Contact> stored(const char* key) {
        const UniStr wanted(key);
        return UniRef<Contact>::adopt(
            static_cast<Contact*>(book->find(static_cast<const UniStrAbstract*>(&wanted))));
    }

    ScratchFolder folder;
    std::string path;
    FakeDataStoreHost host;
    RecordingAddressBookListener listener;
    UniRef<AddressBook> book;
};
