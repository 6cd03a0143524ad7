/*
 * Turns the numeric codes of events, registrations, camera actions and worker errors into names
 * for logs and texts for events. Most lookups search a table of NamedValue rows; nameOf then picks
 * the log name and textOf the event text, each with its own answer for a code that has none. The
 * call event rows are built once from the shared list in call_event, the other tables are
 * constants. The TaveshApplication functions mostly serve the logs, and the facade_names functions
 * feed the JSON notifications. An empty text is a valid result that tells the caller to leave the
 * member out, unlike a null one.
 */
#include "app/facade/FacadeNameTables.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/core/CoreResultLog.h"
#include "app/facade/TaveshApplication.h"
#include "base/text/TextScan.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/FeccControl.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/stats/NetworkEvaluator.h"
#include "composer/VideoComposer.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerOwner.h"
#include "services/host/CoreResult.h"
#include "video/frame/PixelFormat.h"

namespace {

// A value, its name in logs and its text in events.
struct NamedValue {
    int value;
    // Null when the value has no name for logs; nameOf then gives its fallback.
    const char* name;
    // Null makes textOf write the code as unknown, while "" is passed on as it is. The pointers
    // own nothing, so the characters must outlive the row.
    const char* text;
};

// Goes through the rows in order, so the first of two rows with the same value wins. Returns null
// for a value without a row.
const NamedValue* find(const NamedValue* begin, const NamedValue* end, int value) {
    for (const NamedValue* row = begin; row != end; ++row) {
        if (row->value == value) return row;
    }
    return nullptr;
}

// Takes the length from the array's type, so a row added to a table is found without a count to
// keep up to date.
template <size_t N>
const NamedValue* find(const NamedValue (&rows)[N], int value) {
    return find(rows, rows + N, value);
}

// The call events' rows, from the one list of their numbers and names: the
// name with the core's prefix, the event's text without it.
class CallEventRows {
public:
    // Runs in two passes because the rows point into the strings of names_. Pointers taken while
    // the vector still grew could dangle once it moved its strings, so the first pass finishes all
    // names before the second takes c_str(). An event listed as X gets "CALL_EVENT_X" for logs and
    // plain "X" for events.
    CallEventRows() {
        names_.reserve(std::size(call_event::kNames));
        for (const call_event::Named& event : call_event::kNames)
            names_.push_back(std::string("CALL_EVENT_") + event.name);
        for (size_t i = 0; i < std::size(call_event::kNames); ++i) {
            rows_.push_back(
                {call_event::kNames[i].value, names_[i].c_str(), call_event::kNames[i].name});
        }
    }
    const NamedValue* find(int value) const {
        // The leading :: is needed, as the member's own name hides the free function inside the
        // class.
        return ::find(rows_.data(), rows_.data() + rows_.size(), value);
    }

private:
    // Must not change once the rows are built, since their names point into it. A copied object
    // would have the same problem: its rows would still point into the strings of the source.
    std::vector<std::string> names_;
    std::vector<NamedValue> rows_;
};

const CallEventRows& callEventRows() {
    // Built at the first call, which C++ guarantees to happen once even with several threads. The
    // one object lives until the program ends, so the names handed out stay valid, and it is
    // returned by reference so that it is not copied.
    static const CallEventRows rows;
    return rows;
}

namespace ced = call_event_detail;

// Detail 0 has no text in an event: the member is left out.
constexpr NamedValue kCallEventDetails[] = {
    {ced::UNKNOWN, "CALL_EVENT_DETAIL_UNKNOWN", ""},
    {ced::DISCONNECTED_BUSY, "CALL_EVENT_DETAIL_DISCONNECTED_BUSY", "DISCONNECTED_BUSY"},
    {ced::DISCONNECTED_NORMAL, "CALL_EVENT_DETAIL_DISCONNECTED_NORMAL", "DISCONNECTED_NORMAL"},
    {ced::DISCONNECTED_REJECT, "CALL_EVENT_DETAIL_DISCONNECTED_REJECT", "DISCONNECTED_REJECT"},
    {ced::DISCONNECTED_UNREACHABLE, "CALL_EVENT_DETAIL_DISCONNECTED_UNREACHABLE",
     "DISCONNECTED_UNREACHABLE"},
    {ced::DISCONNECTED_UNKNOWN, "CALL_EVENT_DETAIL_DISCONNECTED_UNKNOWN", "DISCONNECTED_UNKNOWN"},
    {ced::DISCONNECTED_LOCAL, "CALL_EVENT_DETAIL_DISCONNECTED_LOCAL", "DISCONNECTED_LOCAL"},
    {ced::DISCONNECTED_INCOMPLETEADDRESS, "CALL_EVENT_DETAIL_DISCONNECTED_INCOMPLETEADDRESS",
     "DISCONNECTED_INCOMPLETEADDRESS"},
    {ced::DISCONNECTED_UNANSWERED, "CALL_EVENT_DETAIL_DISCONNECTED_UNANSWERED",
     "DISCONNECTED_UNANSWERED"},
    {ced::DISCONNECTED_UNAUTHORIZED, "CALL_EVENT_DETAIL_DISCONNECTED_UNAUTHORIZED",
     "DISCONNECTED_UNAUTHORIZED"},
    {ced::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL,
     "CALL_EVENT_DETAIL_DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL",
     "DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL"},
    {ced::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE,
     "CALL_EVENT_DETAIL_DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE",
     "DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE"},
    {ced::DISCONNECTED_UNSUPPORTED_MEDIA, "CALL_EVENT_DETAIL_DISCONNECTED_UNSUPPORTED_MEDIA",
     "DISCONNECTED_UNSUPPORTED_MEDIA"},
    {ced::DISCONNECTED_TRANSPORT_FAILURE, "CALL_EVENT_DETAIL_DISCONNECTED_TRANSPORT_FAILURE",
     "DISCONNECTED_TRANSPORT_FAILURE"},
    {ced::DISCONNECTED_TEMPORARY_UNAVAILABLE,
     "CALL_EVENT_DETAIL_DISCONNECTED_TEMPORARY_UNAVAILABLE", "DISCONNECTED_TEMPORARY_UNAVAILABLE"},
    {ced::TRANSFERRING_NOTRANSFER, "CALL_EVENT_DETAIL_TRANSFERRING_NOTRANSFER",
     "TRANSFERRING_NOTRANSFER"},
    {ced::REDIRECTING, "CALL_EVENT_DETAIL_REDIRECTING", "REDIRECTING"},
    {ced::TRANSFERRING_PROCEEDING, "CALL_EVENT_DETAIL_TRANSFERRING_PROCEEDING",
     "TRANSFERRING_PROCEEDING"},
    {ced::TRANSFERRING_RINGBACK, "CALL_EVENT_DETAIL_TRANSFERRING_RINGBACK",
     "TRANSFERRING_RINGBACK"},
    {ced::TRANSFERRING_CONNECTED, "CALL_EVENT_DETAIL_TRANSFERRING_CONNECTED",
     "TRANSFERRING_CONNECTED"},
    {ced::TRANSFERRING_FAILED, "CALL_EVENT_DETAIL_TRANSFERRING_FAILED", "TRANSFERRING_FAILED"},
    {ced::TERMINATED_WAS_NOT_REGISTERED_TO_TCS,
     "CALL_EVENT_DETAIL_TERMINATED_WAS_NOT_REGISTERED_TO_TCS",
     "TERMINATED_WAS_NOT_REGISTERED_TO_TCS"},
    // The interface has always read this one without its prefix.
    {ced::TERMINATED_REDIRECTED, "CALL_EVENT_DETAIL_TERMINATED_REDIRECTED", "REDIRECTED"},
};

using RS = RegistrationStatus;

// The texts drop only "ENDPOINT_EVENT_" and keep "STATUS_" where the name has it.
constexpr NamedValue kEndpointEvents[] = {
    {RS::EVENT_NONE, "ENDPOINT_EVENT_NONE", "NONE"},
    {RS::EVENT_UNREGISTERED, "ENDPOINT_EVENT_STATUS_UNREGISTERED", "STATUS_UNREGISTERED"},
    {RS::EVENT_REGISTERING, "ENDPOINT_EVENT_STATUS_REGISTERING", "STATUS_REGISTERING"},
    {RS::EVENT_REGISTERED, "ENDPOINT_EVENT_STATUS_REGISTERED", "STATUS_REGISTERED"},
    {RS::EVENT_UNREGISTERING, "ENDPOINT_EVENT_STATUS_UNREGISTERING", "STATUS_UNREGISTERING"},
    {RS::EVENT_FINAL_REGISTRATION_FAILURE, "ENDPOINT_EVENT_FINAL_REGISTRATION_FAILURE",
     "FINAL_REGISTRATION_FAILURE"},
    {RS::EVENT_UNINIT, "ENDPOINT_EVENT_UNINIT", "UNINIT"},
};

// The texts are shorter than the names by more than the common prefix: "UNREGISTERED_" is dropped
// too. The empty text of DETAIL_NONE keeps "subtype" out of the notification.
constexpr NamedValue kEndpointDetails[] = {
    {RS::DETAIL_NONE, "ENDPOINT_EVENT_DETAIL_NONE", ""},
    {RS::DETAIL_TCS_ADMIN, "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_ADMIN", "TCS_ADMIN"},
    {RS::DETAIL_TCS_SEIZED, "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_SEIZED", "TCS_SEIZED"},
    {RS::DETAIL_TCS_CONNECTION_RESET, "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_CONNECTION_RESET",
     "TCS_CONNECTION_RESET"},
    {RS::DETAIL_TCS_SERVER_SHUTDOWN, "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_SERVER_SHUTDOWN",
     "TCS_SERVER_SHUTDOWN"},
    {RS::DETAIL_REGISTRATION_REFRESHED, "ENDPOINT_EVENT_DETAIL_REGISTRATION_REFRESHED",
     "REGISTRATION_REFRESHED"},
    {RS::DETAIL_TUNNEL_MODE_ENABLED, "ENDPOINT_EVENT_DETAIL_TUNNEL_MODE_ENABLED",
     "TUNNEL_MODE_ENABLED"},
};

// Each of the two columns has a gap. Kind 0 has only a text, so the logs show "?" and events
// "unknown"; the emulated endpoint has only a name, so its event text would be an unknown code.
constexpr NamedValue kEndpointKinds[] = {
    {0, nullptr, "unknown"},
    {RS::PROTOCOL_CODE_SIP, "ENDPOINT_PROTOCOL_SIP", "sip"},
    {RS::PROTOCOL_CODE_EMU, "ENDPOINT_PROTOCOL_EMU", nullptr},
};

// These rows have names only. The names also serve as the "action" member of "PTZAction" and as
// the words that parseFECCAction accepts, so changing one changes the interface and not just the
// logs.
constexpr NamedValue kFeccActions[] = {
    {FeccControl::NONE, "FECC_ACTION_NONE", nullptr},
    {FeccControl::LEFT, "FECC_ACTION_LEFT", nullptr},
    {FeccControl::RIGHT, "FECC_ACTION_RIGHT", nullptr},
    {FeccControl::DOWN, "FECC_ACTION_DOWN", nullptr},
    {FeccControl::UP, "FECC_ACTION_UP", nullptr},
    {FeccControl::ZOOM_IN, "FECC_ACTION_ZOOMIN", nullptr},
    {FeccControl::ZOOM_OUT, "FECC_ACTION_ZOOMOUT", nullptr},
    {FeccControl::FOCUS_IN, "FECC_ACTION_FOCUSIN", nullptr},
    {FeccControl::FOCUS_OUT, "FECC_ACTION_FOCUSOUT", nullptr},
};

// The order in which a name is looked for: a text that could match two
// names takes the first.
constexpr int kFeccParseOrder[] = {
    FeccControl::LEFT,    FeccControl::RIGHT,    FeccControl::UP,       FeccControl::DOWN,
    FeccControl::ZOOM_IN, FeccControl::ZOOM_OUT, FeccControl::FOCUS_IN, FeccControl::FOCUS_OUT,
};

// Covers both a missing row and a row without a name. The fallback may itself be null, as
// getFECCActionName uses it.
const char* nameOf(const NamedValue* row, const char* fallback) {
    return row != nullptr && row->name != nullptr ? row->name : fallback;
}

// Only null counts as missing. An empty text is returned as it is, so that callers can tell
// "nothing to say" from a code they do not know.
std::string textOf(const NamedValue* row, int value) {
    return row != nullptr && row->text != nullptr ? std::string(row->text)
                                                  : facade_names::unknownCode(value);
}

// The details of these two events are not codes from the table but two packed assessments, which
// callEventSubtype takes apart.
bool isNetworkEvent(int event) {
    return event == call_event::BAD_NETWORK_DETECTED || event == call_event::GOOD_NETWORK_DETECTED;
}

}  // namespace

