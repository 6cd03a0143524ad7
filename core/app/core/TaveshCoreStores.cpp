// The core's data stores and lists as its callers use them (the address
// book's look-ups, a recorded call's chat), and its device settings and
// media re-initialisations.

#include "app/core/CoreRecordedCallChat.h"
#include "app/core/TaveshCore.h"
#include "chat/log/ChatLogger.h"
#include "composer/VideoComposer.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"

// ---- data stores and lists ------------------------------------------------------------------

UniStrList TaveshCore::getContactList(int flags) const {
    const UniRef<AddressBook> book = getAddressBook();
    return book ? book->getDialableNames(flags) : UniStrList();
}

bool TaveshCore::findContact(int flags, const UniStr& address, UniRef<Contact>& contact) const {
    contact.reset();
    const UniRef<AddressBook> book = getAddressBook();
    if (!book) return false;
    contact = UniRef<Contact>::adopt(book->findContactByUri(flags, address));
    return static_cast<bool>(contact);
}

UniRef<Contact> TaveshCore::newContact() {
    return UniRef<Contact>::adopt(new Contact());
}

UniRef<ChatLogger> TaveshCore::getRecordedCallChatLog(int recordedCallId) const {
    const UniRef<RecordedCallList> list = getRecordedCallList();
    if (!list) return UniRef<ChatLogger>();
    const int32_t key = recordedCallId;
    const UniRef<RecordedCall> recording =
        UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(list->find(&key)));
    if (!recording) return UniRef<ChatLogger>();
    const UniRef<CoreRecordedCallChat> chat =
        UniRef<CoreRecordedCallChat>::adopt(new CoreRecordedCallChat(list, recording));
    UniRef<ChatLogger> log = UniRef<ChatLogger>::adopt(new ChatLogger(chat.get()));
    // A recording without chat yet has no file: an empty history.
    log->load();
    return log;
}

// ---- devices and media ------------------------------------------------------------------------

void TaveshCore::setMicDevice(const UniStr& name) {
    if (const std::shared_ptr<TaveshCfg> config = parts_.config.get())
        config->setCfgMicDevice(name);
}

void TaveshCore::setSpeakerDevice(const UniStr& name) {
    if (const std::shared_ptr<TaveshCfg> config = parts_.config.get())
        config->setCfgSpeakerDevice(name);
}

void TaveshCore::setCameraDevice(const UniStr& name) {
    if (const std::shared_ptr<TaveshCfg> config = parts_.config.get())
        config->setCfgCameraDevice(name);
}

UniStr TaveshCore::getMicDevice() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getCfgMicDevice() : UniStr();
}

UniStr TaveshCore::getSpeakerDevice() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getCfgSpeakerDevice() : UniStr();
}

bool TaveshCore::initAudioCapture(CfgParams& values, bool fallback) {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->initAudioCapture(values, fallback);
}

bool TaveshCore::initAudioPlayback(CfgParams& values, bool fallback) {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->initAudioPlayback(values, fallback);
}

bool TaveshCore::initNotification(CfgParams& values, bool fallback) {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->initNotificationDevices(values, fallback);
}

bool TaveshCore::applyVideoDenoise(const CfgParams& values) {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->applyVideoDenoise(values);
}

UniRef<VideoComposer> TaveshCore::getVideoComposer(const UniStr& name) const {
    const UniRef<MediaManager> media = getMediaManager();
    if (!media) return UniRef<VideoComposer>();
    return media->getVideoComposer(name.c_str());
}
