#include "datastore/contact/Contact.h"

#include <strings.h>

#include "datastore/contact/ContactAddress.h"
#include "datastore/text/TabLineText.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

namespace {

// The record fields: name and, for the text fields, the member behind them
// (TEXT_COUNT for the three computed ones).
struct ContactFieldRow {
    const char* name;
    Contact::Text member;
};

constexpr ContactFieldRow kContactFields[Contact::FIELD_COUNT] = {
    {"name", Contact::TEXT_NAME},
    {"surname", Contact::TEXT_SURNAME},
    {"company", Contact::TEXT_COMPANY},
    {"address", Contact::TEXT_ADDRESS},
    {"std_phone", Contact::TEXT_STD_PHONE},
    {"email", Contact::TEXT_EMAIL},
    {"category", Contact::TEXT_CATEGORY},
    {"position", Contact::TEXT_POSITION},
    {"picture_file", Contact::TEXT_PICTURE_FILE},
    {"sip_id", Contact::TEXT_SIP_ID},
    {"presenceStatus", Contact::TEXT_COUNT},
    {"readOnly", Contact::TEXT_COUNT},
    {"description", Contact::TEXT_DESCRIPTION},
    {"group", Contact::TEXT_GROUP},
    {"contactType", Contact::TEXT_CONTACT_TYPE},
    {"favorite", Contact::TEXT_COUNT},
};

// hasField answers for these names: the record fields with "cell_phone" and
// without "favorite".
constexpr const char* kContactKnownNames[] = {
    "name",     "surname",     "company",  "address",      "std_phone", "cell_phone",
    "email",    "category",    "position", "picture_file", "sip_id",    "presenceStatus",
    "readOnly", "description", "group",    "contactType",
};

bool isSource(int source) {
    return source >= 0 && source < Contact::SOURCE_COUNT;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Room beyond a reader's texts for every text's NUL, the initial texts and a
// configured domain, so that a contact read from a line allocates once.
constexpr size_t kInitialTextsRoom = 96;

// Changes of a compared text on contacts already copied into a lookup list.
std::atomic<uint64_t> lookupKeyChangeCount{0};

}  // namespace

const PackedTexts<Contact::SLOT_COUNT>& Contact::initialTexts() {
    static const PackedTexts<SLOT_COUNT> texts = [] {
        PackedTexts<SLOT_COUNT> initial;
        initial.set(TEXT_CONTACT_TYPE, TYPE_STANDARD);
        initial.set(TEXT_USAGE_TYPE, USAGE_PERSONAL);
        initial.set(TEXT_ACTIVATION_POLICY, ACTIVATION_DEFAULT);
        return initial;
    }();
    return texts;
}

Contact::Contact()
    : texts_(initialTexts()),
      lookupHashes_{ContactAddress::FOLDED_HASH_OF_EMPTY, ContactAddress::FOLDED_HASH_OF_EMPTY,
                    ContactAddress::FOLDED_HASH_OF_EMPTY, ContactAddress::FOLDED_HASH_OF_EMPTY} {
    for (int32_t& value : reserved_) value = RESERVED_VALUE;
}

Contact::Contact(TextRoom room)
    : texts_(initialTexts(), reinterpret_cast<char*>(this) + sizeof(Contact), room.bytes),
      lookupHashes_{ContactAddress::FOLDED_HASH_OF_EMPTY, ContactAddress::FOLDED_HASH_OF_EMPTY,
                    ContactAddress::FOLDED_HASH_OF_EMPTY, ContactAddress::FOLDED_HASH_OF_EMPTY} {
    for (int32_t& value : reserved_) value = RESERVED_VALUE;
}

Contact* Contact::withTextRoom(size_t textBytes) {
    const TextRoom room{textBytes + kInitialTextsRoom};
    return new (room) Contact(room);
}

// --- record fields -------------------------------------------------------------

UniStr Contact::getValue(int index) const {
    if (index < 0 || index >= FIELD_COUNT) return UniStr();
    switch (index) {
        case FIELD_PRESENCE_STATUS:
            return UniStr(getPresenceText());
        case FIELD_READ_ONLY:
            return UniStr(boolText(readOnly_));
        case FIELD_FAVORITE:
            return UniStr(boolText(isFavorite()));
        default:
            return getText(kContactFields[index].member);
    }
}

UniStr Contact::getFieldName(int index) const {
    if (index < 0 || index >= FIELD_COUNT) return UniStr();
    return UniStr(kContactFields[index].name);
}

int Contact::getFieldIndex(const UniStrAbstract& name) const {
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (name.equals(kContactFields[i].name)) return i;
    }
    return -1;
}