// ---- the facade's name functions ----------------------------------------------------------

const char* TaveshApplication::getCallEventName(int event) {
    return nameOf(callEventRows().find(event), "?");
}

const char* TaveshApplication::getCallEventDetailName(int detail) {
    return nameOf(find(kCallEventDetails, detail), "?");
}

const char* TaveshApplication::getEndpointProtocolName(int protocol) {
    return nameOf(find(kEndpointKinds, protocol), "?");
}

const char* TaveshApplication::getEndpointEventName(int event) {
    return nameOf(find(kEndpointEvents, event), "?");
}

const char* TaveshApplication::getEndpointEventDetailName(int detail) {
    // Unlike its neighbours, this fallback keeps the prefix, so that a log line still shows which
    // kind of name was looked for.
    return nameOf(find(kEndpointDetails, detail), "ENDPOINT_EVENT_DETAIL_?");
}

const char* TaveshApplication::getAppDropReasonName(int reason) {
    static constexpr const char* kNames[] = {"APP_DROP_REASON_UNDEFINED", "APP_DROP_REASON_BUSY",
                                             "APP_DROP_REASON_REJECT"};
    // The reason is the index into the names, so their order must follow the numbers. The check
    // for negative values comes first, and the size is cast to int to keep the comparison signed.
    return reason >= 0 && reason < static_cast<int>(std::size(kNames)) ? kNames[reason] : "?";
}

