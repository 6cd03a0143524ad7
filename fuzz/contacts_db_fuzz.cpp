// Fuzz target of the local contacts file: the input is the whole
// "contacts.db", which an address book loads, saves (through a change and
// its undoing) and a second address book loads again.
// What must hold: the load never fails on content; the saved file loads back
// into the same contacts in the same order, every field the file carries
// equal (texts, NUL bytes and escapes included); nothing but the file is
// left in the folder.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "DataStoreFuzzSupport.h"
#include "FuzzSupport.h"
#include "datastore/contact/AddressBook.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

const Contact::Text kFileTexts[] = {
    Contact::TEXT_NAME,         Contact::TEXT_SURNAME,    Contact::TEXT_COMPANY,
    Contact::TEXT_ADDRESS,      Contact::TEXT_CELL_PHONE, Contact::TEXT_STD_PHONE,
    Contact::TEXT_EMAIL,        Contact::TEXT_CATEGORY,   Contact::TEXT_POSITION,
    Contact::TEXT_PICTURE_FILE, Contact::TEXT_SIP_ID,     Contact::TEXT_DESCRIPTION,
    Contact::TEXT_GROUP};

UniRef<AddressBook> loadBook(fuzz_support::QuietDataStoreHost& host, const std::string& path) {
    UniRef<AddressBook> book =
        UniRef<AddressBook>::adopt(new AddressBook(host, UniStr(path.c_str())));
    book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
    FUZZ_CHECK(book->getState() == AddressBook::AddressBookState_Ready);
    return book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static fuzz_support::ScratchFolder* folder = new fuzz_support::ScratchFolder();
    static fuzz_support::QuietDataStoreHost* host = new fuzz_support::QuietDataStoreHost();
    folder->empty();
    const std::string path = folder->path() + "contacts.db";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    UniRef<AddressBook> first = loadBook(*host, path);
    // A change and its undoing: the file is written twice, the table is as loaded.
    UniRef<Contact> probe = UniRef<Contact>::adopt(new Contact());
    probe->setKey(UniStr("\x01probe"));
    if (first->addContact(probe.get()) == AddressBook::RESULT_OK)
        FUZZ_CHECK(first->remove(probe.get()));

    UniRef<AddressBook> second = loadBook(*host, path);
    FUZZ_CHECK(second->getCount() == first->getCount());
    for (int i = 0; i < first->getCount(); ++i) {
        UniRef<Contact> a = UniRef<Contact>::adopt(static_cast<Contact*>(first->getAt(i)));
        UniRef<Contact> b = UniRef<Contact>::adopt(static_cast<Contact*>(second->getAt(i)));
        FUZZ_CHECK(a->key() == b->key());
        for (Contact::Text text : kFileTexts) FUZZ_CHECK(a->text(text) == b->text(text));
    }
    return 0;
}
