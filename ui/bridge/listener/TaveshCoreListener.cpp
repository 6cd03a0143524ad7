#include "ui/bridge/listener/TaveshCoreListener.h"

#include <QtCore/QJsonArray>
#include <algorithm>

#include "platform/foundation/AssertionHandler.h"
#include "ui/bridge/log/TaveshLog.h"

namespace bridge {

namespace {

// A builder argument the parameters need: a null text is a programming fault.
bool present(const QString& value, const char* name) {
    if (!value.isNull()) return true;
    TaveshLog::errorMsg(::fnd::AssertionHandler::description(name));
    return ::fnd::AssertionHandler::fail(name, __FILE__, __LINE__);
}

void putIfSet(QJsonObject& object, const char* key, const QString& value) {
    if (!value.isEmpty()) object.insert(QLatin1String(key), value);
}

}  // namespace

void TaveshCoreListener::setDelegate(std::shared_ptr<TaveshCoreListenerDelegate> delegate) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_ = std::move(delegate);
}

void TaveshCoreListener::setModels(std::shared_ptr<const TaviosAppModelsDelegate> models) {
    std::lock_guard<std::mutex> guard(mutex_);
    models_ = std::move(models);
}

void TaveshCoreListener::setSink(Sink sink) {
    std::lock_guard<std::mutex> guard(mutex_);
    sink_ = std::move(sink);
}

void TaveshCoreListener::setCipher(Cipher encrypt, Cipher decrypt) {
    std::lock_guard<std::mutex> guard(mutex_);
    encrypt_ = std::move(encrypt);
    decrypt_ = std::move(decrypt);
}

QString TaveshCoreListener::encrypt(const QString& text) const {
    Cipher cipher;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        cipher = encrypt_;
    }
    if (cipher) return cipher(text);
    const auto facade = TaveshSDK::getTaveshCoreSDK();
    return facade ? facade->encryptString(text) : text;
}

QString TaveshCoreListener::decrypt(const QString& text) const {
    Cipher cipher;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        cipher = decrypt_;
    }
    if (cipher) return cipher(text);
    const auto facade = TaveshSDK::getTaveshCoreSDK();
    return facade ? facade->decryptString(text) : text;
}

void TaveshCoreListener::notifyIdle(bool idle, unsigned idleMillis) {
    if (const auto facade = TaveshSDK::getTaveshCoreSDK()) facade->notifyIdle(idle, idleMillis);
}

bool TaveshCoreListener::processCommand(const QString& command, const QJsonObject& params) {
    return dispatch(command, params, QJsonValue::Undefined);
}

bool TaveshCoreListener::processCommand(const QString& command, const QJsonObject& params,
                                        const QJsonObject& appData) {
    return dispatch(command, params, appData);
}

bool TaveshCoreListener::dispatch(const QString& command, const QJsonObject& params,
                                  const QJsonValue& appData) {
    // Everything that could refuse the text is checked before a number is
    // taken, so the numbers of built commands have no gaps even when the main
    // and the delivery thread send at once.
    if (command.isEmpty() || !isStrictJson(params) || !isStrictJson(appData)) {
        return JSONWrapper::commandString(command, appID(), sequenceNumber() + 1, params, appData)
            .has_value();
    }
    const qint64 number = sequenceNumber_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const auto text = JSONWrapper::commandString(command, appID(), number, params, appData);
    if (!text) return false;
    Sink sink;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sink = sink_;
    }
    if (sink) {
        sink(*text);
    } else if (const auto facade = TaveshSDK::getTaveshCoreSDK()) {
        facade->processCommand(*text);
    }
    return true;
}

void TaveshCoreListener::send(const char* command, const QJsonObject& params) {
    dispatch(QString::fromLatin1(command), params, QJsonValue::Undefined);
}

void TaveshCoreListener::onEvent(const QString&, const QByteArray& json) {
    auto event = std::make_shared<const JSONEvent>(json);
    if (!event->isValid()) {
        TaveshLog::debugMsg(
            QStringLiteral("Invalid Core-Listener event: %1").arg(event->debugDescription()));
        return;
    }
    if (event->stringRepresentation() == QLatin1String("onRawEvent")) return;
    std::shared_ptr<TaveshCoreListenerDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        delegate = delegate_;
    }
    if (delegate) delegate->didReceiveEvent(*this, std::move(event));
}

