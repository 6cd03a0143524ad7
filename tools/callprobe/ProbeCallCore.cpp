#include "ProbeCallCore.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ProbeCallAudio.h"
#include "ProbeCallStats.h"
#include "ProbeMediaHost.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimeSpan.h"
#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallEventNames.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "capability/Capability.h"
#include "conference/ConferenceEndpointCore.h"
#include "datastore/callslog/LogLine.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaCallLine.h"
#include "media/manager/MediaManager.h"

namespace callprobe {

std::string callEventName(int event) {
    return call_event::name(event);
}

std::string callEventDetailName(int detail) {
    return call_event::detailName(detail);
}

namespace {

// A call's length as the calls log shows it: whole seconds.
std::string durationText(const UniTimeSpan& span) {
    // Days and the seconds within the day are added up, so a call of one day and 61 seconds reads
    // "86461 s". The sum is made in 64 bits.
    const int64_t seconds = static_cast<int64_t>(span.getDays()) * UniTimeSpan::SECONDS_PER_DAY +
                            span.getSecondsOfDay();
    return std::to_string(seconds) + " s";
}

}  // namespace

// ---- ProbeLineCall ---------------------------------------------------------------------------

ProbeLineCall::ProbeLineCall(const std::string& side, ProbeMediaHost* host,
                             const VideoChoices& video, double toneHz)
    : side_(side),
      host_(host),
      toneHz_(toneHz),
      line_(host != nullptr ? host->takeLine() : nullptr),
      video_(video.bitRate > 0 && line_ != nullptr) {
    MediaManager* manager = line_ != nullptr ? line_->manager() : nullptr;
    audio_ = std::make_unique<ProbeCallAudio>(side_, manager, line_ != nullptr ? 0 : -1);
    if (line_ != nullptr) audio_->setDspFeed(host_->dspFeed());
    if (!video_) return;
    // The handlers share it: a call handler may keep them after this call.
    audio_->setVideo(video, line_, std::make_shared<ProbeLineVideo>(manager, host_->sourceWatch()));
}

ProbeLineCall::~ProbeLineCall() {
    // The handlers the probe still holds leave their media, threads and the
    // engine line before the line goes back.
    audio_->detach();
    // The line's video (and the camera) stop as it goes back.
    if (host_ != nullptr) host_->giveBack(line_);
}

UniRef<MediumHandlerA> ProbeLineCall::makeAudioHandler(TlcMedium* medium, MediumHandlerOwner* owner,
                                                       RFC2833Handler* events) {
    return audio_->makeAudioHandler(medium, owner, events);
}

UniRef<MediumHandlerV> ProbeLineCall::makeVideoHandler(TlcMedium* medium,
                                                       MediumHandlerOwner* owner) {
    // The empty reference reaches call control as a null handler through createVideoHandler. It
    // covers both a run without video and a call without a media line.
    if (!video_) return UniRef<MediumHandlerV>();
    return audio_->makeVideoHandler(medium, owner);
}

// Reached by two routes: notifyCallEvent passes its reports with their text, and
// ProbeCallCore::onCallEvent passes the termination with none. Connecting starts the media,
// disconnecting keeps the reason and stops them.
void ProbeLineCall::onCallEvent(int event, int detail, const std::string& text) {
    // The host follows the states from dial tone to terminated. Events outside that range are not
    // passed to it, nor are those of a call without a line.
    if (line_ != nullptr && event >= call_event::STATE_DIALTONE &&
        event <= call_event::STATE_TERMINATED)
        host_->onCallState(line_->line(), event);
    // exchange lets one connected event through, even if two arrive at the same moment. A later
    // one for the same call leaves sound and video as they are.
    if (event == call_event::STATE_CONNECTED && !connected_.exchange(true)) {
        audio_->start();
        if (video_) {
            // The line output at the camera's size, encoding on and the camera acquired, then the
            // handlers' encoders take the probe's bit rate.
            host_->attachVideo(line_);
            audio_->startVideo();
        }
    } else if (event == call_event::STATE_DISCONNECTED) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            endText_ = text;
        }
        endDetail_.store(detail);
        // The media stop here already, before the termination is reported, which may come later.
        audio_->stopSound();
        audio_->stopVideo();
    }
}