bool Contact::hasField(const UniStrAbstract& name) const {
    for (const char* known : kContactKnownNames) {
        if (name.equals(known)) return true;
    }
    return false;
}

bool Contact::setValue(const UniStrAbstract& name, const UniStrAbstract& value) {
    const int index = getFieldIndex(name);
    switch (index) {
        case -1:
            return false;
        case FIELD_PRESENCE_STATUS:
            return true;  // computed: accepted and ignored
        case FIELD_READ_ONLY:
            readOnly_ = value.toBool();
            return true;
        case FIELD_FAVORITE:
            setFavorite(value.toBool());
            return true;
        default:
            setText(kContactFields[index].member, value.view());
            return true;
    }
}

int Contact::compareField(int index, const UniRecord* other) const {
    const Contact* that = dynamic_cast<const Contact*>(other);
    if (that == nullptr || index < 0 || index >= FIELD_COUNT) return 0;
    switch (index) {
        case FIELD_PRESENCE_STATUS:
            return getEffectivePresenceStatus() - that->getEffectivePresenceStatus();
        case FIELD_READ_ONLY:
            return static_cast<int>(readOnly_) - static_cast<int>(that->readOnly_);
        case FIELD_FAVORITE:
            return static_cast<int>(isFavorite()) - static_cast<int>(that->isFavorite());
        default: {
            const Text member = kContactFields[index].member;
            return strcasecmp(texts_.c_str(member), that->texts_.c_str(member));
        }
    }
}

UniRecord* Contact::clone() const {
    return cloneContact();
}

Contact* Contact::cloneContact() const {
    Contact* copy = new Contact();
    copy->copyMembersFrom(*this);
    return copy;
}

void Contact::copyMembersFrom(const Contact& other) {
    texts_ = other.texts_;
    lookupSipIdIsText_ = other.lookupSipIdIsText_;
    lookupHashes_ = other.lookupHashes_;
    readOnly_ = other.readOnly_;
    externalEndpoint_ = other.externalEndpoint_;
    testCall_ = other.testCall_;
    presentationOnly_ = other.presentationOnly_;
    for (int i = 0; i < RESERVED_COUNT; ++i) reserved_[i] = other.reserved_[i];
    participantsCount_ = other.participantsCount_;
    maxParticipants_ = other.maxParticipants_;
    setFavorite(other.isFavorite());
    presenceOnlyOnFavorites_ = other.presenceOnlyOnFavorites_;
    for (int source = 0; source < SOURCE_COUNT; ++source) {
        presenceSourceEnabled_[source] = other.presenceSourceEnabled_[source];
        sourceStatus_[source].store(other.getSourceStatus(source), std::memory_order_relaxed);
        sourceChatAvailable_[source].store(other.getSourceChatAvailable(source),
                                           std::memory_order_relaxed);
        sourceIdleSince_[source].store(other.getSourceIdleSince(source), std::memory_order_relaxed);
    }
}

// --- members ---------------------------------------------------------------------

UniStr Contact::getText(Text which) const {
    if (which < 0 || which >= TEXT_COUNT) return UniStr();
    const std::string_view value = texts_[which];
    return UniStr(value.data(), static_cast<int>(value.size()));
}

void Contact::setText(Text which, std::string_view value) {
    if (which < 0 || which >= TEXT_COUNT) return;
    texts_.set(which, value);
    refreshLookupKeys(which);
}

