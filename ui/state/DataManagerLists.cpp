// The contact, meeting, favourite, present-to, invitation and recent lists
// rebuilt from the dispatcher's caches, a burst of contact changes coalesced
// into one rebuild, the missed calls counted and acknowledged, and the dock
// badge.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/DataManagerMonitor.h"
#include "ui/bridge/records/HistoryEntry.h"
#include "ui/shell/kit/KitFormat.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/state/DataManager.h"

namespace state {

namespace {

// The dispatcher's "loaded" sync state.
constexpr int kListsLoaded = 4;

QString countLabel(qint64 count) {
    return kit::fillFormat(kit::UIUtils::localizedStringForKey(QStringLiteral("%ld")),
                           {QString::number(count)});
}

}  // namespace

DataManager::ListSource DataManager::listSourceOf(const bridge::CoreListenerHandler& dispatcher) {
    bridge::DataManagerLock lock;
    ListSource source;
    source.contactsStatus = dispatcher.getContactsStatus();
    source.historyStatus = dispatcher.getHistoryStatus();
    const bridge::CoreListenerHandler::ContactLists lists = dispatcher.contactLists();
    source.contacts = lists.contacts;
    source.meetings = lists.meetings;
    source.favorites = lists.favorites;
    source.testCall = lists.testCall;
    source.history = dispatcher.history();
    const bridge::CoreListenerHandler::Flags flags = dispatcher.flags();
    source.someContactsMine = flags.someContactsMine;
    source.someContactsPresentTo = flags.someContactsPresentTo;
    source.someContactsPresentationOnly = flags.someContactsPresentationOnly;
    source.someMeetingsMine = flags.someMeetingsMine;
    source.someFavoriteContacts = flags.someFavoriteContacts;
    source.someFavoriteMeetings = flags.someFavoriteMeetings;
    source.someFavoriteMine = flags.someFavoriteMine;
    return source;
}

void DataManager::handleContactsChanged(const fnd::Notification& notification) {
    if (contactsTimer_ && contactsTimer_->isValid()) {
        contactsTimer_->invalidate();
        ++contactsTimerRestarts_;
    } else {
        contactsTimerRestarts_ = 0;
    }
    const void* dispatcher = notification.object;
    contactsTimer_ = fnd::RunLoopTimer::scheduled(
        CONTACTS_COALESCE_SECONDS, [this, dispatcher] { handleContactsChangedTimer(dispatcher); },
        clock_);
    if (contactsTimerRestarts_ >= CONTACTS_RESTART_LIMIT) {
        // An endless burst still gets its rebuild: this timer is no longer
        // put off, and the next change starts a new series.
        releasedContactsTimers_.push_back(std::move(contactsTimer_));
    }
}

void DataManager::handleContactsChangedTimer(const void* object) {
    contactsTimer_.reset();
    // The timers let go earlier are done once they fired.
    releasedContactsTimers_.erase(
        std::remove_if(releasedContactsTimers_.begin(), releasedContactsTimers_.end(),
                       [](const std::unique_ptr<fnd::RunLoopTimer>& timer) {
                           return !timer || !timer->isValid();
                       }),
        releasedContactsTimers_.end());
    if (object == nullptr) return;
    const ListSource source =
        listSourceOf(*static_cast<const bridge::CoreListenerHandler*>(object));
    rebuildContacts(&source);
}

namespace {

// Sorts by each entry's name (and then number) read once before the sort: a
// comparison then reads no record under its lock, and an entry the delivery
// thread updates meanwhile keeps one place in the order. Equal keys keep
// their order (the index decides), as a stable sort would. The numbers are
// read only for the entries whose names are equal, which they order.
//
// The case-insensitive order compares the case-folded text unit by unit.
// Each name is folded once: where folding kept every unit's place (ASCII; or
// the folded text has the name's length and compares equal to it ignoring
// case, so each folded unit is that unit's fold), the plain order of two
// folded names is that order, without folding again in every comparison.
// Any other name (a fold that changes the length) is compared as the text
// itself.
bool isAscii(const QString& text) {
    for (QChar unit : text) {
        if (unit.unicode() >= 0x80) return false;
    }
    return true;
}

// One entry's sort key: its folded name in place, and where it stood.
struct NameKey {
    const char16_t* folded;
    qsizetype size;
    uint32_t index;
    bool plain;
};

// The plain order of two folded names, unit by unit, then the shorter first.
int compareFolded(const NameKey& a, const NameKey& b) {
    const std::u16string_view left(a.folded, static_cast<size_t>(a.size));
    const std::u16string_view right(b.folded, static_cast<size_t>(b.size));
    return left.compare(right);
}

void sortByNameKeys(std::vector<std::shared_ptr<bridge::ContactEntry>>& list, bool thenByNumber) {
    const size_t count = list.size();
    std::vector<QString> names(count);
    size_t units = 0;
    for (size_t i = 0; i < count; ++i) {
        names[i] = list[i]->name();
        units += static_cast<size_t>(names[i].size());
    }
    // The folded names one after the other in one buffer (a fold that
    // changes the length may need more).
    std::u16string pool;
    pool.reserve(units);
    std::vector<NameKey> keys(count);
    std::vector<size_t> offsets(count);
    for (size_t i = 0; i < count; ++i) {
        const QString& name = names[i];
        offsets[i] = pool.size();
        bool plain = isAscii(name);
        if (plain) {
            for (QChar unit : name) {
                const char16_t c = unit.unicode();
                pool.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
            }
        } else {
            const QString folded = name.toCaseFolded();
            plain = folded.size() == name.size() &&
                    QString::compare(name, folded, Qt::CaseInsensitive) == 0;
            pool.append(reinterpret_cast<const char16_t*>(folded.constData()),
                        static_cast<size_t>(folded.size()));
        }
        keys[i] = {nullptr, static_cast<qsizetype>(pool.size() - offsets[i]),
                   static_cast<uint32_t>(i), plain};
    }
    for (size_t i = 0; i < count; ++i) keys[i].folded = pool.data() + offsets[i];
    const auto byName = [&](const NameKey& a, const NameKey& b) {
        return a.plain && b.plain
                   ? compareFolded(a, b)
                   : QString::compare(names[a.index], names[b.index], Qt::CaseInsensitive);
    };
    std::sort(keys.begin(), keys.end(), [&](const NameKey& a, const NameKey& b) {
        const int c = byName(a, b);
        return c != 0 ? c < 0 : a.index < b.index;
    });
    if (thenByNumber) {
        // Each run of equal names, by number (then index).
        std::vector<QString> numbers(count);
        for (size_t start = 0; start < count;) {
            size_t end = start + 1;
            while (end < count && byName(keys[start], keys[end]) == 0) ++end;
            if (end - start > 1) {
                for (size_t i = start; i < end; ++i)
                    numbers[keys[i].index] = list[keys[i].index]->number();
                std::sort(keys.begin() + start, keys.begin() + end,
                          [&](const NameKey& a, const NameKey& b) {
                              const int c = QString::compare(numbers[a.index], numbers[b.index],
                                                             Qt::CaseInsensitive);
                              return c != 0 ? c < 0 : a.index < b.index;
                          });
            }
            start = end;
        }
    }
    std::vector<std::shared_ptr<bridge::ContactEntry>> sorted;
    sorted.reserve(count);
    for (const NameKey& key : keys) sorted.push_back(std::move(list[key.index]));
    list = std::move(sorted);
}

}  // namespace

DataManager::ContactRefs& DataManager::sortContactsByName(ContactRefs& list) {
    sortByNameKeys(list, true);
    return list;
}

DataManager::ContactRefs DataManager::makePresentToArray(const ContactRefs& list) const {
    ContactRefs targets;
    if (signInFacade().supportsPresentToView() && hasPresentToContacts.get()) {
        for (const auto& entry : list) {
            if (entry->SupportsPresentationOnly() && entry->isAvailable()) targets.push_back(entry);
        }
    }
    targets.push_back(bridge::ContactEntry::asFooter());
    return targets;
}

void DataManager::rebuildContacts(const ListSource* source) {
    if (source == nullptr || source->contactsStatus != kListsLoaded) return;
    // The source is a copy: its lists are sorted before the monitor is
    // taken, so that the delivery thread waits only for them to be put in.
    const auto sortedWithFooter = [](ContactRefs list) {
        list.push_back(bridge::ContactEntry::asFooter());
        sortContactsByName(list);
        return list;
    };
    ContactRefs sortedContacts = sortedWithFooter(source->contacts);
    ContactRefs sortedMeetings = sortedWithFooter(source->meetings);
    ContactRefs sortedFavorites = sortedWithFooter(source->favorites);
    ContactRefs targets;
    for (const auto& entry : source->contacts) {
        if (entry->isConferenceRoom()) targets.push_back(entry);
    }
    targets.insert(targets.end(), source->meetings.begin(), source->meetings.end());
    sortByNameKeys(targets, false);

    bridge::DataManagerLock lock;
    log("-[DataManager handleContactsChangedTimer:]",
        "Running reload everything contacts related block");
    ++contactsRebuilds_;
    hasPersonalContacts = source->someContactsMine;
    hasPresentToContacts = source->someContactsPresentTo;
    hasPresentationOnlyContacts = source->someContactsPresentationOnly;
    contacts = std::move(sortedContacts);
    didChange(QStringLiteral("contacts"));

    presentTo = makePresentToArray(contacts);
    didChange(QStringLiteral("presentTo"));
    testCallContact = source->testCall;
    didChange(QStringLiteral("testCallContact"));

    hasMyMeetings = source->someMeetingsMine;
    meetings = std::move(sortedMeetings);
    didChange(QStringLiteral("meetings"));

    hasFavoriteContacts = source->someFavoriteContacts;
    hasFavoriteMeetings = source->someFavoriteMeetings;
    hasFavoriteThatAreMine = source->someFavoriteMine;
    favorites = std::move(sortedFavorites);
    didChange(QStringLiteral("favorites"));

    if (auto self = contactForCurrentLoggedInUser()) targets.insert(targets.begin(), self);
    inviteTargets = std::move(targets);
    didChange(QStringLiteral("inviteTargets"));
    listsBuilt = true;

    // The chattable list comes with the chat code; its observers are told.
    chatsChanged = chatsChanged.get() + 1;
    log("-[DataManager handleContactsChangedTimer:]",
        "Ending reload everything contacts related block");
}

void DataManager::handleRecentsChanged(const fnd::Notification& notification) {
    if (notification.object == nullptr) return;
    const ListSource source =
        listSourceOf(*static_cast<const bridge::CoreListenerHandler*>(notification.object));
    rebuildRecents(&source);
}

void DataManager::rebuildRecents(const ListSource* source) {
    if (source == nullptr || source->historyStatus != kListsLoaded) return;
    bridge::DataManagerLock lock;
    recents = source->history;
    recents.push_back(bridge::HistoryEntry::asFooter());
    didChange(QStringLiteral("recents"));
    computeNumMissedCalls();
}

qint64 DataManager::computeNumMissedCalls() {
    const QDateTime acknowledged = missedCallsAckTime.get();
    bool anyMissed = false;
    qint64 count = 0;
    for (const auto& entry : recents) {
        if (entry->isMissed()) anyMissed = true;
        if (entry->unackedMissed() && entry->answeredTime() > acknowledged) ++count;
    }
    hasAnyMissedCalls = anyMissed;
    hasAnyRecents = !recents.empty();
    numMissedCalls = count;
    if (count != missedCallsLabel.get().toLongLong()) {
        missedCallsLabel = count < 1 ? QString() : countLabel(count);
        updateDockTile();
    }
    return count;
}

void DataManager::ackMissedCalls() {
    for (const auto& entry : recents) {
        if (entry->unackedMissed()) entry->setUnackedMissed(false);
    }
    computeNumMissedCalls();
    missedCallsAckTime = QDateTime::currentDateTimeUtc();
}

void DataManager::updateDockTile() {
    const qint64 total = numMissedCalls.get() + numUnviewedChatMessages.get();
    signInShell().setDockBadge(total <= 0 ? QString() : countLabel(total));
}

}  // namespace state
