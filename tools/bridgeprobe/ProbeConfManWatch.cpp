/*
 * Renders the call manager's observable values as text and reports a value when its text differs
 * from the one last shown. The KEYS table pairs each observed key with the function that renders
 * it, and a key's index in that table is also its index in shown_. The constructor takes a first
 * text of each key and observes it; notifications then go to changed(), which records and prints
 * the line and updates what was seen of the call. The flags about the call are only ever raised,
 * so one watch describes one call.
 */
#include "ProbeConfManWatch.h"

#include <QtCore/QDateTime>
#include <cstdio>

#include "ui/state/ConfMan.h"

namespace bridgeprobe {

namespace {

using Text = std::string (*)(const state::ConfMan&);

std::string yes(bool flag) {
    return flag ? "YES" : "NO";
}

// A null string gives a bare nil and an empty one gives a pair of quotes, so going from null to
// empty counts as a change.
std::string quoted(const QString& text) {
    return text.isNull() ? std::string("nil") : "\"" + text.toStdString() + "\"";
}

// The dial string is preferred and the entry's own number stands in when it is empty. A ringing
// entry reads like: Bob <bob> state 2, ringing.
std::string call(const bridge::ParticipantEntry::Ref& entry) {
    if (!entry) return "none";
    const auto data = entry->data();
    const QString number = data->Dialstring.isEmpty() ? entry->number() : data->Dialstring;
    std::string text = entry->displayableName().toStdString() + " <" + number.toStdString() +
                       "> state " + std::to_string(data->State);
    if (data->IsRinging) text += ", ringing";
    if (data->failedReason) text += ", failed " + data->failedReason->toStdString();
    return text;
}

// One decimal is kept: 12.34 gives "12.3 s". Two durations that round to the same tenth count as
// unchanged in changed().
std::string duration(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Each key the watch prints, with its value's text.
const struct {
    // The name handed to the observer and printed in the line. changed() also compares it with
    // literal names such as "lineConnected", so renaming a key here without changing it there
    // would leave the matching flag unset.
    const char* key;
    Text text;
} KEYS[] = {
    {"lineConnected", [](const state::ConfMan& c) { return yes(c.lineConnectedFlag.get()); }},
    {"callEndable", [](const state::ConfMan& c) { return yes(c.callEndable.get()); }},
    {"hasAudio", [](const state::ConfMan& c) { return yes(c.hasAudio.get()); }},
    {"hasVideo", [](const state::ConfMan& c) { return yes(c.hasVideoFlag.get()); }},
    {"hasPresentationRx", [](const state::ConfMan& c) { return yes(c.hasPresentationRx.get()); }},
    {"hasPresentationTx", [](const state::ConfMan& c) { return yes(c.hasPresentationTx.get()); }},
    {"hasH224Tx", [](const state::ConfMan& c) { return yes(c.hasH224Tx.get()); }},
    {"presentationOnly", [](const state::ConfMan& c) { return yes(c.presentationOnly.get()); }},
    {"supportsPresentation",
     [](const state::ConfMan& c) { return yes(c.supportsPresentation.get()); }},
    {"mediaChannels",
     [](const state::ConfMan& c) {
         // The channels object can be null, which has to be ruled out before its three texts are
         // read.
         if (!c.mediaChannels) return std::string("none");
         return "audio " + quoted(c.mediaChannels->audio()) + ", video " +
                quoted(c.mediaChannels->video()) + ", h239 " + quoted(c.mediaChannels->h239());
     }},
    {"badNetworkQuality", [](const state::ConfMan& c) { return yes(c.badNetworkQuality.get()); }},
    {"conference",
     [](const state::ConfMan& c) {
         return c.conference ? c.conference->ID().toStdString() : std::string("none");
     }},
    {"numTotalCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numTotalCalls.get()); }},
    {"numConnectedCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numConnectedCalls.get()); }},
    {"numVideoCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numVideoCalls.get()); }},
    {"numVoiceCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numVoiceCalls.get()); }},
    {"numDataCalls", [](const state::ConfMan& c) { return std::to_string(c.numDataCalls.get()); }},
    {"numTerminatingCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numTerminatingCalls.get()); }},
    {"numTerminatedCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numTerminatedCalls.get()); }},
    {"numDialingCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numDialingCallsCount.get()); }},
    {"numIncomingCalls",
     [](const state::ConfMan& c) { return std::to_string(c.numIncomingCallsCount.get()); }},
    {"presentingParticipant",
     [](const state::ConfMan& c) { return call(c.presentingParticipant.get()); }},
    {"hasFeccFar", [](const state::ConfMan& c) { return yes(c.hasFeccFar.get()); }},
    {"answeredTime",
     [](const state::ConfMan& c) {
         // An invalid time stands for no answer yet and prints nil; a valid one keeps its
         // milliseconds.
         return c.answeredTime.get().isValid()
                    ? c.answeredTime.get().toString(Qt::ISODateWithMs).toStdString()
                    : std::string("nil");
     }},
    {"lastCallDuration",
     [](const state::ConfMan& c) { return duration(c.lastCallDuration.get()); }},
    {"lastCallDurationLabel",
     [](const state::ConfMan& c) { return quoted(c.lastCallDurationLabel.get()); }},
    {"firstDialingCall", [](const state::ConfMan& c) { return call(c.firstDialingCall.get()); }},
    {"failedCall", [](const state::ConfMan& c) { return call(c.failedCall.get()); }},
    {"failedCallRedial", [](const state::ConfMan& c) { return quoted(c.failedCallRedial.get()); }},
    {"lastDialedType", [](const state::ConfMan& c) { return quoted(c.lastDialedType.get()); }},
    {"firstIncomingCall", [](const state::ConfMan& c) { return call(c.firstIncomingCall.get()); }},
};

}  // namespace

// Only a reference to the call manager is kept, so it must outlive the watch. The line function
// may be empty; changed() tests it before calling.
ProbeConfManWatch::ProbeConfManWatch(state::ConfMan& calls,
                                     std::function<void(const std::string&)> line)
    : calls_(calls), line_(std::move(line)) {
    for (size_t i = 0; i < std::size(KEYS); ++i) {
        // Taken before the key is observed, so that changed(i) finds an entry to compare with
        // however soon it is called. Starting values are therefore remembered but not printed.
        shown_.push_back(KEYS[i].text(calls_));
        observer_.observe(&calls_, QString::fromLatin1(KEYS[i].key),
                          [this, i](const QVariant&) { changed(i); });
    }
}

ProbeConfManWatch::~ProbeConfManWatch() {
    // The callbacks hold this object's address, and shown_ and lines_ are declared after
    // observer_, so they are destroyed before it. Stopping first keeps a notification from
    // reaching members that are gone.
    observer_.stopAll();
}

std::vector<std::string> ProbeConfManWatch::keys() {
    std::vector<std::string> names;
    for (const auto& key : KEYS) names.emplace_back(key.key);
    return names;
}

void ProbeConfManWatch::changed(size_t key) {
    const std::string text = KEYS[key].text(calls_);
    // A notification that leaves the text as it was ends here, so it touches none of the flags
    // below either.
    if (text == shown_[key]) return;
    shown_[key] = text;
    const std::string name = KEYS[key].key;
    const std::string printed = "CALLS " + name + " " + text;
    lines_.push_back(printed);
    if (line_) line_(printed);

    // The key also changes when the dialing call goes away; the second test lets only the
    // appearance of a call count.
    if (name == "firstDialingCall" && calls_.firstDialingCall) sawDialing_ = true;
    if (name == "lineConnected") {
        // A drop of the line counts as the end only after a connect was seen. A line that was
        // already up when the watch was made never shows that change, so its drop alone does not
        // set sawTerminated_.
        if (calls_.lineConnectedFlag.get()) {
            sawConnected_ = true;
        } else if (sawConnected_) {
            sawTerminated_ = true;
        }
    }
    // The flags the call had while connected (the end clears them first).
    if (calls_.lineConnectedFlag.get()) {
        // This runs for a change of any key while the line is up, since media can start after the
        // connect. Each flag is kept once seen: audio at the connect, video a second later and
        // audio then lost still gives "audio YES, video YES, presentation NO".
        connectedAudio_ = connectedAudio_ || calls_.hasAudio.get();
        connectedVideo_ = connectedVideo_ || calls_.hasVideoFlag.get();
        connectedPresentation_ = connectedPresentation_ || calls_.hasPresentationRx.get() ||
                                 calls_.hasPresentationTx.get();
        connectedMedia_ = "audio " + yes(connectedAudio_) + ", video " + yes(connectedVideo_) +
                          ", presentation " + yes(connectedPresentation_);
    }
    // The end writes the duration before it lets the line go.
    if (!sawTerminated_ && sawConnected_ &&
        (name == "lastCallDuration" || name == "lastCallDurationLabel")) {
        // Either of the two keys reads both values, so whichever notification comes second picks
        // up the final pair. Changes after the line was let go are left out, which keeps a later
        // reset from replacing the result.
        endDuration_ = calls_.lastCallDuration.get();
        endLabel_ = calls_.lastCallDurationLabel.get().toStdString();
    }
}

}  // namespace bridgeprobe
