#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/container/UniRecord.h"
#include "base/text/UniStr.h"
#include "datastore/contact/PackedTexts.h"
#include "log/json/JSON_object.h"

struct CfgParams;
class UserSettingsParams;

// One entry of the user's address book: a person, a shared room or a meeting
// known to the conferencing service, or a personal contact of the user's. A
// record keyed by the contact's id (empty = no key) with 16 named fields for
// the table queries, the contact's presence as two sources report it (0 the
// conferencing service, 1 the chat service), what the interface shows of it
// (presence text, idle flag and time, whether an instant message can go),
// its XMPP address and its JSON form.
//
// Texts are kept in one block (PackedTexts: a contact's texts are one
// allocation, not 29 strings to clear and free) and handed out as copies
// (getText) or, to the stores' own walks, as views (text), valid until the
// contact's texts change or the contact goes. The address
// book's lookups read a contact's SIP address and extension through keys
// made when those are set (lookupSipId, lookupExtension), and pass over
// contacts by hashes of the compared texts made at the same time
// (lookupHashes), which the book copies into a compact list of its own.
//
// Threads: a contact has no lock. The presence members and the favourite
// mark are atomics, since the address book changes them on contacts it holds
// while callers read contacts they got from a lookup; every other member is
// set before the contact is stored, and a stored contact is changed by
// replacing it with a new object (the address book's replace operations).
class Contact : public UniRecordStr {
public:
    static constexpr int SOURCE_SERVICE = 0;
    static constexpr int SOURCE_CHAT = 1;
    static constexpr int SOURCE_COUNT = 2;

    static constexpr int STATUS_UNKNOWN = 0;
    static constexpr int STATUS_NOT_AVAILABLE = 1;
    static constexpr int STATUS_IDLE = 2;
    static constexpr int STATUS_AVAILABLE = 3;

    static constexpr const char* TYPE_STANDARD = "STANDARD";
    static constexpr const char* TYPE_MEETING = "MEETING";
    static constexpr const char* USAGE_PERSONAL = "PERSONAL";
    static constexpr const char* ACTIVATION_DEFAULT = "DEFAULT";
    // A key equal to it (any case) is the service's test call.
    static constexpr const char* TEST_CALL_ID = "VOtestcall";

    // The record fields, in index order.
    static constexpr int FIELD_COUNT = 16;
    enum Field : int {
        FIELD_NAME = 0,
        FIELD_SURNAME,
        FIELD_COMPANY,
        FIELD_ADDRESS,
        FIELD_STD_PHONE,
        FIELD_EMAIL,
        FIELD_CATEGORY,
        FIELD_POSITION,
        FIELD_PICTURE_FILE,
        FIELD_SIP_ID,
        FIELD_PRESENCE_STATUS,
        FIELD_READ_ONLY,
        FIELD_DESCRIPTION,
        FIELD_GROUP,
        FIELD_CONTACT_TYPE,
        FIELD_FAVORITE,
    };

    // The text members.
    enum Text : int {
        TEXT_NAME = 0,
        TEXT_SURNAME,
        TEXT_COMPANY,
        TEXT_ADDRESS,
        TEXT_CELL_PHONE,
        TEXT_STD_PHONE,
        TEXT_EMAIL,
        TEXT_CATEGORY,
        TEXT_POSITION,
        TEXT_PICTURE_FILE,
        TEXT_SIP_ID,
        TEXT_XMPP_GROUP_CHAT_ID,
        TEXT_SERVER_INDEX,
        TEXT_COMPLETE_SIP_URI,
        TEXT_DESCRIPTION,
        TEXT_GROUP,
        TEXT_EXTENSION,
        TEXT_DOMAIN,
        TEXT_CONTACT_TYPE,
        TEXT_USAGE_TYPE,
        TEXT_GROUP_PSTN_INBOUND_NUMBER,
        TEXT_PIN,
        TEXT_ACTIVATION_POLICY,
        TEXT_OWNER_ID,
        TEXT_LECTURER_ID,
        TEXT_INVITE_URL,
        TEXT_MODERATOR_ID,
        TEXT_VIDEO_PLAYBACK_URL,
        TEXT_SIP_ALIAS_DOMAIN,
        TEXT_COUNT,
    };

