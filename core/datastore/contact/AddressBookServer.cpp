/*
 * Exchanges contacts with the service through client API requests: core_ prepares an HttpAction, a
 * method adds its parameters, and core_ sends it and yields the reply. Contacts from a search or a
 * complete load arrive as one JSON array each, which parseServerContact reads by the rows of
 * kFormElements, while a single loaded contact arrives as named fields. A complete load holds the
 * table lock while up to two loader tasks fetch contacts and meetings into separate vectors, and
 * the calling thread alone then puts these into the table. Blocks of JSON objects take another way
 * in, through addContactsBlock, where a block that inserts nothing ends the load.
 */
#include <memory>
#include <string_view>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/ClientApiVersion.h"
#include "datastore/host/AddressBookListener.h"
#include "datastore/host/DataStoreHost.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

// The address book's side of the service's client API: saving, favouring,
// deleting, searching and loading contacts, the positional form of a contact
// and the loader threads of a complete load.

namespace {

using ServerTableGuard = std::lock_guard<UniTable>;

// The positional form of a contact: element 0 names the client-API version
// of the form; each later element exists from a version on.
//
//   [ "v1.x", name, sip_id, description, group, category, status text,
//     chat flag, readOnly,                                    <- v1.0
//     idle flag, idle since, completeSipUri, isExternalEndpoint, <- v1.1
//     extension, email,                                       <- v1.3
//     domain, contactType, participantsCount, maxParticipants,   <- v1.5
//     usageType, groupPstnInboundNumber,                      <- v1.6
//     activationPolicy, pin, ownerID,                         <- v1.7
//     favorite, lecturerID, inviteURL, moderatorID,           <- v1.8 .. v1.11
//     videoPlaybackURL, supportsPresentationOnly, XMPPGroupChatID ] <- v1.12 .. v1.14
enum class FormType { STRING, BOOLEAN, INTEGER };

// Tells readFormElement where a value goes. The status, chat and idle targets are gathered in
// FormPresence instead of the contact, because applyServicePresence takes all four values in one
// call.
enum class FormTarget {
    TEXT,         // the text member
    STATUS_TEXT,  // the service's presence text
    CHAT_FLAG,    // the service's chat-available flag
    READ_ONLY,
    IDLE_FLAG,   // the service's idle flag
    IDLE_SINCE,  // the service's idle-since text
    EXTERNAL_ENDPOINT,
    PARTICIPANTS,
    MAX_PARTICIPANTS,
    FAVORITE,
    INVITE_URL,  // through setInviteURL with the configuration's template
    PRESENTATION_ONLY,
};

// One row of the form's description. fromVersion is compared with the number of the form's
// version, and text counts only for the TEXT target; the other rows carry TEXT_COUNT there.
// message is a format string that has to hold exactly two %s, for the contact's key and its raw
// value.
struct FormElement {
    int index;
    FormType type;
    int fromVersion;
    FormTarget target;
    Contact::Text text;
    const char* message;
};

// Splits the rows into two passes of parseServerContact: indexes 1 to 27 are read before the
// presence is applied, 28 and up after it.
constexpr int kFirstLateElement = 28;

// An element is required as soon as the version reaches its fromVersion. At version 5 the rows up
// to index 18 must all be readable and 19 and later are ignored. A row's type has to suit its
// target: a BOOLEAN row fills only the flag, so a text target would receive an empty text.
constexpr FormElement kFormElements[] = {
    {1, FormType::STRING, 0, FormTarget::TEXT, Contact::TEXT_NAME,
     "Error parsing contactName: can't find string at 1 [%s:%s]"},
    {2, FormType::STRING, 0, FormTarget::TEXT, Contact::TEXT_SIP_ID,
     "Error parsing contactSIPURI: can't find string at 2 [%s:%s]"},
    {3, FormType::STRING, 0, FormTarget::TEXT, Contact::TEXT_DESCRIPTION,
     "Error parsing contactDescription: can't find string at 3 [%s:%s]"},
    {4, FormType::STRING, 0, FormTarget::TEXT, Contact::TEXT_GROUP,
     "Error parsing contactGroup: can't find string at 4 [%s:%s]"},
    {5, FormType::STRING, 0, FormTarget::TEXT, Contact::TEXT_CATEGORY,
     "Error parsing contactCategory: can't find string at 5 [%s:%s]"},
    {6, FormType::STRING, 0, FormTarget::STATUS_TEXT, Contact::TEXT_COUNT,
     "Error parsing contactStatus: can't find string at 6 [%s:%s]"},
    {7, FormType::BOOLEAN, 0, FormTarget::CHAT_FLAG, Contact::TEXT_COUNT,
     "Error parsing contactSupportsInstantMsg: can't find boolean at 7 [%s:%s]"},
    {8, FormType::BOOLEAN, 0, FormTarget::READ_ONLY, Contact::TEXT_COUNT,
     "Error parsing readOnly: can't find boolean at 8 [%s:%s]"},
    {9, FormType::BOOLEAN, 1, FormTarget::IDLE_FLAG, Contact::TEXT_COUNT,
     "Error parsing isIdle: can't find boolean at 9 [%s:%s]"},
    {10, FormType::STRING, 1, FormTarget::IDLE_SINCE, Contact::TEXT_COUNT,
     "Error parsing idleSince: can't find string at 10 [%s:%s]"},
    {11, FormType::STRING, 1, FormTarget::TEXT, Contact::TEXT_COMPLETE_SIP_URI,
     "Error parsing completeSipUri: can't find string at 11 [%s:%s]"},
    {12, FormType::BOOLEAN, 1, FormTarget::EXTERNAL_ENDPOINT, Contact::TEXT_COUNT,
     "Error parsing isExternalEndpoint: can't find boolean at 12 [%s:%s]"},
    {13, FormType::STRING, 3, FormTarget::TEXT, Contact::TEXT_EXTENSION,
     "Error parsing contactExtension: can't find string at 13 [%s:%s]"},
    {14, FormType::STRING, 3, FormTarget::TEXT, Contact::TEXT_EMAIL,
     "Error parsing contactEmail: can't find string at 14 [%s:%s]"},
    {15, FormType::STRING, 5, FormTarget::TEXT, Contact::TEXT_DOMAIN,
     "Error parsing contactDomain: can't find string at 15 [%s:%s]"},
    {16, FormType::STRING, 5, FormTarget::TEXT, Contact::TEXT_CONTACT_TYPE,
     "Error parsing contactType: can't find string at 16 [%s:%s]"},
    {17, FormType::INTEGER, 5, FormTarget::PARTICIPANTS, Contact::TEXT_COUNT,
     "Error parsing contactParticipantsCount: can't find int at 17 [%s:%s]"},
    {18, FormType::INTEGER, 5, FormTarget::MAX_PARTICIPANTS, Contact::TEXT_COUNT,
     "Error parsing contactMaxParticipants: can't find int at 18 [%s:%s]"},
    {19, FormType::STRING, 6, FormTarget::TEXT, Contact::TEXT_USAGE_TYPE,
     "Error parsing usageType: can't find string at 19 [%s:%s]"},
    {20, FormType::STRING, 6, FormTarget::TEXT, Contact::TEXT_GROUP_PSTN_INBOUND_NUMBER,
     "Error parsing groupPstnInboundNumber: can't find string at 20 [%s:%s]"},
    {21, FormType::STRING, 7, FormTarget::TEXT, Contact::TEXT_ACTIVATION_POLICY,
     "Error parsing activationPolicy: can't find string at 21 [%s:%s]"},
    {22, FormType::STRING, 7, FormTarget::TEXT, Contact::TEXT_PIN,
     "Error parsing pin: can't find string at 22 [%s:%s]"},
    {23, FormType::STRING, 7, FormTarget::TEXT, Contact::TEXT_OWNER_ID,
     "Error parsing ownerID: can't find string at 23 [%s:%s]"},
    {24, FormType::BOOLEAN, 8, FormTarget::FAVORITE, Contact::TEXT_COUNT,
     "Error parsing favorite: can't find boolean at 24 [%s:%s]"},
    {25, FormType::STRING, 9, FormTarget::TEXT, Contact::TEXT_LECTURER_ID,
     "Error parsing lecturerID: can't find string at 25 [%s:%s]"},
    {26, FormType::STRING, 10, FormTarget::INVITE_URL, Contact::TEXT_COUNT,
     "Error parsing contact inviteURL: can't find string at 26 [%s:%s]"},
    {27, FormType::STRING, 11, FormTarget::TEXT, Contact::TEXT_MODERATOR_ID,
     "Error parsing contact moderatorID: can't find string at 27 [%s:%s]"},
    // Read after the presence is set (kFirstLateElement on).
    {28, FormType::STRING, 12, FormTarget::TEXT, Contact::TEXT_VIDEO_PLAYBACK_URL,
     "Error parsing contact videoPlaybackURL: can't find string at 28 [%s:%s]"},
    {29, FormType::BOOLEAN, 13, FormTarget::PRESENTATION_ONLY, Contact::TEXT_COUNT,
     "Error parsing contact SupportPresentationOnly: can't find string at 29 [%s:%s]"},
    {30, FormType::STRING, 14, FormTarget::TEXT, Contact::TEXT_XMPP_GROUP_CHAT_ID,
     "Error parsing contact XMPPGroupChatID: can't find string at 30 [%s:%s]"},
};

// The service presence that the form carries, applied once its elements
// are read.
struct FormPresence {
    UniStr statusText;
    bool chatAvailable = false;
    // Keeps this default for a version 0 form, which has no idle elements.
    bool idle = false;
    UniStr idleSince;
};

// The content of the string element at index, as JSON_array::getString
// gives it, into out: a view into the form's own text when the string holds
// no escape (most do), else unescaped into spare. False when the element is
// missing or no string.
bool readFormString(const JSON_array& form, int index, std::string_view& out, UniStr& spare) {
    const JSON_abstract* element = form.getElement(index, JSON_abstract::TYPE_PRIMITIVE);
    if (element == nullptr) return false;
    const JSON_primitive& primitive = *static_cast<const JSON_primitive*>(element);
    const std::string_view text = primitive.textView();
    // The size test stops a lone quote from counting as both the opening and the closing one. The
    // text "Ann" with its quotes has 5 characters, and the content is the 3 from position 1.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        const std::string_view content = text.substr(1, text.size() - 2);
        if (content.find('\\') == std::string_view::npos) {
            out = content;
            return true;
        }
    }
    // Reached for strings with a backslash and for unquoted values such as numbers; getString
    // decides whether it accepts them.
    if (!primitive.getString(spare)) return false;
    // This view points into spare, so the caller has to keep spare alive and unchanged while it
    // uses out.
    out = spare.view();
    return true;
}

