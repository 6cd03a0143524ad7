#pragma once

// What the probe prints and measures of a call, for every part of it: the
// process-wide printing of each side's lines, the audio path's counts and a
// call's report, what a side's relay does to the packets it sends, and the
// end of a call's audio handler that reads them.

#include <cstdint>
#include <string>
#include <vector>

#include "ProbeVideo.h"

class UdpLossRelay;

namespace callprobe {

// Prints one line (with the side's name) under a process-wide lock.
void say(const std::string& side, const std::string& text);
void setQuiet(bool quiet);
bool isQuiet();

// Where the audio RTP that reached the call's session went, as the session
// counted it: received = taken + dropped + refused, taken = delivered + late
// (too late or twice) + waiting, delivered = into the engine line +
// telephone events + what the handler could not decode.
struct AudioPathCounts {
    int received = 0;       // RTP datagrams that reached the session
    int decrypted = 0;      // SRTP: taken means decrypted
    int notDecrypted = 0;   // failed SRTP authentication or decryption
    int replayed = 0;       // SRTP replays (a second copy, a repair that came after the packet)
    int beforeKeys = 0;     // protected media expected, keys not yet in place
    int queueFull = 0;      // the receive queue was full
    int malformed = 0;      // a header that does not fit its datagram
    int refused = 0;        // of another source than the peer's stream
    int late = 0;           // taken, but too late or a second copy
    int lateDelivered = 0;  // delivered after a later packet (arrival order)
    int delivered = 0;      // handed to the medium
    int lostOnTheWay = 0;   // sequence numbers given up: never delivered
    int intoBuffer = 0;     // decoded into the call's engine line
    int dropped() const { return notDecrypted + replayed + beforeKeys + queueFull + malformed; }
    int taken() const { return received - dropped() - refused; }
    // Taken but not yet delivered or dropped: behind a gap that waits for its
    // repair, or on the way through the session when the counts were read.
    int waiting() const { return taken() - delivered - late; }
};

// What one call carried; filled by the media threads, read at the end.
struct CallReport {
    std::string codec;  // ProbeCallAudio.h's name ("PCMU", "OPUS", ...), "" before one is chosen
    std::string srtpSuite;  // the send suite, "NONE" for plain RTP
    int packetsSent = 0;
    // Sent again on the far end's NACKs (each repair goes out twice): the far
    // end receives packetsSent + packetsResent.
    int packetsResent = 0;
    int packetsReceived = 0;  // RTP datagrams that reached the session (path.received)
    int srtpDecryptErrors = 0;
    int srtpDecrypted = 0;
    int srtpDroppedBeforeKeys = 0;  // protected media expected, keys not yet in place
    int packetsDropped = 0;         // by the loss the probe adds to what it sends
    int concealedFrames = 0;        // frames the handler's decoders concealed
    int eventPackets = 0;           // telephone-event packets received
    std::string digits;             // the RFC 2833 digits received, in order
    double toneSnrDb = -100.0;      // of what the loudspeaker played
    double receivedSeconds = 0;
    AudioPathCounts path;
    // The receive path's counts in one line, "" without a session.
    std::string networkStats;
    std::vector<int16_t> played;         // what the loudspeaker played during the call
    int playedRate = 0;                  // its rate, 0 without a loudspeaker
    std::vector<int16_t> afterTone;      // what it played after the tone, when listened to
    std::vector<double> testToneBursts;  // the starts of the test tone's bursts heard, in seconds
    // The tone's onset (ProbeAudioFigures): sent to the encoder, handed to
    // the loudspeaker's renderer (steady-clock microseconds, -1: none), and
    // the renderer's queue in front of it.
    // What the loudspeaker's line played of the call's audio, as its jitter
    // buffer counted: seconds, the share concealed (by the decoders or the
    // buffer) and the silence it played for want of samples.
    double playoutSeconds = 0;
    double concealedShare = 0;
    double playoutSilentMs = 0;
    long long toneSentUs = -1;
    long long toneHeardUs = -1;
    int outputDelayMs = 0;
    VideoReport video;
    VideoReport presentation;
};

class ProbeCallAudio;

// Stops the call's sound, sending and video and reads its figures: the
// audio counts of its session, the tone measured on what the loudspeaker
// played and, with video, each stream's figures.
CallReport finishReport(ProbeCallAudio& audio, UdpLossRelay* relay, double toneHz, bool video);

}  // namespace callprobe