const char* TaveshApplication::getOSEventName(int event) {
    return event == 0 ? "OS_EVT_SUSPEND" : event == 1 ? "OS_EVT_RESUME" : "unknown";
}

const char* TaveshApplication::getFECCActionName(int action) {
    // Gives null and not "?" for an unknown action, because ptzAction leaves the member out on
    // null.
    return nameOf(find(kFeccActions, action), nullptr);
}

// The whole name is expected with its prefix, in upper or lower case, such as "fecc_action_left".
// Empty, null and unknown texts all give NONE, so a caller cannot tell a wrong name from no
// action.
int TaveshApplication::parseFECCAction(const char* name) {
    if (name == nullptr || *name == '\0') return FeccControl::NONE;
    for (const int action : kFeccParseOrder) {
        // Every action in the parse order has a named row in kFeccActions, so the name is not null
        // here. An action added to the order needs its row as well.
        if (text_scan::equalsIgnoreCase(name, getFECCActionName(action))) return action;
    }
    return FeccControl::NONE;
}

const char* TaveshApplication::getCoreResultName(uint64_t result) {
    return CoreResult::name(result);
}

// The leading :: picks the free function; without it the name would mean this member. The two take
// their arguments in opposite order.
void TaveshApplication::logCoreResultMask(uint64_t mask, UniLogger* logger) {
    ::logCoreResultMask(logger, mask);
}