// Reads one element into the contact; false when it is missing or of
// another type.
bool readFormElement(const JSON_array& form, const FormElement& element, Contact& contact,
                     FormPresence& presence, const CfgParams& values) {
    bool found = false;
    std::string_view text;
    // Declared here and not inside the STRING case, because text may be a view into it and is
    // still read in the second switch.
    UniStr unescaped;
    bool flag = false;
    int number = 0;
    // Passes the length along, since a view into the form's text has no null at its end.
    auto textAsUniStr = [&] { return UniStr(text.data(), static_cast<int>(text.size())); };
    switch (element.type) {
        case FormType::STRING:
            found = readFormString(form, element.index, text, unescaped);
            break;
        case FormType::BOOLEAN:
            // The found flag separates an element that is false from one that is missing; the
            // returned value alone could not.
            flag = form.getBool(element.index, &found);
            break;
        case FormType::INTEGER:
            number = form.getInt(element.index, &found);
            break;
    }
    // Nothing of this element has been stored yet, but elements read before it stay in the contact
    // and in presence.
    if (!found) return false;
    switch (element.target) {
        case FormTarget::TEXT:
            contact.setText(element.text, text);
            break;
        case FormTarget::STATUS_TEXT:
            presence.statusText = textAsUniStr();
            break;
        case FormTarget::CHAT_FLAG:
            presence.chatAvailable = flag;
            break;
        case FormTarget::READ_ONLY:
            contact.setReadOnly(flag);
            break;
        case FormTarget::IDLE_FLAG:
            presence.idle = flag;
            break;
        case FormTarget::IDLE_SINCE:
            presence.idleSince = textAsUniStr();
            break;
        case FormTarget::EXTERNAL_ENDPOINT:
            contact.setExternalEndpoint(flag);
            break;
        case FormTarget::PARTICIPANTS:
            contact.setParticipantsCount(number);
            break;
        case FormTarget::MAX_PARTICIPANTS:
            contact.setMaxParticipants(number);
            break;
        case FormTarget::FAVORITE:
            contact.setFavorite(flag);
            break;
        case FormTarget::INVITE_URL:
            contact.setInviteURL(textAsUniStr(), values.guestInviteURLForUser);
            break;
        case FormTarget::PRESENTATION_ONLY:
            contact.setSupportsPresentationOnly(flag);
            break;
    }
    return true;
}

