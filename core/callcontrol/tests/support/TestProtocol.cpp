/*
 * Stands in for a real protocol under the call-control base classes: their hooks land in overrides
 * that write a line of text to a Trace and answer from atomic flags a test can flip at any time. A
 * few hooks also move state along: doAnswer, doDrop and doRing call setState, and the channels
 * report their own open and close. Other state changes come from the test through
 * handleStateChanged. Work for the call thread travels as a posted command with a reserved id,
 * which TestCall::executeMethod unwraps and runs. CallHarness ties clock, listener and call
 * together and depends on that command queue to know when earlier work is finished. Traces are
 * locked because the call thread writes them while the test thread reads.
 */
#include "support/TestProtocol.h"

#include <algorithm>

#include "base/time/UniTimer.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/method/MethodContext.h"
#include "testsupport/WaitFor.h"

namespace test_protocol {

// Expected strings in tests contain the enumerator's number, so renumbering TlcCallStateMode
// changes the trace texts.
std::string modeText(TlcCallStateMode mode) {
    return std::to_string(static_cast<int>(mode));
}

namespace {

std::string text(const UniStr& s) {
    return std::string(s.c_str());
}

// "name(argument)", built by appending (GCC 12 warns wrongly about some
// temporary-string concatenations at -O1).
std::string event(const char* name, const char* argument) {
    std::string result(name);
    result += '(';
    result += argument;
    result += ')';
    return result;
}

}  // namespace

// ---- Trace ------------------------------------------------------------------------

void Trace::add(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on adding.
std::vector<std::string> Trace::events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

std::vector<std::string> Trace::eventsWithout(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> result;
    // Iterates over the copy from events(), so the mutex is free again while the prefixes are
    // compared.
    for (const std::string& event : events()) {
        // Compares just the first p.size() characters: prefix "onRing" drops both "onRingback(0)"
        // and "onRinging(0)". An event shorter than the prefix does not match, and an empty prefix
        // matches everything.
        const bool skipped =
            std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const std::string& p) { return event.compare(0, p.size(), p) == 0; });
        if (!skipped) result.push_back(event);
    }
    return result;
}

// Takes no lock of its own: count() locks the same non-recursive mutex, and holding it here would
// deadlock.
bool Trace::contains(const std::string& event) const {
    return count(event) > 0;
}

// Matches the whole text including arguments, so "onIdle" does not count an entry "onIdle(0)".
int Trace::count(const std::string& event) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}

void Trace::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
}

// An entry recorded before the call satisfies the wait at once; to await a new occurrence of the
// same text, clear the trace first. Each poll takes and releases the lock, which lets add() in
// between.
bool Trace::waitFor(const std::string& event, int timeoutMs) const {
    return test_wait::waitFor([&] { return contains(event); }, timeoutMs);
}

// ---- RecordingCallListener ----------------------------------------------------------

