// The derived answers of a contact that the lists, popovers and dialing
// windows show or act on. None is stored: each reads the current snapshot and
// the roles above the bridge.
#include <QtCore/QStringList>
#include <algorithm>

#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/ContactEntry.h"

namespace bridge {

namespace {

// Joined into labels by label() so that a line break cannot part a caption from its value.
constexpr QChar NBSP(0x00A0);

// Fills "%@", "%ld" and "%d" left to right with the values.
QString fill(const QString& format, const QStringList& values) {
    // One pass builds a new string, so an inserted value is never scanned for placeholders: a name
    // that contains "%@" comes out as typed. Placeholders left after the values run out are copied
    // as they stand, and surplus values are ignored.
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (next < values.size() && format.mid(i, 2) == u"%@") {
            out += values[next++];
            // Stops on the placeholder's last character; the loop's own increment then steps past
            // it.
            i += 1;
        } else if (next < values.size() && format.mid(i, 3) == u"%ld") {
            out += values[next++];
            i += 2;
        } else if (next < values.size() && format.mid(i, 2) == u"%d") {
            out += values[next++];
            i += 1;
        } else {
            out += format[i];
        }
    }
    return out;
}

QString localizedFill(const QString& format, const QStringList& values) {
    // The lookup comes before the filling, so the key is the bare format and never contains a name
    // or number.
    return fill(localized(format), values);
}

// A label's colon is followed by a no-break space, and so are the blanks
// around "extension".
QString label(const char* text) {
    // Callers pass the result to localized(), so the lookup key already holds the no-break spaces:
    // "Voice: %@ extension %@" is looked up with three of them.
    return QString::fromUtf8(text)
        .replace(QStringLiteral(": "), QString(u':') + NBSP)
        .replace(QStringLiteral(" extension "), NBSP + QStringLiteral("extension") + NBSP);
}

// One line for a related person: "<two> name (email)", "<one> email" or
// "<one> name"; empty with neither.
QString personLine(const ContactEntry& person, const QString& two, const QString& one) {
    const QString name = person.Name();
    const QString mail = person.Email();
    if (!name.isEmpty() && !mail.isEmpty()) return localizedFill(two, {name, mail});
    if (!mail.isEmpty()) return localizedFill(one, {mail});
    if (!name.isEmpty()) return localizedFill(one, {name});
    return QString("");
}

}  // namespace

QString ContactEntry::voiceNumber() const {
    const auto snapshot = data();
    const QString office = snapshot->text(ContactData::Std_phone);
    if (!office.isEmpty()) return office;
    const QString cell = snapshot->text(ContactData::Cell_phone);
    // A cell number wins over the SIP address. The SIP address stands in only for a voice-only
    // entry; others return the empty cell text here.
    if (!cell.isEmpty() || !isVoiceOnly()) return cell;
    // Drops the URI parameter that marks a phone number: "5550100;user=phone" gives "5550100".
    return snapshot->text(ContactData::SIP_ID).remove(QStringLiteral(";user=phone"));
}

QString ContactEntry::h323Number() const {
    const auto snapshot = data();
    const QString h323 = snapshot->text(ContactData::H323_ID);
    if (!h323.isEmpty()) return h323;
    const QString extension = snapshot->text(ContactData::Extension);
    const QString proxy = BridgeRoles::flags().infoSipProxy();
    // Both parts are needed: proxy "gw" and extension "1234" give "gw##1234", and if either is
    // empty there is no number.
    if (!extension.isEmpty() && !proxy.isEmpty()) return proxy + "##" + extension;
    return QString("");
}

QString ContactEntry::inviteName() const {
    if (!isLoggedInUser()) return Name();
    // The user's own entry carries the display name; without one the
    // facade's account name stands in.
    QString name = Name();
    if (name.isEmpty()) name = BridgeRoles::flags().infoDisplayName();
    return name + " (" + description() + ")";
}

QString ContactEntry::displayableType() const {
    return isMeeting() ? QString("meeting") : QString("video");
}