// The form fields of "contactSave" for a contact.
void addSaveFields(HttpAction& request, const Contact& contact) {
    // The copy into a std::string supplies the terminating null that c_str() needs and a view may
    // lack.
    auto add = [&](const char* name, std::string_view value) {
        request.addParameter(name, std::string(value).c_str(), true);
    };
    // Both conditions are needed: a contact of the meeting type that is not read-only goes on to
    // the standard fields below and is sent as TYPE_STANDARD.
    const bool meeting =
        contact.getText(Contact::TEXT_CONTACT_TYPE).equalsIgnoreCase(Contact::TYPE_MEETING) &&
        contact.isReadOnly();
    if (meeting) {
        request.addParameter("contactType", Contact::TYPE_MEETING, true);
        add("meetingName", contact.text(Contact::TEXT_NAME));
        add("meetingDescription", contact.text(Contact::TEXT_DESCRIPTION));
        // The temporary string outlives the view made from it, as it is destroyed only after the
        // add call ends.
        add("meetingMaxParticipants", std::to_string(contact.getMaxParticipants()));
        add("meetingPin", contact.text(Contact::TEXT_PIN));
        add("meetingActivationPolicy", contact.text(Contact::TEXT_ACTIVATION_POLICY));
        add("meetingLecturerID", contact.text(Contact::TEXT_LECTURER_ID));
        add("meetingModeratorID", contact.text(Contact::TEXT_MODERATOR_ID));
        return;
    }
    request.addParameter("contactType", Contact::TYPE_STANDARD, true);
    add("contactName", contact.text(Contact::TEXT_NAME));
    add("contactSurname", contact.text(Contact::TEXT_SURNAME));
    add("contactSIPURI", contact.text(Contact::TEXT_SIP_ID));
    add("contactCompany", contact.text(Contact::TEXT_COMPANY));
    add("contactAddress", contact.text(Contact::TEXT_ADDRESS));
    // The field names differ from the members here and for contactRole, which carries
    // TEXT_POSITION. serverLoadContact maps the same names back, so the two lists have to change
    // together.
    add("contactHomeNum", contact.text(Contact::TEXT_STD_PHONE));
    add("contactEmail", contact.text(Contact::TEXT_EMAIL));
    add("contactCategory", contact.text(Contact::TEXT_CATEGORY));
    add("contactRole", contact.text(Contact::TEXT_POSITION));
    add("contactDescription", contact.text(Contact::TEXT_DESCRIPTION));
    add("contactGroup", contact.text(Contact::TEXT_GROUP));
}

