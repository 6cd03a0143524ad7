#pragma once

// What the record and playback streams share: their sample format and the
// steps that connect and release a stream.

#include <pulse/pulseaudio.h>

#include "platform/coreaudio/pulse/PulseConnection.h"

namespace coreaudio::detail {

// Mono 16-bit samples in the machine's byte order at the given rate.
pa_sample_spec pulseSampleFormat(double rate);
// Disconnects and frees a stream whose callbacks are already cleared.
void pulseStreamRelease(pa_stream*& stream);
// Waits until a stream whose connect call returned `connected` is ready; a
// stream that failed to connect or to become ready is freed.
bool pulseStreamReady(pa_stream*& stream, int connected, PulseConnection& connection);

}  // namespace coreaudio::detail