void TaveshCoreListener::onResponse(const QString& command, const QByteArray& json) {
    auto response = std::make_shared<const JSONResponse>(json, command);
    if (!response->isValid()) {
        TaveshLog::debugMsg(
            QStringLiteral("Invalid Core-Listener response: %1").arg(response->debugDescription()));
        return;
    }
    std::shared_ptr<TaveshCoreListenerDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        delegate = delegate_;
    }
    if (delegate) delegate->didReceiveResponse(*this, std::move(response));
}

std::optional<int> TaveshCoreListener::convertLevel(int percent, int range) {
    if (range == 0) return std::nullopt;
    const int clamped = std::clamp(percent, 0, 100);
    return static_cast<int>(range * clamped / 100.0);
}

void TaveshCoreListener::makeCall(const QString& dialString, const QString& dialName,
                                  const QString& displayName, const QString& channels,
                                  const QString& ctx) {
    // The channel reads the dial string as "dialString" (its own name holds
    // where the interface's older spelling differs).
    if (!present(dialString, "dialString")) return;
    QJsonObject params{{"lineNum", 0}, {"dialString", dialString}};
    putIfSet(params, "calledDisplayString", dialName);
    putIfSet(params, "callerDisplayString", displayName);
    putIfSet(params, "channels", channels);
    putIfSet(params, "ctx", ctx);
    send("makeCall", params);
}

void TaveshCoreListener::answerCall(int lineNum) {
    send("answerCall", {{"lineNum", lineNum}});
}

void TaveshCoreListener::dropCall(int lineNum, bool busy) {
    send("dropCall", {{"lineNum", lineNum}, {"reason", busy ? "busy" : "unknown"}});
}

void TaveshCoreListener::sendDTMF(const QString& digits) {
    if (!present(digits, "dtmf")) return;
    send("sendDTMF", {{"lineNum", 0}, {"dtmfMode", "auto"}, {"dtmf", digits}});
}

void TaveshCoreListener::sendFECC(const QString& action, bool active) {
    if (!present(action, "action")) return;
    send("sendFECC", {{"lineNum", 0}, {"active", active}, {"action", action}});
}

void TaveshCoreListener::moveLocalCamera(const QString& action, bool active) {
    if (!present(action, "action")) return;
    send("moveLocalCamera", {{"active", active}, {"action", action}});
}

void TaveshCoreListener::startPresentation() {
    send("startPresentation", {{"lineNum", 0}});
}

void TaveshCoreListener::stopPresentation() {
    send("stopPresentation", {{"lineNum", 0}});
}

void TaveshCoreListener::requestVideoFormat(const QString& stream, int width, int height,
                                            double fps) {
    if (!present(stream, "stream")) return;
    send("requestVideoFormat",
         {{"stream", stream}, {"width", width}, {"height", height}, {"fps", fps}});
}

void TaveshCoreListener::setCameraPrivacyMode(bool on) {
    send("setCameraPrivacyMode", {{"privacyMode", on}});
}

void TaveshCoreListener::setMicMuted(bool muted) {
    send("setMicMuted", {{"micMuted", muted}});
}

void TaveshCoreListener::setSpeakerMuted(bool muted) {
    send("setSpeakerMuted", {{"speakerMuted", muted}});
}

void TaveshCoreListener::setMicLevel(int percent) {
    std::shared_ptr<const TaviosAppModelsDelegate> models;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        models = models_;
    }
    if (!models) return;
    if (const auto level = convertLevel(percent, models->getMicLevelRange())) {
        send("setMicLevel", {{"level", *level}});
    }
}

void TaveshCoreListener::setSpeakerLevel(int percent) {
    std::shared_ptr<const TaviosAppModelsDelegate> models;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        models = models_;
    }
    if (!models) return;
    if (const auto level = convertLevel(percent, models->getSpeakerLevelRange())) {
        send("setSpeakerLevel", {{"level", *level}});
    }
}

void TaveshCoreListener::micPowerLevelStream(bool enabled, int intervalMs) {
    send("enableMicSignalPowerNotification", {{"enabled", enabled}, {"intervalMs", intervalMs}});
}