// Starts a loader task on a named thread of its own; null when no thread
// could be started (the caller then runs the task itself).
UniThread* startLoaderThread(Runnable& task, const char* name) {
    // The thread works on the caller's task object, so the caller must keep the task alive until
    // joinLoaderThread has returned. The thread pointer carries a reference that joinLoaderThread
    // releases.
    UniThread* thread =
        new UniThread(&task, UniThread::kDefaultPriority, AddressBook::LOADER_STACK_KB);
    thread->setName(name);
    if (thread->start()) return thread;
    thread->release();
    return nullptr;
}

// Waits for the task's body to end and lets its thread go.
void joinLoaderThread(UniThread* thread) {
    // Null stands for a task that ran on the calling thread, or for one that was never made.
    if (thread == nullptr) return;
    thread->stop(true);
    thread->release();
}

}  // namespace

int AddressBook::clientApiVersion() {
    // Worked out from the configuration at each call, so two calls can differ if the configuration
    // changes in between. The loops that parse many contacts therefore compute the version once,
    // beforehand.
    return ClientApiVersion::getMaxApiVersion(core_.getCfgParams().clientApiVersions);
}

int AddressBook::failureCode(const HttpResponse* reply) {
    if (reply == nullptr || !reply->hasValue("resCode")) return RESULT_REFUSED;
    // A code that is not negative would read as success: the failure stays one.
    const int code = reply->getValue("resCode").toInt();
    // A resCode of -5 is passed on as -5, while 0 or 7 becomes RESULT_REFUSED.
    return code < 0 ? code : RESULT_REFUSED;
}

// --- requests --------------------------------------------------------------------------

int AddressBook::serverSaveContact(Contact* contact, UniStr& index, UniStr& error) {
    if (contact == nullptr) return RESULT_REFUSED;
    HttpAction request;
    if (!core_.prepareClientApiRequest("contactSave", request, error)) return RESULT_REFUSED;
    addSaveFields(request, *contact);
    const HttpResponse* reply = nullptr;
    // The index goes in and out through the same variable, so the caller's index can be changed by
    // the send.
    if (core_.sendClientApiRequest(request, index, reply, error)) return RESULT_OK;
    return failureCode(reply);
}

int AddressBook::serverSetFavorite(const UniStrAbstract& index, bool favorite, UniStr& error) {
    HttpAction request;
    if (!core_.prepareClientApiRequest("contactSetFavorite", request, error)) return RESULT_REFUSED;
    request.addParameter("favorite", favorite ? "true" : "false", true);
    // The send takes its index by a reference it may write through, so a copy goes in and the
    // caller's index stays as it is.
    UniStr sent(index);
    const HttpResponse* reply = nullptr;
    if (core_.sendClientApiRequest(request, sent, reply, error)) return RESULT_OK;
    return failureCode(reply);
}

