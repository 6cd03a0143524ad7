#pragma once

#include <sys/types.h>
#include <string>

// baresip as the far end of the main job's second and third runs: a user
// agent on 127.0.0.1 that calls when told (its console's /dial and /hangup)
// and answers every call by itself with G.722 or G.711 over
// DTLS-SRTP, plays a 1 kHz sine as its microphone, and writes what each
// call decoded into a WAV of its dump folder (its sndfile module). Its
// console output goes to "baresip.log" of its folder, where the keys it
// received are read.
class BaresipSide {
public:
    static bool available();

    // folder must exist and be empty.
    BaresipSide(std::string folder, int sipPort);
    ~BaresipSide();
    BaresipSide(const BaresipSide&) = delete;
    BaresipSide& operator=(const BaresipSide&) = delete;

    // Writes its configuration, starts it and waits until it is ready.
    bool start(std::string* why);
    // Asks it to quit, then ends it.
    void stop();
    // Calls that URI (DTLS-SRTP, as its account says); hangs its call up.
    bool dial(const std::string& uri);
    bool hangup();

    std::string uri() const;
    std::string output() const;
    // The keys its calls received, one per event.
    std::string receivedKeys() const;
    // The WAV of what the last call decoded, or "".
    std::string decodedDump() const;

private:
    std::string folder_;
    int port_;
    pid_t pid_ = -1;
    int input_ = -1;
};