// Stops the media again for a call that ends without a disconnected event. idle_ is set last,
// because from then on takeFinishedCalls may hand the call to the controlling thread and lineCall
// may put a new one in its place.
void ProbeLineCall::onTerminated() {
    audio_->stopSound();
    audio_->stopVideo();
    idle_.store(true);
}

void ProbeLineCall::onMediaEncryption(int mediumType, int directions, int suite, int detail) {
    audio_->notifyMediaEncryption(0, mediumType, directions, suite, detail);
}

// The text is written on the thread that reports the end, so a copy is made under the lock.
std::string ProbeLineCall::endText() {
    std::lock_guard<std::mutex> guard(mutex_);
    return endText_;
}

bool ProbeLineCall::receiving() const {
    return audio_->receiving();
}

bool ProbeLineCall::hearing() const {
    return audio_->hearing();
}

void ProbeLineCall::setTestTone(bool on) {
    audio_->setTestTone(on);
}

void ProbeLineCall::stopSound() {
    audio_->stopSound();
}

void ProbeLineCall::listenAfterTone() {
    audio_->listenAfterTone();
}

void ProbeLineCall::stopSending() {
    audio_->stopSending();
}

CallReport ProbeLineCall::finish(UdpLossRelay* audioRelay) {
    return finishReport(*audio_, audioRelay, toneHz_, video_);
}

// ---- ProbeCallCore ---------------------------------------------------------------------------

ProbeCallCore::ProbeCallCore(std::string side, CfgParams cfg, ProbeMediaHost* host,
                             VideoChoices video, double toneHz, int answerAfterMs, int lines)
    : side_(std::move(side)),
      cfg_(std::move(cfg)),
      host_(host),
      video_(std::move(video)),
      toneHz_(toneHz),
      answerAfterMs_(answerAfterMs),
      lineCount_(lines > 0 ? lines : 1),
      lineCalls_(static_cast<size_t>(lineCount_)),
      answerers_(static_cast<size_t>(lineCount_)) {}

// stopping_ is set before the joins so that a thread still waiting out the ring delay gives up
// within about 5 ms. The answer threads use this object, so they must be done before the calls and
// log entries are let go.
ProbeCallCore::~ProbeCallCore() {
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> guard(answerMutex_);
        for (std::thread& answerer : answerers_) {
            if (answerer.joinable()) answerer.join();
        }
    }
    forgetCalls();
    for (LogLine* entry : takeLogEntries()) entry->release();
}

// Finds the call a report belongs to, or null for a line out of range or without one. With fresh
// set, a new call is made when the line has none or its last one is idle; a call still running is
// returned as it is. So the incoming event and the first handler share one call, whichever comes
// first.
std::shared_ptr<ProbeLineCall> ProbeCallCore::lineCall(int lineIndex, bool fresh) {
    if (lineIndex < 0 || lineIndex >= lineCount_) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    std::shared_ptr<ProbeLineCall>& current = lineCalls_[static_cast<size_t>(lineIndex)];
    if (fresh && (current == nullptr || current->idle())) {
        // The finished calls stay until the controlling thread lets them go
        // (it may still read them); while one holds the media line a new
        // call runs its handlers without the engine. Only line 0's calls run on the media manager's
        // call line.
        calls_.push_back(std::make_shared<ProbeLineCall>(side_, lineIndex == 0 ? host_ : nullptr,
                                                         video_, toneHz_));
        current = calls_.back();
    }
    // The caller gets its own share, so the call outlives the lock. whenUnused counts these shares
    // to learn when the last report is through.
    return current;
}

