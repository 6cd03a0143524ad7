#include <QtCore/QJsonArray>
#include <cmath>

#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/DataManagerMonitor.h"
#include "ui/bridge/records/RecordReads.h"

// The response rows: the answer to each command the interface sends, found
// by its exact command name in table order.
namespace bridge {

namespace {

// The result, or none.
std::optional<QJsonObject> resultOf(const JSONResponse& response) {
    const QJsonValue result = response.result();
    if (!result.isObject()) return std::nullopt;
    return result.toObject();
}

QString resultText(const QJsonObject& object, const char* key) {
    return readText(object.value(key)).value_or(QString());
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    return readText(object.value(key)).value_or(QString());
}

qint64 percentOf(qint64 level, int range) {
    const double value = std::trunc(static_cast<double>(level) * 100.0 / range);
    return static_cast<qint64>(std::clamp(value, -9.0e18, 9.0e18));
}

QString invalidEntryLine(const ContactEntry& entry) {
    return QString("skip invalid entry, missing ID (%1), name (%2), or SIP_ID (%3)")
        .arg(entry.ID(), entry.Name(), entry.SIP_ID());
}

}  // namespace

const std::vector<std::pair<const char*, CoreListenerHandler::ResponseRow>>&
CoreListenerHandler::responseRows() {
    using H = CoreListenerHandler;
    static const std::vector<std::pair<const char*, ResponseRow>> rows = {
        {"performAuthentication", &H::onPerformAuthentication},
        {"determineSupportedLogInTypes", &H::onDetermineLogInTypes},
        {"makeCall", &H::onCallCommand},
        {"answerCall", &H::onCallCommand},
        {"dropCall", &H::onCallCommand},
        {"sendInstantMsg", &H::onSendInstantMsg},
        {"syncConversations", &H::onSyncConversations},
        {"getConversation", &H::onGetConversation},
        {"getAppInfo", &H::onGetAppInfo},
        {"setCoreSettings", &H::onSetCoreSettings},
        {"setApplicationSettings", &H::onIgnored},
        {"getApplicationSettings", &H::onGetApplicationSettings},
        {"getCoreSettings", &H::onGetCoreSettings},
        {"syncContacts", &H::onSyncStore},
        {"getContacts", &H::onGetContacts},
        {"searchServerContacts", &H::onSearchServerContacts},
        {"saveContact", &H::onSaveEntry},
        {"deleteContact", &H::onDeletion},
        {"syncHistory", &H::onSyncStore},
        {"getHistory", &H::onGetHistory},
        {"deleteHistoryEntry", &H::onDeletion},
        {"deleteHistory", &H::onDeletion},
        {"saveMeeting", &H::onSaveEntry},
        {"setFavorite", &H::onSaveEntry},
        {"conferenceAddParticipant", &H::onConferenceCommand},
        {"conferenceRemoveParticipant", &H::onConferenceCommand},
        {"conferenceMergeWithActive", &H::onConferenceCommand},
        {"conferenceMigrateFromActive", &H::onConferenceCommand},
        {"conferenceStartRecording", &H::onRecordingOrMute},
        {"conferenceStopRecording", &H::onRecordingOrMute},
        {"conferenceMuteAll", &H::onRecordingOrMute},
        {"conferenceMuteParticipant", &H::onRecordingOrMute},
        {"getMicLevel", &H::onGetLevel},
        {"enableMicSignalPowerNotification", &H::onIgnored},
        {"getSpeakerLevel", &H::onGetLevel},
        {"startCoroner", &H::onStartCoroner},
        {"sendSurvey", &H::onIgnored},
    };
    return rows;
}

void CoreListenerHandler::didReceiveResponse(TaveshCoreListener& listener,
                                             std::shared_ptr<const JSONResponse> response) {
    if (!response) return;
    const QString& command = response->command();
    for (const auto& [rowName, row] : responseRows()) {
        if (command == rowName) {
            row(*this, listener, *response);
            return;
        }
    }
    TaveshLog::warnMsg("Unhandled response params: " + jsonText(response->details()));
}

void CoreListenerHandler::onIgnored(TaveshCoreListener&, const JSONResponse&) {}

void CoreListenerHandler::onPerformAuthentication(TaveshCoreListener&,
                                                  const JSONResponse& response) {
    const auto result = resultOf(response);
    QString reason;
    if (!result) {
        TaveshLog::warnMsg("Missing result in performAuthentication response: " +
                           jsonText(response.details()));
    } else {
        reason = resultText(*result, "error");
    }
    if (reason.isEmpty()) return;
    TaveshLog::warnMsg("performAuthentication failed, returning generic error, reason: " + reason);
    lastSystemError_.store(reason == "MISSING_MANDATORY_CONFIGURATION" ? 5 : 0);
    postAboutHandler("NotificationSystemError");
}

void CoreListenerHandler::onDetermineLogInTypes(TaveshCoreListener&, const JSONResponse& response) {
    const CoreResponse record(response.dictRepresentation());
    if (!record.failedWithError()) return;
    post("NotificationLoginTypes",
         payload(std::make_shared<const CoreLogInTypesNotification>(
             CoreLogInTypesNotification::couldNotGetSupportedLogInTypes())));
}

void CoreListenerHandler::onCallCommand(TaveshCoreListener&, const JSONResponse& response) {
    const QString& command = response.command();
    const auto result = resultOf(response);
    if (!result) {
        TaveshLog::warnMsg("Missing result in " + command + " response");
        return;
    }
    const qint64 line = readInteger(result->value("lineNum"));
    if (command == "makeCall") {
        if (resultText(*result, "notification") == "callStarted") {
            TaveshLog::infoMsg(QString("Call started succesfully for linNum: %1").arg(line));
            return;
        }
        TaveshLog::warnMsg(QString("Could not start call for linNum: %1, reason: %2")
                               .arg(line)
                               .arg(resultText(*result, "reason")));
        postErrorInfo(ErrorInfo::TONE_ONLY);
    } else if (command == "answerCall") {
        if (response.returnValue()) {
            TaveshLog::infoMsg(QString("Call answered succesfully for lineNum: %1").arg(line));
            return;
        }
        postErrorInfo(ErrorInfo::TONE_ONLY);
        TaveshLog::warnMsg(QString("Could not answer call for lineNum: %1").arg(line));
    } else if (response.returnValue()) {
        TaveshLog::infoMsg(QString("Call dropped succesfully for lineNum: %1").arg(line));
    } else {
        TaveshLog::warnMsg(QString("Could not drop call for lineNum: %1").arg(line));
    }
}

void CoreListenerHandler::onSendInstantMsg(TaveshCoreListener&, const JSONResponse& response) {
    if (response.returnValue()) {
        TaveshLog::debugMsg(QString("returnValue for sendInstantMsg response: %1 is: YES")
                                .arg(response.sequenceNumber()));
    }
}

void CoreListenerHandler::onSyncConversations(TaveshCoreListener&, const JSONResponse& response) {
    auto record =
        std::make_shared<const CoreSyncConversationsResponse>(response.dictRepresentation());
    if (record->failedWithError()) {
        post("NotificationSyncChatConversationsError",
             payload(std::shared_ptr<const KvJsonObject>(record)));
    }
}

void CoreListenerHandler::onGetConversation(TaveshCoreListener&, const JSONResponse& response) {
    auto record =
        std::make_shared<const CoreGetConversationResponse>(response.dictRepresentation());
    if (record->failedWithError()) {
        post("NotificationGetChatConversationError",
             payload(std::shared_ptr<const KvJsonObject>(record)));
    }
}

void CoreListenerHandler::onGetAppInfo(TaveshCoreListener&, const JSONResponse& response) {
    if (const auto result = resultOf(response)) {
        const auto version = optionalText(*result, "version");
        const auto build = optionalText(*result, "buildNumber");
        if (!version) {
            TaveshLog::warnMsg("Missing \"version\" in getAppInfo result: " +
                               jsonText(response.details()));
        }
        if (!build) {
            TaveshLog::warnMsg("Missing \"buildNumber\" in getAppInfo result: " +
                               jsonText(response.details()));
        }
        updateSettings([&](Settings& settings) {
            if (version) settings.appInfoVersion = *version;
            if (build) settings.appInfoBuildNumber = *build;
        });
    }
    post("NotificationAppInfo");
}

void CoreListenerHandler::onSetCoreSettings(TaveshCoreListener& listener, const JSONResponse&) {
    listener.getCoreSettings();
}

void CoreListenerHandler::onGetApplicationSettings(TaveshCoreListener& listener,
                                                   const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result) return;
    QJsonObject settings = result->value("applicationSettings").toObject();
    if (settings.isEmpty()) {
        settings = QJsonObject{{"notificationAudio", true},
                               {"h264DecodingEnabled", true},
                               {"h264EncodingEnabled", true}};
        TaveshLog::infoMsg("Forcing default application settings, json: " + jsonText(settings));
        listener.setApplicationSettings(settings);
    }
    post("NotificationSetApplicationSettings", settings);
}

