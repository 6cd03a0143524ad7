/*
 * Builds the JSON details of call, presentation, endpoint, encryption, recording and camera
 * control events from plain values. The functions keep no state and post nothing; each returns a
 * new object. Codes become texts through facade_names, where an empty or null text often means
 * that the member is left out. Small predicates beside the builders tell which events carry which
 * parts, and callNotification applies two of them itself. Members are set in the order in which
 * the interface receives them, so moving a line here changes the output.
 */
#include "app/facade/CallNotificationsJSON.h"

#include <memory>

#include "app/facade/FacadeNameTables.h"
#include "app/facade/TaveshApplication.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallRemoteInfo.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"
#include "media/handler/CallEvents.h"
#include "net/socket/UniIPAndPort.h"
#include "rtp/srtp/SrtpCryptoSuites.h"

namespace call_notifications_json {

namespace {

void setText(JSON_object& object, const char* name, const UniStrAbstract& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

// The text passes through c_str(), so it would end at an embedded zero character.
void setText(JSON_object& object, const char* name, const std::string& value) {
    object.set(UniStr(name), JSON_primitive(UniStr(value.c_str())));
}

void setText(JSON_object& object, const char* name, const char* value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void setInt(JSON_object& object, const char* name, int value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void setBool(JSON_object& object, const char* name, bool value) {
    object.set(UniStr(name), JSON_primitive(value));
}

}  // namespace

// ---- "callNotification" and "presentationNotification" ----------------------------------

bool carriesRemotePartyInfo(int event) {
    return event == call_event::STATE_INCOMING || event == call_event::STATE_CONNECTED;
}

bool carriesMediaChannels(int event) {
    return event == call_event::STATE_CONNECTED;
}

// The event decides which of the two objects is used: an incoming call ignores mediaChannels even
// when it is given, and other events than incoming and connected ignore both. A connected event
// with detail 0 and both objects gives "lineNum", "type", "remotePartyInfo" and "mediaChannels",
// without "subtype".
JSON_object callNotification(int line, int event, int detail, const JSON_object* remoteParty,
                             const JSON_object* mediaChannels) {
    JSON_object details;
    setInt(details, "lineNum", line);
    setText(details, "type", facade_names::callEventType(event));
    const std::string subtype = facade_names::callEventSubtype(event, detail);
    if (!subtype.empty()) setText(details, "subtype", subtype);
    if (carriesRemotePartyInfo(event))
        details.set(UniStr("remotePartyInfo"),
                    remoteParty != nullptr ? *remoteParty : JSON_object());
    if (carriesMediaChannels(event) && mediaChannels != nullptr)
        details.set(UniStr("mediaChannels"), *mediaChannels);
    return details;
}

const char* presentationStatus(int event) {
    return facade_names::presentationStatus(event);
}

// The status is written as it comes, so an event for which presentationStatus gives null must not
// get this far.
JSON_object presentationNotification(const UniStrAbstract& entryId, int line, const char* status) {
    JSON_object details;
    // Both branches build a UniStr, so that the conditional expression has one type.
    setText(details, "presEntryId", entryId.isEmpty() ? UniStr("N/A") : UniStr(entryId));
    setInt(details, "lineNum", line);
    setText(details, "status", status);
    return details;
}

JSON_object remotePartyInfo(const CallRemoteInfo& remote) {
    JSON_object info;
    setText(info, "id", remote.id);
    if (!remote.display.isEmpty()) setText(info, "display", remote.display);
    if (remote.aliasList.getCount() > 0) {
        // The array made by toJSON is owned here and freed at the end of the block. A null result
        // leaves the member out, as an empty list does.
        const std::unique_ptr<JSON_array> aliases(remote.aliasList.toJSON());
        if (aliases) info.set(UniStr("aliasList"), *aliases);
    }
    setText(info, "productID", remote.productID);
    setText(info, "versionID", remote.versionID);
    setText(info, "IPAddress", remote.IPAddress);
    return info;
}

// The receive and send bits add up: 1 gives "RX", 2 gives "TX" and 3 gives "RX,TX". A medium
// without a handler, or with a direction that matches none of the tests, leaves the text empty and
// ends as "UNKNOWN".
std::string directionText(const MediumChannel& medium) {
    std::string text;
    if (medium.present) {
        const int d = medium.direction;
        if ((d & TlcMedium::DIR_RX) != 0) text += "RX";
        if ((d & TlcMedium::DIR_TX) != 0) text += text.empty() ? "TX" : ",TX";
        if ((d & TlcMedium::DIR_INACTIVE) != 0) text += "INACTIVE";
        // DIR_DISABLED is compared as a whole value, not tested as a bit. A medium that the
        // negotiation accepted then reads "INACTIVE", since it is agreed on but not flowing.
        if (d == TlcMedium::DIR_DISABLED) text += medium.accepted ? "INACTIVE" : "DISABLED";
    }
    return text.empty() ? "UNKNOWN" : text;
}

// All four members are there for every call; a medium without a handler shows "UNKNOWN" instead of
// being absent.
JSON_object mediaChannels(const MediaChannels& channels) {
    JSON_object out;
    setText(out, "Audio", directionText(channels.audio));
    setText(out, "Video", directionText(channels.video));
    setText(out, "H239", directionText(channels.h239));
    setText(out, "H224", directionText(channels.h224));
    return out;
}

// ---- "endpointNotification" ---------------------------------------------------------------

bool isSilentEndpointKind(int kind) {
    return kind == RegistrationStatus::PROTOCOL_CODE_EMU;
}

// Only these two details count. A connection reset or a server shutdown also has a detail of its
// own but does not end the session here.
bool isSessionEndingDetail(int detail) {
    return detail == RegistrationStatus::DETAIL_TCS_ADMIN ||
           detail == RegistrationStatus::DETAIL_TCS_SEIZED;
}

JSON_object endpointNotification(int status, int detail, int kind, const UniIPAndPort* server,
                                 const UniStrAbstract& verbose) {
    JSON_object details;
    if (server != nullptr) {
        JSON_object address;
        setText(address, "ip", server->getAddress().getHostString());
        const int port = server->getAddress().getPort();
        // Port 0 stands for no port given, and an absent member says that more clearly than a 0
        // would.
        if (port != 0) setInt(address, "port", port);
        const int transport = server->getTransport();
        // Other transport values are left out rather than written under a doubtful name.
        if (transport == UniIPAndPort::TRANSPORT_UDP || transport == UniIPAndPort::TRANSPORT_TCP ||
            transport == UniIPAndPort::TRANSPORT_TLS)
            setText(address, "transport", UniIPAndPort::transportName(transport));
        details.set(UniStr("server"), address);
    }
    setText(details, "endpoint", facade_names::endpointKindText(kind));
    setText(details, "type", facade_names::endpointStatusText(status));
    // DETAIL_NONE has an empty text and so gives no "subtype"; a code that is not in the table
    // still shows up as "unknown(0x...)".
    const std::string subtype = facade_names::endpointDetailText(detail);
    if (!subtype.empty()) setText(details, "subtype", subtype);
    if (!verbose.isEmpty()) setText(details, "verbose", verbose);
    return details;
}

JSON_object quitCommand() {
    JSON_object command;
    setBool(command, "broadcast", true);
    setText(command, "command", "quit");
    command.set(UniStr("params"), JSON_object());
    return command;
}

// ---- call-related notifications ---------------------------------------------------------

JSON_object mediaEncryption(int line, int medium, int suite, int keyExchange) {
    JSON_object details;
    setInt(details, "lineNum", line);
    setText(details, "medium", facade_names::mediumText(medium));
    setText(details, "direction", "");
    setText(details, "encryptionSuite", SrtpCryptoSuites::cryptoSuiteName(suite));
    setText(details, "keyExchangeType", SrtpCryptoSuites::keyExchangeName(keyExchange));
    // The flag is one bit of the key exchange value itself, so it always agrees with the name
    // written above it.
    setBool(details, "keyExchangeSecure",
            (keyExchange & SrtpCryptoSuites::KEY_EXCHANGE_SECURE_BIT) != 0);
    return details;
}

JSON_object conferenceMetadata(const UniStrAbstract& text) {
    JSON_object metadata;
    // Empty text is not parsed at all. After a failed parse, clear() drops members that may
    // already have been read, so the caller gets the whole text's members or none.
    if (text.isEmpty() || !metadata.fromString(text)) metadata.clear();
    return metadata;
}

// The progress starts as "COMPLETED" with 0 percent and no error, and each state changes only what
// differs. An unlisted state returns these defaults.
RecordedCallProgress recordedCallProgress(int state, int done, int total) {
    RecordedCallProgress progress;
    switch (state) {
        case 1:
            progress.status = "STARTED";
            break;
        // The division is done in double, as whole numbers would give 0 until the end: 1 of 3 is
        // 33.33 and is cut to 33. With total 0 the percentage stays 0, which also avoids dividing
        // by zero.
        case 2:
            progress.status = "STARTED";
            // A worker that knows no total yet has made no progress to show.
            if (total != 0)
                progress.percentage = static_cast<int>(static_cast<double>(done) /
                                                       static_cast<double>(total) * 100.0);
            break;
        case 3:
            progress.status = "STOPPED";
            progress.percentage = 100;
            break;
        // Here done is no amount but the worker's error code. The status stays "COMPLETED" and the
        // percentage 0.
        case 4:
            progress.error = done;
            break;
        case 5:
            progress.percentage = 100;
            break;
        default:
            break;
    }
    return progress;
}

// Code 0 has no message, so a notification without an error has no "errorMsg". A code of -1 gives
// "Error initializing worker".
JSON_object recordedCallNotification(int id, const char* status, int percentage, int error) {
    JSON_object details;
    setInt(details, "id", id);
    setText(details, "status", status);
    setInt(details, "percentageCompleted", percentage);
    if (const char* message = facade_names::workerErrorText(error))
        setText(details, "errorMsg", message);
    return details;
}

JSON_object ptzControl(int mode) {
    JSON_object details;
    if (const char* text = facade_names::localPTZControlText(mode))
        setText(details, "localPTZControl", text);
    return details;
}

// Extends the object from ptzControl, so "localPTZControl" comes first when the mode has a text.
// An action without a name is left out, while "active" is always written.
JSON_object ptzAction(int mode, int action, bool active) {
    JSON_object details = ptzControl(mode);
    if (const char* name = TaveshApplication::getFECCActionName(action))
        setText(details, "action", name);
    setBool(details, "active", active);
    return details;
}

}  // namespace call_notifications_json
