#include "datastore/contact/Contact.h"
#include "log/json/JSON_primitive.h"
#include "settings/CfgParams.h"

// The contact's JSON form: what the contact events, search results and
// calls-log entries carry.

namespace {

void setJsonText(JSON_object& object, const char* name, const UniStrAbstract& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void setJsonText(JSON_object& object, const char* name, std::string_view value) {
    object.set(UniStr(name), JSON_primitive(UniStr(value.data(), static_cast<int>(value.size()))));
}

void setJsonBool(JSON_object& object, const char* name, bool value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void setJsonInt(JSON_object& object, const char* name, int value) {
    object.set(UniStr(name), JSON_primitive(value));
}

// Members of the second half of the form that fromJSON reads as texts.
struct JsonTextMember {
    const char* name;
    Contact::Text member;
};

}  // namespace

JSON_object Contact::toJSON() const {
    JSON_object object;
    setJsonText(object, "id", key());
    // The record fields; "favorite" takes its place here and its boolean
    // value below.
    for (int index = 0; index < FIELD_COUNT; ++index) {
        if (index == FIELD_READ_ONLY) {
            setJsonBool(object, "readOnly", readOnly_);
        } else {
            setJsonText(object, getFieldName(index).c_str(), getValue(index));
        }
    }
    setJsonBool(object, "supportsInstantMsg", isInstantMsgAvailable());
    setJsonBool(object, "isIdle", isIdle());
    setJsonText(object, "idleSince", getIdleSinceText());
    setJsonBool(object, "isExternalEndpoint", isExternalEndpointVisible());
    setJsonText(object, "completeSipUri", texts_[TEXT_COMPLETE_SIP_URI]);
    setJsonBool(object, "testCall", testCall_);
    setJsonText(object, "extension", texts_[TEXT_EXTENSION]);
    setJsonText(object, "email", texts_[TEXT_EMAIL]);
    setJsonText(object, "domain", texts_[TEXT_DOMAIN]);
    setJsonInt(object, "participantsCount", participantsCount_);
    setJsonInt(object, "maxParticipants", maxParticipants_);
    setJsonText(object, "usageType", texts_[TEXT_USAGE_TYPE]);
    setJsonText(object, "groupPstnInboundNumber", texts_[TEXT_GROUP_PSTN_INBOUND_NUMBER]);
    setJsonText(object, "pin", texts_[TEXT_PIN]);
    setJsonText(object, "activationPolicy", texts_[TEXT_ACTIVATION_POLICY]);
    setJsonText(object, "ownerID", texts_[TEXT_OWNER_ID]);
    setJsonBool(object, "favorite", isFavorite());
    setJsonText(object, "lecturerID", texts_[TEXT_LECTURER_ID]);
    setJsonText(object, "inviteURL", texts_[TEXT_INVITE_URL]);
    setJsonText(object, "moderatorID", texts_[TEXT_MODERATOR_ID]);
    setJsonText(object, "videoPlaybackURL", texts_[TEXT_VIDEO_PLAYBACK_URL]);
    setJsonBool(object, "supportsPresentationOnly", presentationOnly_);
    return object;
}

Contact* Contact::fromJSON(const JSON_object& object, const CfgParams& values) {
    Contact* contact = new Contact();
    bool found = false;
    const UniStr id = object.getString(UniStr("id"), &found);
    if (found) {
        contact->setKey(id);
        contact->setText(TEXT_SERVER_INDEX, id.view());
    }

    for (int index = 0; index < FIELD_COUNT; ++index) {
        const UniStr name = contact->getFieldName(index);
        if (index == FIELD_READ_ONLY || index == FIELD_FAVORITE) {
            const bool flag = object.getBool(name, &found);
            if (!found) continue;
            if (index == FIELD_READ_ONLY) {
                contact->setReadOnly(flag);
            } else {
                contact->setFavorite(flag);
            }
            continue;
        }
        const UniStr value = object.getString(name, &found);
        if (found) contact->setValue(name, value);
    }

    UniStr statusText = object.getString(UniStr("presenceStatus"), &found);
    if (!found) statusText = "UNKNOWN";
    const bool chat = object.getBool(UniStr("supportsInstantMsg"), &found) && found;
    const bool idle = object.getBool(UniStr("isIdle"), &found) && found;
    const UniStr idleSince = object.getString(UniStr("idleSince"), &found);
    contact->applyServicePresence(statusText, chat, idle, idleSince);

    bool flag = object.getBool(UniStr("isExternalEndpoint"), &found);
    if (found) contact->setExternalEndpoint(flag);
    const JsonTextMember firstTexts[] = {{"completeSipUri", TEXT_COMPLETE_SIP_URI}};
    for (const JsonTextMember& row : firstTexts) {
        const UniStr value = object.getString(UniStr(row.name), &found);
        if (found) contact->setText(row.member, value);
    }
    flag = object.getBool(UniStr("testCall"), &found);
    if (found) contact->setTestCall(flag);
    const JsonTextMember middleTexts[] = {
        {"extension", TEXT_EXTENSION},
        {"email", TEXT_EMAIL},
        {"domain", TEXT_DOMAIN},
    };
    for (const JsonTextMember& row : middleTexts) {
        const UniStr value = object.getString(UniStr(row.name), &found);
        if (found) contact->setText(row.member, value);
    }
    int count = object.getInt(UniStr("participantsCount"), &found);
    if (found) contact->setParticipantsCount(count);
    count = object.getInt(UniStr("maxParticipants"), &found);
    if (found) contact->setMaxParticipants(count);
    const JsonTextMember serviceTexts[] = {
        {"usageType", TEXT_USAGE_TYPE},
        {"groupPstnInboundNumber", TEXT_GROUP_PSTN_INBOUND_NUMBER},
        {"pin", TEXT_PIN},
        {"activationPolicy", TEXT_ACTIVATION_POLICY},
        {"ownerID", TEXT_OWNER_ID},
    };
    for (const JsonTextMember& row : serviceTexts) {
        const UniStr value = object.getString(UniStr(row.name), &found);
        if (found) contact->setText(row.member, value);
    }
    flag = object.getBool(UniStr("favorite"), &found);
    if (found) contact->setFavorite(flag);
    UniStr text = object.getString(UniStr("lecturerID"), &found);
    if (found) contact->setText(TEXT_LECTURER_ID, text);
    text = object.getString(UniStr("inviteURL"), &found);
    if (found) contact->setInviteURL(text, values.guestInviteURLForUser);
    const JsonTextMember lastTexts[] = {
        {"moderatorID", TEXT_MODERATOR_ID},
        {"videoPlaybackURL", TEXT_VIDEO_PLAYBACK_URL},
    };
    for (const JsonTextMember& row : lastTexts) {
        const UniStr value = object.getString(UniStr(row.name), &found);
        if (found) contact->setText(row.member, value);
    }
    flag = object.getBool(UniStr("supportsPresentationOnly"), &found);
    if (found) contact->setSupportsPresentationOnly(flag);
    text = object.getString(UniStr("XMPPGroupChatID"), &found);
    if (found) contact->setText(TEXT_XMPP_GROUP_CHAT_ID, text);
    return contact;
}