bool AddressBook::serverDeleteContact(const UniStrAbstract& index, UniStr& error) {
    HttpAction request;
    if (!core_.prepareClientApiRequest("contactDelete", request, error)) return false;
    UniStr sent(index);
    const HttpResponse* reply = nullptr;
    if (core_.sendClientApiRequest(request, sent, reply, error)) return true;
    // The service answers a deletion without an index.
    return error.equals(INDEX_NOT_SPECIFIED);
}

bool AddressBook::searchServer(const UniStrAbstract& search, const UniStrAbstract& context,
                               int start, int limit, JSON_object& result) {
    // The result has three shapes. A failed request gives only "error"; a good one gives "ctx" and
    // "contacts" and returns true. If a contact cannot be parsed, "ctx" and the contacts read so
    // far are set, without "error", and false is returned.
    HttpAction request;
    UniStr error;
    const HttpResponse* reply = nullptr;
    bool sent = core_.prepareClientApiRequest("contactSearch", request, error);
    if (sent) {
        // Names the same configured version that parseServerContact later demands of each form in
        // the reply.
        request.addParameter(UniStr("version"),
                             ClientApiVersion::getApiVersionName(clientApiVersion()), true);
        request.addParameter(UniStr("search"), UniStr(search), true);
        request.addParameter(UniStr("ctx"), UniStr(context), true);
        request.addParameter("start", std::to_string(start).c_str(), true);
        request.addParameter("limit", std::to_string(limit).c_str(), true);
        UniStr noIndex;
        sent = core_.sendClientApiRequest(request, noIndex, reply, error);
    }
    // Also covers a send that reports success but gives no reply, since everything below reads
    // from it.
    if (!sent || reply == nullptr) {
        const UniStr code = reply != nullptr ? reply->getValue("errorCode") : UniStr();
        result.set(UniStr("error"),
                   JSON_primitive(code.isEmpty() ? UniStr(CANNOT_CONTACT_SERVER) : code));
        return false;
    }

    result.set(UniStr("ctx"), JSON_primitive(reply->getValue("ctx")));
    // Configuration, settings and version are taken once before the loop, so all contacts of one
    // reply are built from the same values.
    const CfgParams values = core_.getCfgParams();
    const UserSettingsParams settings = core_.getUserSettings();
    const int serviceVersion = ClientApiVersion::getMaxApiVersion(values.clientApiVersions);
    JSON_array found;
    bool parsed = true;
    for (int i = 0; i < reply->getFieldCount(); ++i) {
        const UniStr& key = reply->getKeyAt(i);
        // Apart from these two, each field of the reply is a contact: its key is the contact's
        // index and its value the positional form.
        if (key.equals(HttpResponse::KEY_RESULT) || key.equals("ctx")) continue;
        // The reference of the new object passes to the UniRef, which drops it at the end of each
        // round, also after a break. The contact found here is not put into the table; only its
        // JSON form is kept.
        UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
        // The first form that cannot be read ends the search, whereas a complete load leaves such
        // a contact out and goes on.
        if (!parseServerContact(contact.get(), key, reply->getValue(key), serviceVersion, values,
                                settings, logger_)) {
            parsed = false;
            break;
        }
        JSON_object form = contact->toJSON();
        UniStr address;
        int flags = 0;
        stripSipScheme(form.getString(UniStr("sip_id")), address, flags);
        // A match by SIP address in the local table tells the caller which results it already has.
        // The reference that comes with it is released below, once its key is copied.
        Contact* local = findContactByUri(flags, address);
        form.set(UniStr("alreadyContact"), JSON_primitive(local != nullptr));
        if (local != nullptr) {
            form.set(UniStr("alreadyContactID"), JSON_primitive(local->key()));
            local->release();
        }
        found.add(form);
    }
    result.set(UniStr("contacts"), found);
    return parsed;
}

// --- the positional form ----------------------------------------------------------------

bool AddressBook::parseServerContact(Contact* contact, const UniStrAbstract& key,
                                     const UniStrAbstract& value, const CfgParams& values,
                                     const UserSettingsParams& settings, UniLogger* logger) {
    // For a single contact; a loop does better to compute the version once and call the longer
    // form.
    return parseServerContact(contact, key, value,
                              ClientApiVersion::getMaxApiVersion(values.clientApiVersions), values,
                              settings, logger);
}

