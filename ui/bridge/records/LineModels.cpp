/*
 * Keeps the state of the phone lines and of the endpoint that owns them, fed by JSON
 * notifications. Each parse method changes its state under the model's own mutex, releases it,
 * then posts a notification on the main thread; observers read the result through snapshot(), a
 * copy that later reports do not alter. A line also asks its parent endpoint for the registration
 * status, so an endpoint change notifies the lines as well.
 */
#include "ui/bridge/records/LineModels.h"

#include <QtCore/QStringList>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/wire/JsonEnvelope.h"
#include "ui/bridge/wire/TypedReads.h"

namespace bridge {

namespace {

// On the main thread at once; from elsewhere queued, in posting order.
void postModelNotification(const char* name, const void* model) {
    // The block holds its own copy of the name, but the model only as an address, which does not
    // keep it alive.
    const QString notification = QString::fromLatin1(name);
    fnd::MainQueue::postOnMain([notification, model] {
        fnd::NotificationCenter::defaultCenter().post(notification, model);
    });
}

QString detailText(const QJsonObject& object, const char* key) {
    return typed::untypedString(object, QLatin1String(key));
}

}  // namespace

// A name of nothing but white space counts as missing: "  " with the alias " Room 4 " gives "Room
// 4". With both blank the result is empty.
QString LineModel::Snapshot::getDisplayName() const {
    const QString name = typed::trim(displayName);
    return name.isEmpty() ? typed::trim(alias) : name;
}

QString LineModel::Snapshot::getCallerInfo() const {
    // The comparison ignores case, so "GUEST" also gets the translated word. Other aliases are
    // returned untrimmed.
    if (alias.toLower() == "guest") {
        return fnd::Bundle::main().localizedString("HistoryTable_Guest", "Guest");
    }
    return alias.isEmpty() ? dialString : alias;
}

// The parent is stored but not called here, because the endpoint is still under construction when
// it creates its lines.
LineModel::LineModel(const EndPointModel* parent, int lineNum)
    : parent_(parent), lineNum_(lineNum) {
    state_.lineNum = lineNum;
}

// A text field added to Snapshot must join the list below, or it stays shared with the parsing
// thread. The copying is done before the guard ends, so the shared texts are also let go under the
// lock. The media channels stay shared, which works because they are const and replaced whole.
LineModel::Snapshot LineModel::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Snapshot copy = state_;
    // The reader's texts are its own, not shared with the parsing thread:
    // Qt counts shared text inside its library, where the thread checker
    // cannot see the count that orders the last release.
    for (QString Snapshot::*text :
         {&Snapshot::rawDialString, &Snapshot::pdsConfID, &Snapshot::alias, &Snapshot::displayName,
          &Snapshot::productID, &Snapshot::versionID, &Snapshot::ipAddress, &Snapshot::dialString,
          &Snapshot::incomingCaller}) {
        const QString& shared = copy.*text;
        copy.*text = QString(shared.constData(), shared.size());
    }
    return copy;
}

// Status 2 is what statusForType() gives for "STATUS_REGISTERED": a connected line counts only
// while the endpoint is registered. The line's lock is already free when the parent is asked, so
// the two values may come from slightly different moments.
bool LineModel::isConnected() const {
    return snapshot().lineStatus == CONNECTED && parent_ != nullptr &&
           parent_->getEndPointStatus() == 2;
}

bool LineModel::isLocalRinging() const {
    return snapshot().lineStatus == INCOMING && parent_ != nullptr &&
           parent_->getEndPointStatus() == 2;
}

// An unknown text gives -1. parseCallNotificationDetails() compares the state texts itself and
// does not use this table, so a new state has to be added in both places.
int LineModel::statusForType(const QString& type) {
    static const std::pair<const char*, int> table[] = {
        {"STATE_DIALTONE", DIALTONE},
        {"STATE_INCOMING", INCOMING},
        {"STATE_REMOTE_RINGING", REMOTE_RINGING},
        {"STATE_EARLYMEDIA", EARLY_MEDIA},
        {"STATE_CONNECTED", CONNECTED},
        {"STATE_DISCONNECTED", DISCONNECTED},
        {"STATE_TERMINATED", TERMINATED},
    };
    for (const auto& [text, value] : table) {
        if (type == QLatin1String(text)) return value;
    }
    return -1;
}