void RecordingCallListener::onDialtone(TlcCallStateMode mode) {
    trace.add("onDialtone(" + modeText(mode) + ")");
}
void RecordingCallListener::onProceeding(TlcCallStateMode mode) {
    trace.add("onProceeding(" + modeText(mode) + ")");
}
void RecordingCallListener::onRingback(TlcCallStateMode mode) {
    trace.add("onRingback(" + modeText(mode) + ")");
}
void RecordingCallListener::onRinging(TlcCallStateMode mode) {
    trace.add("onRinging(" + modeText(mode) + ")");
}
void RecordingCallListener::onConnected(TlcCallStateMode mode) {
    trace.add("onConnected(" + modeText(mode) + ")");
}
// The reason follows the mode after a comma and is not escaped; an empty reason gives a text such
// as "onDisconnected(0,)".
void RecordingCallListener::onDisconnected(TlcCallStateMode mode, const UniStr& reason) {
    trace.add("onDisconnected(" + modeText(mode) + "," + text(reason) + ")");
}
void RecordingCallListener::onIdle(TlcCallStateMode mode) {
    trace.add("onIdle(" + modeText(mode) + ")");
}
void RecordingCallListener::onOffering(TlcCallStateMode mode) {
    trace.add("onOffering(" + modeText(mode) + ")");
}
void RecordingCallListener::onWaitAddressAck(TlcCallStateMode mode) {
    trace.add("onWaitAddressAck(" + modeText(mode) + ")");
}
void RecordingCallListener::onIncompleteAddress(TlcCallStateMode mode) {
    trace.add("onIncompleteAddress(" + modeText(mode) + ")");
}
// Records the type's name instead of its number, unlike the mode and status entries.
void RecordingCallListener::onMediumCreated(TlcMedium* medium) {
    trace.add(std::string("onMediumCreated(") + TlcMedium::mediumTypeName(medium->getMediumType()) +
              ")");
}
void RecordingCallListener::onMediaSessionChangeDone() {
    trace.add("onMediaSessionChangeDone");
}
void RecordingCallListener::onNegotiableElementRejected(int rejectedMask, int retriableMask) {
    trace.add("onNegotiableElementRejected(" + std::to_string(rejectedMask) + "," +
              std::to_string(retriableMask) + ")");
}
void RecordingCallListener::onMediaSessionChangeStarted() {
    trace.add("onMediaSessionChangeStarted");
}
void RecordingCallListener::onMediaSessionChangeCompleted() {
    trace.add("onMediaSessionChangeCompleted");
}
void RecordingCallListener::onPresentationTokenOwned(bool owned) {
    trace.add(event("onPresentationTokenOwned", owned ? "1" : "0"));
}
void RecordingCallListener::onUserInput(const UniStr& input) {
    trace.add("onUserInput(" + text(input) + ")");
}
void RecordingCallListener::onIncomingCallInfo(const UniStr& display, const UniStr& userToUser) {
    trace.add("onIncomingCallInfo(" + text(display) + "," + text(userToUser) + ")");
}
void RecordingCallListener::onRedirectRequested(const TlcAliasList& aliases) {
    trace.add("onRedirectRequested(" + text(aliases.toString()) + ")");
}
// The call pointer is left out of the text because its value differs from run to run and could not
// be matched.
void RecordingCallListener::onLocalTransferStatus(TlcCall*, TlcCallTransferStatus status,
                                                  const UniStr& reason) {
    trace.add("onLocalTransferStatus(" + std::to_string(static_cast<int>(status)) + "," +
              text(reason) + ")");
}
void RecordingCallListener::onRemoteTransferStatus(TlcCallTransferStatus status,
                                                   const UniStr& reason) {
    trace.add("onRemoteTransferStatus(" + std::to_string(static_cast<int>(status)) + "," +
              text(reason) + ")");
}
void RecordingCallListener::onPresentationTokenRequest(int symmetryBreaking) {
    trace.add("onPresentationTokenRequest(" + std::to_string(symmetryBreaking) + ")");
}
void RecordingCallListener::onPresentationTokenResponse(bool accepted) {
    trace.add(event("onPresentationTokenResponse", accepted ? "1" : "0"));
}
void RecordingCallListener::onPresentationTokenRelease() {
    trace.add("onPresentationTokenRelease");
}
void RecordingCallListener::onPresentationTokenIndicateOwner() {
    trace.add("onPresentationTokenIndicateOwner");
}
void RecordingCallListener::onNetworkQuality() {
    trace.add("onNetworkQuality");
}

// ---- RecordingEndpointListener --------------------------------------------------------

bool RecordingEndpointListener::onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) {
    // Read once, so that the trace entry, the attached listener and the returned answer agree even
    // if a test flips the flag meanwhile.
    const bool accept = acceptCalls.load();
    trace.add(event("onNewCall", accept ? "accept" : "refuse"));
    // Attached before returning, so the listener is in place by the time the endpoint learns that
    // the call was accepted. A refused call gets no listener.
    if (accept) call->setListener(callListener.load());
    return accept;
}

