#pragma once

#include "rtp/shared/RtpStats.h"

// A call's audio both ways over real UDP on 127.0.0.1: two RTP sessions of
// one endpoint (its reader and processing threads) point at each other; each
// side sends the tone of ToneRtp.h every 20 ms from a thread of its own and
// plays what arrives (in arrival order, through the NetEQ jitter class) from
// another thread that pulls 10 ms every 10 ms. A third socket, off the media
// path, can flood the answering side's RTP port with forged RTP (ever new
// SSRCs, mixed payload types, random numbers) while the tone runs.
namespace udp_tone_call {

struct Side {
    int sent = 0;             // tone packets the session took for sending
    int intoBuffer = 0;       // tone packets of the far end decoded into the buffer
    double toneSnrDb = -100;  // of what was played, from half a second on
    RtpStats stats;           // the session's counts at the end
};

struct Result {
    bool ready = false;  // both sessions opened and heard each other
    Side caller;
    Side answerer;   // the flooded side
    int forged = 0;  // datagrams the flood sent
};

// What the flood forges: ever new SSRCs, or the caller's own SSRC (random
// sequence numbers and timestamps, the tone's payload type) from another port.
enum class Flood { RANDOM_SOURCES, CALLERS_SSRC };

// seconds of tone each way once both sides hear each other; floodPerSecond
// forged datagrams a second at the answerer's RTP port meanwhile (0: none).
Result run(double seconds, int floodPerSecond, Flood kind = Flood::RANDOM_SOURCES);

}  // namespace udp_tone_call