void TaveshCoreListener::startAudioPlayback(const QString& resource, const QString& device) {
    if (!present(resource, "resource") || !present(device, "device")) return;
    send("startAudioPlayback", {{"device", device}, {"resource", resource}, {"loop", false}});
}

void TaveshCoreListener::stopAudioPlayback(const QString& resource, const QString& device) {
    if (!present(resource, "resource") || !present(device, "device")) return;
    send("stopAudioPlayback", {{"device", device}, {"resource", resource}});
}

void TaveshCoreListener::startNotificationPlayback(const QString& device, const QString& resource,
                                                   bool looping) {
    if (!present(resource, "resource") || !present(device, "device")) return;
    send("startNotificationPlayback",
         {{"device", device}, {"resource", resource}, {"loop", looping}});
}

void TaveshCoreListener::stopNotificationPlayback(const QString& device) {
    if (!present(device, "device")) return;
    send("stopNotificationPlayback", {{"device", device}});
}

void TaveshCoreListener::conferenceAddParticipant(const QString& conferenceId,
                                                  const QString& dialString,
                                                  const QString& displayName, bool skipResponse) {
    if (!present(conferenceId, "conferenceId") || !present(dialString, "dialstring")) return;
    QJsonObject appData{{"skipResponse", skipResponse}};
    putIfSet(appData, "displayName", displayName);
    processCommand("conferenceAddParticipant",
                   {{"conferenceId", conferenceId}, {"dialstring", dialString}}, appData);
}

void TaveshCoreListener::conferenceRemoveParticipant(const QString& conferenceId,
                                                     const QString& participantId,
                                                     const QString& displayName,
                                                     bool skipResponse) {
    if (!present(conferenceId, "conferenceId") || !present(participantId, "participantId")) return;
    QJsonObject appData{{"skipResponse", skipResponse}};
    putIfSet(appData, "displayName", displayName);
    processCommand("conferenceRemoveParticipant",
                   {{"conferenceId", conferenceId}, {"participantId", participantId}}, appData);
}

void TaveshCoreListener::conferenceMergeWithActive(const QString& conferenceId, bool) {
    if (!present(conferenceId, "conferenceId")) return;
    send("conferenceMergeWithActive", {{"conferenceId", conferenceId}});
}

void TaveshCoreListener::conferenceMigrateFromActive(const QString& conferenceId, bool) {
    if (!present(conferenceId, "conferenceId")) return;
    send("conferenceMigrateFromActive", {{"conferenceId", conferenceId}});
}

void TaveshCoreListener::muteAll(const QString& conferenceId, bool muted) {
    if (!present(conferenceId, "conferenceId")) return;
    send("conferenceMuteAll", {{"conferenceId", conferenceId}, {"muted", muted}});
}

void TaveshCoreListener::muteParticipant(const QString& participantId, const QString& conferenceId,
                                         bool muted) {
    if (!present(conferenceId, "conferenceId") || !present(participantId, "participantId")) return;
    send("conferenceMuteParticipant",
         {{"conferenceId", conferenceId}, {"participantId", participantId}, {"muted", muted}});
}

void TaveshCoreListener::startRecording(const QString& conferenceId) {
    if (!present(conferenceId, "conferenceId")) return;
    send("conferenceStartRecording", {{"conferenceId", conferenceId}});
}

void TaveshCoreListener::stopRecording(const QString& conferenceId) {
    if (!present(conferenceId, "conferenceId")) return;
    send("conferenceStopRecording", {{"conferenceId", conferenceId}});
}

QJsonObject TaveshCoreListener::proxyObject(const QString& host, const QJsonValue& port,
                                            const QString& user, const QString& password) const {
    QJsonObject proxy{{"host", host}, {"port", port}};
    if (!user.isEmpty()) {
        proxy.insert("username", user);
        // The stored proxy password is sealed with this run's key; the core
        // reads it sealed again, never in the clear.
        proxy.insert("encpasswd", encrypt(decrypt(password)));
    }
    return proxy;
}