void CoreListenerHandler::onGetCoreSettings(TaveshCoreListener& listener,
                                            const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result || !result->value("coreSettings").isObject()) return;
    const QJsonObject core = result->value("coreSettings").toObject();
    const auto flag = [&core](const char* key) { return readBool(core.value(key)); };
    const auto text = [&core](const char* key) { return resultText(core, key); };
    const bool pellamor = getRequiredAuthType() == 1;
    bool missingAlias = false, missingExtension = false;
    updateSettings([&](Settings& s) {
        s.enableCfgMediaEncryption = flag("enableCfgMediaEncryption");
        s.coronerUpload = flag("coronerUpload");
        s.enableGuestDialing = flag("guestEnabled");
        s.kioskMode = flag("kioskMode");
        s.enableCollectSurvey = flag("enableCollectSurvey");
        s.enableMeetingCreation = flag("enableMeetingCreation");
        s.enableFavorites = flag("favoritesEnabled");
        s.enableModerator = flag("enableModeratorModeUI");
        s.enableLecturer = flag("enableLecturerModeUI");
        s.enableServerContactSearch = flag("enableServerContactSearch");
        s.presenceOnlyOnFavorites = flag("presenceOnlyOnFavorites");
        s.enableVoicePlusCalling = flag("voicePlusCallingEnabled");
        s.enablePSTNOutboundCalls = flag("enablePSTNOutboundCalls");
        s.presOnlyCallsPreference = text("presOnlyCallsPreference");
        s.guestInviteURL = text("guestInviteURL");
        s.inviteUserURL = text("inviteUserURL");
        s.inviteUserRestrictedDomains = text("selfSignupDomainFilter");
        s.manageAccountURL = text("manageAccountURL");
        s.changePasswordURL = text("changePasswordURL");
        s.clusterPSTNURL = text("clusterInboundPSTNNumberListURL");
        s.releaseNotesURL = text("latestWhatsNewURL");
        s.legalURL = text("tplURL");
        s.helpURL = text("onlineHelpURL");
        s.recordingsURL = text("vcRecordingURL");
        s.httpUser = text("http_user");
        const QString password = text("http_password");
        s.httpPassword = decrypt_ ? decrypt_(password) : password;
        if (core.value("clusterInboundPSTNCfg").isObject()) {
            s.clusterPSTNNumber =
                resultText(core.value("clusterInboundPSTNCfg").toObject(), "primaryNumber");
        }
        if (const auto alias = optionalText(core, "sip_alias")) {
            s.sipAlias = *alias;
            s.sipDomain = alias->contains('@') ? alias->section('@', 1) : *alias;
        } else {
            missingAlias = true;
        }
        if (const auto id = optionalText(core, "contactID")) s.userContactID = *id;
        if (const auto name = optionalText(core, "sip_displayName")) s.sipDisplayName = *name;
        if (pellamor) {
            if (const auto extension = optionalText(core, "extension")) {
                s.extension = *extension;
            } else {
                missingExtension = true;
            }
        }
        if (const auto registrar = optionalText(core, "sip_registrar")) s.sipRegistrar = *registrar;
        if (const auto proxy = optionalText(core, "sip_outboundProxy")) s.sipProxy = *proxy;
        if (flag("enableCallH323Name") && !s.extension.isEmpty()) {
            const QString host = !s.sipProxy.isEmpty() ? s.sipProxy : s.sipRegistrar;
            if (!host.isEmpty()) s.h323Number = host + "##" + s.extension;
        }
        if (const auto pstn = optionalText(core, "groupPstnInboundNumber")) s.pstnNumber = *pstn;
        s.enablePresence = flag("enablePresence");
        s.enableInstantMsg = flag("enableInstantMsg");
        s.enableRecording = flag("vcRecordingEnabled");
        // The core's settings name the version "pdsAPIversion_conferencing";
        // the other spelling is read too, for a core that writes it so.
        // Read under the second name alone, a service of version 2 would
        // never enable call escalation.
        s.pdsApiVersionConferencing = core.contains("pdsAPIversion_conferencing")
                                          ? readInt32(core.value("pdsAPIversion_conferencing"))
                                      : core.contains("pdsApiVersion_conferencing")
                                          ? readInt32(core.value("pdsApiVersion_conferencing"))
                                          : 1;
    });
    if (missingAlias) TaveshLog::warnMsg("Missing sip_alias in core settings");
    if (missingExtension) {
        TaveshLog::warnMsg("Missing extension info for Pellamor account in core settings");
    }
    const auto current = settings();
    TaveshLog::infoMsg(
        QString("enablePresence is: %1").arg(current->enablePresence ? "ON" : "OFF"));
    post("NotificationSIPEnablePresenceAvailable");
    TaveshLog::infoMsg(
        QString("enableInstantMsg is: %1").arg(current->enableInstantMsg ? "ON" : "OFF"));
    post("NotificationSIPEnableInstantMsgAvailable");
    TaveshLog::infoMsg(
        QString("enableRecording is: %1").arg(current->enableRecording ? "ON" : "OFF"));
    if (core.contains("inCallLayoutConfiguration")) {
        TaveshLog::infoMsg("inCallLayoutConfiguration is: " +
                           jsonText(core.value("inCallLayoutConfiguration")));
    } else {
        const QJsonObject layout{{"inCallLayoutConfiguration", "BottomRight"},
                                 {"micDefaultMutedOnCall", false}};
        TaveshLog::infoMsg("Forced inCallLayoutConfiguration: " + jsonText(layout));
        listener.saveCoreSettings(layout);
    }
    post("NotificationSetCoreSettings", core);
}