// Fills the contact in a fixed order: key, first pass, derived values, presence, late pass,
// cleared texts. On failure the contact keeps what was set before the bad element, so the callers
// here discard it when false comes back.
bool AddressBook::parseServerContact(Contact* contact, const UniStrAbstract& key,
                                     const UniStrAbstract& value, int serviceVersion,
                                     const CfgParams& values, const UserSettingsParams& settings,
                                     UniLogger* logger) {
    if (contact == nullptr) return false;
    contact->setKey(key);
    // The service's index serves both as the record's key and as the stored server index.
    contact->setText(Contact::TEXT_SERVER_INDEX, key);
    auto fail = [&](const char* message) {
        if (logger != nullptr) logger->error(message, key.c_str(), value.c_str());
        return false;
    };

    JSON_array form;
    if (!form.fromString(value)) return fail("Error parsing contact: wrong data [%s:%s]");
    bool found = false;
    const UniStr versionName = form.getString(0, &found);
    if (!found) return fail("Error parsing contact: can't find API version at 0 [%s:%s]");
    const int version = ClientApiVersion::getApiVersionNumber(versionName);
    // The versions have to be equal, not merely compatible: a v1.5 form is refused when the
    // configured version is 6, although it could be read by the rows up to index 18.
    if (version != serviceVersion) {
        if (logger != nullptr) {
            logger->error("Error parsing contact: wrong API version [%s]", versionName.c_str());
        }
        return false;
    }

    FormPresence presence;
    for (const FormElement& element : kFormElements) {
        // At version 13 this pass reads indexes 1 to 27 and the late pass 28 and 29. At version 9
        // this pass ends with 25 and the late pass reads nothing.
        if (element.index >= kFirstLateElement || element.fromVersion > version) continue;
        if (!readFormElement(form, element, *contact, presence, values))
            return fail(element.message);
    }
    contact->setConfigDerived(values, settings);
    // Must follow the first pass, which collects the status text, chat flag and idle values.
    // serverLoadContact keeps the same order: derived values, service presence, then chat
    // presence.
    contact->applyServicePresence(presence.statusText, presence.chatAvailable, presence.idle,
                                  presence.idleSince);
    refreshChatPresence(contact);
    for (const FormElement& element : kFormElements) {
        if (element.index < kFirstLateElement || element.fromVersion > version) continue;
        // A bad late element still fails the whole contact, although its presence has been applied
        // by then.
        if (!readFormElement(form, element, *contact, presence, values))
            return fail(element.message);
    }
    // The form carries none of these.
    for (Contact::Text text :
         {Contact::TEXT_SURNAME, Contact::TEXT_CELL_PHONE, Contact::TEXT_COMPANY,
          Contact::TEXT_ADDRESS, Contact::TEXT_STD_PHONE, Contact::TEXT_POSITION}) {
        // Matters for a contact that was filled before: without this an earlier surname or phone
        // number would remain beside the new values.
        contact->setText(text, std::string_view());
    }
    return true;
}

// --- the complete load --------------------------------------------------------------------

bool AddressBook::loadAllFromServer() {
    // Held until both loader tasks have ended, network time included. Code that runs on a loader
    // thread must therefore not take this lock: it would wait for this thread, which in turn waits
    // for it.
    ServerTableGuard guard(*this);
    // In another mode the load is refused before the table is touched.
    if (mode_.load() != AddressBookMode_Server) return false;
    removeAllRecords();
    UniStr error;
    if (loadAllWithTasks(error)) {
        // The pointer is loaded once, so the null test and the call use the same listener even if
        // another thread sets a new one.
        if (AddressBookListener* listener = listener_.load()) {
            const int count = getCount();
            listener->contactsLoaded(count, count);
        }
        return true;
    }
    logger_->warn("Cannot load all contacts via the client API: %s", error.c_str());
    // Contacts may already have been added when the meetings failed, so the table is emptied again
    // rather than left half loaded.
    removeAllRecords();
    return false;
}