// The plain pointer keeps nothing alive: it is good until forgetCalls or takeFinishedCalls removes
// the call, so use it on the thread that calls those.
ProbeLineCall* ProbeCallCore::latestCall() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_.empty() ? nullptr : calls_.back().get();
}

void ProbeCallCore::forgetCalls() {
    std::vector<std::shared_ptr<ProbeLineCall>> calls;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Calls are moved out under the lock but waited for and destroyed after it. Otherwise
        // reports that need mutex_ would stand still while a call's media are taken down.
        calls = std::move(calls_);
        calls_.clear();
        // Emptied together with calls_, since a share left in a line would keep the count above
        // one and whenUnused would wait without end.
        std::fill(lineCalls_.begin(), lineCalls_.end(), nullptr);
    }
    whenUnused(std::move(calls));
}

// Removes the idle calls and leaves running ones in place. The caller owns what it gets, and
// destroying those calls gives their media line back.
std::vector<std::shared_ptr<ProbeLineCall>> ProbeCallCore::takeFinishedCalls() {
    std::vector<std::shared_ptr<ProbeLineCall>> finished;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = calls_.begin(); it != calls_.end();) {
            if (!(*it)->idle()) {
                ++it;
                continue;
            }
            // A line's last call leaves it: a later event of that call
            // finds no call and is not kept.
            for (std::shared_ptr<ProbeLineCall>& current : lineCalls_) {
                // Must come before the move below, which empties *it and would leave nothing to
                // compare with. A line whose newer call has already replaced this one keeps the
                // newer call.
                if (current == *it) current.reset();
            }
            finished.push_back(std::move(*it));
            // erase gives the position after the removed call, so the loop does not step on by
            // itself here.
            it = calls_.erase(it);
        }
    }
    return whenUnused(std::move(finished));
}

