#include <QtCore/QJsonArray>
#include <cmath>

#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/DataManagerMonitor.h"
#include "ui/bridge/records/RecordReads.h"

// The event rows: every event the core sends ends in one row, found by its
// exact name in table order; a name without a row is logged and dropped.
namespace bridge {

namespace {

QJsonObject detailsOf(const JSONEvent& event) {
    return event.details().toObject();
}

QString eventText(const QJsonObject& details, const char* key) {
    return readText(details.value(key)).value_or(QString());
}

// Whole numbers towards zero, within the 32-bit range.
qint64 truncated(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<qint64>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

template <class Record>
CoreListenerHandler::EventRow chatRow(const char* notification) {
    return
        [notification](CoreListenerHandler& handler, TaveshCoreListener&, const JSONEvent& event) {
            handler.postRecord(notification,
                               std::make_shared<const Record>(event.dictRepresentation()));
        };
}

}  // namespace

void CoreListenerHandler::postRecord(const char* name, std::shared_ptr<const KvJsonObject> record) {
    if (record->isValid()) post(name, payload(std::move(record)));
}

const std::vector<std::pair<const char*, CoreListenerHandler::EventRow>>&
CoreListenerHandler::eventRows() {
    using H = CoreListenerHandler;
    static const std::vector<std::pair<const char*, EventRow>> rows = {
        {"micMutedNotification", &H::onMicMuted},
        {"cameraPrivacyModeNotification", &H::onCameraPrivacyMode},
        {"onRedirectRequest", &H::onRedirectRequest},
        {"systemErrorNotification", &H::onSystemError},
        {"joinConversationNotification",
         chatRow<CoreJoinConversationNotification>("NotificationJoinConversation")},
        {"leaveConversationNotification",
         chatRow<CoreLeaveConversationNotification>("NotificationLeaveConversation")},
        {"meetingConversationNotification",
         chatRow<CoreMeetingConversationNotification>("NotificationMeetingConversation")},
        {"onInstantMsgReceived",
         chatRow<CoreOnInstantMsgReceived>("NotificationInstantMessagingUpdate")},
        {"getConversationNotification",
         chatRow<CoreGetConversationNotification>("NotificationGetConversation")},
        {"getConversationParticipantsNotification",
         chatRow<CoreGetConversationParticipantsNotification>(
             "NotificationGetConversationParticipants")},
        {"syncConversationsNotification",
         chatRow<CoreSyncConversationsNotification>("NotificationSyncChatConversations")},
        {"softwareUpdateNotification", &H::onSoftwareUpdate},
        {"softwareUpdateProgress", &H::onSoftwareUpdateProgress},
        {"softwareUpdateReady", &H::onSoftwareUpdateReady},
        {"provisioningError", &H::onProvisioningError},
        {"historyEntryNotification", &H::onHistoryChanged},
        {"deletedEntryNotification", &H::onHistoryChanged},
        {"deletedHistoryNotification", &H::onHistoryChanged},
        {"contactNotification", &H::onContacts},
        {"contactsNotification", &H::onContacts},
        {"callNotification", &H::onCall},
        {"applicationNotification", &H::onApplication},
        {"logInTypesNotification", &H::onLogInTypes},
        {"authenticationNotification", &H::onAuthentication},
        {"endpointNotification", &H::onEndpoint},
        {"conferenceRecordingDidNotStart", &H::onRecordingDidNotStart},
        {"conferenceCreated", &H::onConference},
        {"conferenceUpdated", &H::onConference},
        {"conferenceDestroyed", &H::onConference},
        {"conferenceSelfParticipantSearching", &H::onConference},
        {"conferenceParticipantJoined", &H::onConference},
        {"conferenceParticipantDidNotJoin", &H::onConference},
        {"conferenceParticipantLeft", &H::onConference},
        {"conferenceRecordingStarted", &H::onConference},
        {"conferenceRecordingStopped", &H::onConference},
        {"presentationNotification", &H::onPresentation},
        {"audioCaptureDevicesChangedNotification", &H::onAudioCaptureDevices},
        {"audioPlaybackDevicesChangedNotification", &H::onAudioPlaybackDevices},
        {"onMicLevelRangeNotification", &H::onMicLevelRange},
        {"micLevelNotification", &H::onMicLevel},
        {"micSignalPowerNotification", &H::onMicPower},
        {"onSpeakerLevelRangeNotification", &H::onSpeakerLevelRange},
        {"speakerLevelNotification", &H::onSpeakerLevel},
        {"coronerEvent", &H::onCoroner},
        {"coreSettingsNotification", &H::onCoreSettings},
        {"networkNotification", &H::onNetwork},
        {"PTZStatus", &H::onPtzStatus},
    };
    return rows;
}

void CoreListenerHandler::didReceiveEvent(TaveshCoreListener& listener,
                                          std::shared_ptr<const JSONEvent> event) {
    if (!event) return;
    const QString name = event->stringRepresentation();
    for (const auto& [rowName, row] : eventRows()) {
        if (name == rowName) {
            row(*this, listener, *event);
            return;
        }
    }
    TaveshLog::warnMsg("Unhandled event params: " + name + " " + jsonText(event->details()));
}

void CoreListenerHandler::onMicMuted(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonValue muted = detailsOf(event).value("micMuted");
    if (!muted.isUndefined()) post("NotificationAudioMicMuteChanged", readBool(muted));
}

void CoreListenerHandler::onCameraPrivacyMode(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonValue mode = detailsOf(event).value("privacyMode");
    if (!mode.isUndefined()) post("NotificationVideoMuteChanged", readBool(mode));
}

void CoreListenerHandler::onRedirectRequest(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    const QString destination = eventText(details, "destination");
    const QString ctx = eventText(details, "ctx");
    if (destination.isEmpty() || ctx.isEmpty()) return;
    DataManagerLock lock;
    redirect_ = std::make_shared<const MakeCallRedirect>(MakeCallRedirect{destination, ctx});
}

void CoreListenerHandler::onSystemError(TaveshCoreListener&, const JSONEvent& event) {
    const QString error = eventText(detailsOf(event), "error");
    if (error.isEmpty()) {
        TaveshLog::errorMsg("Missing error information for event: " + event.description());
        return;
    }
    const int code = error == "unreachableDNS"   ? 1
                     : error == "networkFailure" ? 2
                     : error == "unsupportedOS"  ? 4
                                                 : 0;
    lastSystemError_.store(code);
    TaveshLog::infoMsg(QString("Last system error: %1, code %2").arg(error).arg(code));
    postAboutHandler("NotificationSystemError");
}

void CoreListenerHandler::onSoftwareUpdate(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    auto request = std::make_shared<SoftwareUpdateRequest>();
    request->latestVersion = eventText(details, "latestVersion");
    request->releaseNotesURL = eventText(details, "latestWhatsNewURL");
    request->forced = readBool(details.value("forced"));
    TaveshLog::infoMsg(
        QString("request sw update ver=%1 rn=%2 forced=%3")
            .arg(request->latestVersion, request->releaseNotesURL, request->forced ? "YES" : "NO"));
    post("RequestSoftwareUpdate", payload(std::shared_ptr<const SoftwareUpdateRequest>(request)));
}

void CoreListenerHandler::onSoftwareUpdateProgress(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    auto status = std::make_shared<SoftwareUpdateDownloadStatus>();
    status->status = eventText(details, "status");
    const double total = std::max(0.0, details.value("total").toDouble());
    const double downloaded = std::clamp(details.value("downloaded").toDouble(), 0.0, total);
    // A total of 0 (or none) gives 0 percent rather than 0 / 0.
    status->percentComplete = total > 0 ? truncated(downloaded / total * 100.0) : 0;
    status->totalBytes = std::isfinite(total) ? static_cast<qint64>(std::min(total, 9.0e18)) : 0;
    status->downloadedBytes =
        std::isfinite(downloaded) ? static_cast<qint64>(std::min(downloaded, 9.0e18)) : 0;
    TaveshLog::infoMsg(QString("sw update status %1 percent complete %2%")
                           .arg(status->status)
                           .arg(status->percentComplete));
    post("NotificationSoftwareUpdateDownloadStatus",
         payload(std::shared_ptr<const SoftwareUpdateDownloadStatus>(status)));
}

void CoreListenerHandler::onSoftwareUpdateReady(TaveshCoreListener&, const JSONEvent& event) {
    auto ready = std::make_shared<SoftwareUpdateReady>();
    ready->filePath = eventText(detailsOf(event), "updateFilePath");
    TaveshLog::infoMsg("sw update ready at " + ready->filePath);
    post("NotificationSoftwareUpdateDownloadComplete",
         payload(std::shared_ptr<const SoftwareUpdateReady>(ready)));
}

void CoreListenerHandler::onProvisioningError(TaveshCoreListener&, const JSONEvent& event) {
    const QString error = eventText(detailsOf(event), "error");
    if (error.isEmpty()) {
        TaveshLog::warnMsg("Null error processing provisioningErrorNotification event: " +
                           event.description());
    } else {
        const int code = error == "unsupported"               ? 1
                         : error == "invalidServerVersion"    ? 2
                         : error == "serverNotConfigured"     ? 3
                         : error == "serverConnectionFailure" ? 4
                                                              : -1;
        if (code < 0) {
            TaveshLog::warnMsg("Invalid provisioning error: " + error);
        } else {
            provisioningStatus_.store(code);
        }
    }
    postAboutHandler("NotificationProvisioningError");
}

void CoreListenerHandler::onHistoryChanged(TaveshCoreListener&, const JSONEvent&) {
    setHistoryStatus(SYNC_COMPLETE);
    postAboutHandler("NotificationHistory");
}

void CoreListenerHandler::onContacts(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    const QString type = eventText(details, "type");
    if (details.value("contact").isObject()) {
        handleContactNotification(type, details.value("contact").toObject());
    } else {
        for (const QJsonValue& contact : details.value("contacts").toArray()) {
            if (contact.isObject()) handleContactNotification(type, contact.toObject());
        }
    }
    postAboutHandler("NotificationContactUpdated");
}

void CoreListenerHandler::onCall(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    const QString type = eventText(details, "type");
    const QString subtype = eventText(details, "subtype");
    const qint64 lineNum = readInteger(details.value("lineNum"));
    if (type == "STATE_DISCONNECTED") {
        TaveshLog::infoMsg(
            QString("Call disconnected on line: %1 -- %2").arg(lineNum).arg(subtype));
        if (subtype.startsWith("DISCONNECTED_") && subtype != "DISCONNECTED_NORMAL" &&
            subtype != "DISCONNECTED_LOCAL") {
            QVariantMap reason{{"reason", subtype}};
            if (details.contains("redial")) reason.insert("redial", details.value("redial"));
            post("NotificationCallFailed", reason);
        }
    } else if (type == "PRESENTATION_TOKEN_REJECTED" || type == "VIDEO_H239_TX_FAILED") {
        // The core reports a refused presentation start in either form.
        postAboutHandler("NotificationPresTxStartFailed");
    } else if (type == "VIDEO_H239_RX") {
        TaveshLog::infoMsg(QString("Video H239 rx for line: %1").arg(lineNum));
        postAboutHandler("NotificationPresRxStarted");
    } else if (type == "VIDEO_H239_RX_END") {
        TaveshLog::infoMsg(QString("Video H239 rx END for line: %1").arg(lineNum));
        postAboutHandler("NotificationPresRxStopped");
    } else if (type == "BAD_NETWORK_DETECTED") {
        TaveshLog::warnMsg("Unstable network detected, video performance will be effected");
        postAboutHandler("BadNetworkDetectedNotification");
    } else if (type == "GOOD_NETWORK_DETECTED") {
        TaveshLog::warnMsg("The network appears to be stable");
        postAboutHandler("GoodNetworkDetectedNotification");
    }
    LineModel* line = lineNum >= 0 && lineNum <= INT32_MAX
                          ? endPoint()->getLineModelForLineNum(static_cast<int>(lineNum))
                          : nullptr;
    if (!line) {
        TaveshLog::infoMsg("Missing Line Number of callNotification event");
        return;
    }
    line->parseCallNotificationDetails(details);
    const auto state = line->snapshot();
    if (state.lineStatus != LineModel::TERMINATED || state.lineStatusSubType != 11) return;
    std::shared_ptr<const MakeCallRedirect> used;
    {
        DataManagerLock lock;
        used = std::move(redirect_);
        redirect_.reset();
    }
    if (!used) return;
    TaveshLog::infoMsg(
        QString("Redirecting call to: %1, context: %2").arg(used->dialString, used->ctx));
    post("RequestMakeCallRedirect", payload(used));
}

void CoreListenerHandler::onApplication(TaveshCoreListener& listener, const JSONEvent& event) {
    const QString notification = eventText(detailsOf(event), "notification");
    if (notification == "initCompleted") {
        if (getAuthStatus() == AUTHENTICATED) {
            listener.getCoreSettings();
            listener.getApplicationSettings();
        }
    } else if (notification == "requestUserSettings") {
        post("RequestSetUserSettings");
    }
}

void CoreListenerHandler::onLogInTypes(TaveshCoreListener&, const JSONEvent& event) {
    auto record = std::make_shared<const CoreLogInTypesNotification>(event.dictRepresentation());
    if (record->isValid()) post("NotificationLoginTypes", payload(record));
}

void CoreListenerHandler::onAuthentication(TaveshCoreListener&, const JSONEvent& event) {
    const CoreAuthenticationNotification report(event.dictRepresentation());
    if (!report.isValid()) return;
    updateAuthentication(report);
    isServerRequired_.store(report.isServerRequired());
    updateSettings([&report](Settings& settings) {
        settings.forgotPasswordURL = report.passwordRecoveryURL();
        settings.validateAccountURL = report.accountValidationURL();
        settings.helpURL = report.onlineHelpURL();
    });
    postAboutHandler("NotificationAuthentication");
    endPoint()->notifyLines();
}

void CoreListenerHandler::onEndpoint(TaveshCoreListener& listener, const JSONEvent& event) {
    const auto model = endPoint();
    model->parseEndPointNotificationDetails(detailsOf(event));
    const auto state = model->snapshot();
    const bool registered = state.endPointStatus == 2;
    if (registered) keepAlive_.store(true);
    if (state.outOfSync && registered && getAuthStatus() == AUTHENTICATED) {
        setContactsStatus(SYNC_START);
        postAboutHandler("NotificationContacts");
        setHistoryStatus(SYNC_START);
        postAboutHandler("NotificationHistory");
        listener.getCoreSettings();
        model->outOfSyncProcessed();
    }
}

void CoreListenerHandler::onRecordingDidNotStart(TaveshCoreListener&, const JSONEvent&) {
    postErrorInfo(ErrorInfo::START_RECORDING);
    TaveshLog::warnMsg("Failed to start the recording");
    postAboutHandler("NotificationRecordingStopped");
}

void CoreListenerHandler::onConference(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    if (!details.value("conference").isObject()) return;
    const QString name = event.stringRepresentation();
    {
        DataManagerLock lock;
        const auto record = ConferenceEntry::withDictionary(details.value("conference").toObject());
        const auto data = record->data();
        if (data->IsActive) {
            currentConference_ = record;
        } else if (currentConference_ && currentConference_->ID() == data->ID &&
                   record->SelfState() == ParticipantEntry::SEARCHING) {
            currentConference_.reset();
        }
        if (name == "conferenceCreated" || name == "conferenceUpdated") {
            conferencesCache_[data->ID] = record;
        } else if (name == "conferenceDestroyed") {
            conferencesCache_.erase(data->ID);
            if (currentConference_ && currentConference_->ID() == data->ID) {
                currentConference_.reset();
            }
        } else if (name == "conferenceSelfParticipantSearching") {
            const QString type = eventText(details, "type").toLower();
            if (type == "started") {
                searchingConferencesCache_[data->ID] = record;
                if (!currentConference_) currentConference_ = record;
                const QString self =
                    data->SelfParticipant ? data->SelfParticipant->data()->ID : QString();
                postAboutHandler("NotificationConfSearchingStarted",
                                 {{"conferenceId", data->ID}, {"participantId", self}});
            } else if (type == "completed") {
                searchingConferencesCache_.erase(data->ID);
                if (currentConference_ && currentConference_->ID() == data->ID) {
                    currentConference_.reset();
                }
                postAboutHandler("NotificationConfSearchingStopped", {{"conferenceId", data->ID}});
            }
        } else if (name.startsWith("conferenceParticipant") &&
                   details.value("participant").isObject()) {
            const auto participant =
                ParticipantEntry::withDictionary(details.value("participant").toObject(), record);
            const auto self = data->SelfParticipant;
            if (data->IsActive && self && self->data()->State == ParticipantEntry::CONNECTED &&
                !participant->data()->IsSelf) {
                const char* type = name == "conferenceParticipantJoined"       ? "joined"
                                   : name == "conferenceParticipantDidNotJoin" ? "didNotJoin"
                                                                               : "left";
                postAboutHandler(
                    "NotificationConfParticipantChanged",
                    {{"participantEntry", QVariant::fromValue(participant)}, {"type", type}});
            } else {
                BridgeRoles::stateLog().log("-[CoreListenerHandler listener:didReceiveEvent:]",
                                            "skipping " + name + ", no longer interesting");
            }
        }
        conferencesKeyOrder_.clear();
        if (currentConference_) conferencesKeyOrder_.push_back(currentConference_->ID());
        for (const auto& [id, conference] : conferencesCache_) {
            if (!currentConference_ || id != currentConference_->ID()) {
                conferencesKeyOrder_.push_back(id);
            }
        }
    }
    postAboutHandler("NotificationConferences");
    if (name == "conferenceRecordingStarted") postAboutHandler("NotificationRecordingStarted");
    if (name == "conferenceRecordingStopped") postAboutHandler("NotificationRecordingStopped");
}

void CoreListenerHandler::onPresentation(TaveshCoreListener&, const JSONEvent& event) {
    const QString status = eventText(detailsOf(event), "status").toLower();
    if (status == "started") postAboutHandler("NotificationPresTxStarted");
    if (status == "stopped") postAboutHandler("NotificationPresTxStopped");
}

void CoreListenerHandler::onAudioCaptureDevices(TaveshCoreListener&, const JSONEvent&) {
    postAboutHandler("NotificationAudioCaptureDevicesChanged");
}

void CoreListenerHandler::onAudioPlaybackDevices(TaveshCoreListener&, const JSONEvent&) {
    postAboutHandler("NotificationAudioPlaybackDevicesChanged");
}

void CoreListenerHandler::onMicLevelRange(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    if (details.contains("min")) micMin_.store(readInt32(details.value("min")));
    if (details.contains("max")) micMax_.store(readInt32(details.value("max")));
}

void CoreListenerHandler::onSpeakerLevelRange(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    if (details.contains("min")) spkrMin_.store(readInt32(details.value("min")));
    if (details.contains("max")) spkrMax_.store(readInt32(details.value("max")));
}

void CoreListenerHandler::onMicLevel(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    if (!details.contains("level")) return;
    const int range = getMicLevelRange();
    if (range == 0) {
        TaveshLog::warnMsg(QString("Ignoring micLevelNotification - invalid range min %1 max %2")
                               .arg(micMin_.load())
                               .arg(micMax_.load()));
        return;
    }
    const double level = static_cast<double>(readInteger(details.value("level")));
    post("NotificationAudioMicLevel", truncated(level * 100.0 / range));
}

void CoreListenerHandler::onSpeakerLevel(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    if (!details.contains("level")) return;
    const int range = getSpeakerLevelRange();
    if (range == 0) {
        TaveshLog::warnMsg(
            QString("Ignoring speakerLevelNotification - invalid range min %1 max %2")
                .arg(spkrMin_.load())
                .arg(spkrMax_.load()));
        return;
    }
    const qint64 level = readInteger(details.value("level"));
    BridgeRoles::stateLog().log("-[CoreListenerHandler listener:didReceiveEvent:]",
                                QString("normalized volume %1").arg(level));
    post("NotificationAudioSpeakerLevel", truncated(static_cast<double>(level) * 100.0 / range));
}

void CoreListenerHandler::onMicPower(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    if (!details.contains("power")) return;
    const double power = static_cast<double>(readInteger(details.value("power")));
    post("NotificationAudioMicPower", truncated(power * 100.0 / 32768.0));
}

void CoreListenerHandler::onCoroner(TaveshCoreListener&, const JSONEvent& event) {
    const QJsonObject details = detailsOf(event);
    const QString info = eventText(details, "info");
    if (info == "started" || info == "stopped") {
        TaveshLog::infoMsg("coronerEvent: info " + info);
        post("NotificationCoronerInfo", info);
    }
    const struct {
        const char* key;
        const char* format;
    } rows[] = {{"failed", "failed"},
                {"report", "report %1"},
                {"uploadId", "uploadId %1"},
                {"uploadFailed", "uploadFailed %1"}};
    for (const auto& row : rows) {
        const QString value = eventText(details, row.key);
        if (value.isEmpty()) continue;
        TaveshLog::infoMsg(QString("coronerEvent: %1 %2").arg(row.key, value));
        const QString text = QString(row.format).contains("%1") ? QString(row.format).arg(value)
                                                                : QString(row.format);
        post("NotificationCoronerInfo", text);
        return;
    }
}

void CoreListenerHandler::onCoreSettings(TaveshCoreListener&, const JSONEvent& event) {
    if (eventText(detailsOf(event), "notification").toLower() ==
        "missing_mandatory_configuration") {
        post("NotificationMissingCoreSettings");
    }
}

void CoreListenerHandler::onNetwork(TaveshCoreListener&, const JSONEvent&) {
    TaveshLog::infoMsg("network updated");
    post("NotificationNetworkStatusChange", QString("failed"));
}

void CoreListenerHandler::onPtzStatus(TaveshCoreListener&, const JSONEvent& event) {
    const bool supported = readBool(detailsOf(event).value("supported"));
    TaveshLog::infoMsg(QString("PTZ supported=%1").arg(supported ? "YES" : "NO"));
    post("NotificationPtzStatus", supported);
}

void CoreListenerHandler::postErrorInfo(int type, const QString& data) {
    post("RequestErrorInfoAlert",
         payload(std::make_shared<const ErrorInfo>(ErrorInfo{type, data})));
}

}  // namespace bridge