void Contact::refreshLookupKeys(Text changed) {
    switch (changed) {
        case TEXT_SIP_ID: {
            const std::string_view normalized =
                ContactAddress::normalizedSipUriIn(texts_[TEXT_SIP_ID]);
            // A part of the text as long as the text is the whole text.
            lookupSipIdIsText_ = normalized.size() == texts_[TEXT_SIP_ID].size();
            // The hash first: normalized views the text that set may move.
            lookupHashes_.sipId = ContactAddress::foldedHash(normalized);
            texts_.set(SLOT_LOOKUP_SIP_ID, lookupSipIdIsText_ ? std::string_view() : normalized);
            break;
        }
        case TEXT_EXTENSION:
            texts_.set(SLOT_LOOKUP_EXTENSION, TabLineText::trimBlanks(texts_[TEXT_EXTENSION]));
            lookupHashes_.extension = ContactAddress::foldedHash(texts_[SLOT_LOOKUP_EXTENSION]);
            break;
        case TEXT_STD_PHONE:
            lookupHashes_.stdPhone = ContactAddress::foldedHash(texts_[TEXT_STD_PHONE]);
            break;
        case TEXT_XMPP_GROUP_CHAT_ID:
            lookupHashes_.groupChatRoom =
                ContactAddress::foldedHash(texts_[TEXT_XMPP_GROUP_CHAT_ID]);
            break;
        default:
            return;
    }
    // A contact changed in place while a book holds it: the book's copy of
    // its hashes is out of date.
    if (lookupKeysCopied_.load()) lookupKeyChangeCount.fetch_add(1);
}

uint64_t Contact::lookupKeyChanges() {
    return lookupKeyChangeCount.load();
}

int Contact::getReserved(int index) const {
    return index >= 0 && index < RESERVED_COUNT ? reserved_[index] : RESERVED_VALUE;
}

bool Contact::isMeeting() const {
    return texts_[TEXT_CONTACT_TYPE] == TYPE_MEETING;
}

// --- configuration-derived members --------------------------------------------------

bool Contact::isPresenceSourceEnabled(int source) const {
    return isSource(source) && presenceSourceEnabled_[source];
}

void Contact::setPresenceSourceEnabled(int source, bool on) {
    if (isSource(source)) presenceSourceEnabled_[source] = on;
}

void Contact::setConfigDerived(const CfgParams& values, const UserSettingsParams& settings) {
    presenceSourceEnabled_[SOURCE_SERVICE] = settings.serverPresence;
    presenceSourceEnabled_[SOURCE_CHAT] = values.xmppSupported;
    presenceOnlyOnFavorites_ = values.presenceOnlyOnFavorites;
    setText(TEXT_SIP_ALIAS_DOMAIN, values.getSipAliasDomain());
}

// --- presence ----------------------------------------------------------------------

void Contact::setServicePresence(int status, bool chatAvailable, int64_t idleSince) {
    sourceStatus_[SOURCE_SERVICE].store(status, std::memory_order_relaxed);
    sourceChatAvailable_[SOURCE_SERVICE].store(chatAvailable, std::memory_order_relaxed);
    sourceIdleSince_[SOURCE_SERVICE].store(idleSince, std::memory_order_relaxed);
}

void Contact::setPresence(int status, bool chatAvailable, int64_t idleSince) {
    sourceStatus_[SOURCE_CHAT].store(status, std::memory_order_relaxed);
    sourceChatAvailable_[SOURCE_CHAT].store(chatAvailable, std::memory_order_relaxed);
    sourceIdleSince_[SOURCE_CHAT].store(idleSince, std::memory_order_relaxed);
}

void Contact::applyServicePresence(const UniStrAbstract& statusText, bool chatAvailable, bool idle,
                                   const UniStrAbstract& idleSinceText) {
    int status = STATUS_UNKNOWN;
    if (idle) {
        status = STATUS_IDLE;
        sourceIdleSince_[SOURCE_SERVICE].store(idleSinceText.toInt64(10),
                                               std::memory_order_relaxed);
    } else if (statusText.equals("AVAILABLE")) {
        status = STATUS_AVAILABLE;
    } else if (statusText.equals("NOT_AVAILABLE")) {
        status = STATUS_NOT_AVAILABLE;
    }
    sourceStatus_[SOURCE_SERVICE].store(status, std::memory_order_relaxed);
    sourceChatAvailable_[SOURCE_SERVICE].store(chatAvailable, std::memory_order_relaxed);
}

int Contact::getSourceStatus(int source) const {
    return isSource(source) ? sourceStatus_[source].load(std::memory_order_relaxed)
                            : STATUS_UNKNOWN;
}

bool Contact::getSourceChatAvailable(int source) const {
    return isSource(source) && sourceChatAvailable_[source].load(std::memory_order_relaxed);
}

int64_t Contact::getSourceIdleSince(int source) const {
    return isSource(source) ? sourceIdleSince_[source].load(std::memory_order_relaxed) : 0;
}