// The calls must already be out of calls_ and lineCalls_. The calling thread must hold no other
// share of them, or it would wait for itself.
std::vector<std::shared_ptr<ProbeLineCall>> ProbeCallCore::whenUnused(
    std::vector<std::shared_ptr<ProbeLineCall>> calls) {
    // Taken by reference on purpose: a copy in the loop would be a second holder, and the count
    // would not come down to one.
    for (const std::shared_ptr<ProbeLineCall>& call : calls) {
        // Out of calls_ and the lines no report finds the call any more;
        // one still running holds it a moment longer. The caller is then
        // its one holder, and the call goes on the caller's thread (its
        // media leave the engine there).
        while (call.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return calls;
}

// Counts calls that are not yet terminated, so one that is ringing or has just disconnected still
// counts.
int ProbeCallCore::activeCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    int active = 0;
    for (const auto& call : calls_) active += call->idle() ? 0 : 1;
    return active;
}

std::vector<std::string> ProbeCallCore::logEntries() {
    std::lock_guard<std::mutex> guard(mutex_);
    return entryTexts_;
}

// The references taken in addLogLine pass to the caller, who must release each entry as the
// destructor does. The texts go with them, so logEntries is empty afterwards until new entries
// come.
std::vector<LogLine*> ProbeCallCore::takeLogEntries() {
    std::lock_guard<std::mutex> guard(mutex_);
    entryTexts_.clear();
    // exchange leaves an empty list behind, so an entry cannot be handed out, and released, twice.
    return std::exchange(entries_, {});
}

void ProbeCallCore::notifyCallEvent(int lineIndex, TlcCall*, int event, int detail,
                                    const UniStr& text) {
    if (!isQuiet()) {
        std::string line = "call event " + call_event::describe(event, detail) + " line " +
                           std::to_string(lineIndex);
        if (text.length() > 0) line += " \"" + std::string(text.c_str()) + "\"";
        say(side_, line);
    }
    // A call begins with its first state; the media's events and the end
    // belong to the line's call, finished or not.
    const bool begins = event == call_event::STATE_INCOMING || event == call_event::STATE_DIALTONE;
    // An event other than the two beginnings does not create a call. One that arrives after the
    // line's call was taken away finds null and ends here, though it has been printed.
    const std::shared_ptr<ProbeLineCall> call = lineCall(lineIndex, begins);
    if (call == nullptr) return;
    call->onCallEvent(event, detail, text.c_str());
    // Comes after the call has seen the event, so the call exists before the answer can bring
    // further events for it.
    if (event == call_event::STATE_INCOMING) answerLater(lineIndex);
}

// The statistics get each event, but just the termination goes on to the line's call; it is this
// route that makes the call idle. onTerminated comes last, after the host has heard the final
// state.
void ProbeCallCore::onCallEvent(int lineIndex, int event, int detail) {
    if (stats_ != nullptr) stats_->onCallEvent(event, detail);
    if (!isQuiet()) {
        say(side_, "call event " + call_event::describe(event, detail) + " line " +
                       std::to_string(lineIndex));
    }
    if (event != call_event::STATE_TERMINATED) return;
    if (const std::shared_ptr<ProbeLineCall> call = lineCall(lineIndex, false)) {
        call->onCallEvent(event, detail, "");
        call->onTerminated();
    }
}

// The callee rings answerAfterMs_, then answers through the line's call
// handler (on a thread of its own: the event came on the call's thread).
void ProbeCallCore::answerLater(int lineIndex) {
    LinesManager* lines = lines_;
    if (lines == nullptr || lineIndex < 0 || lineIndex >= lineCount_) return;
    std::lock_guard<std::mutex> guard(answerMutex_);
    // One call rings at a time on a line: the line's last answer is done (a
    // second call while it rings waits for it here), and its thread is let go.
    std::thread& answerer = answerers_[static_cast<size_t>(lineIndex)];
    // Assigning to a std::thread that is still joinable ends the program, so the line's last
    // thread is joined even if it finished long ago. On a line's first call there is nothing to
    // join.
    if (answerer.joinable()) answerer.join();
    answerer = std::thread([this, lines, lineIndex] {
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(answerAfterMs_);
        // Waits in short slices instead of one long sleep, so the destructor does not have to sit
        // out the whole ring delay.
        while (std::chrono::steady_clock::now() < due && !stopping_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stopping_.load()) return;
        // Looked up after the delay, not before: the caller may have hung up meanwhile, and then
        // there is no handler or answer fails.
        const UniRef<LineController> line = lines->getLineController(lineIndex);
        const UniRef<CallHandler> handler = line ? line->getCallHandler() : UniRef<CallHandler>();
        if (!handler || !handler->answer(true)) say(side_, "the incoming call was gone");
    });
}

void ProbeCallCore::onCallHoldChanged(int lineIndex, bool onHold) {
    if (!isQuiet())
        say(side_, "line " + std::to_string(lineIndex) + (onHold ? " on hold" : " off hold"));
}

void ProbeCallCore::onCallTransferRequest(int lineIndex, TlcCall*, const UniStr& requester,
                                          const UniStr& target) {
    say(side_, "line " + std::to_string(lineIndex) + ": " + requester.c_str() +
                   " asks for a transfer to " + target.c_str() + " (declined)");
    // The refusal needs the line's call handler. Without lines, a controller or a handler the
    // request is merely printed.
    const UniRef<LineController> line =
        lines_ != nullptr ? lines_->getLineController(lineIndex) : UniRef<LineController>();
    const UniRef<CallHandler> handler = line ? line->getCallHandler() : UniRef<CallHandler>();
    if (handler) handler->setTransferAnswer(false);
}

void ProbeCallCore::onCallRedirectRequest(int lineIndex, const UniStr& requester,
                                          const TlcAliasList& destinations) {
    say(side_, "line " + std::to_string(lineIndex) + ": " + requester.c_str() +
                   " redirects the call to " + std::to_string(destinations.getCount()) +
                   " destinations");
}

void ProbeCallCore::setLineAudioConnected(int lineIndex, bool connected) {
    MediaManager* manager = host_ != nullptr ? host_->manager() : nullptr;
    if (manager != nullptr && lineIndex == 0) manager->setLineAudioConnected(lineIndex, connected);
}

MediumAudioLines* ProbeCallCore::getMediumAudioLines() {
    return host_ != nullptr ? host_->manager() : nullptr;
}

MediumHandlerA* ProbeCallCore::createAudioHandler(int lineIndex, TlcMedium* medium,
                                                  MediumHandlerOwner* owner,
                                                  RFC2833Handler* events) {
    // fresh is set because call control may ask for a handler before the call's first state is
    // reported. That state then finds this call instead of making a second one.
    const std::shared_ptr<ProbeLineCall> call = lineCall(lineIndex, true);
    if (call == nullptr) return nullptr;
    UniRef<MediumHandlerA> handler = call->makeAudioHandler(medium, owner, events);
    // The result leaves as a plain pointer while the local reference releases its own count on
    // return. The extra count is the one the caller receives; without it the handler could be gone
    // on arrival.
    if (handler) handler->addRef();
    return handler.get();
}

MediumHandlerV* ProbeCallCore::createVideoHandler(int lineIndex, TlcMedium* medium,
                                                  MediumHandlerOwner* owner) {
    const std::shared_ptr<ProbeLineCall> call = lineCall(lineIndex, true);
    if (call == nullptr) return nullptr;
    UniRef<MediumHandlerV> handler = call->makeVideoHandler(medium, owner);
    // Counted for the caller in the same way as the audio handler. Without video the handler is
    // empty and null is returned.
    if (handler) handler->addRef();
    return handler.get();
}

// Applies to calls of the TlcCallSDP kind; the cast gives null for others, and for a null call,
// and they are left as they are.
void ProbeCallCore::prepareCall(int, TlcCall* call) {
    // Its media copy the keying when call control makes them.
    if (!dtlsOnly_) return;
    if (auto* sdp = dynamic_cast<TlcCallSDP*>(call))
        sdp->setKeyingMask(TlcCallSDP::KEYING_FIXED_DTLS_ROLE);
}

// Narrows the offer when one codec is chosen: an audio capability of the audio class must match
// codec_. Video, other classes on the audio medium and runs without a chosen codec pass unchanged.
bool ProbeCallCore::offersCapability(int, int mediumType, const Capability& capability) const {
    // The telephone events stay beside the one codec.
    if (codec_ == nullptr || mediumType != TlcMedium::AUDIO ||
        capability.getClass() != Capability::CLASS_AUDIO)
        return true;
    return isProbeCodec(capability, *codec_);
}

void ProbeCallCore::notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                                          int detail) {
    // Does not create a call: a report that comes after the line's call was removed is dropped.
    if (const std::shared_ptr<ProbeLineCall> call = lineCall(lineIndex, false))
        call->onMediaEncryption(mediumType, directions, suite, detail);
}