// ---- TestCall ------------------------------------------------------------------------------

TestCall::TestCall(TestEndpoint* endpoint, MillisecondClock* clock, int maxOutputBps,
                   int maxInputBps)
    : TlcCall(endpoint, maxOutputBps, maxInputBps, clock) {}

// Shutdown belongs in this destructor and not in a base one: after this body the trace, flags and
// H.239 list are destroyed, and virtual calls no longer reach the overrides here.
TestCall::~TestCall() {
    shutdownCall();
}

std::vector<H239Message> TestCall::sentH239() const {
    std::lock_guard<std::mutex> guard(h239Mutex_);
    return sentH239_;
}

// Skips a missing or stopped timer. The time passed on is that of the call's own clock, so a test
// sets the clock first and then fires.
void TestCall::fire(UniTimer* timer) {
    if (timer && timer->isRunning()) timer->fire(getClock()->nowMs());
}

void TestCall::fireMonitorTimer() {
    fire(getMonitorTimer());
}
void TestCall::fireKeepAliveTimer() {
    fire(getKeepAliveTimer());
}
void TestCall::fireSendCapabilityTimer() {
    fire(getSendCapabilityTimer());
}

bool TestCall::isMonitorTimerRunning() const {
    return getMonitorTimer() && getMonitorTimer()->isRunning();
}
bool TestCall::isKeepAliveTimerRunning() const {
    return getKeepAliveTimer() && getKeepAliveTimer()->isRunning();
}
bool TestCall::isSendCapabilityTimerRunning() const {
    return getSendCapabilityTimer() && getSendCapabilityTimer()->isRunning();
}
// Gives fireSendCapabilityTimer something to fire, since fire() ignores a timer that is not
// running. Does nothing when the call has no such timer.
void TestCall::startSendCapabilityTimer() {
    if (getSendCapabilityTimer()) getSendCapabilityTimer()->start();
}

// The trace entry precedes the state change, so a test that sees CONNECTED finds the entry already
// there. A null alias list is written as "-", as in "doAnswer(hello,-)".
void TestCall::doAnswer(const UniStr& answerText, const TlcAliasList* localAliases) {
    signalling.add("doAnswer(" + text(answerText) + "," +
                   (localAliases ? text(localAliases->toString()) : "-") + ")");
    setState(TlcCallState::CONNECTED, TlcCallStateMode::CONNECTED_CALL, UniStr());
}

// The request is recorded even for a call still in NONE, although its state then stays as it was;
// CallHarness's destructor handles that state separately for this reason.
void TestCall::doDrop() {
    const TlcDropReason reason = getDropReason();
    signalling.add("doDrop(" + std::to_string(static_cast<int>(reason)) + ")");
    // A call that never dialled has nothing to tear down: its start ends it.
    if (getState() == TlcCallState::NONE) return;
    const TlcCallStateMode mode = stateModeForDropReason(reason);
    // Both steps carry the same mode, and DISCONNECTED must come first because IDLE is the end
    // state that CallHarness waits for.
    setState(TlcCallState::DISCONNECTED, mode, UniStr());
    setState(TlcCallState::IDLE, mode, UniStr());
}

void TestCall::doRedirect(const UniStr& destination) {
    signalling.add("doRedirect(" + text(destination) + ")");
}

void TestCall::doTransfer(const UniStr& destination, TlcCall* targetCall) {
    signalling.add("doTransfer(" + text(destination) + "," + (targetCall ? "call" : "-") + ")");
}

void TestCall::doRing() {
    signalling.add("doRing");
    setState(TlcCallState::RINGING, TlcCallStateMode::NONE, UniStr());
}

void TestCall::sendCapabilities() {
    signalling.add("sendCapabilities");
}
void TestCall::doSendZIVORequest(const UniStr& request) {
    signalling.add("doSendZIVORequest(" + text(request) + ")");
}
void TestCall::doSendUserInput(const UniStr& input) {
    signalling.add("doSendUserInput(" + text(input) + ")");
}
void TestCall::startDirectMediaPathProcedure(MethodContext&) {
    signalling.add("startDirectMediaPathProcedure");
}