void CoreListenerHandler::onSyncStore(TaveshCoreListener&, const JSONResponse& response) {
    if (!resultOf(response)) return;
    const bool contacts = response.command() == "syncContacts";
    const int status = response.returnValue() ? SYNC_COMPLETE : SYNC_FAILED;
    if (contacts) {
        setContactsStatus(status);
    } else {
        setHistoryStatus(status);
    }
    if (!response.returnValue()) TaveshLog::warnMsg(response.command() + " returnValue: false");
    postAboutHandler(contacts ? "NotificationContacts" : "NotificationHistory");
}

void CoreListenerHandler::onGetContacts(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result || !result->value("contacts").isArray()) return;
    // The records are built before the monitor is taken, so readers on the
    // main thread wait only for the lists to be swapped in; none of them is
    // seen by anyone until then.
    const bool fill = getEndPointStatus() == 2 && BridgeRoles::reachability().isNetworkReachable();
    ContactList fresh;
    if (fill) {
        const QJsonArray entries = result->value("contacts").toArray();
        fresh.reserve(size_t(entries.size()));
        for (const QJsonValue& value : entries) {
            if (!value.isObject()) continue;
            auto entry = ContactEntry::withContactDict(value.toObject());
            if (!entry->isValid()) {
                TaveshLog::warnMsg(invalidEntryLine(*entry));
                continue;
            }
            fresh.push_back(std::move(entry));
        }
    }
    const CountContext context = countContext();
    {
        DataManagerLock lock;
        if (contactsStatus_ != SYNC_COMPLETE && contactsStatus_ != DATA_READY) {
            TaveshLog::infoMsg("Sync not yet completed, cannot getContacts");
            return;
        }
        clearContactListsLocked();
        Flags recount;
        lists_.contactsCache.reserve(fresh.size());
        for (const auto& entry : fresh) {
            addContactLocked(entry);
            if (!entry->TestCall()) updateSomeCountsWithContact(*entry, context, recount);
        }
        flags_ = recount;
        contactsStatus_ = DATA_READY;
    }
    postAboutHandler("NotificationContacts");
}