void ProbeCallCore::notifyRemoteVideoSize(int lineIndex, bool presentation, int width, int height) {
    if (isQuiet()) return;
    say(side_, std::string(presentation ? "presentation" : "video") + " of line " +
                   std::to_string(lineIndex) + " decoded at " + std::to_string(width) + "x" +
                   std::to_string(height));
}

MillisecondClock* ProbeCallCore::getClock() {
    return MillisecondClock::monotonic();
}

std::string registrationEventName(int event) {
    static const char* const kNames[] = {"NONE",          "UNREGISTERED",
                                         "REGISTERING",   "REGISTERED",
                                         "UNREGISTERING", "FINAL_REGISTRATION_FAILURE",
                                         "UNINIT"};
    // The event's value is the index, so the order of the names matters. 3 gives "REGISTERED",
    // while 7 or -1 lies outside the seven names and is printed as the number.
    if (event >= 0 && event < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        return kNames[event];
    return std::to_string(event);
}

std::string registrationDetailName(int detail) {
    static const char* const kNames[] = {"NONE",
                                         "TCS_ADMIN",
                                         "TCS_SEIZED",
                                         "TCS_CONNECTION_RESET",
                                         "TCS_SERVER_SHUTDOWN",
                                         "REGISTRATION_REFRESHED",
                                         "TUNNEL_MODE_ENABLED"};
    // Works as for the events: 5 gives "REGISTRATION_REFRESHED", and a value past the last name is
    // printed as a number, so a new detail still shows in the output.
    if (detail >= 0 && detail < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        return kNames[detail];
    return std::to_string(detail);
}

namespace {

// The registration state the conferencing follows for an endpoint event: the
// account registered (not a refresh) starts it, unregistered ends it; -1 for
// the others.
int conferencingState(int event, int detail) {
    if (event == RegistrationStatus::EVENT_REGISTERED &&
        (detail == RegistrationStatus::DETAIL_NONE ||
         detail == RegistrationStatus::DETAIL_TUNNEL_MODE_ENABLED))
        return TlcRegClient::REGISTERED;
    if (event == RegistrationStatus::EVENT_UNREGISTERED) return TlcRegClient::UNREGISTERED;
    return -1;
}

}  // namespace

// Storing the conferencing and reading the past reports happen under one lock, and
// onChangeRegStatus adds a report and reads conferencing_ under the same one. A report is
// therefore either in the list read here or finds the new conferencing itself.
void ProbeCallCore::setConferencing(std::shared_ptr<ConferenceEndpointCore> conferencing) {
    int state = -1;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        conferencing_ = conferencing;
        for (const Registration& status : registrations_) {
            const int followed = conferencingState(status.event, status.detail);
            // The last report that counts wins. Registered and then refreshed leaves REGISTERED,
            // because the refresh gives -1 and is passed over; registered and then unregistered
            // starts nothing.
            if (followed >= 0) state = followed;
        }
    }
    // Reported before it was given: it starts now. A report racing this one
    // gives it the same state again, which it ignores.
    if (conferencing && state == TlcRegClient::REGISTERED)
        conferencing->onRegistrationChanged(state);
}

// The message counts as taken whether or not a conferencing is set. The shared pointer is copied
// under the lock and used outside it, so the conferencing stays alive if it is replaced meanwhile
// and may call back into this object.
bool ProbeCallCore::onPublishReceived(const UniStr& eventType, const UniStr&, const UniBody& body,
                                      TlcCall*) {
    std::shared_ptr<ConferenceEndpointCore> conferencing;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        conferencing = conferencing_;
    }
    if (conferencing) conferencing->onServerMessage(eventType, body);
    return true;
}