bool AddressBook::loadAllWithTasks(UniStr& error, const HttpAction* request) {
    // Each task gets a vector of its own, so the two threads share no output and need no lock for
    // it. The vectors are declared before the tasks that refer to them.
    std::vector<UniRef<Contact>> contacts;
    std::vector<UniRef<Contact>> meetings;
    LoadAllContactsFromServerAsync contactsTask(
        *this, LoadAllContactsFromServerAsync::KIND_CONTACTS, request, contacts);
    std::unique_ptr<LoadAllContactsFromServerAsync> meetingsTask;
    // Below this version there is a single request, and loadAll sends it without a contactType.
    if (clientApiVersion() >= MEETINGS_API_VERSION) {
        meetingsTask = std::make_unique<LoadAllContactsFromServerAsync>(
            *this, LoadAllContactsFromServerAsync::KIND_MEETINGS, request, meetings);
    }
    // Both requests are in flight at once.
    UniThread* contactsThread = startLoaderThread(contactsTask, "LoadContactTask");
    UniThread* meetingsThread =
        meetingsTask ? startLoaderThread(*meetingsTask, "LoadMeetingTask") : nullptr;
    // Run here only after both starts were tried, so when one thread is missing the other request
    // still proceeds alongside.
    if (contactsThread == nullptr) contactsTask.run();
    if (meetingsTask && meetingsThread == nullptr) meetingsTask->run();

    // The signal is the last step of run(), so the thread may still be inside it when the wait
    // returns. Joining it afterwards ensures that no thread uses the task once this method returns
    // and destroys it.
    contactsTask.waitDone();
    joinLoaderThread(contactsThread);
    bool result = contactsTask.getResult();
    if (result) {
        for (const UniRef<Contact>& contact : contacts) addContact(contact.get());
    }
    // Copied on success as well, so error then holds whatever the contacts task has, and a
    // meetings error that is not empty replaces it below.
    error = contactsTask.getError();

    if (meetingsTask) {
        meetingsTask->waitDone();
        joinLoaderThread(meetingsThread);
        // If the contacts failed, the meetings are not added even when they were loaded. If only
        // the meetings failed, the contacts stay in the table with a false result, and it is up to
        // loadAllFromServer to remove them.
        result = result && meetingsTask->getResult();
        if (result) {
            for (const UniRef<Contact>& meeting : meetings) addContact(meeting.get());
        }
        if (!meetingsTask->getError().isEmpty()) error = meetingsTask->getError();
    }
    return result;
}

// Keeps references to the book and the output vector and a plain pointer to the request, which may
// be null. All of them have to outlive the task's run.
AddressBook::LoadAllContactsFromServerAsync::LoadAllContactsFromServerAsync(
    AddressBook& book, int kind, const HttpAction* request, std::vector<UniRef<Contact>>& output)
    : book_(book), kind_(kind), request_(request), output_(output) {}

void AddressBook::LoadAllContactsFromServerAsync::run() {
    // Stored before the signal, so a thread that returns from waitDone can read the result and the
    // output.
    result_ = loadAll();
    done_.signal();
}

bool AddressBook::LoadAllContactsFromServerAsync::waitDone() {
    return done_.waitForever();
}

bool AddressBook::LoadAllContactsFromServerAsync::loadAll() {
    HttpAction request;
    // A copy, because both tasks may start from the same request at the same time and each adds
    // its own parameters.
    if (request_ != nullptr) request = *request_;
    DataStoreHost& core = book_.core_;
    if (!core.prepareClientApiRequest("contactLoadAll", request, error_)) return false;
    const int version = book_.clientApiVersion();
    request.addParameter(UniStr("version"), ClientApiVersion::getApiVersionName(version), true);
    if (version >= MEETINGS_API_VERSION) {
        request.addParameter(
            "contactType", kind_ == KIND_MEETINGS ? Contact::TYPE_MEETING : Contact::TYPE_STANDARD,
            true);
    }
    UniStr noIndex;
    const HttpResponse* reply = nullptr;
    if (!core.sendClientApiRequest(request, noIndex, reply, error_) || reply == nullptr)
        return false;

    const CfgParams values = core.getCfgParams();
    const UserSettingsParams settings = core.getUserSettings();
    const int serviceVersion = ClientApiVersion::getMaxApiVersion(values.clientApiVersions);
    // An upper bound: the count includes the result field and contacts that turn out unreadable.
    output_.reserve(static_cast<size_t>(reply->getFieldCount()));
    for (int i = 0; i < reply->getFieldCount(); ++i) {
        const UniStr& key = reply->getKeyAt(i);
        if (key.equals(HttpResponse::KEY_RESULT)) continue;
        UniRef<Contact> contact = UniRef<Contact>::adopt(new Contact());
        // An unreadable contact is logged and left out, and the load still succeeds with the
        // others.
        if (!book_.parseServerContact(contact.get(), key, reply->getValue(key), serviceVersion,
                                      values, settings, book_.logger_)) {
            continue;
        }
        // parseServerContact makes this call too, but before it reads the late elements, among
        // them the XMPP group chat id at index 30. This second call comes when the contact is
        // complete.
        book_.refreshChatPresence(contact.get());
        output_.push_back(std::move(contact));
    }
    return true;
}

// --- the block-wise load ----------------------------------------------------------------------