void CoreListenerHandler::onGetHistory(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result || !result->value("history").isArray()) return;
    // Built and folded before the monitor is taken (the directory lookups
    // take it briefly); swapped in under it.
    HistoryEntry::List cache, shown;
    if (getEndPointStatus() == 2 && BridgeRoles::reachability().isNetworkReachable()) {
        const bool collapsing = BridgeRoles::flags().supportsRecentsCollapsing();
        for (const QJsonValue& value : result->value("history").toArray()) {
            if (!value.isObject()) continue;
            auto entry = HistoryEntry::withDictionary(value.toObject());
            HistoryEntry::Ref taker;
            if (collapsing) {
                for (const auto& listed : shown) {
                    if (listed->matches(*entry)) {
                        taker = listed;
                        break;
                    }
                }
            } else if (!cache.empty() && cache.back()->matches(*entry)) {
                taker = cache.back();
            }
            if (taker) {
                taker->addRepeatedEntry(std::move(entry));
            } else {
                cache.push_back(entry);
                shown.push_back(std::move(entry));
            }
        }
    }
    {
        DataManagerLock lock;
        if (historyStatus_ != SYNC_COMPLETE && historyStatus_ != DATA_READY) {
            TaveshLog::infoMsg("Sync not yet completed, cannot getHistory");
            return;
        }
        historyCache_ = std::move(cache);
        history_ = std::move(shown);
        historyStatus_ = DATA_READY;
    }
    postAboutHandler("NotificationHistory");
}