void TestCall::setLocalTransferStatus(TlcCall*, TlcCallTransferStatus status, const UniStr&) {
    signalling.add("setLocalTransferStatus(" + std::to_string(static_cast<int>(status)) + ")");
}

void TestCall::onMonitorTick() {
    signalling.add("onMonitorTick");
}
void TestCall::doSetRemoteOnHold(bool on) {
    signalling.add(event("doSetRemoteOnHold", on ? "1" : "0"));
}
void TestCall::sendKeepAliveSignaling() {
    signalling.add("sendKeepAliveSignaling");
}

// A simulated failure returns before the list is touched, so sentH239() holds just the messages
// reported as sent, in sending order.
bool TestCall::sendH239MessageOnSignalling(const H239Message& message) {
    if (!h239SendSucceeds.load()) return false;
    std::lock_guard<std::mutex> guard(h239Mutex_);
    sentH239_.push_back(message);
    return true;
}

// The question is recorded whatever the answer. The policy asked for does not influence the
// result, which is false until a test sets policyChangeAllowed.
bool TestCall::canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy policy) {
    signalling.add(std::string("canChangeMediaEncryptionPolicy(") + encryptionPolicyName(policy) +
                   ")");
    return policyChangeAllowed.load();
}

// Accepts types 0 to 15; -1 and 16, for instance, give null. The new medium is handed to the
// caller, and its protected destructor keeps outside code from deleting it directly.
TlcMedium* TestCall::createMedium(int type) {
    if (type < 0 || type > 15) return nullptr;
    return new TestMedium(this, type);
}

