/*
 * Helpers shared by the recording and playback streams: the sample format, the wait for a
 * connecting stream, and its release.
 */
#include "platform/coreaudio/pulse/PulseStreams.h"

namespace coreaudio::detail {

// One frame is a single 16-bit sample, hence the callers' two bytes per frame. A fractional rate
// is cut to whole hertz.
pa_sample_spec pulseSampleFormat(double rate) {
    pa_sample_spec sample;
    sample.format = PA_SAMPLE_S16NE;
    sample.rate = static_cast<uint32_t>(rate);
    sample.channels = 1;
    return sample;
}

// Takes the pointer by reference, so the caller's field becomes null and a later start() or stop()
// sees no stream.
void pulseStreamRelease(pa_stream*& stream) {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

// Needs the loop's lock held and a state callback that signals the loop, or the wait would not
// wake.
bool pulseStreamReady(pa_stream*& stream, int connected, PulseConnection& connection) {
    if (connected < 0) {
        // The connect call itself failed, so there is nothing to disconnect.
        pa_stream_unref(stream);
        stream = nullptr;
        return false;
    }
    while (pa_stream_get_state(stream) == PA_STREAM_CREATING)
        pa_threaded_mainloop_wait(connection.loop());
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        pulseStreamRelease(stream);
        return false;
    }
    return true;
}

}  // namespace coreaudio::detail