void CoreListenerHandler::onSearchServerContacts(TaveshCoreListener&,
                                                 const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result) return;
    auto kept = std::make_shared<ContactList>();
    for (const QJsonValue& value : result->value("contacts").toArray()) {
        if (!value.isObject()) continue;
        auto entry = ContactEntry::withContactDict(value.toObject());
        if (!entry->isValid()) {
            TaveshLog::warnMsg(invalidEntryLine(*entry));
            continue;
        }
        if (entry->IsFavorite() && entry->isOwnedByMe()) continue;
        kept->push_back(std::move(entry));
    }
    // Without a context the search answers for the context "".
    const QString ctx = resultText(*result, "ctx");
    TaveshLog::infoMsg(
        QString("search returned %1 entries for context %2").arg(kept->size()).arg(ctx));
    post("NotificationSearchResults",
         QVariantMap{{"results", payload(std::shared_ptr<const ContactList>(kept))},
                     {"context", ctx}});
}

void CoreListenerHandler::onSaveEntry(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result) return;
    const QString& command = response.command();
    const QString id = resultText(*result, "id");
    const QJsonValue code = result->value("returnCode");
    if (command == "setFavorite") {
        const qint64 rc = readInteger(code);
        if (response.returnValue()) {
            TaveshLog::infoMsg(
                QString("Successfully processed setFavorite response for id: %1, rc=%2")
                    .arg(id)
                    .arg(rc));
            post("RequestSetFavorite", id);
        } else {
            TaveshLog::errorMsg(
                QString("Error in setFavorite response for id: %1 - rc=%2").arg(id).arg(rc));
            post("RequestSetFavoriteFailed", rc);
        }
        return;
    }
    const QString rc = readText(code).value_or(QString());
    const bool contact = command == "saveContact";
    if (response.returnValue()) {
        TaveshLog::infoMsg(
            QString("Successfully processed %1 response for id: %2, rc=%3").arg(command, id, rc));
        post(contact ? "RequestSaveContact" : "RequestSaveMeeting", id);
        return;
    }
    if (result->contains("reason")) {
        TaveshLog::errorMsg(command + " failure reason: " + resultText(*result, "reason"));
    } else {
        TaveshLog::errorMsg(command + " failed for unknown reason: " + jsonText(*result));
    }
    TaveshLog::errorMsg(QString("Error in %1 response for id: %2 - rc=%3").arg(command, id, rc));
    post(contact ? "RequestSaveContactFailed" : "RequestSaveMeetingFailed", rc);
}

