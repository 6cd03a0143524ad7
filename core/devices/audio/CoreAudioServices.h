#pragma once

// The end of the audio services, before the process exits and in order: the
// ducking gives the other applications' streams their volumes back and its
// thread ends, then the sound server's connections close (their threads end
// and their main loops are freed). Left to the exit handlers, the ducking
// thread ran on while the playback control it used was destroyed, and a main
// loop could be freed while the back-end's notifier held its lock. Every
// capturer and renderer is released first; a later use of a device starts
// the services afresh.
class CoreAudioServices {
public:
    static void shutdown();
};
