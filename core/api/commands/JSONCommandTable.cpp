/*
 * Maps command names to handlers through a fixed list of rows and a parallel list of handlers,
 * where the same index means the same command. Handlers are first attached with bind(), by exact
 * row name; dispatch() then finds the row for an incoming name without regard to ASCII case and
 * runs its handler. A row that exists but has no handler is treated like an unknown name. The
 * table itself writes no answer for those: dispatch() returns false, and answerUnknownCommand is
 * there for the caller to use.
 */
#include "api/commands/JSONCommandTable.h"

#include <array>

#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JsonSetStr.h"

namespace {

// Only the unknown-command error is logged under this name here; dispatching itself logs nothing.
constexpr const char* kLoggerName = "TaveshCoreJSON";

// Every command the channel knows, in the order names are compared. The
// first match wins, so the order is behaviour: a later row never shadows an
// earlier one. Rows 24 to 46 belong to the contacts, history and recorded-calls
// table handlers, which may decline a command (CommandRowKind::TABLE_HANDLER).
constexpr std::array<CommandRow, 106> kStandardRows = {{
    {"makeCall", CommandRowKind::PLAIN},                             // 1
    {"dropCall", CommandRowKind::PLAIN},                             // 2
    {"sendFECC", CommandRowKind::PLAIN},                             // 3
    {"moveLocalCamera", CommandRowKind::PLAIN},                      // 4
    {"changeLocalPTZControl", CommandRowKind::PLAIN},                // 5
    {"setCameraPrivacyMode", CommandRowKind::PLAIN},                 // 6
    {"setMicMuted", CommandRowKind::PLAIN},                          // 7
    {"setSpeakerMuted", CommandRowKind::PLAIN},                      // 8
    {"setCallOnHold", CommandRowKind::PLAIN},                        // 9
    {"getSoftphoneInfo", CommandRowKind::PLAIN},                     // 10
    {"getCallInfo", CommandRowKind::PLAIN},                          // 11
    {"enableMicSignalPowerNotification", CommandRowKind::PLAIN},     // 12
    {"sendDTMF", CommandRowKind::PLAIN},                             // 13
    {"getCoreSettings", CommandRowKind::PLAIN},                      // 14
    {"setCoreSettings", CommandRowKind::PLAIN},                      // 15
    {"getApplicationSettings", CommandRowKind::PLAIN},               // 16
    {"setApplicationSettings", CommandRowKind::PLAIN},               // 17
    {"performAuthentication", CommandRowKind::PLAIN},                // 18
    {"determineSupportedLoginTypes", CommandRowKind::PLAIN},         // 19
    {"performSSOLogIn", CommandRowKind::PLAIN},                      // 20
    {"processLogInServerInteractionResult", CommandRowKind::PLAIN},  // 21
    {"getAppInfo", CommandRowKind::PLAIN},                           // 22
    {"getRemotePartyInfo", CommandRowKind::PLAIN},                   // 23
    {"syncContacts", CommandRowKind::TABLE_HANDLER},                 // 24
    {"loadNextContactsBlock", CommandRowKind::TABLE_HANDLER},        // 25
    {"syncHistory", CommandRowKind::TABLE_HANDLER},                  // 26
    {"getContacts", CommandRowKind::TABLE_HANDLER},                  // 27
    {"searchServerContacts", CommandRowKind::TABLE_HANDLER},         // 28
    {"getContact", CommandRowKind::TABLE_HANDLER},                   // 29
    {"getContactByUri", CommandRowKind::TABLE_HANDLER},              // 30
    {"setFavorite", CommandRowKind::TABLE_HANDLER},                  // 31
    {"saveContact", CommandRowKind::TABLE_HANDLER},                  // 32
    {"deleteContact", CommandRowKind::TABLE_HANDLER},                // 33
    {"saveMeeting", CommandRowKind::TABLE_HANDLER},                  // 34
    {"deleteMeeting", CommandRowKind::TABLE_HANDLER},                // 35
    {"searchContacts", CommandRowKind::TABLE_HANDLER},               // 36
    {"getHistory", CommandRowKind::TABLE_HANDLER},                   // 37
    {"getHistoryEntry", CommandRowKind::TABLE_HANDLER},              // 38
    {"deleteHistoryEntry", CommandRowKind::TABLE_HANDLER},           // 39
    {"searchHistory", CommandRowKind::TABLE_HANDLER},                // 40
    {"deleteHistory", CommandRowKind::TABLE_HANDLER},                // 41
    {"syncRecordedCalls", CommandRowKind::TABLE_HANDLER},            // 42
    {"getRecordedCalls", CommandRowKind::TABLE_HANDLER},             // 43
    {"getRecordedCall", CommandRowKind::TABLE_HANDLER},              // 44
    {"saveRecordedCall", CommandRowKind::TABLE_HANDLER},             // 45
    {"deleteRecordedCall", CommandRowKind::TABLE_HANDLER},           // 46
    {"getVideoCaptureDevices", CommandRowKind::PLAIN},               // 47
    {"getAudioCaptureDevices", CommandRowKind::PLAIN},               // 48
    {"getAudioPlaybackDevices", CommandRowKind::PLAIN},              // 49
    {"getNotificationDevices", CommandRowKind::PLAIN},               // 50
    {"getVideoCaptureDeviceFormats", CommandRowKind::PLAIN},         // 51
    {"startAudioPlayback", CommandRowKind::PLAIN},                   // 52
    {"stopAudioPlayback", CommandRowKind::PLAIN},                    // 53
    {"startNotificationPlayback", CommandRowKind::PLAIN},            // 54
    {"stopNotificationPlayback", CommandRowKind::PLAIN},             // 55
    {"setSpeakerLevel", CommandRowKind::PLAIN},                      // 56
    {"setMicLevel", CommandRowKind::PLAIN},                          // 57
    {"getSpeakerLevel", CommandRowKind::PLAIN},                      // 58
    {"getMicLevel", CommandRowKind::PLAIN},                          // 59
    {"syncConversations", CommandRowKind::PLAIN},                    // 60
    {"getConversation", CommandRowKind::PLAIN},                      // 61
    {"joinConversation", CommandRowKind::PLAIN},                     // 62
    {"leaveConversation", CommandRowKind::PLAIN},                    // 63
    {"getConversationParticipants", CommandRowKind::PLAIN},          // 64
    {"sendInstantMsg", CommandRowKind::PLAIN},                       // 65
    {"sendPublish", CommandRowKind::PLAIN},                          // 66
    {"getPresEntries", CommandRowKind::PLAIN},                       // 67
    {"startPresentation", CommandRowKind::PLAIN},                    // 68
    {"stopPresentation", CommandRowKind::PLAIN},                     // 69
    {"showVideoComposer", CommandRowKind::PLAIN},                    // 70
    {"openVideoCaptureDriverSettings", CommandRowKind::PLAIN},       // 71
    {"startRecordingCall", CommandRowKind::PLAIN},                   // 72
    {"stopRecordingCall", CommandRowKind::PLAIN},                    // 73
    {"startPlaybackRecordedCall", CommandRowKind::PLAIN},            // 74
    {"stopPlaybackRecordedCall", CommandRowKind::PLAIN},             // 75
    {"startTranscodingRecordedCall", CommandRowKind::PLAIN},         // 76
    {"stopTranscodingRecordedCall", CommandRowKind::PLAIN},          // 77
    {"processDebugString", CommandRowKind::PLAIN},                   // 78
    {"registerEndpoint", CommandRowKind::PLAIN},                     // 79
    {"setAppGuiPosition", CommandRowKind::PLAIN},                    // 80
    {"setUserSettings", CommandRowKind::PLAIN},                      // 81
    {"setCoreTranslations", CommandRowKind::PLAIN},                  // 82
    {"getCoreTranslations", CommandRowKind::PLAIN},                  // 83
    {"performUpdate", CommandRowKind::PLAIN},                        // 84
    {"stopUpdate", CommandRowKind::PLAIN},                           // 85
    {"skipUpdate", CommandRowKind::PLAIN},                           // 86
    {"notifyIdle", CommandRowKind::PLAIN},                           // 87
    {"setPublishBlocked", CommandRowKind::PLAIN},                    // 88
    {"conferenceMergeWithActive", CommandRowKind::PLAIN},            // 89
    {"conferenceMigrateFromActive", CommandRowKind::PLAIN},          // 90
    {"conferenceAddParticipant", CommandRowKind::PLAIN},             // 91
    {"conferenceRemoveParticipant", CommandRowKind::PLAIN},          // 92
    {"conferenceStartRecording", CommandRowKind::PLAIN},             // 93
    {"conferenceStopRecording", CommandRowKind::PLAIN},              // 94
    {"conferenceParticipantChangeLayout", CommandRowKind::PLAIN},    // 95
    {"conferenceMuteParticipant", CommandRowKind::PLAIN},            // 96
    {"conferenceMuteAll", CommandRowKind::PLAIN},                    // 97
    {"sendSurvey", CommandRowKind::PLAIN},                           // 98
    {"requestVideoFormat", CommandRowKind::PLAIN},                   // 99
    {"quit", CommandRowKind::PLAIN},                                 // 100
    {"__x_tavesh_se264p", CommandRowKind::PLAIN},                    // 101
    {"__x_tavesh_ge264p", CommandRowKind::PLAIN},                    // 102
    {"startCapturerVideo", CommandRowKind::PLAIN},                   // 103
    {"stopCapturerVideo", CommandRowKind::PLAIN},                    // 104
    {"startCoroner", CommandRowKind::PLAIN},                         // 105
    {"stopCoroner", CommandRowKind::PLAIN},                          // 106
}};

// Folds only A to Z, independent of the locale: 'M' (77) becomes 77 - 65 + 97 = 109, 'm'. Bytes
// outside that range, such as those of UTF-8 letters with accents, must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Also guards the loop, which indexes b by the length of a; a mere prefix such as "getContact"
    // for "getContacts" is refused here.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run.
// The array's size is written out as 106: a row added without raising it does not compile.
std::span<const CommandRow> JSONCommandTable::standardRows() {
    return kStandardRows;
}

JSONCommandTable::JSONCommandTable() : JSONCommandTable(standardRows()) {}

// Creates one empty handler slot per row, so all commands start unbound. The rows are viewed, not
// copied: the array behind a caller's span must outlive the table.
JSONCommandTable::JSONCommandTable(std::span<const CommandRow> rows)
    : rows_(rows), handlers_(rows.size()) {}

// Binding again replaces the earlier handler. The name must match in case too, unlike in find(),
// so binding "makecall" returns false although a command sent that way would be found.
bool JSONCommandTable::bind(std::string_view rowName, CommandHandler handler) {
    // An empty handler is refused, so bind() can't be used to unbind a row; a handler bound before
    // stays in place.
    if (!handler) return false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].name == rowName) {
            // The slot index is the row index; this pairing is what lets dispatch() use the result
            // of find() for both lists.
            handlers_[i] = std::move(handler);
            return true;
        }
    }
    return false;
}

