#pragma once

// The self-call: two endpoints of this process on the calls layer
// (ProbeCallsSide.h), alice calling bob with SRTP required, a 1 kHz tone and
// H.264 video of a numbered test pattern both ways, then alice hanging up.
// The media of each side run on its media manager through the medium
// handlers the call handlers own, where they are measured: the tone on what
// the loudspeaker played, each picture against the pattern frame it was
// coded from. Once the call is up each call handler feeds a statistics
// monitor (ProbeCallStats.h); --loss, --jitter and --net-trace put the
// network emulator in front of every medium each side sends. Once the tone
// has been measured the in-call controls go through the call handlers'
// CallControls (ProbeCallControls.h). The call is held to the self-call's
// bars: each side's audio and the far tone, each side's pictures of the
// other, bob's of alice's presentation, and the keys bob received. --loop N
// makes N calls, printing a line every 50 calls (and for each failure), and
// checks at the end that every call handler and medium handler has gone;
// --conference has alice register with the conferencing service bob's side
// plays (ProbeConference.h) before the call.

namespace callprobe {

struct Arguments;
class RunContext;

// The self-call on the file devices measures both media from source to
// output: the tone's onset and the numbered pattern's frames, from the
// frame times main keeps for it.
bool measuresAvOffset(const Arguments& args);

// 0 when every call held its bars (and the conferencing checks passed),
// else the exit status with the reason set: 1 for a failed check, 2 for an
// endpoint that did not start.
int selfCallOnCallsLayer(RunContext& context, const Arguments& args);

}  // namespace callprobe
