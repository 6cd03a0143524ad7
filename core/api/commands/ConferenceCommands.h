#pragma once

class JSONCommandTable;
class TaveshCore;
struct CommandContext;

// The channel's nine conference commands. The conference manager carries
// each out on its own thread, so a handler answers at once only a refusal,
// {"resCode": -2000}, for a missing or mistyped parameter or a conference
// (or participant) the core does not hold; an accepted command gets no
// immediate answer, and its final response, with the command's "appID",
// "seqN" and "appData", comes when the manager reports the outcome.
//
//   command                            parameters (all required)
//   conferenceMergeWithActive          conferenceId
//   conferenceMigrateFromActive        conferenceId
//   conferenceAddParticipant           conferenceId, dialstring
//   conferenceRemoveParticipant        conferenceId, participantId
//   conferenceStartRecording           conferenceId
//   conferenceStopRecording            conferenceId
//   conferenceParticipantChangeLayout  conferenceId, participantId, layoutName
//   conferenceMuteParticipant          conferenceId, participantId, muted (bool)
//   conferenceMuteAll                  conferenceId, muted (bool)
//
// The texts are JSON strings, "muted" a JSON bool; nothing is queued for a
// refused command.
//
// Threads: a channel worker, under the channel mutex.
namespace ConferenceCommands {

static constexpr int kRefused = -2000;

// Binds the nine rows of the table to their handlers over core (which
// outlives the table's use).
void bindAll(JSONCommandTable& table, TaveshCore* core);

}  // namespace ConferenceCommands