// Several reasons can share a number, as busy and temporarily unavailable share 1. A text not
// listed gives 0, which differs from 6, the number of the reason reported as unknown.
int LineModel::subTypeFor(const QString& subtype) {
    // The core spells the incomplete-address reason with "ADDRESS" whole;
    // the short spelling is kept for the reports written that way.
    static const std::pair<const char*, int> table[] = {
        {"DISCONNECTED_BUSY", 1},
        {"DISCONNECTED_TEMPORARY_UNAVAILABLE", 1},
        {"DISCONNECTED_REJECT", 2},
        {"DISCONNECTED_UNREACHABLE", 3},
        {"DISCONNECTED_UNANSWERED", 4},
        {"DISCONNECTED_NORMAL", 5},
        {"DISCONNECTED_UNKNOWN", 6},
        {"DISCONNECTED_LOCAL", 7},
        {"DISCONNECTED_INCOMPLETADDRESS", 8},
        {"DISCONNECTED_INCOMPLETEADDRESS", 8},
        {"DISCONNECTED_UNAUTHORIZED", 9},
        {"DISCONNECTED_TRANSPORT_FAILURE", 10},
        {"REDIRECTING", 11},
    };
    for (const auto& [text, value] : table) {
        if (subtype == QLatin1String(text)) return value;
    }
    return 0;
}

void LineModel::parseCallNotificationDetails(const QJsonObject& details) {
    CILog::infoMsg(QStringLiteral("Line notification %1").arg(jsonText(details)));
    const QString type = detailText(details, "type");
    const QString subtype = detailText(details, "subtype");
    // Pairs each media report with the flag it switches; the last branch below walks this table.
    static const std::pair<const char*, bool Snapshot::*> media[] = {
        {"AUDIO_RX", &Snapshot::hasAudioRx},
        {"AUDIO_TX", &Snapshot::hasAudioTx},
        {"VIDEO_RX", &Snapshot::hasVideoRx},
        {"VIDEO_TX", &Snapshot::hasVideoTx},
        {"VIDEO_H239_RX", &Snapshot::hasPresentationRx},
        {"VIDEO_H239_TX", &Snapshot::hasPresentationTx},
        {"DATA_RX", &Snapshot::hasDataRx},
        {"DATA_TX", &Snapshot::hasDataTx},
    };
    // Filled under the lock, written to the log after it.
    QString logLine;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        Snapshot& s = state_;
        if (type == "STATE_INCOMING") {
            // Puts back the value of "DISCONNECTED_UNKNOWN", so the reason of an earlier call does
            // not carry over; the dial tone does the same.
            s.lineStatusSubType = 6;
            const QJsonValue party = details.value("remotePartyInfo");
            if (party.isObject()) {
                const QJsonObject info = party.toObject();
                s.rawDialString = detailText(info, "id");
                // Cleared first, since the new address may have no such parameter and would
                // otherwise keep the last call's.
                s.pdsConfID.clear();
                const QStringList parts = s.rawDialString.split(';');
                // Only the parameter right after the address is looked at, and mid(10) skips the
                // ten characters of "pdsconfid=". "1234;pdsconfid=99;x=1" gives "99" here and the
                // dial string "1234".
                if (parts.size() > 1 && parts[1].startsWith("pdsconfid=")) {
                    s.pdsConfID = parts[1].mid(10);
                }
                s.alias = detailText(info, "alias");
                s.displayName = detailText(info, "displayName");
                s.productID = detailText(info, "productID");
                s.versionID = detailText(info, "versionID");
                s.ipAddress = detailText(info, "IPAddress");
                // The address without its parameters is what a redial dials.
                s.dialString = parts.value(0);
            }
            QString caller = s.dialString;
            // "1234" with the alias "Bob" becomes two lines, "1234" and " Alias Bob"; "unknown" is
            // used only when both are empty.
            if (!s.alias.isEmpty()) caller = QStringLiteral("%1\n Alias %2").arg(caller, s.alias);
            if (caller.isEmpty()) caller = QStringLiteral("unknown");
            s.incomingCaller = caller;
            s.lineStatus = INCOMING;
            logLine = QStringLiteral("Incoming call from %1").arg(caller);
        } else if (type == "STATE_CONNECTED") {
            s.lineStatus = CONNECTED;
            // A new object replaces the old one, so snapshots taken earlier keep the channels they
            // had. A report without channels stores an empty set.
            s.mediaChannels = std::make_shared<const CoreMediaChannels>(
                details.value("mediaChannels").toObject());
        } else if (type == "STATE_DISCONNECTED") {
            s.lineStatus = DISCONNECTED;
            // Without a subtype the reason already stored stays. The later termination does not
            // touch it either, so it can still be read then.
            if (!subtype.isEmpty()) {
                s.lineStatusSubType = subTypeFor(subtype);
                logLine = QStringLiteral("Disconnect event %1, sub type: %2")
                              .arg(subtype)
                              .arg(s.lineStatusSubType);
            }
        } else if (type == "STATE_TERMINATED") {
            s.lineStatus = TERMINATED;
            s.mediaChannels = std::make_shared<const CoreMediaChannels>();
        } else if (type == "STATE_DIALTONE") {
            s.lineStatus = DIALTONE;
            s.lineStatusSubType = 6;
        } else if (type == "STATE_REMOTE_RINGING") {
            s.lineStatus = REMOTE_RINGING;
        } else if (type == "STATE_EARLYMEDIA") {
            s.lineStatus = EARLY_MEDIA;
        } else {
            // "AUDIO_RX" sets its flag and "AUDIO_RX_END" clears it. A type matching neither form
            // changes nothing, though the notification is still posted.
            for (const auto& [name, flag] : media) {
                if (type == QLatin1String(name)) {
                    s.*flag = true;
                } else if (type == QLatin1String(name) + QLatin1String("_END")) {
                    s.*flag = false;
                }
            }
        }
    }
    if (!logLine.isEmpty()) CILog::infoMsg(logLine);
    // Must stay outside the guarded block: on the main thread observers run at once, and one
    // calling snapshot() would lock the same non-recursive mutex again.
    forceNotification();
}