    // The six reserved integers carried into the local contacts file.
    static constexpr int RESERVED_COUNT = 6;
    static constexpr int RESERVED_VALUE = -1;

    // Every member at its initial value, no key, one reference.
    Contact();
    // The same, with room for textBytes bytes of texts (in all) in the
    // contact's own allocation: for a reader that knows how long they are,
    // so that a contact and its texts are one allocation.
    static Contact* withTextRoom(size_t textBytes);

    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* memory) { ::operator delete(memory); }

    // --- record fields -------------------------------------------------------
    int getFieldCount() const override { return FIELD_COUNT; }
    using UniRecord::getValue;
    UniStr getValue(int index) const override;
    UniStr getFieldName(int index) const override;
    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool isValid() const override { return true; }
    bool hasField(const UniStrAbstract& name) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    int compareField(int index, const UniRecord* other) const override;
    // A copy of every member but the key.
    UniRecord* clone() const override;
    Contact* cloneContact() const;

    // --- members ---------------------------------------------------------------
    UniStr getText(Text which) const;
    std::string_view text(Text which) const { return texts_[which]; }
    void setText(Text which, std::string_view value);
    void setText(Text which, const UniStrAbstract& value) { setText(which, value.view()); }
    void setText(Text which, const char* value) {
        setText(which, std::string_view(value ? value : ""));
    }

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; }
    bool isExternalEndpoint() const { return externalEndpoint_; }
    void setExternalEndpoint(bool on) { externalEndpoint_ = on; }
    bool isTestCall() const { return testCall_; }
    void setTestCall(bool on) { testCall_ = on; }
    bool isFavorite() const { return favorite_.load(std::memory_order_relaxed); }
    void setFavorite(bool on) { favorite_.store(on, std::memory_order_relaxed); }
    bool supportsPresentationOnly() const { return presentationOnly_; }
    void setSupportsPresentationOnly(bool on) { presentationOnly_ = on; }
    int getParticipantsCount() const { return participantsCount_; }
    void setParticipantsCount(int count) { participantsCount_ = count; }
    int getMaxParticipants() const { return maxParticipants_; }
    void setMaxParticipants(int count) { maxParticipants_ = count; }
    int getReserved(int index) const;
    // contactType is "MEETING" (exactly).
    bool isMeeting() const;

    // --- configuration-derived members -----------------------------------------
    bool isPresenceSourceEnabled(int source) const;
    void setPresenceSourceEnabled(int source, bool on);
    bool isPresenceOnlyOnFavorites() const { return presenceOnlyOnFavorites_; }
    void setPresenceOnlyOnFavorites(bool on) { presenceOnlyOnFavorites_ = on; }
    // Service presence from the user setting "sip_enablePublishPresence",
    // chat presence from "xmppSupported", "presenceOnlyOnFavorites", and the
    // domain of the configured SIP alias.
    void setConfigDerived(const CfgParams& values, const UserSettingsParams& settings);

    // --- presence ---------------------------------------------------------------
    // Source 0 (the service) and source 1 (the chat service).
    void setServicePresence(int status, bool chatAvailable, int64_t idleSince);
    void setPresence(int status, bool chatAvailable, int64_t idleSince);
    // Source 0 from the service's texts: idle gives 2 and the idle-since
    // time; otherwise "AVAILABLE" 3, "NOT_AVAILABLE" 1, anything else 0.
    void applyServicePresence(const UniStrAbstract& statusText, bool chatAvailable, bool idle,
                              const UniStrAbstract& idleSinceText);
    int getSourceStatus(int source) const;
    bool getSourceChatAvailable(int source) const;
    int64_t getSourceIdleSince(int source) const;

    int getServicePresenceStatus() const;
    int getPresenceStatus() const;
    int getEffectivePresenceStatus() const;
    // "AVAILABLE", "NOT_AVAILABLE" or "UNKNOWN": the record field
    // "presenceStatus".
    const char* getPresenceText() const;
    bool isChatAvailable() const;
    bool supportsInstantMsg() const;
    bool isInstantMsgAvailable() const { return isChatAvailable() || supportsInstantMsg(); }
    bool isIdle() const { return getEffectivePresenceStatus() == STATUS_IDLE; }
    // Empty unless idle; else the later enabled source's idle-since time.
    UniStr getIdleSinceText() const;
    bool isExternalEndpointVisible() const;

    // --- addresses ---------------------------------------------------------------
    // The XMPP address: extension (a meeting's group-chat room) "@" the
    // domain of sip_id or else sipAliasDomain ("@conference." for a
    // meeting), without a leading "sip:" or "sips:"; empty when a part is
    // missing.
    UniStr getJid() const;
    // inviteURL becomes url, or, when url is empty and the contact has an
    // extension, the template with every "%UserID%" and then every
    // "%extension%" replaced by it.
    void setInviteURL(const UniStrAbstract& url, const UniStrAbstract& urlTemplate);
    // sip_id as the lookups compare it (ContactAddress::normalizeSipUri).
    std::string_view lookupSipId() const {
        return texts_[lookupSipIdIsText_ ? static_cast<int>(TEXT_SIP_ID) : SLOT_LOOKUP_SIP_ID];
    }
    // The extension trimmed of blanks.
    std::string_view lookupExtension() const { return texts_[SLOT_LOOKUP_EXTENSION]; }

    // ContactAddress::foldedHash of each text a lookup compares: lookupSipId,
    // lookupExtension, std_phone and the group-chat room.
    struct LookupHashes {
        uint32_t sipId;
        uint32_t extension;
        uint32_t stdPhone;
        uint32_t groupChatRoom;
    };
    const LookupHashes& lookupHashes() const { return lookupHashes_; }
    // Marks the contact as copied into an address book's lookup list: from
    // then on a change of a compared text counts in lookupKeyChanges, which
    // the book reads to make its copies anew.
    void markLookupKeysCopied() const { lookupKeysCopied_.store(true); }
    static uint64_t lookupKeyChanges();

    // --- JSON form -----------------------------------------------------------------
    // The 37 members of the contact's JSON form, in their order.
    JSON_object toJSON() const;
    // A new contact (one reference, the caller's) from a JSON object of that
    // form; members that are missing or of another type keep their initial
    // values. The values supply the guest-invitation template; the
    // configuration-derived members are left to the caller.
    static Contact* fromJSON(const JSON_object& object, const CfgParams& values);

