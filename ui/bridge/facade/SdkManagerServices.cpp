// The facade's remaining operations: conference control, chat, the
// directory, the core settings the interface changes, the account texts it
// shows, software updates and diagnostics. Each sending operation forwards to
// one builder; the getters read the dispatcher's caches when asked.
#include <algorithm>
#include <limits>

#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/RecordReads.h"
#include "ui/bridge/wire/TypedReads.h"

namespace bridge {

namespace {

// A count or index narrowed to the 32 bits the commands carry, saturating
// rather than wrapping (a wrapped count would ask for a negative page).
int narrowedTo32(qint64 value) {
    // 3000000000 becomes 2147483647, where a plain cast would give -1294967296. The explicit
    // qint64 makes clamp compare in 64 bits, before the cast.
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}

// The account texts' keys hold no-break spaces where these hold blanks.
QString withNoBreakSpaces(const char* key) {
    // The replacement runs on the key before fillFormat() inserts values, so blanks inside a
    // number or extension are left alone.
    return QString::fromUtf8(key).replace(' ', QChar(0x00A0));
}

}  // namespace

// A second call does nothing once an owner is set, otherwise this facade would be saved as its own
// predecessor. The guard then puts the saved roles back on destruction.
void SdkManager::installCommandRoles() {
    if (commandRoles_.owner) return;
    // Installing an empty set is how the current one is read, since install() returns what it
    // replaces. Until the second install() below, no roles are in place, so nothing that needs
    // them may run in between.
    BridgeRoles::Set current = BridgeRoles::install({});
    commandRoles_.previous = current;
    current.conferences = this;
    current.directory = this;
    BridgeRoles::install(current);
    // Set last: the guard's destructor acts only when there is an owner, and by now the roles are
    // really installed.
    commandRoles_.owner = this;
}

SdkManager::CommandRolesGuard::~CommandRolesGuard() {
    if (!owner) return;
    // Roles installed after this one keep their places.
    BridgeRoles::Set current = BridgeRoles::install({});
    // Each role is judged on its own. If another object has taken over the directory since,
    // conferences goes back to its previous holder and the directory stays with the newcomer.
    if (current.conferences == owner) current.conferences = previous.conferences;
    if (current.directory == owner) current.directory = previous.directory;
    BridgeRoles::install(current);
}

// --- conferences --------------------------------------------------------------

void SdkManager::conferenceRemoveParticipant(const QString& conferenceID,
                                             const QString& participantID,
                                             const QString& displayName, bool skipResponse) {
    listenerCore_.conferenceRemoveParticipant(conferenceID, participantID, displayName,
                                              skipResponse);
}

void SdkManager::conferenceMergeWithActive(const QString& conferenceID, bool skipResponse) {
    listenerCore_.conferenceMergeWithActive(conferenceID, skipResponse);
}

void SdkManager::conferenceMigrateFromActive(const QString& conferenceID, bool skipResponse) {
    listenerCore_.conferenceMigrateFromActive(conferenceID, skipResponse);
}

void SdkManager::muteAll(const QString& conferenceID, bool muted) {
    listenerCore_.muteAll(conferenceID, muted);
}

// The participant comes first here, while conferenceRemoveParticipant() takes the conference
// first. Both are strings, so swapped arguments would compile unnoticed.
void SdkManager::muteParticipant(const QString& participantID, const QString& conferenceID,
                                 bool muted) {
    listenerCore_.muteParticipant(participantID, conferenceID, muted);
}

void SdkManager::startRecording(const QString& conferenceID) {
    listenerCore_.startRecording(conferenceID);
}

void SdkManager::stopRecording(const QString& conferenceID) {
    listenerCore_.stopRecording(conferenceID);
}

// --- chat ---------------------------------------------------------------------

QString SdkManager::chatDestination(const ContactEntry& contact) {
    // A contact with the ID 42 is addressed as "contact:42". Without an ID the result is null,
    // which the callers test before they send anything.
    const QString id = contact.ID();
    return id.isEmpty() ? QString() : QString("contact:%1").arg(id);
}

void SdkManager::sendInstantMsgToContact(const ContactEntry& contact, const QString& text) {
    const QString destination = chatDestination(contact);
    // Only sending falls back to the SIP ID; joining a conversation and fetching older messages
    // need the contact's ID and do nothing without it.
    sendInstantMsgToNumber(destination.isEmpty() ? contact.SIP_ID() : destination, text);
}

void SdkManager::sendInstantMsgToNumber(const QString& destination, const QString& text) {
    // The trimmed text is what gets sent, so a message of blanks alone counts as empty and is
    // dropped without a word to the caller.
    const QString message = typed::trim(text);
    // Nowhere to send it is refused here, not asserted by the builder.
    if (message.isEmpty() || destination.isEmpty()) return;
    listenerCore_.sendInstantMsg(destination, message);
}

void SdkManager::joinConversationWithContact(const ContactEntry& contact) {
    const QString destination = chatDestination(contact);
    if (!destination.isEmpty()) listenerCore_.joinConversation(destination);
}

void SdkManager::leaveConversation(const QString& conversationID) {
    if (!conversationID.isEmpty()) listenerCore_.leaveConversation(conversationID);
}

void SdkManager::getConversationParticipants(const QString& conversationID) {
    if (!conversationID.isEmpty()) listenerCore_.getConversationParticipants(conversationID);
}

void SdkManager::retrieveMoreMessagesForContact(const ContactEntry& contact, qint64 count) {
    const QString destination = chatDestination(contact);
    // The count is passed on in 64 bits; the conversation variant below narrows it once for both
    // entry points.
    if (!destination.isEmpty()) retrieveMoreMessagesForChatConversation(destination, count);
}

void SdkManager::retrieveMoreMessagesForChatConversation(const QString& conversationID,
                                                         qint64 count) {
    if (conversationID.isEmpty()) return;
    listenerCore_.retrieveMoreMessagesForChatConversation(conversationID, narrowedTo32(count));
}

QString SdkManager::sessionDecrypt(const QString& text) const {
    // The default host returns an empty text when there is no core, so an empty result does not
    // prove that the message was empty.
    return host_->decryptString(text);
}

// --- directory ----------------------------------------------------------------

int SdkManager::searchContacts(const QString& text, qint64 startIndex, const QString& context) {
    return listenerCore_.searchContacts(text, narrowedTo32(startIndex), context);
}

void SdkManager::saveContact(const QJsonObject& contact, const QString& id) {
    listenerCore_.saveContact(contact, id);
}

void SdkManager::deleteContact(const QString& id) {
    listenerCore_.deleteContact(id);
}

void SdkManager::saveMeeting(const QJsonObject& meeting, const QString& id) {
    listenerCore_.saveMeeting(meeting, id);
}

void SdkManager::deleteMeeting(const QString& id) {
    listenerCore_.deleteMeeting(id);
}

void SdkManager::saveFavorite(const QString& id, bool favorite) {
    listenerCore_.setFavorite(id, favorite);
}

void SdkManager::deleteHistoryEntry(const QString& id) {
    listenerCore_.deleteHistoryEntry(id);
}

ContactEntry::Ref SdkManager::findContactByID(const QString& id, const QString& number) const {
    return jsonHandler_->getContactByIDOrNumber(id, number);
}

ContactEntry::Ref SdkManager::findContactByNumber(const QString& number) {
    return jsonHandler_->getContactByNumber(number);
}

ContactEntry::Ref SdkManager::findContactByName(const QString& name) const {
    return jsonHandler_->getContactByName(name);
}

ContactEntry::Ref SdkManager::findMeetingByName(const QString& name) const {
    return jsonHandler_->getMeetingByName(name);
}

// --- settings -----------------------------------------------------------------

void SdkManager::saveInitialCoreSettings() {
    // Sent without the sign-in check that the device setters below make.
    listenerCore_.saveCoreSettings({{"cameraDevice", ""}});
}

void SdkManager::setCameraPreference(const QString& uniqueID, const QString& name) {
    // A choice made while signed out is dropped, not kept for later, so the caller has to set it
    // again after the sign-in.
    if (!state_->zunAuthenticated()) return;
    // The core's camera key: the unique id, "\ ", an escape, then the name.
    const QString device = uniqueID + QString("\\ ") + QChar(27) + name;
    listenerCore_.saveCoreSettings({{"cameraDevice", device}}, true, false);
}

void SdkManager::setMicPreference(const QString& /*id*/, const QString& name) {
    if (!state_->zunAuthenticated()) return;
    // The name alone identifies the microphone to the core, unlike the camera, whose key also
    // carries the id. The two flags are the reverse of the camera's.
    listenerCore_.saveCoreSettings({{"micDevice", name}}, false, true);
}

void SdkManager::setOutPreference(const QString& /*id*/, const QString& name) {
    if (!state_->zunAuthenticated()) return;
    // The ring settings name the same device as the speaker. Both go out in one save, so the
    // ringtone follows the chosen speaker instead of keeping an earlier one.
    const QJsonObject ring{
        {"deviceClass", "RendererAudio"}, {"device", name}, {"resource", "wav/ringtone.wav"}};
    listenerCore_.saveCoreSettings({{"speakerDevice", name}, {"ringNotifications", ring}}, false,
                                   true);
}

void SdkManager::setEchoCancelerEnabledPreference(bool enabled) {
    listenerCore_.saveCoreSettings({{"enableAEC", enabled}});
}

void SdkManager::setCollectDataEnabledPreference(bool enabled) {
    listenerCore_.saveCoreSettings({{"enableSendClientStats", enabled}});
}

void SdkManager::setWebProxyUsername(const QString& user, const QString& password) {
    // An empty password skips the cipher and is saved as empty, which clears the stored one. That
    // is why the check below treats an empty result as a failure only when a password was given.
    const QString sealed = password.isEmpty() ? QString("") : host_->encryptString(password);
    if (!password.isEmpty() && sealed.isEmpty()) {
        // Never the password in plain: without the core's cipher the
        // choice waits for the next try.
        log("-[SdkManager setWebProxyUsername:password:]", "no core to seal the password");
        // The user name is held back too, so a new name is not saved beside an old password.
        return;
    }
    listenerCore_.saveCoreSettings({{"http_user", user}, {"http_password", sealed}});
}

void SdkManager::setEncryptionPreference(int /*value*/) {
    log("-[SdkManager setEncryptionPreference:]", "not implemented -- no value set...");
}

// --- account information ------------------------------------------------------

QString SdkManager::infoMainNumber() const {
    return jsonHandler_->settings()->sipAlias;
}

QString SdkManager::infoID() const {
    const QString alias = infoMainNumber();
    // For 42@srv this gives 42; an alias without the sign is returned whole.
    return alias.contains('@') ? alias.section('@', 0, 0) : alias;
}

QString SdkManager::infoServer() const {
    const QString alias = infoMainNumber();
    // Null means there is no alias, while an empty text means an alias that names no server. For
    // 42@srv the answer is srv.
    if (alias.isNull()) return QString();
    return alias.contains('@') ? alias.section('@', 1, 1) : QString("");
}

QString SdkManager::infoExtension() const {
    return jsonHandler_->settings()->extension;
}

QString SdkManager::infoH323Number() const {
    return jsonHandler_->settings()->h323Number;
}

QString SdkManager::infoVoiceNumber() const {
    const QString own = jsonHandler_->settings()->pstnNumber;
    // The account's own number wins; the cluster's is only the fallback. infoAllNumbers() differs,
    // as it can list both.
    return own.isEmpty() ? infoClusterVoiceNumber() : own;
}

QString SdkManager::infoGuestInviteURL() const {
    return jsonHandler_->settings()->guestInviteURL;
}

QString SdkManager::infoUserInviteURL() const {
    return jsonHandler_->settings()->inviteUserURL;
}

QString SdkManager::infoUserInviteRestricedDomains() const {
    return jsonHandler_->settings()->inviteUserRestrictedDomains;
}

QString SdkManager::infoManageAccountURL() const {
    return jsonHandler_->settings()->manageAccountURL;
}

QString SdkManager::infoHelpURL() const {
    return jsonHandler_->settings()->helpURL;
}

QString SdkManager::infoReleaseNotesURL() const {
    return jsonHandler_->settings()->releaseNotesURL;
}

QString SdkManager::infoLegalURL() const {
    return jsonHandler_->settings()->legalURL;
}

QString SdkManager::infoRecordingsURL() const {
    return jsonHandler_->settings()->recordingsURL;
}

QString SdkManager::infoChangePasswordURL() const {
    return jsonHandler_->settings()->changePasswordURL;
}

QString SdkManager::infoWebProxyUsername() const {
    return jsonHandler_->settings()->httpUser;
}

// Returned as the settings hold it, with no decryption here. setWebProxyUsername() expects a plain
// password, so this value must not be handed back to it, or it would be sealed a second time.
QString SdkManager::infoWebProxyPassword() const {
    return jsonHandler_->settings()->httpPassword;
}

QString SdkManager::formattedInboundNumber(const QString& number, const QString& extension) {
    // The null result is a signal: infoAllNumbers() leaves out null lines, so a missing number
    // produces no bare label.
    if (number.isEmpty()) return QString();
    if (!extension.isEmpty()) {
        // The number 555 with extension 12 reads "Voice: 555 extension 12" before translation; the
        // order of the two arguments must match the placeholders.
        return fillFormat(localized(withNoBreakSpaces("Voice: %@ extension %@")),
                          {number, extension});
    }
    return fillFormat(localized(withNoBreakSpaces("Voice: %@")), {number});
}

QStringList SdkManager::infoAllNumbers() const {
    // One snapshot, so the lines agree with each other.
    const auto settings = jsonHandler_->settings();
    QStringList numbers;
    if (!settings->sipAlias.isEmpty()) {
        numbers << fillFormat(localized(withNoBreakSpaces("Video: %@")), {settings->sipAlias});
    }
    const auto add = [&numbers](const QString& line) {
        if (!line.isNull()) numbers << line;
    };
    const InboundPreferredNumberDirectory* directory = inboundNumbersDirectory();
    // A directory with entries replaces both numbers from the settings, and only its first entry
    // is shown. Without one, up to two voice lines follow, the account's own before the cluster's.
    if (directory && directory->count() > 0) {
        add(formattedInboundNumber(directory->numberWithIndex(0), settings->extension));
    } else {
        add(formattedInboundNumber(settings->pstnNumber, settings->extension));
        add(formattedInboundNumber(settings->clusterPSTNNumber, settings->extension));
    }
    return numbers;
}

QString SdkManager::infoAllNumbersJoinedWith(const QString& separator) const {
    QString joined("");
    for (const QString& line : infoAllNumbers()) {
        // Each kept line brings its separator along, and the last one is cut off afterwards. Lines
        // A and B with ", " grow to "A, B, " and lose two characters to become "A, B".
        if (!line.isEmpty()) joined += line + separator;
    }
    if (!joined.isEmpty() && joined.size() >= separator.size()) joined.chop(separator.size());
    return joined;
}

QString SdkManager::myInfo() const {
    return infoDisplayName() + "\n" + infoAllNumbersJoinedWith("\n");
}

SdkManager::AttributedInfo SdkManager::myInfoAttributed() const {
    AttributedInfo info;
    // The closing line break puts the link text, which is kept apart from the text, on a line of
    // its own.
    info.text = myInfo() + "\n";
    // Without a usable URL the link fields keep their defaults, so the receiver has to cope with
    // text alone.
    if (const auto url = makeURL(infoVoiceNumbersURL(), "infoVoiceNumbersURL")) {
        info.linkText = localized("International");
        info.link = *url;
        info.white = true;
    }
    return info;
}

// --- updates and diagnostics --------------------------------------------------

bool SdkManager::installUpdateWithFile(const QString& path) {
    if (path.isEmpty()) return false;
    return host_->installUpdate(path);
}

void SdkManager::sendCallRating(qint64 rating, const QString& feedback) {
    // The rating is only narrowed to 32 bits; no range of valid ratings is enforced here.
    listenerCore_.sendCallRating(narrowedTo32(rating), feedback);
}

}  // namespace bridge