void LineModel::forceNotification() const {
    postModelNotification(NOTIFICATION, this);
}

EndPointModel::EndPointModel(int numberOfLines) {
    for (int line = 0; line < numberOfLines; ++line) {
        // Held by pointer so that a line's address, used as its parent's handle and in
        // notifications, does not move when the vector grows.
        lines_.push_back(std::make_unique<LineModel>(this, line));
    }
    CILog::infoMsg(QStringLiteral("EndPointModel init completed"));
}

// The endpoint keeps ownership of the line returned; a number out of range gives null.
LineModel* EndPointModel::getLineModelForLineNum(int lineNum) const {
    if (lineNum < 0 || lineNum >= static_cast<int>(lines_.size())) return nullptr;
    return lines_[static_cast<size_t>(lineNum)].get();
}

EndPointModel::Snapshot EndPointModel::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

// Two spellings of the unregistered state share 0; an unknown text gives -1, which the parser
// takes as no change.
int EndPointModel::statusForType(const QString& type) {
    static const std::pair<const char*, int> table[] = {
        {"STATUS_UNREGISTERED", 0},
        {"STATUS_NOTREGISTERED", 0},
        {"STATUS_REGISTERING", 1},
        {"STATUS_REGISTERED", 2},
        {"STATUS_OK_NO_GK", 3},
        {"STATUS_UNREGISTERING", 4},
        {"FINAL_REGISTRATION_FAILURE", 5},
        {"UNINIT", 6},
    };
    for (const auto& [text, value] : table) {
        if (type == QLatin1String(text)) return value;
    }
    return -1;
}

int EndPointModel::subTypeFor(const QString& subtype) {
    static const char* const table[] = {"TCS_ADMIN",
                                        "TCS_SEIZED",
                                        "TCS_SERVER_SHUTDOWN",
                                        "TCS_CONNECTION_RESET",
                                        "REGISTRATION_REFRESHED",
                                        "TUNNEL_MODE_ENABLED"};
    // The code is the position plus one, so "TCS_SEIZED" gives 2 and 0 is left for unknown texts.
    // Reordering the table changes the codes, and the bound 6 must follow its length.
    for (int index = 0; index < 6; ++index) {
        if (subtype == QLatin1String(table[index])) return index + 1;
    }
    return 0;
}

void EndPointModel::parseEndPointNotificationDetails(const QJsonObject& details) {
    const QString type = detailText(details, "type");
    const QString subtype = detailText(details, "subtype");
    CILog::infoMsg(QStringLiteral("EndPoint notification type %1").arg(type));
    if (!subtype.isEmpty())
        CILog::infoMsg(QStringLiteral("EndPoint notification subtype %1").arg(subtype));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Replaced by every report, even one of unknown type, so an old reason never outlasts the
        // next report.
        state_.endPointStatusSubType = subtype.isEmpty() ? 0 : subTypeFor(subtype);
        const int status = statusForType(type);
        if (status >= 0) {
            state_.endPointStatus = status;
            // Losing or failing registration raises this mark, and registering again does not
            // lower it: unregistered then registered leaves status 2 with the mark still set,
            // until outOfSyncProcessed().
            if (status == 0 || status == 5 || status == 6) state_.outOfSync = true;
        }
    }
    // Called after the lock is released, for the same reason as in the line's parser.
    forceNotification();
}

void EndPointModel::notifyLines() const {
    for (const auto& line : lines_) line->forceNotification();
}

void EndPointModel::forceNotification() const {
    // Lines go first, and need it because isConnected() and isLocalRinging() depend on the
    // endpoint's status.
    notifyLines();
    postModelNotification(NOTIFICATION, this);
}

// Posts nothing: the caller acknowledges the mark, and observers are not told.
void EndPointModel::outOfSyncProcessed() {
    std::lock_guard<std::mutex> guard(mutex_);
    state_.outOfSync = false;
}

}  // namespace bridge