protected:
    ~Contact() override = default;

private:
    struct TextRoom {
        size_t bytes;
    };
    // A contact whose texts start in the bytes after it (withTextRoom).
    explicit Contact(TextRoom room);
    static void* operator new(size_t size, TextRoom room) {
        return ::operator new(size + room.bytes);
    }
    static void operator delete(void* memory, TextRoom) { ::operator delete(memory); }

    void copyMembersFrom(const Contact& other);
    void refreshLookupKeys(Text changed);

    // The text members, then the two lookup keys. The SIP address's key is
    // kept apart only where it differs from sip_id: most SIP addresses are
    // stored without scheme, blanks or default port.
    static constexpr int SLOT_LOOKUP_SIP_ID = TEXT_COUNT;
    static constexpr int SLOT_LOOKUP_EXTENSION = TEXT_COUNT + 1;
    static constexpr int SLOT_COUNT = TEXT_COUNT + 2;
    // Every text at its initial value.
    static const PackedTexts<SLOT_COUNT>& initialTexts();

    PackedTexts<SLOT_COUNT> texts_;
    bool lookupSipIdIsText_ = true;
    LookupHashes lookupHashes_;
    mutable std::atomic<bool> lookupKeysCopied_{false};
    bool readOnly_ = false;
    bool externalEndpoint_ = false;
    bool testCall_ = false;
    bool presentationOnly_ = false;
    int32_t reserved_[RESERVED_COUNT];
    int32_t participantsCount_ = 0;
    int32_t maxParticipants_ = 0;
    std::atomic<bool> favorite_{false};
    bool presenceSourceEnabled_[SOURCE_COUNT] = {true, false};
    bool presenceOnlyOnFavorites_ = false;
    std::atomic<int32_t> sourceStatus_[SOURCE_COUNT] = {};
    std::atomic<bool> sourceChatAvailable_[SOURCE_COUNT] = {};
    std::atomic<int64_t> sourceIdleSince_[SOURCE_COUNT] = {};
};