namespace {

// The flag is shared between the command and the waiting thread, so it stays valid when the waiter
// has timed out and left before the command runs.
struct RunArgs : MethodArgs {
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

// A false result does not cancel the work: it may still run later, so anything it captured by
// reference must outlive the queue, not just this call. Calling this from the call thread itself
// blocks until the timeout, because the queued command cannot start before the current one
// returns.
bool TestCall::runOnCallThread(std::function<void()> work, int timeoutMs) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto* context = new MethodContext(kRunOnCallThreadId);
    auto args = std::make_unique<RunArgs>();
    args->work = std::move(work);
    args->done = done;
    context->args = std::move(args);
    // The arguments must be complete before this point, since the call thread may pick the command
    // up immediately.
    postCommand(context);
    return test_wait::waitFor([&] { return done->load(); }, timeoutMs);
}

void TestCall::postToCallThread(std::function<void()> work) {
    auto* context = new MethodContext(kRunOnCallThreadId);
    auto args = std::make_unique<RunArgs>();
    args->work = std::move(work);
    // Nobody waits on this flag, but executeMethod stores to it unconditionally, so it must not be
    // null.
    args->done = std::make_shared<std::atomic<bool>>(false);
    context->args = std::move(args);
    postCommand(context);
}

void TestCall::executeMethod(MethodContext& context) {
    // Helper commands return without a trace entry, which keeps test plumbing out of the
    // signalling a test compares. Other ids are recorded by number.
    if (context.id == kRunOnCallThreadId) {
        if (auto* args = context.argsAs<RunArgs>()) {
            args->work();
            // Set after the work has returned; the atomic store also makes the work's writes
            // visible to the thread that sees true in runOnCallThread.
            args->done->store(true);
        }
        return;
    }
    signalling.add("executeMethod(" + std::to_string(context.id) + ")");
}

void TestCall::checkSDPChange() {
    signalling.add("checkSDPChange");
}

// ---- TestEndpoint ---------------------------------------------------------------------------

TestEndpoint::TestEndpoint(MillisecondClock* clock, int protocol) : TlcEndpoint(protocol, clock) {}

TestEndpoint::~TestEndpoint() = default;

// Fields not set here keep the defaults of TlcEpConfig.
int TestEndpoint::initForTest(int maxCalls, int keepAliveSeconds) {
    TlcEpConfig config;
    config.maxCalls = maxCalls;
    config.signalingKeepaliveTimeout = keepAliveSeconds;
    return init(nullptr, config, nullptr);
}

TestCall* TestEndpoint::dial(const char* destination, TlcCall* parentCall) {
    TlcCall* call =
        makeCall(destination, "caller", "called", "", nullptr, nullptr, nullptr, parentCall);
    // The downcast relies on newCall creating nothing but TestCall objects; a null result stays
    // null.
    return static_cast<TestCall*>(call);
}

// The trace shows whether a parent or replaced call was given, for example "newCall(parent,-)".
// Neither is passed to the new TestCall, which also keeps the default of -1 for both bit rates.
TlcCall* TestEndpoint::newCall(void*, TlcCall* parentCall, TlcCall* replacedCall) {
    signalling.add(std::string("newCall(") + (parentCall ? "parent" : "-") + "," +
                   (replacedCall ? "replaced" : "-") + ")");
    return new TestCall(this, getClock());
}

bool TestEndpoint::bindIncomingCall(TlcCall*, void*) {
    signalling.add("bindIncomingCall");
    return bindSucceeds.load();
}

// Reports no call state even on success: a test that wants progress after dialling has to report
// it through handleStateChanged.
bool TestEndpoint::doStartCall(TlcCall*, const UniStr& destination, const UniStr& callerDisplay,
                               const UniStr& calledDisplay, const UniStr& userUser) {
    signalling.add("doStartCall(" + text(destination) + "," + text(callerDisplay) + "," +
                   text(calledDisplay) + "," + text(userUser) + ")");
    return startSucceeds.load();
}

// Succeeds unconditionally; the body is not part of the trace entry.
bool TestEndpoint::doSendPublish(const UniStr& destination, const UniStr& eventType, const UniBody&,
                                 TlcCall* call) {
    signalling.add("doSendPublish(" + text(destination) + "," + text(eventType) + "," +
                   (call ? "call" : "-") + ")");
    return true;
}

void TestEndpoint::executeMethod(MethodContext& context) {
    signalling.add("executeMethod(" + std::to_string(context.id) + ")");
}

// ---- Media and channels ------------------------------------------------------------------------

TestMedium::TestMedium(TlcMediumOwner* call, int type) : TlcMedium(call, type) {}

void TestMedium::onNegotiationApplied() {
    trace.add("onNegotiationApplied");
}

// The cast is needed because the channel's constructor takes a non-const capability. The channel
// keeps a plain pointer to this medium and writes to its trace, so the medium must outlive it.
TlcInChannel* TestMedium::createInChannel(const Capability* capability) {
    trace.add("createInChannel");
    return new TestInChannel(this, const_cast<Capability*>(capability));
}

TlcOutChannel* TestMedium::createOutChannel(const Capability* capability) {
    trace.add("createOutChannel");
    return new TestOutChannel(this, const_cast<Capability*>(capability));
}

bool TestMedium::requestFastUpdateImpl() {
    trace.add("requestFastUpdateImpl");
    return true;
}

// Grants the requested rate unchanged: asking for 512000 returns 512000.
int TestMedium::requestChangeBitrateImpl(int bps) {
    trace.add("requestChangeBitrateImpl(" + std::to_string(bps) + ")");
    return bps;
}

TestInChannel::TestInChannel(TestMedium* medium, Capability* capability)
    : TlcInChannel(medium, capability), testMedium_(medium) {}

// Closing completes within the call: both states are reported in turn, DISCONNECTED before
// STATEIDLE, with no confirmation from a far end awaited.
void TestInChannel::handle_close() {
    testMedium_->trace.add("IN handle_close");
    handle_stateChanged(DISCONNECTED, DISCONNECTEDLOCAL);
    handle_stateChanged(STATEIDLE, DISCONNECTEDLOCAL);
}
void TestInChannel::handle_answer() {
    testMedium_->trace.add("IN handle_answer");
}
void TestInChannel::handle_requestFastUpdate() {
    testMedium_->trace.add("IN handle_requestFastUpdate");
}
void TestInChannel::handle_requestFastUpdateGOB(int first, int count) {
    testMedium_->trace.add("IN handle_requestFastUpdateGOB(" + std::to_string(first) + "," +
                           std::to_string(count) + ")");
}
void TestInChannel::handle_requestFastUpdateMB(int a, int b, int c) {
    testMedium_->trace.add("IN handle_requestFastUpdateMB(" + std::to_string(a) + "," +
                           std::to_string(b) + "," + std::to_string(c) + ")");
}
void TestInChannel::handle_requestChangeBitrate(int bps) {
    testMedium_->trace.add("IN handle_requestChangeBitrate(" + std::to_string(bps) + ")");
}

TestOutChannel::TestOutChannel(TestMedium* medium, Capability* capability)
    : TlcOutChannel(medium, capability), testMedium_(medium) {}

void TestOutChannel::handle_close() {
    testMedium_->trace.add("OUT handle_close");
    handle_stateChanged(DISCONNECTED, DISCONNECTEDLOCAL);
    handle_stateChanged(STATEIDLE, DISCONNECTEDLOCAL);
}

// A failed open is still in the trace but reports no state change. A successful one reaches
// CONNECTED before returning.
bool TestOutChannel::handle_open() {
    testMedium_->trace.add("OUT handle_open");
    if (!testMedium_->openSucceeds.load()) return false;
    handle_stateChanged(CONNECTED, CONNECTEDACTIVE);
    return true;
}

}  // namespace test_protocol

