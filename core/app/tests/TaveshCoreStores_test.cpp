// The core's store accessors on a started core: the address book's
// dialable names and look-up, an empty contact, a recorded call's chat log
// (none for an unknown id), the configured devices and the media manager's
// composers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/core/TaveshCore.h"
#include "chat/log/ChatLogger.h"
#include "composer/VideoComposer.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "support/StartedCore.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

// A contact goes in through the book the core hands out and is then read back through the core's
// own queries, so both must work on the same book.
TEST(TaveshCoreStores, TheAddressBookAnswersThroughTheCore) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    EXPECT_EQ(core.getContactList(AddressBook::MATCH_SIP_ID).size(), 0);

    const UniRef<Contact> carol = TaveshCore::newContact();
    ASSERT_TRUE(carol);
    EXPECT_TRUE(carol->getText(Contact::TEXT_NAME).isEmpty());
    carol->setText(Contact::TEXT_NAME, "Carol");
    carol->setText(Contact::TEXT_SIP_ID, "sip:carol@example.org");
    const UniRef<AddressBook> book = core.getAddressBook();
    ASSERT_TRUE(book);
    // The local book, loaded as the channel's address-book handler loads it.
    book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
    // The test waits for the Ready state, not for sync() to return, before it adds a contact.
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return book->getState() == AddressBook::AddressBookState_Ready; }));
    ASSERT_GE(book->addContact(carol.get()), 0);

    EXPECT_EQ(std::string(core.getContactList(AddressBook::MATCH_SIP_ID).join(",", "").c_str()),
              "Carol");
    // Carol was given a SIP ID and no phone number, so the phone filter leaves her out.
    EXPECT_EQ(core.getContactList(AddressBook::MATCH_STD_PHONE).size(), 0);
    UniRef<Contact> found;
    EXPECT_TRUE(core.findContact(AddressBook::MATCH_SIP_ID, UniStr("carol@example.org"), found));
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(found->getText(Contact::TEXT_NAME).c_str()), "Carol");
    // found still refers to Carol here, so the check after this one proves that a failed look-up
    // empties the reference instead of leaving the old contact in it.
    EXPECT_FALSE(core.findContact(AddressBook::MATCH_SIP_ID, UniStr("nobody@example.org"), found));
    EXPECT_FALSE(found);
}

// The chat log is found from the metadata path alone: for "call.rec" it is "call.txt" in the same
// folder. The test never hands the text file's name to the core.
TEST(TaveshCoreStores, ARecordedCallsChatLogLiesBesideItsMetadata) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    EXPECT_FALSE(core.getRecordedCallChatLog(42));

    const UniRef<RecordedCallList> list = core.getRecordedCallList();
    ASSERT_TRUE(list);
    ScratchFolder folder;
    const std::string base = folder.path() + "/call";
    // The temporary stream creates the empty file and closes it at the end of the statement, so it
    // exists before the look-up.
    std::ofstream(base + ".txt") << "";
    const UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    recording->setMetadataPath(UniStr((base + ".rec").c_str()));
    recording->setKey(42);
    ASSERT_TRUE(list->addRecording(recording.get()));

    const UniRef<ChatLogger> log = core.getRecordedCallChatLog(42);
    ASSERT_TRUE(log);
    // An empty file still gives a log, with no messages; only an unknown key gives a null
    // reference.
    EXPECT_EQ(log->getCount(), 0);
    EXPECT_TRUE(recording->hasTextChat());
    EXPECT_FALSE(core.getRecordedCallChatLog(43));
}

TEST(TaveshCoreStores, DevicesAndComposersGoToTheirOwners) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    core.setMicDevice(UniStr("mic-2"));
    core.setSpeakerDevice(UniStr("speaker-2"));
    EXPECT_EQ(std::string(core.getMicDevice().c_str()), "mic-2");
    EXPECT_EQ(std::string(core.getSpeakerDevice().c_str()), "speaker-2");
    // The setter must also reach the configuration, not just the value that getMicDevice()
    // returns.
    EXPECT_EQ(std::string(core.getCfgParams().micDevice.c_str()), "mic-2");

    // An unknown name gives a null reference; no composer is made for it.
    EXPECT_FALSE(core.getVideoComposer(UniStr("no such composer")));
    const UniRef<VideoComposer> composer = core.getVideoComposer(UniStr("VCOMP_MAIN"));
    ASSERT_TRUE(composer);
    EXPECT_EQ(std::string(composer->getName().c_str()), "VCOMP_MAIN");
    CfgParams values = core.getCfgParams();
    EXPECT_TRUE(core.applyVideoDenoise(values));
}

}  // namespace
