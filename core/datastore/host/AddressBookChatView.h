#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// The address book's view of the chat service: whether the chat manager is
// logged in, and the presence it holds for a JID. The chat manager
// implements it; the address book asks it when it stores or refreshes a
// contact.
//
// Called on the address book's caller's thread (JSON workers, the core's
// event handling, the address book's loader threads), sometimes with the
// address book's table mutex held: an implementation answers from its own
// state under its own locks and never calls the address book.
class AddressBookChatView {
public:
    virtual ~AddressBookChatView() = default;

    // The chat connection has finished its login phase.
    virtual bool isActive() = 0;
    // Fills status (0 unknown, 1 not available, 2 idle, 3 available), the
    // idle-since time (ms since 1970) and the chat-available flag from the
    // JID's presence, and lets a conversation that waited for this contact be
    // reported again. True when answered.
    virtual bool contactUpdated(const UniStr& jid, int& status, uint64_t& idleSince,
                                bool& chatAvailable) = 0;
};

// One presence report of the chat service for a JID, as the chat manager
// hands batches of them to the address book (AddressBook::updateChatPresence).
struct ChatPresenceReport {
    UniStr jid;
    int status = 0;
    int64_t idleSince = 0;
    bool chatAvailable = false;
};