void TaveshCoreListener::determineSupportedLoginTypesForEmail(
    const QString& email, const QString& authType, const QString& proxyHost, int proxyPort,
    const QString& proxyUsername, const QString& proxyPassword) {
    if (!present(email, "email") || !present(authType, "authType")) return;
    QJsonObject params{{"email", email}, {"authType", authType}};
    if (!proxyHost.isEmpty()) {
        if (!proxyUsername.isEmpty() && !present(proxyPassword, "proxyPassword")) return;
        params.insert("httpProxy", proxyObject(proxyHost, proxyPort, proxyUsername, proxyPassword));
    }
    send("determineSupportedLogInTypes", params);
}

void TaveshCoreListener::performAuthentication(const QString& username, const QString& password,
                                               const QString& server, const QString& proxyHost,
                                               const QString& proxyPort,
                                               const QString& proxyUsername,
                                               const QString& proxyPassword) {
    if (!present(username, "username") || !present(password, "password")) return;
    std::shared_ptr<const TaviosAppModelsDelegate> models;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        models = models_;
    }
    QJsonObject params{{"username", username},
                       {"authType", models ? models->getRequiredAuthTypeString() : QString()},
                       {"encpasswd", encrypt(password)}};
    if (!server.isEmpty() && models && models->getIsServerRequired()) {
        params.insert("server", server);
    }
    if (models && params.value("authType").toString() == "sip") {
        params.insert("realm", models->getRequiredAuthRealm());
    }
    if (!proxyHost.isEmpty()) {
        if (!present(proxyPort.isEmpty() ? QString() : proxyPort, "proxyPort")) return;
        if (!proxyUsername.isEmpty() &&
            !present(proxyPassword.isEmpty() ? QString() : proxyPassword, "proxyPassword")) {
            return;
        }
        params.insert("httpProxy",
                      proxyObject(proxyHost, proxyPort.toInt(), proxyUsername, proxyPassword));
    }
    send("performAuthentication", params);
}

void TaveshCoreListener::performSSOLogin(const QString& email) {
    if (!present(email, "email")) return;
    send("performSSOLogIn", {{"email", email}});
}

void TaveshCoreListener::registerEndpoint() {
    send("registerEndpoint", {{"endpoint", "sip"}});
}

int TaveshCoreListener::searchContacts(const QString& text, int startIndex, const QString& ctx) {
    if (present(text, "search") && present(ctx, "ctx")) {
        send("searchServerContacts",
             {{"search", text}, {"start", startIndex}, {"limit", SEARCH_PAGE_SIZE}, {"ctx", ctx}});
    }
    return SEARCH_PAGE_SIZE;
}

void TaveshCoreListener::saveContact(const QJsonObject& contact, const QString& id) {
    QJsonObject params{{"contact", contact}};
    putIfSet(params, "id", id);
    send("saveContact", params);
}

void TaveshCoreListener::saveMeeting(const QJsonObject& meeting, const QString& id) {
    QJsonObject params{{"meeting", meeting}};
    putIfSet(params, "id", id);
    send("saveMeeting", params);
}

void TaveshCoreListener::deleteContact(const QString& id) {
    if (!present(id, "id")) return;
    send("deleteContact", {{"id", id}});
}

void TaveshCoreListener::deleteMeeting(const QString& id) {
    if (!present(id, "id")) return;
    send("deleteMeeting", {{"id", id}});
}

void TaveshCoreListener::setFavorite(const QString& id, bool favorite) {
    if (!present(id, "id")) return;
    send("setFavorite", {{"id", id}, {"favorite", favorite}});
}

void TaveshCoreListener::deleteHistoryEntry(const QString& id) {
    if (!present(id, "id")) return;
    send("deleteHistoryEntry", {{"id", id}});
}

void TaveshCoreListener::getHistory() {
    send("getHistory",
         {{"orderBy", QJsonObject{{"order", "DESC"}, {"fields", QJsonArray{"end_date"}}}}});
}

void TaveshCoreListener::sendInstantMsg(const QString& destination, const QString& text) {
    if (!present(destination, "destinationUri") || !present(text, "message")) return;
    send("sendInstantMsg", {{"destinationUri", destination},
                            {"message", encrypt(text)},
                            {"contentType", "text/plain; charset=\"UTF-8\""}});
}

void TaveshCoreListener::retrieveMoreMessagesForChatConversation(const QString& id, int count) {
    if (!present(id, "id")) return;
    send("getConversation", {{"id", id}, {"limit", count}});
}