int Contact::getServicePresenceStatus() const {
    if (!presenceSourceEnabled_[SOURCE_SERVICE]) return STATUS_UNKNOWN;
    if (isMeeting()) return STATUS_AVAILABLE;
    if (presenceOnlyOnFavorites_ && !isFavorite()) return STATUS_UNKNOWN;
    return getSourceStatus(SOURCE_SERVICE);
}

int Contact::getPresenceStatus() const {
    if (!presenceSourceEnabled_[SOURCE_CHAT]) return STATUS_UNKNOWN;
    if (isMeeting()) return STATUS_AVAILABLE;
    return getSourceStatus(SOURCE_CHAT);
}

int Contact::getEffectivePresenceStatus() const {
    const int service = getServicePresenceStatus();
    const int chat = getPresenceStatus();
    return service > chat ? service : chat;
}

const char* Contact::getPresenceText() const {
    if (testCall_ || key().equalsIgnoreCase(TEST_CALL_ID)) return "AVAILABLE";
    switch (getEffectivePresenceStatus()) {
        case STATUS_NOT_AVAILABLE:
            return "NOT_AVAILABLE";
        case STATUS_IDLE:
        case STATUS_AVAILABLE:
            return "AVAILABLE";
        default:
            return "UNKNOWN";
    }
}

bool Contact::isChatAvailable() const {
    if (!presenceSourceEnabled_[SOURCE_SERVICE] || isMeeting()) return false;
    if (presenceOnlyOnFavorites_ && !isFavorite()) return false;
    return getSourceStatus(SOURCE_SERVICE) > STATUS_NOT_AVAILABLE &&
           getSourceChatAvailable(SOURCE_SERVICE);
}

bool Contact::supportsInstantMsg() const {
    if (!presenceSourceEnabled_[SOURCE_CHAT]) return false;
    if (isMeeting()) return !getJid().isEmpty();
    const int status = getSourceStatus(SOURCE_CHAT);
    if (status == STATUS_UNKNOWN) return false;
    if (texts_[TEXT_USAGE_TYPE] == USAGE_PERSONAL) return true;
    if (status == STATUS_NOT_AVAILABLE) return false;
    return getSourceChatAvailable(SOURCE_CHAT);
}

UniStr Contact::getIdleSinceText() const {
    if (!isIdle()) return UniStr();
    const int64_t service =
        presenceSourceEnabled_[SOURCE_SERVICE] ? getSourceIdleSince(SOURCE_SERVICE) : 0;
    const int64_t chat = presenceSourceEnabled_[SOURCE_CHAT] ? getSourceIdleSince(SOURCE_CHAT) : 0;
    UniStr text;
    text += static_cast<long long>(service > chat ? service : chat);
    return text;
}

bool Contact::isExternalEndpointVisible() const {
    return externalEndpoint_ && (!presenceOnlyOnFavorites_ || isFavorite());
}

// --- addresses --------------------------------------------------------------------------

UniStr Contact::getJid() const {
    const std::string_view user =
        isMeeting() ? texts_[TEXT_XMPP_GROUP_CHAT_ID] : texts_[TEXT_EXTENSION];
    const std::string_view sipId = texts_[TEXT_SIP_ID];
    std::string_view domain;
    const size_t at = sipId.find('@');
    if (at != std::string_view::npos) {
        domain = sipId.substr(at + 1);
    } else {
        domain = texts_[TEXT_SIP_ALIAS_DOMAIN];
    }
    if (user.empty() || domain.empty()) return UniStr();
    std::string jid(user);
    jid += isMeeting() ? "@conference." : "@";
    jid += domain;
    std::string_view result(jid);
    if (result.substr(0, 4) == "sip:") {
        result.remove_prefix(4);
    } else if (result.substr(0, 5) == "sips:") {
        result.remove_prefix(5);
    }
    return UniStr(result.data(), static_cast<int>(result.size()));
}

void Contact::setInviteURL(const UniStrAbstract& url, const UniStrAbstract& urlTemplate) {
    if (!url.isEmpty() || texts_[TEXT_EXTENSION].empty()) {
        setText(TEXT_INVITE_URL, url.view());
        return;
    }
    const UniStr value(texts_.c_str(TEXT_EXTENSION));
    const UniStr built = UniStr(urlTemplate)
                             .replaceAll(UniStr("%UserID%"), value)
                             .replaceAll(UniStr("%extension%"), value);
    setText(TEXT_INVITE_URL, built.view());
}