void ProbeCallCore::onChangeRegStatus(int event, int detail, int protocolCode, const DSocketAddr*,
                                      const UniStr& verbose) {
    std::shared_ptr<ConferenceEndpointCore> conferencing;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Kept even when nothing is printed, because registrations() and a conferencing set later
        // both depend on the full list.
        registrations_.push_back({event, detail, verbose.c_str()});
        conferencing = conferencing_;
    }
    // An account's registration is printed even when quiet: it is what a
    // run with an account reports.
    if (!isQuiet() || cfg_.SIP_useRegistrar) {
        std::string line = "registration " + registrationEventName(event) + " (" +
                           registrationDetailName(detail) + ", protocol " +
                           std::to_string(protocolCode) + ")";
        if (verbose.length() > 0) line += " \"" + std::string(verbose.c_str()) + "\"";
        say(side_, line);
    }
    const int followed = conferencingState(event, detail);
    // Called without the lock. Events such as a refresh or an attempt under way give -1 and do not
    // reach the conferencing.
    if (conferencing && followed >= 0) conferencing->onRegistrationChanged(followed);
}

std::vector<ProbeCallCore::Registration> ProbeCallCore::registrations() {
    std::lock_guard<std::mutex> guard(mutex_);
    return registrations_;
}

void ProbeCallCore::postCoreEvent(int kind, const UniStr& parameter) {
    if (isQuiet()) return;
    say(side_, "core event " + std::to_string(kind) +
                   (parameter.length() > 0 ? " " + std::string(parameter.c_str()) : ""));
}