void CoreListenerHandler::onDeletion(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    const QString& command = response.command();
    if (command == "deleteHistoryEntry") {
        const QString id = result ? resultText(*result, "id") : QString();
        if (!response.returnValue()) {
            TaveshLog::errorMsg("Error in deleteHistoryEntry response for id: " + id);
            postErrorInfo(ErrorInfo::DELETE_RECENTS);
            return;
        }
        TaveshLog::infoMsg("Successfully processed deleteHistoryEntry response for id: " + id);
        {
            DataManagerLock lock;
            const auto found = std::find_if(historyCache_.begin(), historyCache_.end(),
                                            [&](const auto& entry) { return entry->ID() == id; });
            if (found != historyCache_.end()) {
                const auto entry = *found;
                historyCache_.erase(found);
                history_.erase(std::remove(history_.begin(), history_.end(), entry),
                               history_.end());
                TaveshLog::infoMsg("deleted: " + id);
            }
        }
        postAboutHandler("NotificationHistory");
        return;
    }
    if (!result) return;
    if (command == "deleteContact") {
        const QString id = resultText(*result, "id");
        if (response.returnValue()) {
            TaveshLog::infoMsg("Successfully processed deleteContact response for id: " + id);
        } else {
            TaveshLog::errorMsg("Error in deleteContact response for id: " + id);
            postErrorInfo(ErrorInfo::TONE_ONLY);
        }
        return;
    }
    if (response.returnValue()) {
        TaveshLog::infoMsg("Successfully processed deleteHistory response");
    } else {
        TaveshLog::errorMsg("Error in deleteHistory response: " + response.description());
        postErrorInfo(ErrorInfo::TONE_ONLY);
    }
}

void CoreListenerHandler::onConferenceCommand(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result) return;
    const QJsonObject appData = response.appData().toObject();
    const bool skip = readBool(appData.value("skipResponse"));
    if (!result->contains("resCode") || skip || !result->value("conference").isObject()) return;
    QVariantMap info{{"resCode", result->value("resCode").toVariant()},
                     {"command", response.command()}};
    const auto conference = ConferenceEntry::withDictionary(result->value("conference").toObject());
    info.insert("conference", QVariant::fromValue(conference));
    if (appData.contains("displayName")) {
        info.insert("displayName", appData.value("displayName").toVariant());
    }
    postAboutHandler("NotificationConfResponse", info);
}

void CoreListenerHandler::onRecordingOrMute(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result || !result->contains("resCode")) return;
    const qint64 code = readInteger(result->value("resCode"));
    const QString data = readText(result->value("resCode")).value_or(QString());
    const QString& command = response.command();
    if (command == "conferenceStartRecording") {
        if (code == 1) return;
        TaveshLog::infoMsg(QString("failed to start recording -- resCode=%1").arg(code));
        postErrorInfo(ErrorInfo::START_RECORDING, data);
        TaveshLog::warnMsg("Failed to start the recording");
        postAboutHandler("NotificationRecordingStopped");
    } else if (command == "conferenceStopRecording") {
        if (code == 1) return;
        TaveshLog::infoMsg(QString("failed to stop recording -- resCode=%1").arg(code));
        postErrorInfo(ErrorInfo::STOP_RECORDING, data);
        TaveshLog::warnMsg("Failed to stop the recording");
    } else if (code < 0) {
        const bool all = command == "conferenceMuteAll";
        TaveshLog::warnMsg(QString(all ? "failed to mute all -- resCode=%1"
                                       : "failed to mute participant -- resCode=%1")
                               .arg(code));
        postErrorInfo(all ? ErrorInfo::MUTE_OTHERS : ErrorInfo::MUTE_PARTICIPANT, data);
    }
}

void CoreListenerHandler::onGetLevel(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    if (!result || !result->contains("level")) return;
    const bool mic = response.command() == "getMicLevel";
    const int range = mic ? getMicLevelRange() : getSpeakerLevelRange();
    if (range == 0) {
        TaveshLog::warnMsg(QString("Ignoring %1 - invalid range min %2 max %3")
                               .arg(response.command())
                               .arg(mic ? micMin_.load() : spkrMin_.load())
                               .arg(mic ? micMax_.load() : spkrMax_.load()));
        return;
    }
    post(mic ? "RequestAudioMicLevel" : "RequestAudioSpeakerLevel",
         percentOf(readInteger(result->value("level")), range));
}

void CoreListenerHandler::onStartCoroner(TaveshCoreListener&, const JSONResponse& response) {
    const auto result = resultOf(response);
    const QString error = result ? resultText(*result, "error") : QString();
    if (!response.returnValue() || !error.isEmpty()) {
        TaveshLog::infoMsg("startCoroner failed");
        post("NotificationCoronerInfo", QString("failed"));
    }
}

}  // namespace bridge
