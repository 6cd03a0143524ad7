/*
 * Drives keypad tones, far-camera steering, a diagnostic command and the presentation token
 * through the controls of live call handlers, and judges the outcome mostly by what was logged,
 * moved or streamed. The evidence comes late and on other threads: ProbeControlLog hooks two
 * logger categories and sorts their lines by side, while ProbeScriptedCamera lists the moves its
 * control is told. The run functions work out what the chosen steps should produce and poll with
 * waitFor until it is there. Results are strings, empty for success, so runCallControls can stop
 * at the first problem. The log has to exist before a control runs, since it collects lines while
 * its appender is attached.
 */
#include "ProbeCallControls.h"

#include <chrono>
#include <thread>
#include <utility>

#include "ProbeReport.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/CallControls.h"
#include "calls/controls/FeccControl.h"
#include "calls/handler/CallHandler.h"
#include "devicemodel/CameraControls.h"
#include "media/handler/MediumHandler.h"

namespace callprobe {

namespace {

// The two logger categories the log watches. The constructor attaches to both, the destructor
// detaches from both, and onLine sorts a line by which of them it came from.
constexpr const char* kCallCategory = "CallTrace";
constexpr const char* kMediaCategory = "MediaManager";
// Each pad button is held past a START's time-out (450 ms): the far end's
// camera goes on only while the CONTINUEs keep coming.
constexpr int kHoldMs = 600;
// A move reaches the far end's camera within this on loopback.
constexpr int kMoveArrivesMs = 2000;
// How long keys may take: each key's event and its end packets, then the
// far end's last packets.
constexpr int kKeyMs = 300;
// Added once on top of the time for the keys themselves: three keys get 3 * 300 + 1500 = 2400 ms
// before runDtmf stops waiting.
constexpr int kKeysArriveMs = 1500;
// The token's answer and the stream's renegotiation take a round trip or two.
constexpr int kTokenMs = 5000;
// The debug command's lines are logged on the spot; the media's within this.
constexpr int kDebugLineMs = 1000;

struct PadName {
    const char* name;
    int action;
};
// Names are compared whole and with case, so "Left" or " left" is unknown. A new action here also
// needs its words in moveOf and the same words from ScriptedPtz, or runFecc reports a mismatch.
constexpr PadName kPadNames[] = {
    {"left", FeccControl::LEFT},
    {"right", FeccControl::RIGHT},
    {"up", FeccControl::UP},
    {"down", FeccControl::DOWN},
    {"zoomin", FeccControl::ZOOM_IN},
    {"zoomout", FeccControl::ZOOM_OUT},
    {"focusin", FeccControl::FOCUS_IN},
    {"focusout", FeccControl::FOCUS_OUT},
    {"stop", FeccControl::NONE},
};

// The move the scripted camera reports for a pressed button.
std::string moveOf(int action) {
    // NONE falls to the default, so a release that could not be sent is reported as the pad's
    // "stop".
    switch (action) {
        case FeccControl::LEFT:
            return "pan left";
        case FeccControl::RIGHT:
            return "pan right";
        case FeccControl::UP:
            return "tilt up";
        case FeccControl::DOWN:
            return "tilt down";
        case FeccControl::ZOOM_IN:
            return "zoom in";
        case FeccControl::ZOOM_OUT:
            return "zoom out";
        case FeccControl::FOCUS_IN:
            return "focus in";
        case FeccControl::FOCUS_OUT:
            return "focus out";
        default:
            return "stop";
    }
}

// Lists the moves for the mismatch message: "pan left" and "stop" give "[pan left, stop]", and no
// moves at all give "[]".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return "[" + text + "]";
}

template <class Condition>
bool waitFor(Condition condition, int timeoutMs) {
    // The steady clock keeps the deadline clear of changes to the system time. The condition is
    // tested before the deadline, so a time-out of 0 still tests it once and a result that came
    // during the last 10 ms sleep still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The camera's pan-tilt-zoom control: every move by its sign.
class ScriptedPtz : public PTZInterface {
public:
    explicit ScriptedPtz(std::shared_ptr<ProbeScriptedCamera::Moves> moves)
        : moves_(std::move(moves)) {}
    UniStr toString() override { return UniStr("the probe's scripted camera"); }
    bool isAvailable() override { return true; }
    // The size of the speed is dropped and zero takes the second word, so 3 and 9 both record "pan
    // right". The words must match those of moveOf letter for letter, because runFecc compares the
    // two lists as strings.
    bool movePan(int speed) override { return move(speed > 0 ? "pan right" : "pan left"); }
    bool moveTilt(int speed) override { return move(speed > 0 ? "tilt up" : "tilt down"); }
    bool moveZoom(int speed) override { return move(speed > 0 ? "zoom in" : "zoom out"); }
    bool moveFocus(int speed) override { return move(speed > 0 ? "focus in" : "focus out"); }
    void stopAll() override { moves_->record("stop"); }

private:
    bool move(const char* what) {
        moves_->record(what);
        return true;
    }
    const std::shared_ptr<ProbeScriptedCamera::Moves> moves_;
};

}  // namespace

// Splits at the commas and looks up each name in kPadNames. On failure steps still holds what was
// parsed before the bad one, so the result must be checked before steps is used.
bool parseFeccSteps(const std::string& text, std::vector<int>* steps, std::string* why,
                    size_t maxSteps) {
    steps->clear();
    size_t begin = 0;
    // The test is <= so that a trailing comma is seen: for "left," the second round starts at 5,
    // the size of the text, finds an empty name and fails. An empty text fails in the first round
    // in the same way.
    while (begin <= text.size()) {
        const size_t comma = text.find(',', begin);
        const std::string name =
            text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        // -1 marks a name not found, which relies on the pad's actions not being negative.
        int action = -1;
        for (const PadName& pad : kPadNames) {
            if (name == pad.name) action = pad.action;
        }
        if (action < 0) {
            *why = name.empty() ? "an empty step" : "an unknown step \"" + name + "\"";
            return false;
        }
        // Tested before the step is added, so exactly maxSteps steps pass and the next known name
        // fails. An unknown name is reported first, whatever its position.
        if (steps->size() == maxSteps) {
            *why = "more than " + std::to_string(maxSteps) + " steps";
            return false;
        }
        steps->push_back(action);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return true;
}

// ---- ProbeScriptedCamera ------------------------------------------------------------------------

ProbeScriptedCamera::ProbeScriptedCamera(std::string side)
    : moves_(std::make_shared<Moves>(std::move(side))),
      ptz_(UniRef<PTZInterface>::adopt(new ScriptedPtz(moves_))) {}

ProbeScriptedCamera::~ProbeScriptedCamera() = default;

// Hands out the one control made with the camera, so moves asked for through separate calls land
// in the same list.
bool ProbeScriptedCamera::currentCamera(UniStr& text, UniRef<PTZInterface>& ptz) {
    text = UniStr("the probe's scripted camera");
    ptz = ptz_;
    return true;
}

void ProbeScriptedCamera::Moves::record(const std::string& move) {
    say(side, "scripted camera: " + move);
    std::lock_guard<std::mutex> guard(mutex);
    // Bounded: a far end that keeps steering is kept to its first thousand.
    if (list.size() < 1000) list.push_back(move);
}

// Returns a copy made under the lock, so the caller can compare it while further moves come in.
std::vector<std::string> ProbeScriptedCamera::moves() const {
    std::lock_guard<std::mutex> guard(moves_->mutex);
    return moves_->list;
}

// ---- ProbeControlLog --------------------------------------------------------------------------

class ProbeControlLog::Appender : public UniAppender {
public:
    explicit Appender(ProbeControlLog& log) : UniAppender("%m"), log_(log) {}
    // Building a std::string from null is undefined, so null becomes empty text. An empty line
    // matches none of the marks in onLine and is dropped there.
    void write(const UniLoggingEvent& event, const char* line) override {
        log_.onLine(event.category != nullptr ? event.category : "", line != nullptr ? line : "");
    }

private:
    ProbeControlLog& log_;
};

ProbeControlLog::ProbeControlLog(std::string caller, std::string callee)
    : caller_(std::move(caller)), callee_(std::move(callee)), appender_(new Appender(*this)) {
    const char* categories[] = {kCallCategory, kMediaCategory};
    for (int i = 0; i < 2; ++i) {
        UniLogger* logger = UniLogger::getLogger(categories[i]);
        // The level is saved before it is raised so that the destructor can put it back. The
        // appender is added last, from the constructor's body, because lines may arrive from then
        // on and onLine needs the members already built.
        levels_[i] = logger->getLevel();
        // A logger already more talkative stays so.
        if (levels_[i] < UniLogger::LEVEL_INFO) logger->setLevel(UniLogger::LEVEL_INFO);
        logger->addAppender(appender_);
    }
}

ProbeControlLog::~ProbeControlLog() {
    const char* categories[] = {kCallCategory, kMediaCategory};
    for (int i = 0; i < 2; ++i) {
        UniLogger* logger = UniLogger::getLogger(categories[i]);
        // Undoes the constructor's steps in reverse: the appender leaves the logger before the old
        // level returns. It refers to this log, so it must not stay attached once the log is gone.
        logger->removeAppender(appender_);
        logger->setLevel(levels_[i]);
    }
    appender_->release();
}

// Decides whose line it is, prints it, then keeps it for printed() and takes out the key it may
// carry. Lines that match no mark are neither printed nor kept.
void ProbeControlLog::onLine(const std::string& category, std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::string side = [&]() -> std::string {
        if (category == kMediaCategory) {
            // The media manager's lines of the debug commands (the caller's).
            return line.find("AV sync test mode") != std::string::npos ||
                           line.find("AEC recorder") != std::string::npos
                       ? caller_
                       : "";
        }
        // The callee's marks must be tested first: "Accepting remote presentation token" also
        // contains "presentation token", which would give the line to the caller below.
        if (line.find("Accepting remote presentation token") != std::string::npos ||
            line.find("Received user input") != std::string::npos ||
            line.find("[H281]") != std::string::npos ||
            line.find("Executing H281Message") != std::string::npos ||
            line.find("PTZ") != std::string::npos)
            return callee_;
        if (line.find("dtmf") != std::string::npos || line.find("DEBUG") != std::string::npos ||
            line.find("presentation token") != std::string::npos ||
            line.find("endPresentation") != std::string::npos ||
            line.find("FECC") != std::string::npos)
            return caller_;
        return "";
    }();
    if (side.empty()) return;
    // Printed before the lock is taken, so a thread reading the collected lines does not wait for
    // the output.
    say(side, "controls: " + line);
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string>& lines = printedLines_[side];
    if (lines.size() < 1000) lines.push_back(line);
    static const std::string kInput = "Received user input ";
    const size_t at = line.find(kInput);
    if (at != std::string::npos && keys_.size() < 1000) {
        const size_t begin = at + kInput.size();
        // Takes the word after the mark: "Received user input 5 x" adds "5". With no further space
        // the count becomes very large and substr stops at the end of the line.
        keys_ += line.substr(begin, line.find(' ', begin) - begin);
    }
}

std::string ProbeControlLog::keysReceived() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return keys_;
}

// Looks at the lines kept for one side, up to the first thousand. A side that has had no line yet
// has no entry in the map and gives false.
bool ProbeControlLog::printed(const std::string& side, const std::string& text) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto lines = printedLines_.find(side);
    if (lines == printedLines_.end()) return false;
    for (const std::string& line : lines->second) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// ---- the controls ---------------------------------------------------------------------------

namespace {

// Keys from an earlier run stay in the log, so the check is made against what was there before
// plus the new keys, not against the new keys alone.
std::string runDtmf(const ControlChoices& choices, CallControls& controls,
                    const ProbeControlLog& log) {
    const int mode =
        choices.dtmfInBand ? CallControls::DTMF_IN_BAND : CallControls::DTMF_OUT_OF_BAND;
    const std::string before = log.keysReceived();
    if (!controls.sendDtmf(choices.dtmf.c_str(), mode))
        return "the keys \"" + choices.dtmf + "\" could not be sent";
    const std::string expected = before + choices.dtmf;
    if (choices.dtmfInBand) {
        // The tones travel in the audio, which nobody here decodes into keys:
        // they are given their time on the wire, and no key may arrive as a
        // telephone event.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int>(choices.dtmf.size()) * kKeyMs));
        return log.keysReceived() == before
                   ? ""
                   : "in-band keys arrived as telephone events: \"" + log.keysReceived() + "\"";
    }
    const int timeoutMs = static_cast<int>(choices.dtmf.size()) * kKeyMs + kKeysArriveMs;
    // Compares lengths, not contents: wrong or repeated keys also end the wait, and the comparison
    // below then reports them at once instead of after the time-out.
    waitFor([&] { return log.keysReceived().size() >= expected.size(); }, timeoutMs);
    // A key repeated would show once the last key's end packets are in.
    std::this_thread::sleep_for(std::chrono::milliseconds(kKeyMs));
    const std::string received = log.keysReceived();
    if (received != expected)
        return "the far end received the keys \"" + received.substr(before.size()) +
               "\" instead of \"" + choices.dtmf + "\"";
    return "";
}

// Builds the list of moves the far camera should report while it presses the buttons. For
// "left,left,up" a stop is added at the end, and the expected moves are "pan left", "tilt up",
// "stop": the second left is sent but expects no new move.
std::string runFecc(const ControlChoices& choices, CallControls& pad, ProbeScriptedCamera& camera) {
    // Starts from the moves already made, so a camera used in an earlier run still compares equal.
    std::vector<std::string> expected = camera.moves();
    int held = FeccControl::NONE;
    std::vector<int> steps = choices.fecc;
    // The probe leaves no far camera moving: a button still held at the end
    // is released.
    if (!steps.empty() && steps.back() != FeccControl::NONE) steps.push_back(FeccControl::NONE);
    for (int action : steps) {
        bool sent = true;
        if (action == FeccControl::NONE) {
            // A stop with nothing held, such as a leading one or the second of two, has no button
            // to release. It is skipped and expects no move.
            if (held == FeccControl::NONE) continue;
            sent = pad.sendFeccAction(held, false);
            expected.push_back("stop");
        } else {
            sent = pad.sendFeccAction(action, true);
            if (action != held) expected.push_back(moveOf(action));
        }
        if (!sent) return "the pad's " + moveOf(action) + " could not be sent";
        held = action;
        // The result is not looked at here: a move that fails to arrive shows as a difference
        // between the lists at the end.
        waitFor([&] { return camera.moves().size() >= expected.size(); }, kMoveArrivesMs);
        if (action != FeccControl::NONE)
            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
    }
    const std::vector<std::string> moves = camera.moves();
    if (moves != expected)
        return "the far camera moved " + joined(moves) + " instead of " + joined(expected);
    return "";
}

std::string runDebug(const ControlChoices& choices, CallControls& controls,
                     const ProbeControlLog& log, const std::string& caller) {
    if (!controls.processDebugString(UniStr(choices.debug.c_str())))
        return "the debug command \"" + choices.debug + "\" is not known";
    // "DEBUG" is one of the marks by which onLine gives a line of the call category to the caller,
    // which is why the caller's side is asked.
    if (!waitFor([&] { return log.printed(caller, "DEBUG"); }, kDebugLineMs))
        return "the debug command \"" + choices.debug + "\" logged nothing";
    return "";
}

}  // namespace

namespace {

// Gives -1 when the call has no presentation medium. Callers must rule that out before testing
// direction bits, because -1 has every bit set and would pass for sending and receiving at once.
int directionOf(CallHandler& handler) {
    const UniRef<MediumHandler> presentation =
        UniRef<MediumHandler>::adopt(handler.getMediumHandlerH239());
    return presentation ? presentation->getDirection() : -1;
}

}  // namespace

bool farEndPresenting(CallHandler& handler) {
    const int direction = directionOf(handler);
    return direction >= 0 && (direction & TlcMedium::DIR_RX) != 0;
}

// Works in two waits of up to kTokenMs each, first for the token and then for the stream, so a
// failing run may take about 10 seconds. The message tells which of the two steps was missed.
std::string presentWithToken(CallHandler& caller, CallHandler* callee,
                             const std::string& callerName) {
    if (directionOf(caller) < 0 || (callee != nullptr && directionOf(*callee) < 0))
        return "the call negotiated no presentation stream";
    caller.requestPresentationToken();
    // The call is fetched anew for each poll and may be gone by then, which counts as not owning
    // the token.
    const auto owned = [&] {
        const UniRef<TlcCall> call = caller.getTlcCall();
        return call && call->isPresentationTokenOwned();
    };
    if (!waitFor(owned, kTokenMs)) return "the presentation token was not granted";
    say(callerName, "presentation token granted");
    const bool presenting = waitFor(
        [&] {
            const bool sent =
                directionOf(caller) >= 0 && (directionOf(caller) & TlcMedium::DIR_TX) != 0;
            return sent && (callee == nullptr || (directionOf(*callee) >= 0 &&
                                                  (directionOf(*callee) & TlcMedium::DIR_RX) != 0));
        },
        kTokenMs);
    if (!presenting) return "the presentation was not sent with the token";
    say(callerName, "presenting");
    return "";
}

// side must be the caller's name given to the log, since onLine files lines with "dtmf" under that
// name. For two keys the wait is 2 * 300 + 300 = 900 ms before the log is looked at.
std::string sendKeys(const ControlChoices& choices, CallHandler& handler,
                     const ProbeControlLog& log, const std::string& side) {
    if (!handler.getControls().sendDtmf(choices.dtmf.c_str(), CallControls::DTMF_OUT_OF_BAND))
        return "the keys \"" + choices.dtmf + "\" could not be sent";
    // Each key's event and its end packets leave before the call may end.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(choices.dtmf.size()) * kKeyMs + kKeyMs));
    if (!log.printed(side, "Sending out-of-band dtmf tone: \"" + choices.dtmf + "\""))
        return "the call handler did not send the keys \"" + choices.dtmf + "\"";
    return "";
}

// Runs the chosen controls one after another in a fixed order: keys, camera, debug command. The
// first problem skips the rest and is what the caller gets.
std::string runCallControls(const ControlChoices& choices, CallHandler& caller, CallHandler& callee,
                            MediaManager* callerMedia, ProbeControlLog& log,
                            ProbeScriptedCamera& camera, const std::string& callerName) {
    CallControls& ours = caller.getControls();
    CallControls& theirs = callee.getControls();
    std::string problem;
    if (!choices.dtmf.empty()) problem = runDtmf(choices, ours, log);
    if (problem.empty() && !choices.fecc.empty()) {
        theirs.setCameraSource(&camera);
        problem = runFecc(choices, ours, camera);
        // Reached after a failed run too, because runFecc reports by its result. The callee's
        // controls therefore drop the camera before this function returns.
        theirs.setCameraSource(nullptr);
    }
    if (problem.empty() && !choices.debug.empty()) {
        ours.setMediaManager(callerMedia);
        problem = runDebug(choices, ours, log, callerName);
        // The media manager is given to the call only while its command runs.
        ours.setMediaManager(nullptr);
    }
    return problem;
}

}  // namespace callprobe