void ProbeCallCore::requestCredentials(CredentialsRequester* handler, const UniStr& realm,
                                       const UniStr& userHint, const UniStr& passwordHint) {
    // The endpoint asks the application only when it has no credentials for
    // the realm or when those it sent were refused; then its hints are the
    // refused pair.
    if (passwordHint.length() > 0) {
        // Names the realm and the user but not the password, as the text is both printed and kept
        // for refusedCredentials().
        const std::string refused = std::string(
                                        "the registrar refused the credentials given for "
                                        "realm \"") +
                                    realm.c_str() + "\" (user \"" + userHint.c_str() + "\")";
        {
            std::lock_guard<std::mutex> guard(mutex_);
            refusedCredentials_ = refused;
        }
        say(side_, refused);
    } else {
        say(side_, std::string("credentials asked for realm \"") + realm.c_str() +
                       "\": none given on this path");
    }
    // Both branches end in the same answer, false with no name or password: this path supplies no
    // credentials, but the requester still gets its reply.
    handler->setUSernameAndPassword(false, UniStr(), UniStr());
}

std::string ProbeCallCore::refusedCredentials() {
    std::lock_guard<std::mutex> guard(mutex_);
    return refusedCredentials_;
}

UniStr ProbeCallCore::getVersion() const {
    return UniStr("1.0.0");
}

// Takes a reference of its own, since the entry is kept after this call returns. That reference is
// released by the destructor or by whoever calls takeLogEntries.
void ProbeCallCore::addLogLine(LogLine* entry) {
    if (entry == nullptr) return;
    entry->addRef();
    std::string text = std::string(LogLine::callTypeName(entry->getCallType())) + " " +
                       entry->getRemoteParty().c_str() + ", " + durationText(entry->getDuration()) +
                       ", call id " + entry->getAppCallId().c_str();
    if (!isQuiet()) say(side_, "calls log: " + text);
    std::lock_guard<std::mutex> guard(mutex_);
    // The entry and its text are added under one lock, so a reader does not see one without the
    // other and the two lists stay in step.
    entries_.push_back(entry);
    entryTexts_.push_back(std::move(text));
}

UniStr ProbeCallCore::getReportFolder() const {
    // Without statistics the folder is empty; likewise there is then no listener and the warm-up
    // is 0.
    return stats_ != nullptr ? stats_->reportFolder() : UniStr();
}

CallStatsMonitorListener* ProbeCallCore::getStatisticsListener(int) {
    return stats_ != nullptr ? stats_->makeListener() : nullptr;
}

int ProbeCallCore::getNetworkWarmUp() const {
    return stats_ != nullptr ? stats_->networkWarmUp() : 0;
}

void ProbeCallCore::writeCallInfo(const UniStr& infoPath, int lineIndex) {
    // The statistics learn the path before it is printed. The line is printed even in a quiet run.
    if (stats_ != nullptr) stats_->onStatisticsInfo(infoPath.c_str());
    say(side_, std::string("statistics info ") + infoPath.c_str() + " for line " +
                   std::to_string(lineIndex));
}

void ProbeCallCore::appendCallEnd(const UniStr& infoPath, int lineIndex,
                                  const UniStr& serverCallLegId) {
    say(side_, std::string("statistics end ") + infoPath.c_str() + " for line " +
                   std::to_string(lineIndex) + " (leg " + serverCallLegId.c_str() + ")");
}

}  // namespace callprobe