QString ContactEntry::displayableTypeImage() const {
    const bool offline = isPresenceOffline();
    QString base;
    // The order of the tests decides: a conference room that is also voice-only gets "room", and
    // only what no test claims is "video".
    if (isSearch()) {
        base = "search";
    } else if (isMeeting() && offline) {
        base = "meeting";
    } else if (isMeeting()) {
        // Images are named for 0 to 5 participants only, so 12 gives "meeting-5" and a negative
        // count "meeting-0".
        const int count = std::clamp(ParticipantsCount(), 0, 5);
        base = fill("meeting-%ld", {QString::number(count)});
    } else if (isConferenceRoom()) {
        base = "room";
    } else if (isVoiceOnly()) {
        base = "voice";
    } else {
        base = "video";
    }
    // An offline meeting took the plain base above, so the result is "meeting-offline" without a
    // count. Unknown presence is not offline and gets no suffix.
    return fill("%@%@", {base, offline ? QString("-offline") : QString("")});
}

bool ContactEntry::isAvailable() const {
    if (PresenceStatus() != AVAILABLE) return false;
    // With the switch on, presence counts for favorites only, so another contact is unavailable
    // even when its snapshot says AVAILABLE. displayablePresence() applies the same switch and
    // shows "Unknown".
    return !BridgeRoles::flags().supportsPresencesOnlyOnFavorites() || IsFavorite();
}

bool ContactEntry::isAvailableForChat() const {
    const FeatureFlagsRole& flags = BridgeRoles::flags();
    // Chat needs both the switch and an existing chat list, whatever the contact supports.
    if (!flags.supportsChat() || !BridgeRoles::stateLog().hasChatList()) return false;
    if (!isMeeting()) return SupportsInstantMsg();
    return SupportsInstantMsg() && flags.supportsMeetingChat();
}

bool ContactEntry::isFull() const {
    const auto snapshot = data();
    // A maximum of 0 means no limit; without this test 0 participants of 0 would read as full.
    // Both counts come from one snapshot, so an update in between cannot mix old and new values.
    return snapshot->MaxParticipants > 0 &&
           snapshot->ParticipantsCount >= snapshot->MaxParticipants;
}

QString ContactEntry::displayablePresence() const {
    const auto snapshot = data();
    const int presence = snapshot->PresenceStatus;
    const int count = snapshot->ParticipantsCount;
    // Participants outrank presence: a meeting with people in it shows their number even when its
    // presence says offline.
    if (isMeeting() && count > 0) {
        if (isFull()) return localizedFill("Full with %d participants", {QString::number(count)});
        if (count == 1) return localized("1 participant");
        return localizedFill("%d participants", {QString::number(count)});
    }
    if (isMeeting()) {
        if (presence == NOT_AVAILABLE) return localized("Offline");
        if (presence == AVAILABLE) return localized("Ready");
        return QString("");
    }
    if (BridgeRoles::flags().supportsPresencesOnlyOnFavorites() && !IsFavorite()) {
        return localized("Unknown");
    }
    if (presence == NOT_AVAILABLE) return localized("Offline");
    if (presence == AVAILABLE) {
        // Idle only refines AVAILABLE; an offline contact with the flag set still reads "Offline".
        return localized(snapshot->flag(ContactData::IsIdle) ? "Idle" : "Available");
    }
    return QString("");
}

