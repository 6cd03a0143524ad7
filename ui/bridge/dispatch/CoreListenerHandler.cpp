/*
 * Holds what the core reports about sign-in, settings, contacts, history and conferences, and
 * answers the rest of the program's questions about it. Contact reports come in through
 * handleContactNotification, which sorts the records into overlapping lists and then recounts the
 * summary flags; sign-in reports come in through updateAuthentication. Plain values sit in
 * atomics, while the lists, caches and sync statuses share one monitor, taken through
 * DataManagerLock. Methods ending in Locked expect their caller to hold it. Changes are announced
 * through post, which queues the notification for the main thread.
 */
#include "ui/bridge/dispatch/CoreListenerHandler.h"

#include <algorithm>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/DataManagerMonitor.h"
#include "ui/bridge/records/DialString.h"
#include "ui/bridge/wire/TypedReads.h"

namespace bridge {

namespace {

constexpr const char* INVALID_CONTACT = "Invalid contact, missing ID, name, or SIP_ID";

// Refs compare by the object they point at, so a different record with the same ID stays. An entry
// that is not in the list changes nothing, which lets callers remove without checking first.
void removeFrom(ContactList& list, const ContactEntry::Ref& entry) {
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}

// Keeps a list free of repeats when an entry that may already be in it is placed again; an entry
// already there keeps its position.
void addOnce(ContactList& list, const ContactEntry::Ref& entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

}  // namespace

// Both pointers get a value before reset() runs, because reset() carries some fields over from the
// settings already in place. Constructing the handler therefore also posts
// "NotificationSetCoreSettings".
CoreListenerHandler::CoreListenerHandler()
    : settings_(std::make_shared<const Settings>()),
      savedUserLogin_(std::make_shared<const QString>("")) {
    reset();
}

CoreListenerHandler::~CoreListenerHandler() = default;

// Puts the sign-in state, line model, audio bounds and cached data back to their starting values.
// The atomics are stored one by one, so a reader on another thread can see some of them reset and
// others not yet; the cached data changes under one lock.
void CoreListenerHandler::reset() {
    endPoint_.store(std::make_shared<EndPointModel>(1));
    authStatus_.store(AUTH_NONE);
    requiredAuthType_.store(0);
    requiredAuthRealm_.store(std::make_shared<const QString>());
    authenticationAttempted_.store(false);
    isServerRequired_.store(false);
    savedUserLogin_.store(std::make_shared<const QString>(""));
    provisioningStatus_.store(0);
    lastSystemError_.store(0);
    keepAlive_.store(false);
    // A negative minimum marks the bounds as unknown: range() answers 0 until real ones are
    // stored.
    micMin_.store(-1);
    micMax_.store(-1);
    spkrMin_.store(-1);
    spkrMax_.store(-1);
    // Starts from a default Settings and copies back the five fields that must outlive a reset. A
    // field added to Settings is cleared here unless it is copied too.
    updateSettings([](Settings& settings) {
        Settings fresh;
        fresh.recordingsURL = settings.recordingsURL;
        fresh.httpUser = settings.httpUser;
        fresh.httpPassword = settings.httpPassword;
        fresh.pdsApiVersionConferencing = settings.pdsApiVersionConferencing;
        fresh.validateAccountURL = settings.validateAccountURL;
        settings = fresh;
    });
    {
        DataManagerLock lock;
        contactsStatus_ = SYNC_START;
        historyStatus_ = SYNC_START;
        lists_ = ContactLists();
        historyCache_.clear();
        history_.clear();
        conferencesCache_.clear();
        searchingConferencesCache_.clear();
        conferencesKeyOrder_.clear();
        currentConference_.reset();
        redirect_.reset();
    }
    // Posted once the lists are empty and the monitor is released, so a listener that reads back
    // finds the cleared state.
    post("NotificationSetCoreSettings");
}

// Builds the notification on the calling thread and delivers it from the main queue. The payload
// goes into userInfo under PAYLOAD_KEY; an invalid QVariant adds no key, so a listener can tell
// "no payload" by the missing entry. With aboutHandler the object is this handler, otherwise it is
// null.
void CoreListenerHandler::post(const QString& name, const QVariant& payload, QVariantMap userInfo,
                               bool aboutHandler) {
    BridgeRoles::stateLog().log(
        "-[CoreListenerHandler postNotificationWithName:AndPayload:userInfo:]", "posting " + name);
    if (payload.isValid()) userInfo.insert(PAYLOAD_KEY, payload);
    fnd::Notification notification{name, aboutHandler ? this : nullptr, std::move(userInfo)};
    fnd::MainQueue::postOnMain([notification = std::move(notification)] {
        fnd::NotificationCenter::defaultCenter().post(notification);
    });
}

QString CoreListenerHandler::getUserLogin() const {
    return *savedUserLogin_.load();
}

// The string is never edited in place: a new one replaces the pointer, so a reader in getUserLogin
// copies either the old login or the new one, never a mix.
void CoreListenerHandler::setUserLogin(const QString& login) {
    savedUserLogin_.store(std::make_shared<const QString>(login));
}

int CoreListenerHandler::getLineStatusForLineModelNum(int line) const {
    if (line != 0) return 0;
    const LineModel* model = endPoint()->getLineModelForLineNum(0);
    return model ? model->snapshot().lineStatus : 0;
}

bool CoreListenerHandler::isLineConnected(int line) const {
    const LineModel* model = endPoint()->getLineModelForLineNum(line);
    return model && model->isConnected();
}

bool CoreListenerHandler::isLineLocalRinging(int line) const {
    const LineModel* model = endPoint()->getLineModelForLineNum(line);
    return model && model->isLocalRinging();
}

QString CoreListenerHandler::getDisplayName() const {
    const auto current = settings();
    if (!current->sipDisplayName.isEmpty()) return current->sipDisplayName;
    if (!current->sipAlias.isEmpty()) return current->sipAlias.section('@', 0, 0);
    return QString("");
}

QString CoreListenerHandler::getExtendedDisplayName() const {
    const auto current = settings();
    QString name = current->sipDisplayName.isEmpty() ? current->sipAlias : current->sipDisplayName;
    if (!current->extension.isEmpty()) name += QString(" (%1)").arg(current->extension);
    return name;
}

// The width between two bounds, or 0 when they are unknown or not in order: 0 and 255 give 255, -1
// and 255 give 0, 10 and 10 give 0. The two loads are separate, so a bound stored between them can
// pair an old value with a new one.
int CoreListenerHandler::range(const std::atomic<int>& min, const std::atomic<int>& max) {
    const int low = min.load();
    const int high = max.load();
    if (low < 0) return 0;
    return low < high && high > 0 ? high - low : 0;
}

int CoreListenerHandler::getContactsStatus() const {
    DataManagerLock lock;
    return contactsStatus_;
}

void CoreListenerHandler::setContactsStatus(int status) {
    DataManagerLock lock;
    contactsStatus_ = status;
}

int CoreListenerHandler::getHistoryStatus() const {
    DataManagerLock lock;
    return historyStatus_;
}

void CoreListenerHandler::setHistoryStatus(int status) {
    DataManagerLock lock;
    historyStatus_ = status;
}

// The status is a plain int guarded by the monitor here, so even the resync
// writes take it (they write without it in the Parts' form).
void CoreListenerHandler::forceContactsResync() {
    // The status changes before the notification is queued, so a listener that asks for it finds
    // SYNC_START.
    setContactsStatus(SYNC_START);
    postAboutHandler("NotificationContacts");
}

void CoreListenerHandler::forceHistoryResync() {
    setHistoryStatus(SYNC_START);
    postAboutHandler("NotificationHistory");
}

void CoreListenerHandler::clearContactListsLocked() {
    lists_ = ContactLists();
}

// Leaves the status at DATA_READY, not SYNC_START: the lists are empty and that counts as the
// finished result, where forceContactsResync keeps the lists and restarts the status.
void CoreListenerHandler::emptyContactsCache() {
    {
        DataManagerLock lock;
        clearContactListsLocked();
        contactsStatus_ = DATA_READY;
    }
    // The braces above end the lock first, so the monitor is not held while the notification is
    // posted.
    postAboutHandler("NotificationContacts");
}

void CoreListenerHandler::emptyHistoryCache() {
    {
        DataManagerLock lock;
        history_.clear();
        historyCache_.clear();
        historyStatus_ = DATA_READY;
    }
    postAboutHandler("NotificationHistory");
}

// Returns a copy of the lists, so the caller can walk them without the monitor. The entries
// themselves are shared, and a later update to a record shows through the copy.
CoreListenerHandler::ContactLists CoreListenerHandler::contactLists() const {
    DataManagerLock lock;
    return lists_;
}

HistoryEntry::List CoreListenerHandler::history() const {
    DataManagerLock lock;
    return history_;
}

ContactEntry::Ref CoreListenerHandler::testCall() const {
    DataManagerLock lock;
    return lists_.testCall;
}

CoreListenerHandler::Flags CoreListenerHandler::flags() const {
    DataManagerLock lock;
    return flags_;
}

// Gives null for an unknown ID. The Ref keeps the conference alive for the caller even if the
// cache drops it afterwards.
ConferenceEntry::Ref CoreListenerHandler::getConferenceByID(const QString& id) const {
    DataManagerLock lock;
    const auto found = conferencesCache_.find(id);
    return found == conferencesCache_.end() ? nullptr : found->second;
}

ConferenceEntry::Ref CoreListenerHandler::getCurrentConference() const {
    DataManagerLock lock;
    return currentConference_;
}

// Counts the ordered keys, not the cache, so the number agrees with conferencesKeyOrder().
int CoreListenerHandler::getNumConferences() const {
    DataManagerLock lock;
    return static_cast<int>(conferencesKeyOrder_.size());
}

std::vector<QString> CoreListenerHandler::conferencesKeyOrder() const {
    DataManagerLock lock;
    return conferencesKeyOrder_;
}

std::shared_ptr<const MakeCallRedirect> CoreListenerHandler::pendingRedirect() const {
    DataManagerLock lock;
    return redirect_;
}

// Finds the first cached entry that matches by ID or by any form of the number. Cache order
// decides, not the kind of match: an earlier entry with the number wins over a later one with the
// ID.
ContactEntry::Ref CoreListenerHandler::getContactByIDOrNumber(const QString& rawID,
                                                              const QString& rawNumber) const {
    QString id = rawID;
    if (id.startsWith("contact:")) id.remove("contact:");
    // The candidates, cleaned once for the whole scan: the number (without
    // "sip:" and trimmed), the number as given, and its "+" part.
    std::optional<QString> trimmed, given, plusPart;
    if (rawNumber.startsWith("sip:")) {
        const QString bare = typed::trim(QString(rawNumber).remove("sip:"));
        trimmed = stripDialStringJunk(bare);
        given = stripDialStringJunk(rawNumber);
        // For "sip:+15551234@host" the candidates come from "+15551234@host", the full text, and
        // "+15551234". The last lets a contact stored under the bare number match whatever the
        // host is.
        if (bare.startsWith('+')) plusPart = stripDialStringJunk(bare.section('@', 0, 0));
    } else {
        // Without "sip:" the number is its own and only candidate.
        trimmed = stripDialStringJunk(rawNumber);
    }
    // Tested after the prefix is removed, so an ID of just "contact:" with no number also finds
    // nothing.
    if (id.isEmpty() && rawNumber.isEmpty()) return nullptr;
    DataManagerLock lock;
    for (const auto& entry : lists_.contactsCache) {
        if (entry->data()->text(ContactData::ID) == id) return entry;
        if (entry->matchesCleanedNumber(*trimmed)) return entry;
        if (given && entry->matchesCleanedNumber(*given)) return entry;
        if (plusPart && entry->matchesCleanedNumber(*plusPart)) return entry;
    }
    return nullptr;
}

ContactEntry::Ref CoreListenerHandler::getContactByID(const QString& id) const {
    if (id.isEmpty()) return nullptr;
    DataManagerLock lock;
    for (const auto& entry : lists_.contactsCache) {
        if (entry->ID() == id) return entry;
    }
    return nullptr;
}

ContactEntry::Ref CoreListenerHandler::getContactByNumber(const QString& number) const {
    if (number.isEmpty()) return nullptr;
    // Cleaned once, before the lock and the scan, because matchesCleanedNumber expects a number
    // that has already been through stripDialStringJunk.
    const QString cleaned = stripDialStringJunk(number);
    DataManagerLock lock;
    for (const auto& entry : lists_.contactsCache) {
        if (entry->matchesCleanedNumber(cleaned)) return entry;
    }
    return nullptr;
}

// Matches the whole name without regard to case, so "alice" finds "Alice" but not "Alice B".
// Meetings are passed over; getMeetingByName is the counterpart that sees only them.
ContactEntry::Ref CoreListenerHandler::getContactByName(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    DataManagerLock lock;
    for (const auto& entry : lists_.contactsCache) {
        if (!entry->isMeeting() && entry->Name().compare(name, Qt::CaseInsensitive) == 0) {
            return entry;
        }
    }
    return nullptr;
}

ContactEntry::Ref CoreListenerHandler::getMeetingByName(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    DataManagerLock lock;
    for (const auto& entry : lists_.contactsCache) {
        if (entry->isMeeting() && entry->Name().compare(name, Qt::CaseInsensitive) == 0) {
            return entry;
        }
    }
    return nullptr;
}

// Files a new entry in the full cache and in the lists for its kind; the caller holds the monitor.
// A test call goes no further than its own slot. A favorite meeting is left out of meetingsActive
// even when it has participants, a rule placeUpdatedLocked keeps as well.
void CoreListenerHandler::addContactLocked(const ContactEntry::Ref& entry) {
    lists_.contactsCache.push_back(entry);
    if (entry->TestCall()) {
        lists_.testCall = entry;
    } else if (entry->isMeeting()) {
        lists_.meetings.push_back(entry);
        if (entry->IsFavorite()) {
            lists_.favorites.push_back(entry);
        } else {
            lists_.meetingsNotFavorites.push_back(entry);
            if (entry->hasParticipants()) lists_.meetingsActive.push_back(entry);
        }
    } else {
        lists_.contacts.push_back(entry);
        (entry->IsFavorite() ? lists_.favorites : lists_.contactsNotFavorites).push_back(entry);
    }
}

// Takes the entry out of every list it could be in, whatever its present flags say, since those
// may differ from when it was filed. The caller holds the monitor and must keep its own Ref, as
// the lists may have held the last others.
void CoreListenerHandler::removeEverywhereLocked(const ContactEntry::Ref& entry) {
    for (ContactList* list :
         {&lists_.contactsCache, &lists_.contacts, &lists_.contactsNotFavorites, &lists_.meetings,
          &lists_.meetingsNotFavorites, &lists_.meetingsActive, &lists_.favorites}) {
        removeFrom(*list, entry);
    }
    if (entry->TestCall() || lists_.testCall == entry) lists_.testCall.reset();
}

// Moves an already cached entry to the lists its new data calls for; the caller holds the monitor.
// The entry may be in the right list already, hence addOnce, and in the opposite one, hence the
// removals. A meeting that becomes a favorite leaves both meetingsNotFavorites and meetingsActive.
void CoreListenerHandler::placeUpdatedLocked(const ContactEntry::Ref& entry) {
    if (entry->TestCall()) {
        lists_.testCall = entry;
    } else if (lists_.testCall && !lists_.testCall->TestCall()) {
        lists_.testCall.reset();
    }
    if (entry->IsFavorite()) {
        addOnce(lists_.favorites, entry);
        if (entry->isMeeting()) {
            removeFrom(lists_.meetingsNotFavorites, entry);
            removeFrom(lists_.meetingsActive, entry);
        } else {
            removeFrom(lists_.contactsNotFavorites, entry);
        }
        return;
    }
    removeFrom(lists_.favorites, entry);
    if (entry->isMeeting()) {
        addOnce(lists_.meetingsNotFavorites, entry);
        if (entry->hasParticipants()) {
            addOnce(lists_.meetingsActive, entry);
        } else {
            removeFrom(lists_.meetingsActive, entry);
        }
    } else {
        addOnce(lists_.contactsNotFavorites, entry);
    }
}

// Applies one "created", "updated" or "deleted" report. An update for an ID not in the cache falls
// through and is added as if created, while a delete for one is ignored. A known entry with any
// other type is left as it is.
void CoreListenerHandler::handleContactNotification(const QString& type,
                                                    const QJsonObject& dictionary) {
    ContactEntry::Ref fresh = ContactEntry::withContactDict(dictionary);
    if (type != "created") {
        DataManagerLock lock;
        const QString id = fresh->ID();
        const auto found = std::find_if(lists_.contactsCache.begin(), lists_.contactsCache.end(),
                                        [&](const ContactEntry::Ref& e) { return e->ID() == id; });
        if (found != lists_.contactsCache.end()) {
            // A Ref of its own, not a reference into the vector: removeEverywhereLocked erases the
            // element that found points to.
            const ContactEntry::Ref cached = *found;
            if (!cached->isValid()) {
                TaveshLog::warnMsg(INVALID_CONTACT);
                return;
            }
            if (type == "updated") {
                // An update that would leave the record invalid is refused, so
                // no list ever holds an invalid entry.
                if (!fresh->isValid()) {
                    TaveshLog::warnMsg(INVALID_CONTACT);
                    return;
                }
                // The cached record takes the new snapshot: every holder sees it.
                cached->setFromContactDict(dictionary);
                placeUpdatedLocked(cached);
                TaveshLog::infoMsg("updated " + id);
                // Called with the monitor held, and updateSomeCounts takes it again, so
                // DataManagerLock has to allow nesting on one thread.
                updateSomeCounts();
            } else if (type == "deleted") {
                removeEverywhereLocked(cached);
                TaveshLog::infoMsg("deleted " + id);
                updateSomeCounts();
            }
            return;
        }
        if (type == "deleted") return;
    }
    if (!fresh->isValid()) {
        TaveshLog::warnMsg(INVALID_CONTACT);
        return;
    }
    DataManagerLock lock;
    addContactLocked(fresh);
    TaveshLog::infoMsg("added " + fresh->ID());
    updateSomeCounts();
}

// Counts from cleared flags and then replaces the old set. Since a scan can only switch flags on,
// this is how a flag goes off when the last entry behind it is deleted or changed.
void CoreListenerHandler::updateSomeCounts() {
    const CountContext context = countContext();
    DataManagerLock lock;
    Flags recount;
    for (const auto& entry : lists_.contactsCache) {
        updateSomeCountsWithContact(*entry, context, recount);
    }
    flags_ = recount;
}

// Reads the user's ID and the feature switches once per recount, so all entries are judged by the
// same values.
CoreListenerHandler::CountContext CoreListenerHandler::countContext() {
    const FeatureFlagsRole& facade = BridgeRoles::flags();
    return {facade.infoUserContactID(), facade.supportsPresentToView(),
            facade.supportsDataCalling()};
}

// Flags only go from off to on; one snapshot answers every question.
void CoreListenerHandler::updateSomeCountsWithContact(const ContactEntry& entry,
                                                      const CountContext& context, Flags& flags) {
    const auto data = entry.data();
    const bool mine = ContactEntry::isOwnedBy(*data, context.userID);
    const bool meeting = data->ContactType == ContactEntry::MEETING;
    // The user's own contact record is not counted in someContactsMine, but as a favorite it can
    // still set someFavoriteMine below.
    if (meeting) {
        if (mine) flags.someMeetingsMine = true;
    } else if (mine && !ContactEntry::isSelf(*data, context.userID)) {
        flags.someContactsMine = true;
    }
    const bool presentationOnly = data->flag(ContactData::SupportsPresentationOnly);
    if (data->flag(ContactData::IsFavorite)) {
        (meeting ? flags.someFavoriteMeetings : flags.someFavoriteContacts) = true;
        if (mine) flags.someFavoriteMine = true;
    }
    if (context.presentTo && presentationOnly && data->PresenceStatus == ContactEntry::AVAILABLE) {
        flags.someContactsPresentTo = true;
    }
    if (context.dataCalling && presentationOnly) flags.someContactsPresentationOnly = true;
}

// Turns one report into the required sign-in type, the status and the error. Each of the three is
// stored only when the report names it, otherwise the earlier value stays.
void CoreListenerHandler::updateAuthentication(const CoreAuthenticationNotification& report) {
    if (report.isRequiredAuthTypePellamor()) {
        requiredAuthType_.store(1);
    } else if (report.isRequiredAuthTypeTcs()) {
        requiredAuthType_.store(0);
    } else if (report.isRequiredAuthTypeSip()) {
        requiredAuthType_.store(SIP_ACCOUNT);
        requiredAuthRealm_.store(std::make_shared<const QString>(report.realm()));
    }
    // The core's SIP registration gives no reason: asking again after a
    // sign-in was sent is its refusal.
    bool refusedSip = false;
    if (report.isRequiredAuthTypeSip() && report.isNotificationCredentialNotValid()) {
        // The exchange uses up the attempt, so one sent sign-in counts as refused at most once. A
        // first request, with nothing sent yet, finds false and is no refusal. The exchange stands
        // before the reason check so that the attempt is cleared even when the core does give a
        // reason.
        refusedSip = authenticationAttempted_.exchange(false) && !report.hasErrorReasonCode();
    }
    const std::pair<bool (CoreAuthenticationNotification::*)() const, int> statuses[] = {
        {&CoreAuthenticationNotification::isNotificationCredentialNotValid, 1},
        {&CoreAuthenticationNotification::isNotificationCouldNotDoSSOLogIn, 8},
        {&CoreAuthenticationNotification::isNotificationSupportedLogInTypesNotYetDetermined, 7},
        {&CoreAuthenticationNotification::isNotificationInvalidServerVersion, 2},
        {&CoreAuthenticationNotification::isNotificationInvalidServerPlatform, 3},
        {&CoreAuthenticationNotification::isNotificationServerConnectionFailure, 4},
        {&CoreAuthenticationNotification::isNotificationUnreachableDNS, 5},
        {&CoreAuthenticationNotification::isNotificationNetworkFailure, 6},
        {&CoreAuthenticationNotification::isNotificationAuthenticationSuccessful, 9},
    };
    // The first predicate that holds decides, so the table's order is the priority: a report with
    // both invalid credentials and a network failure stores 1, not 6.
    for (const auto& [predicate, status] : statuses) {
        if ((report.*predicate)()) {
            authStatus_.store(status);
            break;
        }
    }
    // Runs on the stored status, so a report that matched no row also clears the login if the user
    // was not signed in before it.
    if (authStatus_.load() != AUTHENTICATED) setUserLogin("");
    const std::pair<const char*, int> errors[] = {
        {"UNDEFINED", 0},
        {"MISSING_CREDENTIALS", 1},
        {"INVALID_CREDENTIALS", 2},
        {"ACCOUNT_DISABLED", 3},
        {"ACCOUNT_GROUP_DISABLED", 4},
        {"ACCOUNT_EXPIRED", 5},
        {"ACCOUNT_EXTERNAL_VALIDATION_MISSING", 6},
        {"ACCOUNT_SERVICE_SUSPENDED", 8},
        {"HTTP_PROXY_MISSING_ADDRESS", 11},
        {"HTTP_PROXY_INVALID_ADDRESS", 12},
        {"HTTP_PROXY_MISSING_CREDENTIALS", 13},
        {"HTTP_PROXY_INVALID_CREDENTIALS", 14},
        {"GUEST_DISABLED", 15},
        {"SSO_COOKIE_EXPIRED", 18},
        {"SSO_DID_NOT_COMPLETE_IN_TIME", 16},
        {"SSO_EMAIL_AND_COOKIE_DID_NOT_MATCH", 19},
        {"SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING", 17},
    };
    for (const auto& [code, error] : errors) {
        if (report.isErrorReasonCode(code)) {
            authError_.store(error);
            break;
        }
    }
    // The same value as "INVALID_CREDENTIALS" in the table, so a SIP refusal without a reason
    // reads like one with it.
    if (refusedSip) authError_.store(2);
    // Clears the attempt on success; otherwise a later request for credentials would be taken as
    // the refusal of a sign-in that had worked.
    if (authStatus_.load() == AUTHENTICATED) authenticationAttempted_.store(false);
}

}  // namespace bridge