namespace test_protocol {

// ---- CallHarness
// ---------------------------------------------------------------------------------

CallHarness::CallHarness(bool incoming, bool createMedia)
    : call(UniRef<TestCall>::adopt(new TestCall(nullptr, &clock))) {
    // Direction, listener and media are set up before start(), because the call thread runs from
    // then on and could otherwise report events before the listener is attached.
    call->setIncoming(incoming);
    call->setListener(&listener);
    if (createMedia) call->createAllMedia();
    call->start(UniStr("dest"), UniStr("caller"), UniStr("called"), UniStr());
}

// Leaves the call in IDLE whatever state the test stopped in; a call already there needs no
// further step. The work is done here because the call still uses the listener and clock, which
// are members of this object.
CallHarness::~CallHarness() {
    if (call->getState() == TlcCallState::NONE) {
        // Nothing to drop yet: the protocol would just forget the call.
        call->handleStateChanged(TlcCallState::IDLE, TlcCallStateMode::NONE, UniStr());
        call->waitUntilIdle();
    } else if (call->getState() != TlcCallState::IDLE) {
        call->drop(TlcDropReason::UNDEFINED_REASON);
        if (!test_wait::waitFor([&] { return call->getState() == TlcCallState::IDLE; })) {
            // A test left the call where a drop does not end it: end it here.
            call->handleStateChanged(TlcCallState::IDLE, TlcCallStateMode::NONE, UniStr());
        }
        call->waitUntilIdle();
    }
    // Released explicitly while clock and listener are still alive. Their declaration before call
    // in the class gives the same order for implicit destruction, so keep it when adding members.
    call.reset();
}

// The state change is merely queued; sync() posts an empty command behind it, and once that has
// run the change has been handled too.
void CallHarness::reachState(TlcCallState state, TlcCallStateMode mode) {
    call->handleStateChanged(state, mode, UniStr());
    sync();
}

bool CallHarness::sync() {
    return call->runOnCallThread([] {});
}

// adopt takes over the reference from getMedium and drops it on return, so the result is a
// borrowed pointer: use it just as long as the call keeps the medium, and do not release it.
TestMedium* CallHarness::medium(int type) const {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(call->getMedium(type));
    return static_cast<TestMedium*>(medium.get());
}

}  // namespace test_protocol
