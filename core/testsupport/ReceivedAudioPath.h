#pragma once

#include <cstdint>
#include <vector>

#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"

// A call's received audio from the wire to the loudspeaker, on a fake clock:
// the tone of ToneRtp.h arrives after the delays of a trace (a negative
// delay drops the packet) at an RTP session of its own, whose listener
// decodes each packet into the jitter buffer of network audio, which a
// player pulls 10 ms at a time every 10 ms from the first arrival on. Everything runs on one thread
// in 1 ms steps, so a run is the same every time and takes no real time.
namespace received_audio {

struct Result {
    int sent = 0;
    int dropped = 0;     // by the trace
    int intoBuffer = 0;  // packets decoded into the jitter buffer
    RtpStats stats;      // the session's counts at the end
    // The tone's SNR over what the buffer played, fitted afresh in every
    // 100 ms (time stretching and concealment move its phase), from the
    // first second on.
    double toneSnrDb = -100;
    // The engine's figures over the run (from the first second on), in %.
    double lossPercent = 0;
    double concealedPercent = 0;
    int bufferMs = 0;  // the buffer level at the end of the stream
    bool skewKnown = false;
    int skewPpm = 0;
    // The longest stretch of played 10 ms blocks whose level lies 6 dB or
    // more below the tone's (a fade), and the lowest tone SNR of a 10 ms
    // block (a burst of noise reads as a low one), from the first second on.
    int longestFadeMs = 0;
    double worstBlockSnrDb = 100;
    std::vector<int16_t> played;
};

// delaysMs: one entry per packet (sent every 20 ms); a negative one drops it.
// repairWait: the session waits for repairs (NACK on: a gap holds delivery
// for 200 ms in sequence order), as when a call negotiated NACK or FEC.
Result run(const std::vector<double>& delaysMs, RtpSession::ReceiveOrder order,
           bool repairWait = false);

// Forged packets that arrive with the tone, as from a sender that borrows the
// peer's address: the tone's SSRC and payload type, sequence numbers running
// ahead of the genuine ones (aheadBy past the packet due, one more each),
// timestamps to match, a random payload and, when the call is protected, a
// random authentication tag. perSecond of them from fromMs to toMs of the
// stream (packet index x 20 ms).
struct Forgery {
    int perSecond = 0;
    int fromMs = 0;
    int toMs = 0;
    int aheadBy = 300;
};

// The tone's SNR before and during a forgery, beside the whole run's.
struct AttackResult {
    Result run;
    int forged = 0;
    double toneSnrBeforeDb = -100;  // from the first second to the forgery
    double toneSnrDuringDb = -100;  // from 300 ms into the forgery to its end
};

// As above, with SRTP (AES-CM 128, HMAC-SHA1 80) on the call when srtp is set.
AttackResult runAttacked(const std::vector<double>& delaysMs, RtpSession::ReceiveOrder order,
                         bool repairWait, bool srtp, const Forgery& forgery);

// Delays of base + uniform(0, jitter) ms, and a drop with the given share,
// from a generator seeded with seed.
std::vector<double> uniformTrace(int packets, double baseMs, double jitterMs, double dropShare,
                                 unsigned seed);

}  // namespace received_audio