void TaveshCoreListener::getConversationParticipants(const QString& id) {
    if (!present(id, "id")) return;
    send("getConversationParticipants", {{"id", id}});
}

void TaveshCoreListener::joinConversation(const QString& id) {
    if (!present(id, "id")) return;
    send("joinConversation", {{"id", id}});
}

void TaveshCoreListener::leaveConversation(const QString& id) {
    if (!present(id, "id")) return;
    send("leaveConversation", {{"id", id}});
}

void TaveshCoreListener::saveCoreSettings(const QJsonObject& settings, bool resetVideo,
                                          bool resetAudio) {
    QJsonObject params{{"coreSettings", settings}, {"save", true}};
    if (resetVideo) params.insert("reinitVideoSubsystem", true);
    if (resetAudio) params.insert("reinitAudioSubsystem", true);
    send("setCoreSettings", params);
}

QJsonObject TaveshCoreListener::defaultCoreSettings() {
    const QJsonArray audio{"G711A", "G711u", "G7221C"};
    const QJsonArray video{"H263", "H264"};
    const QJsonObject black{{"r", 0}, {"g", 0}, {"b", 0}};
    return {{"capClassesAudioRxPreference", audio},
            {"capClassesAudioTxPreference", audio},
            {"capClassesVideoRxPreference", video},
            {"capClassesVideoTxPreference", video},
            {"capClassesH239RxPreference", video},
            {"videoFormatsRxPreference", QJsonArray{"SQCIF", "QCIF", "CIF", "CIF4", "QHD", "720P"}},
            {"videoFormatsTxPreference", QJsonArray{"QCIF", "CIF", "CIF4", "QHD", "720P"}},
            {"useH239", true},
            {"useH224", true},
            {"videoComposerBackgroundTopLeftColor", black},
            {"videoComposerBackgroundTopRightColor", black},
            {"videoComposerBackgroundBottomLeftColor", black},
            {"videoComposerBackgroundBottomRightColor", black}};
}

void TaveshCoreListener::setDefaultCoreSettings() {
    saveCoreSettings(defaultCoreSettings());
}

void TaveshCoreListener::setApplicationSettings(const QJsonObject& settings) {
    send("setApplicationSettings", {{"applicationSettings", settings}});
}

void TaveshCoreListener::setUserSettings(const QJsonObject& settings) {
    send("setUserSettings", {{"userSettings", settings}});
}

void TaveshCoreListener::setAIBCNetworkDetectionParameters(const AIBCNetworkDetectionParams& p,
                                                           bool changeRunningCalls) {
    send("setAIBCNetworkDetectionParameters", {{"badBpsThr", p.badBpsThr},
                                               {"goodBpsThr", p.goodBpsThr},
                                               {"badBpsThrPerc", p.badBpsThrPerc},
                                               {"goodBpsThrPerc", p.goodBpsThrPerc},
                                               {"badPLossThr", p.badPLossThr},
                                               {"goodPLossThr", p.goodPLossThr},
                                               {"changeRunning", changeRunningCalls},
                                               {"lineNum", 0}});
}

void TaveshCoreListener::skipUpdate(const QString& version) {
    QJsonObject params;
    putIfSet(params, "version", version);
    send("skipUpdate", params);
}

void TaveshCoreListener::sendCallRating(int rating, const QString& feedback) {
    QJsonObject data{{"callRating", rating}};
    putIfSet(data, "comment", feedback);
    send("sendSurvey", {{"type", "CALL_RATING_V1"}, {"DATA", data}, {"includeLastCall", true}});
}

void TaveshCoreListener::sendDebugCommand(const QString& text) {
    if (!present(text, "debugString")) return;
    send("processDebugString", {{"lineNum", 0}, {"debugString", text}});
}

void TaveshCoreListener::startCoroner(const QString& reason, const QString& description,
                                      const QString& saveTo, bool upload) {
    if (!present(saveTo, "reportFile")) return;
    send("startCoroner",
         {{"reportFile", saveTo},
          {"issueContext", QJsonObject{{"reason", reason}, {"description", description}}},
          {"upload", upload}});
}

}  // namespace bridge
