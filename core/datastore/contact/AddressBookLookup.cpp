/*
 * Looks contacts up by SIP address, extension, phone number or messaging id by going through the
 * table in blocks of LOOKUP_BLOCK records. The lookup mutex is dropped between blocks, so a long
 * search does not hold others off for its whole length. The filtered walk first compares folded
 * hashes copied into lookupList_, which runs parallel to the table by position, and reads a
 * contact's texts only where the hashes allow a match. A contact that a find method returns
 * carries an added reference, which the caller has to release.
 */
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "datastore/contact/AddressBook.h"
#include "datastore/contact/ContactAddress.h"
#include "datastore/host/DataStoreHost.h"

// The address book's lookups: walks of the table in its order under the
// lookup mutex, never the table mutex (see AddressBook.h).

template <typename Visit>
Contact* AddressBook::walk(Visit&& visit) {
    // Kept outside the loop so that each block resumes where the last one ended. With 250 records
    // and a block of 100 the blocks would start at 0, 100 and 200; the next round has end 250,
    // equal to position, and returns null. The size is read anew for each block, so a table that
    // shrank in between ends the walk.
    int position = 0;
    while (true) {
        std::lock_guard<std::mutex> lookups(lookupMutex_);
        Records& list = records();
        const int end = std::min(list.size(), position + LOOKUP_BLOCK);
        if (position >= end) return nullptr;
        for (; position < end; ++position) {
            Contact* contact = static_cast<Contact*>(list[position]);
            if (visit(*contact)) {
                // Taken while the mutex is still held; the guard lets go only on return.
                contact->addRef();
                return contact;
            }
        }
    }
}

template <typename Filter, typename Visit>
Contact* AddressBook::walkFiltered(Filter&& filter, Visit&& visit) {
    int position = 0;
    while (true) {
        std::lock_guard<std::mutex> lookups(lookupMutex_);
        // Repeated for each block, because keys and records can change while the mutex is free
        // between two blocks.
        refreshLookupList();
        Records& list = records();
        const int end = std::min(list.size(), position + LOOKUP_BLOCK);
        if (position >= end) return nullptr;
        UniRecord* const* contacts = list.begin();
        LookupEntry* entries = lookupList_.data();
        for (; position < end; ++position) {
            Contact* contact = static_cast<Contact*>(contacts[position]);
            LookupEntry& entry = entries[position];
            // Exchanging one record for another leaves the list's size as it was, so the entry at
            // this position may belong to a different contact. It is then copied afresh before its
            // hashes are used.
            if (entry.contact != contact) entry = lookupEntryOf(contact);
            if (filter(entry.hashes) && visit(*contact)) {
                contact->addRef();
                return contact;
            }
        }
    }
}

AddressBook::LookupEntry AddressBook::lookupEntryOf(const Contact* contact) {
    // The mark goes before the hashes are read, so a key change that falls between the two meets a
    // contact already marked.
    contact->markLookupKeysCopied();
    return LookupEntry{contact, contact->lookupHashes()};
}

// Needs lookupMutex_ held, as walkFiltered does, since it rewrites lookupList_ and
// lookupKeyChangesSeen_.
void AddressBook::refreshLookupList() {
    Records& list = records();
    const uint64_t changes = Contact::lookupKeyChanges();
    if (changes == lookupKeyChangesSeen_ && lookupList_.size() == static_cast<size_t>(list.size()))
        return;
    // Read before the copies are made: a change made meanwhile is seen at
    // the next walk.
    lookupKeyChangesSeen_ = changes;
    lookupList_.clear();
    lookupList_.reserve(static_cast<size_t>(list.size()));
    for (UniRecord* record : list)
        lookupList_.push_back(lookupEntryOf(static_cast<Contact*>(record)));
}