bool AddressBook::addContactsBlock(const JSON_array& contacts) {
    const CfgParams values = core_.getCfgParams();
    const UserSettingsParams settings = core_.getUserSettings();
    int inserted = 0;
    UniStr lastId;
    for (int i = 0; i < contacts.getCount(); ++i) {
        bool isObject = false;
        const JSON_object* object = contacts.getObject(i, &isObject);
        // Elements that are not JSON objects are passed over and do not count as inserted.
        if (!isObject) continue;
        Contact* contact = Contact::fromJSON(*object, values);
        contact->setConfigDerived(values, settings);
        // Only records that insertRecord accepts are counted, and this count decides below whether
        // the load goes on.
        if (insertRecord(contact)) ++inserted;
        refreshChatPresence(contact);
        // Set for each object, inserted or not, so the listener gets the key of the last contact
        // in the block even if that one was refused.
        lastId = contact->key();
        // Gives up the reference that came from fromJSON, after the last use of the contact in
        // this round.
        contact->release();
    }
    // Taken after the loop, so that the count and the listener calls that report it happen under
    // one lock.
    ServerTableGuard guard(*this);
    AddressBookListener* listener = listener_.load();
    // True asks for the next block. A block with contacts of which none was inserted is treated
    // like an empty one and ends the load.
    if (inserted > 0) {
        if (listener != nullptr) {
            const int count = getCount();
            listener->contactsLoaded(count, count);
            listener->contactsBlockLoaded(inserted, lastId);
        }
        return true;
    }
    // An empty block ends the load and hands the kept context back.
    void* context = pendingSync_.exchange(nullptr);
    // The exchange left null behind, so the context is handed out once and a further empty block
    // would report null. It is taken even when there is no listener to receive it.
    if (listener != nullptr) listener->syncFinished(context);
    return false;
}

// --- requests the store's own flows do not send ---------------------------------------------

bool AddressBook::serverGetIndexes(UniStr& indexes, UniStr& error, const HttpAction* request) {
    HttpAction http;
    // Works on a copy, so the caller's request gains no parameters. serverLoadContact does the
    // same.
    if (request != nullptr) http = *request;
    if (!core_.prepareClientApiRequest("contactGetIndexes", http, error)) return false;
    UniStr noIndex;
    const HttpResponse* reply = nullptr;
    if (!core_.sendClientApiRequest(http, noIndex, reply, error) || reply == nullptr) return false;
    // Passed on as the service sent it, without splitting it; on failure indexes keeps its former
    // content.
    indexes = reply->getValue("indexes");
    return true;
}

bool AddressBook::serverLoadContact(Contact* contact, const UniStrAbstract& index, UniStr& error,
                                    const HttpAction* request) {
    if (contact == nullptr) return false;
    HttpAction http;
    if (request != nullptr) http = *request;
    if (!core_.prepareClientApiRequest("contactLoad", http, error)) return false;
    // Sent as the wanted index and then read back, as the send may replace it with the index in
    // the reply.
    UniStr returned(index);
    const HttpResponse* reply = nullptr;
    if (!core_.sendClientApiRequest(http, returned, reply, error) || reply == nullptr) return false;

    contact->setText(Contact::TEXT_SERVER_INDEX, returned);
    // An empty index clears the stored server index above, but the record keeps its key so that it
    // can still be found.
    if (!returned.isEmpty()) contact->setKey(returned);
    // Pairs each named reply field with its member. This reply has no version to check, and it
    // brings the surname, company, address, phone and position, which the positional form clears.
    struct ReplyText {
        const char* field;
        Contact::Text member;
    };
    const ReplyText texts[] = {
        {"contactName", Contact::TEXT_NAME},
        {"contactSurname", Contact::TEXT_SURNAME},
        {"contactSIPURI", Contact::TEXT_SIP_ID},
        {"contactCompany", Contact::TEXT_COMPANY},
        {"contactAddress", Contact::TEXT_ADDRESS},
        {"contactHomeNum", Contact::TEXT_STD_PHONE},
        {"contactEmail", Contact::TEXT_EMAIL},
        {"contactCategory", Contact::TEXT_CATEGORY},
        {"contactRole", Contact::TEXT_POSITION},
        {"contactDescription", Contact::TEXT_DESCRIPTION},
        {"contactGroup", Contact::TEXT_GROUP},
    };
    for (const ReplyText& text : texts) contact->setText(text.member, reply->getValue(text.field));
    contact->setReadOnly(reply->getValue("readOnly").toBool());
    contact->setConfigDerived(core_.getCfgParams(), core_.getUserSettings());
    // None of the fields read here tells of idling, so the contact is set as not idle, with an
    // empty idle-since text.
    contact->applyServicePresence(reply->getValue("contactStatus"),
                                  reply->getValue("contactSupportsInstantMsg").toBool(), false,
                                  UniStr());
    refreshChatPresence(contact);
    contact->setFavorite(reply->getValue("contactFavorite").toBool());
    return true;
}