const char* TaveshApplication::getVideoComposerTypeName(int type) {
    return VideoComposer::getTypeName(type);
}

const char* TaveshApplication::getPixelFormatName(int format) {
    return pixelFormatName(format);
}

// ---- the texts of the events ------------------------------------------------------------

namespace facade_names {

std::string unknownCode(int value) {
    // The text is 19 characters with its end mark making 20, so it fits for every int. The cast
    // shows negative values as their bits: 26 gives "unknown(0x0000001a)" and -1 gives
    // "unknown(0xffffffff)".
    char text[24];
    std::snprintf(text, sizeof text, "unknown(0x%08x)", static_cast<unsigned>(value));
    return text;
}

std::string callEventType(int event) {
    return textOf(callEventRows().find(event), event);
}

std::string callEventSubtype(int event, int detail) {
    // The table goes first, even for network events, so a detail with a row takes that row's text.
    // The text is used without a null test, so each row of kCallEventDetails must have one, if
    // only "".
    if (const NamedValue* row = find(kCallEventDetails, detail)) return row->text;
    // With a detail of 0x0201 and no row for it, the status is read from 0x01 and the changed part
    // from 0x02. The masks drop the bits above.
    if (isNetworkEvent(event)) {
        // The assessment now in the low byte, the assessments that changed
        // in the byte above it.
        return std::string("status:") + NetworkEvaluator::assessmentText(detail & 0xff).c_str() +
               ", changed:" + NetworkEvaluator::assessmentText((detail >> 8) & 0xff).c_str();
    }
    return unknownCode(detail);
}

const char* presentationStatus(int event) {
    if (event == call_event::VIDEO_H239_TX) return "STARTED";
    // The end of standard video sharing, which ApplicationSharing raises when it goes off, counts
    // as a stop like the two ends of the presentation channel.
    if (event == call_event::VIDEO_H239_TX_END || event == call_event::VIDEO_H239_TX_FAILED ||
        event == call_event::VIDEOSHARING_TX_END)
        return "STOPPED";
    return nullptr;
}

std::string endpointKindText(int kind) {
    return textOf(find(kEndpointKinds, kind), kind);
}

std::string endpointStatusText(int status) {
    return textOf(find(kEndpointEvents, status), status);
}

// Gives "" for DETAIL_NONE, which endpointNotification takes as no "subtype".
std::string endpointDetailText(int detail) {
    return textOf(find(kEndpointDetails, detail), detail);
}

// Only the listed media reach mediumTypeName; other values give "?" here.
const char* mediumText(int medium) {
    switch (medium) {
        case TlcMedium::AUDIO:
        case TlcMedium::VIDEO:
        case TlcMedium::VIDEO_H239:
            return TlcMedium::mediumTypeName(medium);
        case TlcMedium::H224:
            // The data medium, whatever its protocol.
            return "DATA";
        default:
            return "?";
    }
}

const char* listChangeText(int change) {
    static constexpr const char* kTexts[] = {"created", "deleted", "updated"};
    // The change is the index: 0 is "created", 2 is "deleted" only if the order above were
    // altered, so the texts must stay in this order. Values outside 0 to 2 give "N/A".
    return change >= 0 && change < static_cast<int>(std::size(kTexts)) ? kTexts[change] : "N/A";
}

const char* localPTZControlText(int mode) {
    // Null for other modes makes ptzControl return an object without "localPTZControl".
    return mode == 0 ? "byCore" : mode == 1 ? "byDevice" : nullptr;
}

const char* workerErrorText(int code) {
    static constexpr const char* kTexts[] = {"Error initializing worker", "Worker reading error",
                                             "Worker writing error", "Unknown worker error",
                                             "Worker was aborted"};
    // Has to come before the index is computed: 0 would give index -1 and so "N/A", and every
    // notification without an error would carry an "errorMsg".
    if (code == 0) return nullptr;
    // Error codes count down from -1: -1 gives index 0 and -5 gives index 4, the last text. A code
    // of -6 gives 5, and a positive code such as 3 gives -4; both are out of range and read "N/A".
    const int index = -code - 1;
    return index >= 0 && index < static_cast<int>(std::size(kTexts)) ? kTexts[index] : "N/A";
}

}  // namespace facade_names
