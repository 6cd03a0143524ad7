// Placing calls, following the call being set up, failures, the redial
// offer and redirects.
#include <QtCore/QJsonValue>
#include <QtCore/QUrl>

#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/records/HistoryEntry.h"
#include "ui/state/ConfMan.h"

namespace state {

using bridge::ContactEntry;
using bridge::ParticipantEntry;

namespace {

const QString SCREENCAST_FAILED = QStringLiteral("Screencast Failed");
const QString CALL_FAILED = QStringLiteral("Call Failed");

}  // namespace

// Shared end of every dialContactAs method. Nothing is recorded until the facade has accepted the
// call, so a null contact, a missing facade or a refused dial returns false and leaves the last
// contact, the last type and the call being set up as they were.
bool ConfMan::dial(const ContactEntry::Ref& contact, const QString& channels,
                   const QString& context, const char* type) {
    if (!contact || !facade_) return false;
    if (!facade_->dialContact(*contact, conference.get().get(), channels, context)) return false;
    lastDialedContact = contact;
    lastDialedType = QString(type);
    // This entry stands for the call while it is being set up. It is taken away again by
    // confResponse, confParticipantChanged or callFailed, either quietly or through dialingFailed.
    setFirstDialingCall(
        ParticipantEntry::forCall(std::nullopt, QString(), QString(), contact, QString(type)));
    return true;
}

void ConfMan::dialContactAsVideo(const ContactEntry::Ref& contact) {
    dial(contact, QString(""), QString(""), "video");
}

// Same as the overload above except that the caller's context reaches the facade; redirectCallNow
// uses it to carry over the redirect's ctx.
void ConfMan::dialContactAsVideo(const ContactEntry::Ref& contact, const QString& context) {
    dial(contact, QString(""), context, "video");
}

// Picks the channels for a voice call. With voice plus supported the call also asks for
// PRESENTATION, unless that support is limited to meetings and the contact is not one. So with
// both flags set, a meeting gets "AUDIO,PRESENTATION" and a person gets "AUDIO".
void ConfMan::dialContactAsVoice(const ContactEntry::Ref& contact) {
    bool voicePlus = facade_ && facade_->supportsVoicePlusCalling.get();
    // The contact is tested before isMeeting because a null one can get this far; dial is what
    // refuses it.
    if (facade_ && facade_->supportsVoicePlusCallingMeetingsOnly.get() && contact &&
        !contact->isMeeting()) {
        voicePlus = false;
    }
    dial(contact, voicePlus ? QString("AUDIO,PRESENTATION") : QString("AUDIO"), QString(""),
         "voice");
}

void ConfMan::dialContactAsData(const ContactEntry::Ref& contact) {
    dial(contact, QString("PRESENTATION"), QString(""), "data");
}

// Asks for the same channel as dialContactAsData. Only the recorded type differs, and it matters
// later: it decides how a redial is placed and whether a failure is worded as a screencast or a
// call.
void ConfMan::dialContactAsPresentTo(const ContactEntry::Ref& contact) {
    dial(contact, QString("PRESENTATION"), QString(""), "presentTo");
}

// Runs the given dial method only for a contact that is dialable now, and otherwise plays the
// error sound. The result reports that test alone: the dial method returns nothing, so true does
// not prove that the facade took the call.
bool ConfMan::dialIfDialable(const ContactEntry::Ref& contact, ContactDial dialAs) {
    const bool dialable = contact && contact->isDialableNow();
    if (dialable) {
        (this->*dialAs)(contact);
    } else {
        bonk();
    }
    return dialable;
}

// dialContactAsVideo is overloaded; the ContactDial parameter type is what selects the version
// without a context here.
bool ConfMan::dialContactAsVideoIfDialable(const ContactEntry::Ref& contact) {
    return dialIfDialable(contact, &ConfMan::dialContactAsVideo);
}

bool ConfMan::dialContactAsVoiceIfDialable(const ContactEntry::Ref& contact) {
    return dialIfDialable(contact, &ConfMan::dialContactAsVoice);
}

bool ConfMan::dialContactAsDataIfDialable(const ContactEntry::Ref& contact) {
    return dialIfDialable(contact, &ConfMan::dialContactAsData);
}

bool ConfMan::dialContactAsPresentToIfDialable(const ContactEntry::Ref& contact) {
    return dialIfDialable(contact, &ConfMan::dialContactAsPresentTo);
}

// The history overloads hand over whatever contact the entry gives. A null one needs no check
// here, since dialIfDialable turns it into the error sound and false.
bool ConfMan::dialContactAsVideoIfDialable(bridge::HistoryEntry& entry) {
    return dialContactAsVideoIfDialable(entry.contact());
}

bool ConfMan::dialContactAsVoiceIfDialable(bridge::HistoryEntry& entry) {
    return dialContactAsVoiceIfDialable(entry.contact());
}

bool ConfMan::dialContactAsDataIfDialable(bridge::HistoryEntry& entry) {
    return dialContactAsDataIfDialable(entry.contact());
}

bool ConfMan::dialContactAsPresentToIfDialable(bridge::HistoryEntry& entry) {
    return dialContactAsPresentToIfDialable(entry.contact());
}

// The dialNumber methods wrap the number in a custom contact and skip the dialable test; the
// IfDialable forms further down apply it.
void ConfMan::dialNumberAsVideo(const QString& number) {
    dialContactAsVideo(ContactEntry::customForSIPUri(number));
}

void ConfMan::dialNumberAsVoice(const QString& number) {
    dialContactAsVoice(ContactEntry::customForSIPUri(number));
}

void ConfMan::dialNumberAsData(const QString& number) {
    dialContactAsData(ContactEntry::customForSIPUri(number));
}

void ConfMan::dialNumberAsPresentTo(const QString& number) {
    dialContactAsPresentTo(ContactEntry::customForSIPUri(number));
}

bool ConfMan::dialNumberAsVideoIfDialable(const QString& number) {
    return dialContactAsVideoIfDialable(ContactEntry::customForSIPUri(number));
}

bool ConfMan::dialNumberAsVoiceIfDialable(const QString& number) {
    return dialContactAsVoiceIfDialable(ContactEntry::customForSIPUri(number));
}

bool ConfMan::dialNumberAsDataIfDialable(const QString& number) {
    return dialContactAsDataIfDialable(ContactEntry::customForSIPUri(number));
}

bool ConfMan::dialNumberAsPresentToIfDialable(const QString& number) {
    return dialContactAsPresentToIfDialable(ContactEntry::customForSIPUri(number));
}

// A silent query: unlike the IfDialable methods it neither dials nor plays a sound. An empty
// number is answered before a contact is built for it.
bool ConfMan::isNumberDialable(const QString& number) const {
    return !number.isEmpty() && ContactEntry::customForSIPUri(number)->isDialableNow();
}

// Repeats the kind of call recorded by dial. Video is the fallback, so a last type that none of
// the three tests recognises also leads to a video call.
void ConfMan::dialContactAsLastDialedType(const ContactEntry::Ref& contact) {
    if (isLastDialedTypePresentTo()) {
        dialContactAsPresentTo(contact);
    } else if (isLastDialedTypeData()) {
        dialContactAsData(contact);
    } else if (isLastDialedTypeVoice()) {
        dialContactAsVoice(contact);
    } else {
        dialContactAsVideo(contact);
    }
}

void ConfMan::dialNumberAsLastDialedType(const QString& number) {
    dialContactAsLastDialedType(ContactEntry::customForSIPUri(number));
}

QString ConfMan::dialStringFromURL(const QString& urlString) {
    if (urlString.isEmpty()) return QString();
    const QUrl url(urlString);
    if (url.isValid()) {
        const QString user = url.userName();
        const QString host = url.host();
        if (!user.isEmpty() && !host.isEmpty()) return user + "@" + host;
    }
    const QStringList parts = urlString.split(':');
    if (parts.size() < 2) return QString();
    QString dialString = parts.at(1);
    // One pass cannot leave "//" behind; the loop states the promise.
    while (dialString.contains("//")) dialString.remove("//");
    // Nothing after the scheme is no dial string: refused with the error
    // sound rather than sent as a blank dial the facade drops in silence.
    if (dialString.isEmpty()) return QString();
    return dialString;
}

void ConfMan::dialURL(const QString& urlString) {
    const QString dialString = dialStringFromURL(urlString);
    // Both values go into one arg call, which fills the placeholders in a single pass. With
    // chained calls, an escape such as %2F inside the URL would be mistaken for the second
    // placeholder.
    log("-[ConfMan dialURL:]", QString("urlString=%1 dialString=%2")
                                   .arg(urlString, dialString.isNull() ? "(null)" : dialString));
    if (dialString.isNull()) {
        bonk();
    } else {
        dialNumberAsVideo(dialString);
    }
}

// --- conference results and participant changes --------------------------------

bool ConfMan::dialingMatches(const bridge::ConferenceEntry::Ref& room) const {
    // Tells whether a result concerns the call being set up. Rooms are compared by ID, so two
    // entries for the same room still match. With no dialing call, no room, or a dialing call that
    // has no conference, the answer is false and the caller leaves the dialing call alone.
    if (!firstDialingCall || !room) return false;
    const auto dialingRoom = firstDialingCall->conference();
    return dialingRoom && dialingRoom->ID() == room->ID();
}

// Moves the dialing call to failedCall. Callers must make sure that firstDialingCall is set,
// because it is dereferenced without a test; in confResponse a true dialingMatches proves it. The
// reason is written first, so whoever reads failedCall finds it already filled in, and the local
// reference keeps the entry while the dialing slot is emptied.
void ConfMan::dialingFailed(const QString& reason) {
    const auto call = firstDialingCall.get();
    call->update([&reason](ParticipantEntry::Data& data) { data.failedReason = reason; });
    failedCall = call;
    setFirstDialingCall(nullptr);
}

void ConfMan::handleConfResponse(const fnd::Notification& notification) {
    const QVariantMap& info = notification.userInfo;
    const QString displayName =
        info.contains("displayName") ? info.value("displayName").toString() : QString("");
    // A missing resCode reads as 0, which confResponse treats as a failure because success needs a
    // value above zero.
    confResponse(info.value("resCode").toLongLong(), info.value("command").toString(), displayName,
                 info.value("conference").value<bridge::ConferenceEntry::Ref>());
}

// Add and remove are handled by name; every other command shares the join branch, so a successful
// merge is logged as a join too. The dialing call is touched only when the room is its own, which
// keeps results for other conferences from ending it.
void ConfMan::confResponse(qint64 resCode, const QString& command, const QString& displayName,
                           const bridge::ConferenceEntry::Ref& room) {
    const char* method = "-[ConfMan handleConfResponse:]";
    const bool success = resCode > 0;
    const bool matches = dialingMatches(room);
    if (command == "conferenceAddParticipant") {
        if (success) {
            log(method, "Invited " + displayName);
        } else {
            log(method, "Invite failed " + displayName);
            // The result code is not passed on: a failed invitation into the dialing room is
            // always recorded with this one reason.
            if (matches) dialingFailed("DISCONNECTED_UNREACHABLE");
        }
    } else if (command == "conferenceRemoveParticipant") {
        if (success) {
            log(method, "Kicked " + displayName);
            // Being removed ends the setup without a failure, so failedCall is not set.
            if (matches) setFirstDialingCall(nullptr);
        } else {
            log(method, "Kick failed " + displayName);
        }
    } else if (success) {
        log(method, "Joined " + displayName);
        if (matches) setFirstDialingCall(nullptr);
    } else if (command == "conferenceMergeWithActive") {
        log(method, "Merge failed " + displayName);
        showMergeFailure(resCode);
        bonk();
    } else {
        // Only logged. The dialing call stays where it is; confParticipantChanged and callFailed
        // are the paths that can still end it.
        log(method, "Join failed " + displayName);
    }
}

void ConfMan::showMergeFailure(qint64 code) {
    CallAlert alert;
    alert.messageText = QString("");
    // The number is put in after translation, so a translated text can place %d where its grammar
    // needs it. Code -3 ends as "(-3)" in the message, while -7 has its own text without a number.
    alert.informativeText = code == -7
                                ? bridge::localized(
                                      "Unable to add the incoming call because you have reached "
                                      "the maximum number of callers.")
                                : bridge::localized("Unable to add the incoming call (%d).")
                                      .replace("%d", QString::number(code));
    showCallAlert(alert, [](bool) {});
}

void ConfMan::handleConfParticipantChanged(const fnd::Notification& notification) {
    confParticipantChanged(
        notification.userInfo.value("type").toString(),
        notification.userInfo.value("participantEntry").value<ParticipantEntry::Ref>());
}

// Logs the change and settles the dialing call. A participant who did not join turns it into a
// failed call; any other change that matches it, whatever the type, simply ends the setup. A null
// entry, as from a notification without a participant, is ignored.
void ConfMan::confParticipantChanged(const QString& type, const ParticipantEntry::Ref& entry) {
    if (!entry) return;
    const char* method = "-[ConfMan handleConfParticipantChanged:]";
    if (type == "joined") log(method, "Joined " + entry->name());
    if (type == "left") log(method, "left " + entry->name());
    if (type == "didNotJoin") {
        const auto reason = entry->data()->failedReason;
        log(method, QString("failed to join %1, reason=%2")
                        .arg(entry->displayableName(), reason.value_or("(null)")));
        // This must come before the general match below. dialingFailed empties firstDialingCall,
        // so the later test is skipped; in the reverse order a matching entry would clear the call
        // before its failure was recorded.
        if (firstDialingCall && entry->data()->ID == firstDialingCall->data()->ID) {
            dialingFailed(reason.value_or(QString()));
        }
    }
    if (firstDialingCall && firstDialingCall->matchesParticipant(*entry)) {
        setFirstDialingCall(nullptr);
    }
}

// --- failures and the redial offer ---------------------------------------------

void ConfMan::handleCallFailed(const fnd::Notification& notification) {
    const QVariantMap failure = notification.userInfo.value(bridge::PAYLOAD_KEY).toMap();
    // The dispatcher copies the event's members as they came (JSON values).
    const auto text = [](const QVariant& value) {
        if (!value.isValid()) return QString();
        if (value.metaType() == QMetaType::fromType<QJsonValue>()) {
            return value.toJsonValue().toString(QString(""));
        }
        return value.toString();
    };
    callFailed(text(failure.value("reason")), text(failure.value("redial")));
}

// Ends in one of three ways. A call being set up becomes failedCall, with no alert from here.
// Otherwise a number to redial is kept for handleFailedCallRedial, and without one the alert is
// shown at once.
void ConfMan::callFailed(const QString& reason, const QString& redial) {
    // Stored before the early returns, so the number is kept even when a dialing call takes the
    // failure. An empty value also overwrites the number left by an earlier failure.
    failedCallRedial = redial;
    log("-[ConfMan handleCallFailed:]",
        QString("call failed: name=%1 reason=%2 redial=%3")
            .arg(firstDialingCall ? firstDialingCall->name() : QString("(null)"), reason,
                 redial.isNull() ? QString("(null)") : redial));
    if (firstDialingCall) {
        dialingFailed(reason);
        return;
    }
    // Offered when the endpoint registers again; an empty one offers nothing
    // then, so the failure is shown now.
    if (!redial.isEmpty()) return;
    const bool screencast = isLastDialedTypePresentTo();
    CallAlert alert;
    alert.messageText = bridge::localized(screencast ? SCREENCAST_FAILED : CALL_FAILED);
    alert.informativeText = bridge::localized(
        screencast ? "We’re sorry. We lost the connection to the server. Try starting your "
                     "screencast again."
                   : "We’re sorry. We lost the connection to the server. Try dialing again.");
    showCallAlert(alert, [](bool) {});
    bonk();
}

// Offers to redial the number kept by callFailed, and does nothing if there is none.
void ConfMan::handleFailedCallRedial() {
    if (failedCallRedial.get().isEmpty()) return;
    const bool screencast = isLastDialedTypePresentTo();
    CallAlert alert;
    alert.messageText = bridge::localized(screencast ? SCREENCAST_FAILED : CALL_FAILED);
    alert.informativeText = bridge::localized(
        screencast ? "We’re sorry. We lost the connection to the server. Would you like to "
                     "start your screencast again?"
                   : "We’re sorry. We lost the connection to the server. Would you like to "
                     "redial?");
    alert.defaultButton = bridge::localized("Yes");
    alert.alternateButton = bridge::localized("No");
    // The answer may come after this object is gone. The callback therefore holds a weak reference
    // and checks it before touching any member.
    std::weak_ptr<bool> alive = alive_;
    showCallAlert(alert, [this, alive](bool redial) {
        const auto living = alive.lock();
        if (!living || !*living) return;
        // Read when the user answers, not when the alert opens, so a failure that arrives in
        // between decides which number is dialed.
        const QString number = failedCallRedial.get();
        if (redial && facade_) {
            // A known contact is preferred to a bare number; both ways repeat the last dialed
            // type.
            if (const auto contact = facade_->findContactByID(QString(""), number)) {
                dialContactAsLastDialedType(contact);
            } else {
                dialNumberAsLastDialedType(number);
            }
        }
        // Cleared for Yes and No alike, so the same failure is not offered again.
        failedCallRedial = QString();
    });
    bonk();
}

// --- redirect -------------------------------------------------------------------

void ConfMan::handleMakeCallRedirect(const fnd::Notification& notification) {
    const auto redirect = notification.userInfo.value(bridge::PAYLOAD_KEY)
                              .value<std::shared_ptr<const bridge::MakeCallRedirect>>();
    // A notification without a redirect cancels the one that is waiting.
    if (!redirect) {
        makeCallRedirect(nullptr);
        return;
    }
    makeCallRedirect(
        std::make_shared<const bridge::MakeCallHelper>(redirect->dialString, redirect->ctx));
}

// Keeps the redirect and dials it after a delay. A null one only clears redirectInfo and leaves
// the timer as it is; that works because redirectCallNow looks at redirectInfo again when it fires
// and dials nothing if it is null.
void ConfMan::makeCallRedirect(std::shared_ptr<const bridge::MakeCallHelper> redirect) {
    redirectInfo = std::move(redirect);
    if (!redirectInfo) return;
    redirectTimer_ = fnd::RunLoopTimer::scheduled(
        REDIRECT_DELAY_SECONDS, [this] { redirectCallNow(); }, clock_);
}

void ConfMan::redirectCallNow() {
    // The local pointer keeps the redirect, and the target string referred to below, alive even if
    // redirectInfo changes during the dial.
    const auto redirect = redirectInfo.get();
    log("-[ConfMan redirectCallNow]",
        "redirectInfo=" + (redirect ? redirect->description() : QString("(null)")));
    if (redirect && !redirect->dialString().isEmpty()) {
        const QString& target = redirect->dialString();
        ContactEntry::Ref contact =
            facade_ ? facade_->findContactByID(QString(""), target) : nullptr;
        if (!contact) {
            const QString& name = redirect->displayName();
            // A null display name is passed as no name at all, whereas an empty but non-null one
            // is passed on as given.
            contact = ContactEntry::customForSIPUri(
                target, name.isNull() ? std::nullopt : std::optional<QString>(name));
        }
        dialContactAsVideo(contact, redirect->ctx());
    } else if (redirect) {
        log("-[ConfMan redirectCallNow]", "unable to redirect call, no dial string");
    }
    // Cleared whether or not a call was placed, so each redirect is used at most once.
    redirectInfo = nullptr;
}

}  // namespace state