Contact* AddressBook::findContactByUri(int flags, const UniStrAbstract& address) {
    const UniStr alias = core_.getSipAlias();
    const int at = alias.indexOf('@');
    const bool hasLocalDomain = at >= 0;
    const std::string_view localDomain =
        hasLocalDomain ? alias.view().substr(static_cast<size_t>(at)) : std::string_view();
    const std::string_view wanted = address.view();
    const bool wantedHasAt = wanted.find('@') != std::string_view::npos;
    std::string completed(wanted);
    if (!wantedHasAt && hasLocalDomain) completed += localDomain;
    const bool completedNotBlank = !ContactAddress::isBlank(completed);

    // Each way the visit below can match (or keep a fallback) needs the
    // folded hashes of the compared texts to be equal.
    const uint32_t wantedHash = ContactAddress::foldedHash(wanted);
    const uint32_t completedHash = ContactAddress::foldedHash(completed);
    const bool joinable = wantedHasAt && hasLocalDomain && wanted.size() >= localDomain.size();
    const uint32_t joinedHash =
        joinable ? ContactAddress::foldedHash(wanted.substr(0, wanted.size() - localDomain.size()))
                 : wantedHash;
    const bool bySipId = (flags & MATCH_SIP_ID) != 0;
    const bool byExtension = (flags & MATCH_EXTENSION) != 0;
    const bool byStdPhone = (flags & MATCH_STD_PHONE) != 0;
    // Only rules contacts out. Two different texts may share a hash, so the visit still compares
    // the texts themselves.
    auto mayMatch = [&](const Contact::LookupHashes& hashes) {
        return (bySipId && (hashes.sipId == wantedHash || hashes.sipId == completedHash ||
                            hashes.sipId == joinedHash)) ||
               (byExtension && hashes.extension == wantedHash) ||
               (byStdPhone && hashes.stdPhone == wantedHash);
    };

    Contact* fallback = nullptr;
    Contact* found = walkFiltered(mayMatch, [&](const Contact& contact) {
        bool matched = false;
        if (flags & MATCH_SIP_ID) {
            const std::string_view sipId = contact.lookupSipId();
            // Three ways to match by SIP address: as given, with the local domain added to a
            // wanted "200", or with it added to a stored "200" when the wanted address has a
            // domain.
            if (ContactAddress::equalsIgnoreCase(wanted, sipId)) {
                matched = true;
            } else if (!wantedHasAt) {
                matched = completedNotBlank && ContactAddress::equalsIgnoreCase(completed, sipId);
            } else if (hasLocalDomain && sipId.find('@') == std::string::npos) {
                matched = ContactAddress::equalsJoinedIgnoreCase(wanted, sipId, localDomain);
            }
        }
        if (!matched && (flags & MATCH_EXTENSION)) {
            matched = ContactAddress::equalsIgnoreCase(wanted, contact.lookupExtension());
        }
        if (!matched && (flags & MATCH_STD_PHONE) &&
            ContactAddress::equalsIgnoreCase(wanted, contact.text(Contact::TEXT_STD_PHONE))) {
            if (!(flags & MATCH_SIP_ID)) {
                matched = true;
            } else if (fallback == nullptr) {
                // Only when no contact matches by its SIP address.
                fallback = const_cast<Contact*>(&contact);
                // The walk goes on and drops the mutex between blocks, so the kept contact needs a
                // reference of its own.
                fallback->addRef();
            }
        }
        return matched;
    });
    if (found != nullptr) {
        // The walk's match wins, and the reference held for the fallback is given back.
        if (fallback != nullptr) fallback->release();
        return found;
    }
    return fallback;
}

Contact* AddressBook::findContactByJid(const UniStrAbstract& jid) {
    const std::string_view text = jid.view();
    const size_t lastAt = text.rfind('@');
    const std::string_view user =
        (lastAt == std::string_view::npos || lastAt == 0) ? text : text.substr(0, lastAt);
    const size_t room = text.find("@conference");
    const bool isRoom = room != std::string_view::npos && room >= 1;
    const uint32_t userHash = ContactAddress::foldedHash(user);
    auto mayMatch = [&](const Contact::LookupHashes& hashes) {
        return (isRoom ? hashes.groupChatRoom : hashes.extension) == userHash;
    };
    // The hashes ignore case but these comparisons do not, so "Bob" passes the filter for "bob"
    // and is refused here.
    return walkFiltered(mayMatch, [&](const Contact& contact) {
        if (isRoom)
            return contact.isMeeting() && contact.text(Contact::TEXT_XMPP_GROUP_CHAT_ID) == user;
        return !contact.isMeeting() && contact.lookupExtension() == user;
    });
}

UniStrList AddressBook::getDialableNames(int flags) {
    UniStrList names;
    walk([&](const Contact& contact) {
        if (((flags & MATCH_SIP_ID) && !contact.text(Contact::TEXT_SIP_ID).empty()) ||
            ((flags & MATCH_STD_PHONE) && !contact.text(Contact::TEXT_STD_PHONE).empty())) {
            names.add(contact.getText(Contact::TEXT_NAME));
        }
        // Never a match, so the walk reaches the end of the table and takes no reference.
        return false;
    });
    return names;
}

bool AddressBook::getDisplayName(int flags, const UniStrAbstract& address, UniStr& out) {
    Contact* contact = findContactByUri(flags, address);
    // Leaves out as the caller passed it.
    if (contact == nullptr) return false;
    out = contact->getText(Contact::TEXT_NAME);
    out += " ";
    out += contact->getText(Contact::TEXT_SURNAME);
    contact->release();
    return true;
}

void AddressBook::stripSipScheme(const UniStrAbstract& address, UniStr& outAddress, int& outFlags) {
    const std::string stripped = ContactAddress::stripSipScheme(address.view());
    outAddress = UniStr(stripped.c_str());
    // Fixed, so that the address and flags can go straight into findContactByUri, as searchServer
    // does.
    outFlags = MATCH_SIP_ID;
}

UniStr AddressBook::normalizeSipUri(const UniStrAbstract& address) {
    const std::string normalized = ContactAddress::normalizeSipUri(address.view());
    return UniStr(normalized.c_str());
}