// Scans from the top and returns a zero-based index, one less than the number beside the standard
// row: "SENDDTMF" matches row 13 and gives 12. The cost grows with the number of rows, which a
// table of this size makes small.
int JSONCommandTable::find(std::string_view commandName) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (equalsIgnoringAsciiCase(rows_[i].name, commandName)) return static_cast<int>(i);
    }
    // No row has this index; isBound() turns it into false, so callers need no separate test for a
    // missing name.
    return -1;
}

// The lower bound is tested while the index is still signed. Cast first, the -1 of find() would
// become a huge std::size_t; the && order keeps the handler list from being read with it.
bool JSONCommandTable::isBound(int index) const {
    return index >= 0 && index < rowCount() &&
           static_cast<bool>(handlers_[static_cast<std::size_t>(index)]);
}

// False means that the command still needs an answer from elsewhere: its name is unknown, its row
// is unbound, or a table handler declined it. True means the caller has nothing left to do.
bool JSONCommandTable::dispatch(CommandContext& context) const {
    // A stopped table swallows commands: no handler runs, yet the result is true, so the caller
    // does not take a known command for an unknown one.
    if (isStopped()) return true;
    const int index = find(context.name.view());
    // Must come before the two uses of index below, which rely on it being inside the table.
    if (!isBound(index)) return false;
    const bool handled = handlers_[static_cast<std::size_t>(index)](context);
    // Only a TABLE_HANDLER row can decline. If "getContacts" returns false, so does dispatch(); if
    // "makeCall" does, the value is dropped and the command counts as handled.
    return row(index).kind == CommandRowKind::TABLE_HANDLER ? handled : true;
}

// Writes only the "error" key, so other values already in the result remain. The name appears in
// the log but not in the answer.
void JSONCommandTable::answerUnknownCommand(const UniStrAbstract& name, JSON_object& result) {
    UniLogger::getLogger(kLoggerName)->error("Unknown command \"%s\".", name.c_str());
    jsonSetStr(&result, "error", "UnknownCommand");
}
