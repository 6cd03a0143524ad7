// What the core's conferences reach of the rest of the core object: its
// conference manager, the SIP endpoint's publish, the lines' call handlers
// and the address book. Each part answers "none" once the shut-down began,
// as the accessors it goes through do.

#include "app/core/TaveshCore.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "conference/ConferenceManager.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"

CoreConferenceParts TaveshCore::makeConferenceParts() {
    CoreConferenceParts parts;
    parts.manager = [this] { return getConferenceManager(); };
    parts.publish = [this](const UniStr& text) {
        return sendPublish(UniStr(CoreConferences::kServiceTarget),
                           UniStr(ConferenceManager::kEventPackage),
                           UniStr(ConferenceManager::kContentType), text);
    };
    parts.setServerCallLegId = [this](int line, const UniStr& serverCallLegId) {
        const std::shared_ptr<LinesManager> lines = getLinesManager();
        const UniRef<LineController> controller =
            lines != nullptr ? lines->getLineController(line) : UniRef<LineController>();
        const UniRef<CallHandler> handler =
            controller ? controller->getCallHandler() : UniRef<CallHandler>();
        if (!handler) return false;
        handler->setServerCallLegId(serverCallLegId);
        return true;
    };
    parts.findMeetingContact = [this](const UniStr& conferenceName, JSON_object& contact) {
        const UniRef<AddressBook> book = getAddressBook();
        if (!book) return false;
        UniStr address;
        int flags = 0;
        AddressBook::stripSipScheme(conferenceName, address, flags);
        const UniRef<Contact> found =
            UniRef<Contact>::adopt(book->findContactByUri(flags, address));
        if (!found) return false;
        contact = found->toJSON();
        return contact.getCount() > 0;
    };
    return parts;
}
