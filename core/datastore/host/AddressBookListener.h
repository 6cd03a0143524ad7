#pragma once

#include "base/text/UniStr.h"

class Contact;
class JSON_array;

// What the address book reports: the states of a synchronisation, loads,
// every change of its contacts and the chat-presence changes. The core's JSON
// handler of the address book implements it. The request context is the
// listener's own value, handed back unchanged.
//
// Every call is made with the address book's table mutex held, on the thread
// of the operation that caused it (a JSON worker, the core's event handling,
// the chat callbacks). An implementation may read the address book (its lock
// is recursive) but must never wait for another thread that needs it: that
// thread would wait for this one.
class AddressBookListener {
public:
    virtual ~AddressBookListener() = default;

    // A state of a synchronisation (0 none, 1 loading, 2 loaded, 3 local
    // load failed, 4 service load failed).
    virtual void syncStateChanged(int state, void* context) = 0;
    // After a complete load from the service and after every block of a
    // block-wise load: both numbers are the table's count.
    virtual void contactsLoaded(int synced, int total) = 0;
    virtual void contactAdded(Contact* contact) = 0;
    // After a local favourite change both arguments are the same contact.
    virtual void contactReplaced(Contact* oldContact, Contact* newContact) = 0;
    // The JSON forms of the contacts whose chat presence changed.
    virtual void contactsChanged(const JSON_array& contacts) = 0;
    virtual void contactRemoved(Contact* contact) = 0;
    // A block of a block-wise load was added: how many, and the last id.
    virtual void contactsBlockLoaded(int count, const UniStr& lastId) = 0;
    // A block-wise load ended; context is the one its synchronisation kept.
    virtual void syncFinished(void* context) = 0;
};