QString ContactEntry::displayableDialingOptions(TextRange* international) {
    // Cleared first, so a caller that reuses its range never keeps one from an earlier text.
    if (international) *international = TextRange{};
    const auto snapshot = data();
    const FeatureFlagsRole& flags = BridgeRoles::flags();

    QString numbers;
    const QString sip = snapshot->text(ContactData::SIP_ID);
    // A voice-only entry gets no video line; its SIP address can still appear as the voice number
    // below.
    if (!sip.isEmpty() && !isVoiceOnly()) {
        numbers += localizedFill(label("Video: %@"), {sip}) + '\n';
    }
    const QString voice = voiceNumber();
    if (!voice.isEmpty()) numbers += localizedFill(label("Voice: %@"), {voice}) + '\n';
    const QString extension = snapshot->text(ContactData::Extension);
    const QString cluster = flags.infoClusterVoiceNumber();
    qsizetype linkAt = -1;
    QString linkText;
    if (!extension.isEmpty() && !cluster.isEmpty()) {
        numbers += localizedFill(label("Voice: %@ extension %@"), {cluster, extension}) + '\n';
        if (flags.goodURL(flags.infoVoiceNumbersURL(), "infoVoiceNumbersURL")) {
            // Measured before the link text is appended. The numbers open the final text, so this
            // offset holds there too, whatever role lines follow.
            linkAt = numbers.size();
            linkText = localized("International");
            numbers += linkText + '\n';
        }
    }

    QString roles;
    const QString passcode = snapshot->text(ContactData::Passcode);
    // The owner sees the passcode itself; everyone else is told only that one exists.
    if (isOwnedByMe()) {
        roles += localized(label("Owner: Yourself")) + '\n';
        if (!passcode.isEmpty()) roles += localizedFill(label("Passcode: %@"), {passcode}) + '\n';
    } else {
        if (!snapshot->text(ContactData::OwnerID).isEmpty()) {
            if (const Ref person = owner()) {
                roles += personLine(*person, label("Owner: %@ (%@)"), label("Owner: %@")) + '\n';
            }
        }
        if (!passcode.isEmpty()) roles += localized("Passcode Protected") + '\n';
    }
    // Moderator and lecturer share the loop below. The resolver is held as a member pointer, so
    // the lookup runs only after the switch and the identifier have been checked.
    const struct {
        bool supported;
        ContactData::Text field;
        Ref (ContactEntry::*resolve)();
        const char* yourself;
        const char* two;
        const char* one;
    } people[] = {
        {flags.supportsModerator(), ContactData::ModeratorID, &ContactEntry::moderator,
         "Moderator: Yourself", "Moderator: %@ (%@)", "Moderator: %@"},
        {flags.supportsLecturer(), ContactData::LecturerID, &ContactEntry::lecturer,
         "Lecturer: Yourself", "Lecturer: %@ (%@)", "Lecturer: %@"},
    };
    for (const auto& role : people) {
        if (!role.supported || snapshot->text(role.field).isEmpty()) continue;
        const Ref person = (this->*role.resolve)();
        // An identifier that resolves to no contact gives no line at all.
        if (!person) continue;
        roles += (person->isSelf() ? localized(label(role.yourself))
                                   : personLine(*person, label(role.two), label(role.one))) +
                 '\n';
    }

    QString result = numbers;
    // Every line ends in a newline, so the extra one here leaves a blank line between the two
    // blocks: "A\n" and "B\n" become "A\n\nB" once the last newline is chopped.
    if (!roles.isEmpty()) result += fill("\n%@", {roles});
    if (!result.isEmpty()) result.chop(1);
    // For example, cluster number 5 and extension 7 as the only number line take 21 units with the
    // newline, so an untranslated "International" is reported as 21, 13. The chop cannot shorten
    // it, since a newline follows the link.
    if (international && linkAt >= 0) *international = TextRange{linkAt, linkText.size()};
    return result;
}

bool ContactEntry::isDialableNow() {
    // Building the text may resolve and store the owner, moderator and lecturer, so this method is
    // not const and belongs on the main thread.
    if (isFooter() || displayableDialingOptions().isEmpty()) return false;
    const CallManagerRole& calls = BridgeRoles::callManager();
    if (calls.numDialingCalls() != 0 || calls.numIncomingCalls() != 0) return false;
    if (calls.participating(*this)) return false;
    // A connected line rules out a meeting but not a person, unless the last dial was a
    // presentation, tested further down.
    if (isMeeting() && calls.lineConnected()) return false;
    if (calls.isJoiningMeeting()) return false;
    if (isFull() || isPresenceOffline()) return false;
    if (BridgeRoles::flags().lastDialedAsPresentation() && calls.lineConnected()) return false;
    if (isVoiceOnly() && !BridgeRoles::flags().supportsOutboundPSTN()) return false;
    return true;
}

}  // namespace bridge
