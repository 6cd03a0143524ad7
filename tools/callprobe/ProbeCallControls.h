#pragma once

// The in-call controls of the self-call on the calls layer, given through the
// call handlers' CallControls as the application gives them:
//  - DTMF: the caller's keys through sendDtmf, out of band (telephone
//    events) or in band (tones in the audio); the callee prints each key its
//    call receives as user input.
//  - far-end camera: the caller's camera pad presses and releases
//    (FeccControl over H.281 on the call's H.224 medium); the callee's call
//    handler steers a scripted camera that prints each move it is given.
//  - presentation: the caller asks for the token and, once granted,
//    presents; the callee receives the stream.
//  - debug: one diagnostic command on the caller's call handler
//    (processDebugString), with what its handler and the media manager log.
// What the calls layer logs of these on its "CallTrace" category (and the
// media manager's lines of the debug commands) is printed (ProbeControlLog).
//
// Threads: the controlling thread runs the controls; the log lines come from
// the call threads, the timer thread and the media path, and the camera's
// moves from the H.224 receive path and the timer thread. Each class has one
// lock for what it collected.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/object/UniRef.h"
#include "calls/controls/CallCameraSource.h"

class CallHandler;
class MediaManager;

namespace callprobe {

// What the controls are to do; empty members are not done.
struct ControlChoices {
    std::string dtmf;         // keys of 0-9 * # A-D
    bool dtmfInBand = false;  // as tones rather than telephone events
    // Camera pad steps, FeccControl actions; NONE releases the button held.
    std::vector<int> fecc;
    std::string debug;  // a diagnostic command

    bool any() const { return !dtmf.empty() || !fecc.empty() || !debug.empty(); }
};

// "left,up,zoomin,stop" into pad steps (left right up down zoomin zoomout
// focusin focusout stop); false, with why, for an empty list, an empty or
// unknown name, or more than maxSteps.
bool parseFeccSteps(const std::string& text, std::vector<int>* steps, std::string* why,
                    size_t maxSteps = 32);

// The callee's camera: each move the far end's commands give it is printed
// ("scripted camera: pan left", "... tilt up", "... zoom in", "... focus
// in", "... stop") and kept in order.
class ProbeScriptedCamera : public CallCameraSource {
public:
    explicit ProbeScriptedCamera(std::string side);
    ~ProbeScriptedCamera() override;
    ProbeScriptedCamera(const ProbeScriptedCamera&) = delete;
    ProbeScriptedCamera& operator=(const ProbeScriptedCamera&) = delete;

    bool currentCamera(UniStr& text, UniRef<PTZInterface>& ptz) override;
    std::vector<std::string> moves() const;

    // What the camera was told, shared with its control, which a command
    // still being carried out may hold after the camera has gone.
    struct Moves {
        explicit Moves(std::string name) : side(std::move(name)) {}
        void record(const std::string& move);
        const std::string side;
        mutable std::mutex mutex;
        std::vector<std::string> list;  // under mutex
    };

private:
    std::shared_ptr<Moves> moves_;
    UniRef<PTZInterface> ptz_;
};

// Prints the calls layer's lines about the controls and collects the keys
// received. Both ends of the self-call tag their lines alike (line 0), so a
// line goes to the side that plays its part in the run: what is sent and the
// debug commands to the caller, what is received and executed to the callee.
class ProbeControlLog {
public:
    ProbeControlLog(std::string caller, std::string callee);
    ~ProbeControlLog();
    ProbeControlLog(const ProbeControlLog&) = delete;
    ProbeControlLog& operator=(const ProbeControlLog&) = delete;

    // The keys the callee's call received as user input, in order.
    std::string keysReceived() const;
    // Whether a line printed for the side held text.
    bool printed(const std::string& side, const std::string& text) const;

    // One line of a watched category.
    void onLine(const std::string& category, std::string line);

private:
    class Appender;

    const std::string caller_;
    const std::string callee_;
    Appender* appender_;  // one reference
    int levels_[2] = {};  // the categories' levels before
    mutable std::mutex mutex_;
    std::string keys_;                                              // under mutex_
    std::map<std::string, std::vector<std::string>> printedLines_;  // under mutex_
};

// Runs the controls on the connected call: caller and callee are the two
// call handlers (callerName the caller's side in log), callerMedia the caller's media manager (the
// debug commands that act on media; may be null). The callee's call handler is given the camera for
// the duration. "" when every control did what it should (keys received in order, each once; the
// moves in order; the debug command known and its line logged), else what went wrong.
std::string runCallControls(const ControlChoices& choices, CallHandler& caller, CallHandler& callee,
                            MediaManager* callerMedia, ProbeControlLog& log,
                            ProbeScriptedCamera& camera, const std::string& callerName);

// The caller asks for the presentation token (the callee's controls grant
// it) and, once it is granted, presents: "" when the caller owns the token
// and sends its presentation and the callee receives it, else what went
// wrong (callerName: the caller's side in what is printed). callee: the far
// call handler when it is in this process, else null (only the caller's
// side is then seen).
std::string presentWithToken(CallHandler& caller, CallHandler* callee,
                             const std::string& callerName);

// True once the call's presentation stream arrives from the far end (it
// holds the token and presents).
bool farEndPresenting(CallHandler& handler);

// The keys of choices (out of band) through the call handler of one endpoint
// whose far end is not in this process: "" when the handler took them and
// logged their sending, after they have had their time on the wire; else
// what went wrong. log: the controls' lines, side being its caller.
std::string sendKeys(const ControlChoices& choices, CallHandler& handler,
                     const ProbeControlLog& log, const std::string& side);

}  // namespace callprobe
