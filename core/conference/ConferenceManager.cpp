/*
 * Runs the conference service's API over a listener that carries the messages. Received JSON is
 * parsed and classified on the caller's thread, queued beside the conference commands, and then
 * worked off by one manager thread, where the current state decides whether a request is run,
 * answered with an error or dropped. Handshake, notifications, responses and commands all pass
 * through that step. workMutex_ keeps terminate apart from a request being processed, mutex_
 * guards the listener, conference list, cache and handshake context, and queueMutex_ guards the
 * queue. Commands are refused or answered as failures until initialize has succeeded.
 */
#include "conference/ConferenceManager.h"

#include <algorithm>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "conference/ConferenceMessageClassifier.h"
#include "conference/detail/ConferenceJsonRead.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"
#include "sip/transaction/SIPTimer.h"

using Kind = ConferenceRequestKind;
using Result = ConferenceResult;
using ManagerLock = std::lock_guard<std::recursive_mutex>;

namespace {

constexpr const char* kHandshakeCommandName = "conferenceApiInitialize";
constexpr const char* kInitTimerName = "ConfMgrInitTimer";
constexpr const char* kCommandTimerName = "ConfMgrCommandTimer";

// stateName indexes this table with the state value itself, so the entries must stay in the order
// of the state constants.
const char* const kManagerStateNames[] = {"STATE_UNKNOWN", "STATE_INITIALIZATION_PENDING",
                                          "STATE_INITIALIZATION_FAILED", "STATE_INITIALIZED",
                                          "STATE_TERMINATING"};

// The DEBUG line of a response whose conference is no longer listed.
const char* unknownConferenceLine(Kind kind) {
    // Each format takes three strings in the same order: the manager's text, the conference id and
    // the response. A new line must keep that order, because processResponse passes the arguments
    // without knowing which format it got.
    switch (kind) {
        case Kind::ProcessConferenceInviteResponse:
            return "%s Cannot process conferenceInviteResponse conference id: %s no more "
                   "available, response: %s";
        case Kind::ProcessConferenceKickResponse:
            return "%s Cannot process conferenceKickResponse conference id: %s no more "
                   "available, response: %s";
        case Kind::ProcessConferenceStartRecordingResponse:
            return "%s Cannot process conferenceStartRecordingResponse conference id: %s no more "
                   "available, response: %s";
        case Kind::ProcessConferenceStopRecordingResponse:
            return "%s Cannot process conferenceStopRecordingResponse conference id: %s no more "
                   "available, response: %s";
        case Kind::ProcessConferenceParticipantChangeLayoutResponse:
            return "%s Cannot process conferenceParticipantChangeLayoutResponse conference id: %s "
                   "no more available, response: %s";
        case Kind::ProcessConferenceMuteResponse:
            return "%s Cannot process conferenceMuteResponse conference id: %s no more "
                   "available, response: %s";
        // The mute-all response has no case of its own and is served here, as would be a kind
        // added without a case.
        default:
            return "%s Cannot process conferenceMuteAllResponse conference id: %s no more "
                   "available, response: %s";
    }
}

}  // namespace

// ---- life ------------------------------------------------------------------------------------

ConferenceManager::ConferenceManager(MillisecondClock* clock, SIPTimerSource* timers)
    : clock_(MillisecondClock::orMonotonic(clock)),
      logger_(UniLogger::getLogger(kLoggerName)),
      appId_(static_cast<int>(clock_->nowMs())) {
    SIPTimerSource* source = SIPTimerSource::orSystem(timers);
    initTimer_ = source->createTimer(kInitTimerName, 0, this);
    commandTimer_ = source->createTimer(kCommandTimerName, kCommandCheckPeriodMs, this);
    thread_ = std::make_unique<UniThread>(this, kThreadPriority, kThreadStackKB);
    thread_->setName(kThreadName);
    // Started last, because run() uses the queue, the signal and both timers, which must exist by
    // then.
    thread_->start();
}

ConferenceManager::~ConferenceManager() {
    // The timers go first: a firing in progress finishes before they do.
    initTimer_.reset();
    commandTimer_.reset();
    thread_->stop(true);
    thread_.reset();
    // With this state the drain below runs nothing: received messages are dropped, and the false
    // argument leaves the commands without an answer.
    state_.store(STATE_TERMINATING);
    drainQueue(false);
    std::vector<UniRef<Conference>> conferences;
    {
        ManagerLock guard(mutex_);
        dataCache_.clear();
        listener_.reset();
        // The list is swapped into a local so that the detaching below, and the release of the
        // references, happen without mutex_ held.
        conferences.swap(conferences_);
    }
    for (const UniRef<Conference>& conference : conferences) conference->detachFromManager();
}

void ConferenceManager::setListener(ConferenceManagerListener* listener) {
    // Declared before the guard and so destroyed after it: the reference to the old listener is
    // given up once mutex_ is free, and a destructor it may trigger does not run under the lock.
    UniRef<ConferenceManagerListener> replaced;
    ManagerLock guard(mutex_);
    replaced = std::move(listener_);
    listener_ = UniRef<ConferenceManagerListener>(listener);
}

// Hands out a counted reference, so a callback can run without mutex_ while the listener stays
// alive, even if setListener replaces it in the meantime.
UniRef<ConferenceManagerListener> ConferenceManager::listenerRef() const {
    ManagerLock guard(mutex_);
    return listener_;
}

uint32_t ConferenceManager::nowMs() {
    return clock_->nowMs();
}

// ---- text ------------------------------------------------------------------------------------

const char* ConferenceManager::stateName(int state) {
    // A value outside the table reads as STATE_UNKNOWN instead of indexing past its ends.
    if (state < STATE_UNKNOWN || state > STATE_TERMINATING) return "STATE_UNKNOWN";
    return kManagerStateNames[state];
}

// With false this is the one-line prefix of the log messages, for example
// "ConferenceManager|state=STATE_INITIALIZED, ..., #conf=2". With true each conference follows on
// a line of its own, and its toString runs while mutex_ is held.
UniStr ConferenceManager::toString(bool withConferences) const {
    ManagerLock guard(mutex_);
    UniStrBuf text;
    text.append("ConferenceManager|state=");
    text.append(stateName(getState()));
    text.append(", clientAPI=");
    text.append(kClientApiVersion);
    text.append(", serverAPI=");
    text.append(getServerApiVersion());
    text.append(", #conf=");
    text.append(static_cast<int>(conferences_.size()));
    if (withConferences) {
        for (size_t i = 0; i < conferences_.size(); ++i) {
            text.append("\n  conf");
            text.append(static_cast<int>(i));
            text.append("=");
            if (conferences_[i]) {
                text.append(conferences_[i]->toString(true));
            } else {
                text.append("NULL");
            }
            text.append("\n");
        }
    }
    return UniStr(text);
}

int ConferenceManager::getConferenceCount() const {
    ManagerLock guard(mutex_);
    return static_cast<int>(conferences_.size());
}

// The constructor creates the timer with a period of 0, so this stays 0 until an initialize has
// sent a handshake and set the timeout it chose.
int ConferenceManager::getHandshakeTimeoutMs() const {
    return initTimer_ ? initTimer_->getPeriod() : 0;
}

// ---- look-ups --------------------------------------------------------------------------------

UniRef<Conference> ConferenceManager::findConference(const UniStrAbstract& id) {
    // The result is a counted reference, null when no id matches, so it remains usable after the
    // lock is gone even if the conference is removed from the list.
    ManagerLock guard(mutex_);
    for (const UniRef<Conference>& conference : conferences_) {
        if (conference->getId() == id) return conference;
    }
    return UniRef<Conference>();
}

UniRef<Conference> ConferenceManager::getActiveConference() {
    ManagerLock guard(mutex_);
    for (const UniRef<Conference>& conference : conferences_) {
        if (conference->getIsActive()) return conference;
    }
    return UniRef<Conference>();
}

// ---- initialize and terminate ----------------------------------------------------------------

void ConferenceManager::initialize(int serverApiVersion, unsigned int timeoutMs, void* context) {
    const int state = getState();
    // A start is possible from the unknown state and again after a failure. While a handshake is
    // pending, when already initialized or during termination the call is only logged, and the
    // context gets no callback.
    if (state != STATE_UNKNOWN && state != STATE_INITIALIZATION_FAILED) {
        logger_->warn("%s Initialize can't be performed, current ConferenceManager state %s",
                      toString(false).c_str(), stateName(state));
        return;
    }
    UniRef<ConferenceManagerListener> listener = listenerRef();
    if (!listener) {
        logger_->error("%s Initialize can't be performed, listener not set",
                       toString(false).c_str());
        return;
    }
    serverApiVersion_.store(serverApiVersion);
    // A version other than 0 means the caller already knows the server: the result is settled by
    // comparison, no message leaves and no timer starts. onInitialization then runs on the calling
    // thread before initialize returns.
    if (serverApiVersion != 0) {
        const bool success = serverApiVersion >= kClientApiVersion;
        state_.store(success ? STATE_INITIALIZED : STATE_INITIALIZATION_FAILED);
        listener->onInitialization(success, serverApiVersion, context);
        return;
    }

    JSON_object params;
    params.set(UniStr("PDS_API_version"), JSON_primitive(kClientApiVersion));
    JSON_object command;
    command.set(UniStr("command"), JSON_primitive(kHandshakeCommandName));
    command.set(UniStr("params"), params);
    // The comparison is strict: a timeout equal to kMinHandshakeTimeoutMs, or below it, is
    // replaced by the default and not raised to the minimum. Just one millisecond more is taken as
    // given.
    const unsigned int timeout =
        timeoutMs > kMinHandshakeTimeoutMs ? timeoutMs : kDefaultHandshakeTimeoutMs;
    logger_->info(
        "%s Performing handshaking during initialization, failure timeout set to %d "
        "millis",
        toString(false).c_str(), static_cast<int>(timeout));
    // Pending before the handshake leaves, so that an answer as quick as a
    // loopback finds the state it needs.
    {
        ManagerLock guard(mutex_);
        initContext_ = context;
    }
    state_.store(STATE_INITIALIZATION_PENDING);
    // 0 is sendCommand's mark for failure. The stored context is then cleared and the caller is
    // told directly, with the state already failed, so the callback may itself call initialize
    // again.
    if (sendCommand(command) == 0) {
        logger_->error(
            "%s Initialization handshaking message could not be sent, initialization "
            "failure",
            toString(false).c_str());
        {
            ManagerLock guard(mutex_);
            initContext_ = nullptr;
        }
        state_.store(STATE_INITIALIZATION_FAILED);
        listener->onInitialization(false, 0, context);
        return;
    }
    // Stopped first, so the new period applies to a fresh run. If the answer was processed before
    // this point, the timer still starts, but its expiry finds no pending handshake and reports
    // nothing.
    initTimer_->stop();
    initTimer_->setPeriod(static_cast<int>(timeout));
    initTimer_->start();
}

void ConferenceManager::terminate(void* context) {
    // Waits for the request the manager thread is processing and holds off the next one until the
    // end. The mutex is recursive, so a callback that runs on the manager thread during a request
    // can call terminate without blocking on itself.
    std::lock_guard<std::recursive_mutex> work(workMutex_);
    state_.store(STATE_TERMINATING);
    UniRef<ConferenceManagerListener> listener = listenerRef();
    // A handshake timer left running would fail a later initialisation.
    initTimer_->stop();
    commandTimer_->stop();
    {
        ManagerLock guard(mutex_);
        initContext_ = nullptr;
    }
    // In the terminating state no queued command is run. Each one that has a conference is
    // answered with RES_ERROR_SEND_FAILURE, while received messages are discarded.
    drainQueue(true);
    {
        ManagerLock guard(mutex_);
        dataCache_.clear();
    }
    for (;;) {
        // One conference is taken per pass and the list is looked at afresh each time, so a
        // callback may change it. The local reference keeps the conference alive until
        // onConferenceDestroyed has returned, and mutex_ is free during the calls.
        UniRef<Conference> conference;
        {
            ManagerLock guard(mutex_);
            if (conferences_.empty()) break;
            conference = std::move(conferences_.front());
            conferences_.erase(conferences_.begin());
        }
        conference->abandonCommand();
        conference->detachFromManager();
        if (listener) listener->onConferenceDestroyed(this, conference.get());
    }
    if (listener) listener->onTermination(true, context);
    // Set after the last callback, so an initialize called from within onTermination still finds
    // STATE_TERMINATING and is refused. Once terminate has returned, the manager can be
    // initialized again.
    state_.store(STATE_UNKNOWN);
}

// ---- sending ---------------------------------------------------------------------------------

uint32_t ConferenceManager::sendCommand(JSON_object& command) {
    UniRef<ConferenceManagerListener> listener = listenerRef();
    if (!listener) {
        logger_->warn("%s ConferenceManagerListener not set, cannot send conferencing message: %s",
                      toString(false).c_str(), command.toString().c_str());
        return 0;
    }
    // fetch_add gives the old value, hence the + 1: a counter at 4 yields 5 and stands at 5
    // afterwards. The step is atomic, so two threads sending at once get different numbers. A
    // failed send uses up its number too.
    const uint32_t seqn = seqCounter_.fetch_add(1) + 1;
    command.set(UniStr("seqn"), JSON_primitive(static_cast<unsigned int>(seqn)));
    command.set(UniStr("app_id"), JSON_primitive(appId_));
    return listener->sendConferencingMessage(command.toString()) ? seqn : 0;
}

// ---- receiving -------------------------------------------------------------------------------

bool ConferenceManager::processConferenceMessage(const UniStrAbstract& text) {
    std::vector<std::unique_ptr<JSON_object>> messages;
    int first = 0;
    // Leading white space is skipped only to find the first significant character, which tells an
    // array of messages from a single one. The parsers below still get the whole text.
    while (first < text.length() && (text[first] == ' ' || text[first] == '\t' ||
                                     text[first] == '\r' || text[first] == '\n')) {
        ++first;
    }
    bool parsed = false;
    if (text[first] == '[') {
        JSON_array array;
        if (array.fromText(text.c_str(), text.length())) {
            parsed = true;
            for (int i = 0; i < array.getCount(); ++i) {
                const JSON_abstract* element = array.getElement(i, JSON_abstract::TYPE_OBJECT);
                // The array owns its elements and ends with this block, so each message is cloned.
                // An element that is no object is replaced by an empty one, which leaves the
                // verdict to the classifier and lets the other elements go on.
                messages.emplace_back(element != nullptr
                                          ? static_cast<JSON_object*>(element->clone())
                                          : new JSON_object());
            }
        }
    } else {
        auto object = std::make_unique<JSON_object>();
        if (object->fromText(text.c_str(), text.length())) {
            parsed = true;
            messages.push_back(std::move(object));
        }
    }
    const UniStr prefix = toString(false);
    if (!parsed) {
        logger_->warn("%s Invalid message passed to processConferenceMessage: %s", prefix.c_str(),
                      text.c_str());
        return false;
    }
    const ConferenceMessageClassifier classifier(logger_, appId_);
    bool allAccepted = true;
    for (std::unique_ptr<JSON_object>& message : messages) {
        // A null request means the classifier did not accept the message. The rest are still
        // posted: of three messages with the second refused, the first and third are queued and
        // the method returns false.
        ConferenceRequestPtr request = classifier.classify(std::move(message), prefix, text);
        if (!request) {
            allAccepted = false;
            continue;
        }
        postRequest(std::move(request));
    }
    // True says that the messages were classified, not that they will be processed: a full queue
    // or the state at processing time can still drop them.
    return allAccepted;
}

// ---- the queue -------------------------------------------------------------------------------

void ConferenceManager::postRequest(ConferenceRequestPtr request) {
    if (!request) return;
    // These two carry the losers out of the locked block, so that logging and answering happen
    // without queueMutex_. The answer can run caller code, which may post again.
    ConferenceRequestPtr refused;
    ConferenceRequestPtr dropped;
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        if (requests_.size() >= kMaxQueuedRequests) {
            if (isCommandKind(request->kind)) {
                refused = std::move(request);
            } else {
                // A full queue makes room for a received message by giving up the oldest received
                // one, not a command. With C1, M1, M2 queued and M3 arriving, M1 goes and the
                // queue is C1, M2, M3. If only commands wait, the new message itself is dropped.
                auto oldest = std::find_if(requests_.begin(), requests_.end(),
                                           [](const ConferenceRequestPtr& queued) {
                                               return isReceivedMessageKind(queued->kind);
                                           });
                if (oldest != requests_.end()) {
                    dropped = std::move(*oldest);
                    requests_.erase(oldest);
                    requests_.push_back(std::move(request));
                } else {
                    dropped = std::move(request);
                }
            }
        } else {
            requests_.push_back(std::move(request));
        }
    }
    if (dropped) {
        const uint64_t count = droppedMessages_.fetch_add(1) + 1;
        logger_->warn(
            "%s Request queue full (%d requests): dropped the received message %s; "
            "%llu dropped so far",
            toString(false).c_str(), static_cast<int>(kMaxQueuedRequests),
            requestKindName(dropped->kind), static_cast<unsigned long long>(count));
    }
    if (refused) {
        logger_->warn("%s Request queue full (%d requests): conference command %s refused",
                      toString(false).c_str(), static_cast<int>(kMaxQueuedRequests),
                      requestKindName(refused->kind));
        // The command's caller is answered here, on its own thread, because the request never
        // reaches the manager thread. There is no signal afterwards, as the queue has not changed.
        if (refused->conference) {
            refused->conference->answerUnprocessed(*refused, Result::RES_ERROR_SEND_FAILURE);
        }
        return;
    }
    signal_.signal();
}

ConferenceRequestPtr ConferenceManager::takeRequest() {
    // The lock covers only the removal, so requests can be posted while the one taken is being
    // processed. Null means an empty queue and ends the loops of the callers.
    std::lock_guard<std::mutex> guard(queueMutex_);
    if (requests_.empty()) return nullptr;
    ConferenceRequestPtr request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

void ConferenceManager::drainQueue(bool answerCommands) {
    while (ConferenceRequestPtr request = takeRequest()) {
        logger_->debug("%s Processing command still in queue = [%d] %s.\n", toString(false).c_str(),
                       static_cast<int>(request->kind), requestKindName(request->kind));
        process(*request, answerCommands);
    }
}

// ---- the thread ------------------------------------------------------------------------------

void ConferenceManager::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    // The flag is set before the signal. The other way round, run() could wake, see no stop
    // request and go back to waiting.
    signal_.signal();
}

void ConferenceManager::run() {
    for (;;) {
        signal_.waitForever();
        // One wake-up empties the queue, since several posts may come together in a single signal.
        // A wake-up that finds nothing does no harm.
        for (;;) {
            // Taken before the request leaves the queue, so terminate cannot slip in between
            // taking and processing it. It is released after each request, which gives terminate a
            // chance to run between two of them.
            std::lock_guard<std::recursive_mutex> work(workMutex_);
            ConferenceRequestPtr request = takeRequest();
            if (!request) break;
            process(*request, true);
        }
        // exchange clears the flag before the check starts, so a timer firing during the check
        // sets it again and leads to another one.
        if (commandCheckDue_.exchange(false)) {
            std::lock_guard<std::recursive_mutex> work(workMutex_);
            checkCommandTimeouts();
        }
        // Tested after the queue and the timeouts, so requests already waiting at a stop are still
        // processed.
        if (isStopRequested()) return;
    }
}

void ConferenceManager::process(ConferenceRequest& request, bool answerCommands) {
    const int state = getState();
    // The handshake answer is handled first because it is the one message accepted while
    // initialization is pending. In any other state it is late and is ignored.
    if (request.kind == Kind::ProcessConferenceApiInitializeResponse) {
        if (state == STATE_INITIALIZATION_PENDING) processHandshakeResponse(request);
        return;
    }
    if (request.kind == Kind::ProcessConferenceNotificationEvent) {
        if (state == STATE_INITIALIZED) processNotification(request);
        return;
    }
    // Notifications and responses that arrive outside STATE_INITIALIZED are dropped without a
    // reply. Commands differ, because someone holds a context and waits for a result.
    if (isReceivedMessageKind(request.kind)) {
        if (state == STATE_INITIALIZED) processResponse(request);
        return;
    }
    if (!isCommandKind(request.kind)) return;
    if (state == STATE_INITIALIZED) {
        processCommand(request);
    } else if (answerCommands) {
        answerDiscardedCommand(request);
    }
}

void ConferenceManager::processHandshakeResponse(ConferenceRequest& request) {
    initTimer_->stop();
    UniRef<ConferenceManagerListener> listener = listenerRef();
    const JSON_object& message = *request.message;
    const JSON_object* result = conference_json::objectOf(message, "result");
    // -1 marks a value that was not read. A response that itself carries -1 for either field
    // therefore counts as incomplete as well.
    int resCode = -1;
    int version = -1;
    const bool complete = result != nullptr &&
                          conference_json::readInt(*result, "resCode", resCode) &&
                          conference_json::readInt(*result, "PDS_API_version", version) &&
                          resCode != -1 && version != -1;
    void* context;
    {
        ManagerLock guard(mutex_);
        context = initContext_;
        initContext_ = nullptr;
    }
    int expected = STATE_INITIALIZATION_PENDING;
    if (!complete) {
        logger_->error("%s Invalid conferenceApiInitialize command response message: %s",
                       toString(false).c_str(), message.toString().c_str());
        // The handshake timer may have failed it first; then it is told.
        if (!state_.compare_exchange_strong(expected, STATE_INITIALIZATION_FAILED)) return;
        // 0 records that no usable version is known, so commands refused later are answered as
        // send failures and not as unsupported.
        serverApiVersion_.store(0);
        if (listener) listener->onInitialization(false, 0, context);
        return;
    }
    // Stored before the state changes, so whoever sees STATE_INITIALIZED finds the version in
    // place. It is kept when the server is too old, and answerDiscardedCommand uses it to name
    // that reason.
    serverApiVersion_.store(version);
    const bool success = resCode >= Result::RES_OK && version >= kClientApiVersion;
    // The exchange works only while the handshake is pending. If the timeout got there first, the
    // state stays failed and no second onInitialization is sent from here.
    if (!state_.compare_exchange_strong(
            expected, success ? STATE_INITIALIZED : STATE_INITIALIZATION_FAILED)) {
        return;
    }
    if (listener) listener->onInitialization(success, version, context);
}

void ConferenceManager::processNotification(ConferenceRequest& request) {
    const JSON_object& message = *request.message;
    const JSON_object* details = conference_json::objectOf(message, "details");
    if (details == nullptr) {
        logger_->error("%s Missing details object in conferenceNotification event %s",
                       toString(false).c_str(), message.toString().c_str());
        return;
    }
    const JSON_object* object = conference_json::objectOf(*details, "conference");
    if (object == nullptr) {
        logger_->error("%s Missing conference object in conferenceNotification event %s",
                       toString(false).c_str(), details->toString().c_str());
        return;
    }
    UniStr id;
    if (!conference_json::readString(*object, "id", id)) {
        logger_->error("%s Missing conference id in conferenceNotification event %s",
                       toString(false).c_str(), object->toString().c_str());
        return;
    }
    uint32_t seqN = 0;
    if (!conference_json::readUInt(*object, "seqN", seqN)) {
        logger_->error("%s Missing seqN conferenceNotification event %s", toString(false).c_str(),
                       object->toString().c_str());
        return;
    }
    {
        // The order check. Nothing makes an entry yet, so for now it only
        // refuses a sequence number of 0.
        ManagerLock guard(mutex_);
        DataCacheEntry* entry = nullptr;
        for (const std::unique_ptr<DataCacheEntry>& cached : dataCache_) {
            if (cached->conferenceId == id) entry = cached.get();
        }
        if (entry != nullptr) {
            if (seqN <= entry->seqN) return;
            entry->seqN = seqN;
        } else if (seqN == 0) {
            return;
        }
    }

    UniRef<Conference> conference = findConference(id);
    const bool isNew = !conference;
    // A conference for an unknown id is built at once, but stays out of the list until its first
    // notification shows a self participant.
    if (isNew) conference = UniRef<Conference>::adopt(new Conference(this, id));
    const int outcome = conference->updateFromNotification(*object);
    UniRef<ConferenceManagerListener> listener = listenerRef();
    if (outcome == Conference::OUTCOME_SELF_NEW || outcome == Conference::OUTCOME_SELF) {
        if (isNew) {
            {
                ManagerLock guard(mutex_);
                // Listed before onConferenceCreated, so the callback can already find it by id.
                // Its own events follow through notifyListener after that.
                conferences_.push_back(conference);
            }
            if (listener) listener->onConferenceCreated(this, conference.get());
        }
        conference->notifyListener(!isNew);
        return;
    }
    // The notification for a listed conference no longer has a self participant, so the conference
    // ends here. Its last events are reported first, then it is unlisted, and
    // onConferenceDestroyed comes last. The local reference keeps it alive after it has left the
    // list.
    if (outcome == Conference::OUTCOME_NO_SELF && !isNew) {
        conference->notifyListener(false);
        removeConference(conference.get());
        conference->abandonCommand();
        conference->detachFromManager();
        if (listener) listener->onConferenceDestroyed(this, conference.get());
        return;
    }
    // A new conference that did not get listed is cut loose from the manager before its reference
    // goes. A listed one with some other outcome stays as it is.
    if (isNew) conference->detachFromManager();
}

// Does nothing when the conference is not listed. The loop returns straight after the erase, which
// invalidates the iterator. The caller must hold a reference of its own if it goes on using the
// conference.
void ConferenceManager::removeConference(Conference* conference) {
    ManagerLock guard(mutex_);
    for (auto it = conferences_.begin(); it != conferences_.end(); ++it) {
        if (it->get() == conference) {
            conferences_.erase(it);
            return;
        }
    }
}

void ConferenceManager::processResponse(ConferenceRequest& request) {
    // Looked up by id at processing time, because a notification or terminate may have removed the
    // conference since the command was sent. Such a response is logged at debug level and dropped.
    UniRef<Conference> conference = findConference(request.conferenceId);
    const JSON_object& message = *request.message;
    if (!conference) {
        logger_->debug(unknownConferenceLine(request.kind), toString(false).c_str(),
                       request.conferenceId.c_str(), message.toString().c_str());
        return;
    }
    const uint32_t seqn = request.seqn;
    const int resCode = request.resCode;
    switch (request.kind) {
        case Kind::ProcessConferenceInviteResponse:
            conference->processInviteResponse(message, seqn, resCode);
            break;
        case Kind::ProcessConferenceKickResponse:
            conference->processKickResponse(message, seqn, resCode);
            break;
        case Kind::ProcessConferenceStartRecordingResponse:
            conference->processStartRecordingResponse(message, seqn, resCode);
            break;
        case Kind::ProcessConferenceStopRecordingResponse:
            conference->processStopRecordingResponse(message, seqn, resCode);
            break;
        case Kind::ProcessConferenceParticipantChangeLayoutResponse:
            conference->processChangeLayoutResponse(message, seqn, resCode);
            break;
        case Kind::ProcessConferenceMuteResponse:
            conference->processMuteResponse(message, seqn, resCode);
            break;
        case Kind::ProcessConferenceMuteAllResponse:
            conference->processMuteAllResponse(message, seqn, resCode);
            break;
        default:
            break;
    }
}

void ConferenceManager::processCommand(ConferenceRequest& request) {
    Conference* conference = request.conference.get();
    if (conference == nullptr) return;
    // The context is moved out of the request, and the send method called below takes over the
    // duty to answer with it.
    ConferenceCallerContextPtr context = std::move(request.callerContext);
    switch (request.kind) {
        case Kind::AddParticipant:
            conference->sendAddParticipant(request.text, std::move(context));
            break;
        case Kind::RemoveParticipant:
            conference->sendRemoveParticipant(request.participant.get(), std::move(context));
            break;
        case Kind::StartRecording:
            conference->sendStartRecording(std::move(context));
            break;
        case Kind::StopRecording:
            conference->sendStopRecording(std::move(context));
            break;
        case Kind::MergeWithActiveConference: {
            // The active conference is determined when the command runs, not when it was queued,
            // and may be null. The local reference holds it for the length of the call.
            UniRef<Conference> active = getActiveConference();
            conference->sendMergeWithActive(active.get(), std::move(context));
            break;
        }
        case Kind::MigrateFromActiveConference: {
            UniRef<Conference> active = getActiveConference();
            conference->sendMigrateFromActive(active.get(), std::move(context));
            break;
        }
        case Kind::ChangeParticipantLayout:
            conference->sendParticipantChangeLayout(request.participant.get(), request.text,
                                                    std::move(context));
            break;
        case Kind::MuteParticipant:
            conference->sendMuteParticipant(request.participant.get(), request.muted,
                                            std::move(context));
            break;
        case Kind::MuteAll:
            conference->sendMuteAll(request.muted, std::move(context));
            break;
        default:
            break;
    }
    // Started after every command, even if the send failed. In that case the next check finds
    // nothing in flight and stops the timer again.
    startCommandTimer();
}

void ConferenceManager::answerDiscardedCommand(ConferenceRequest& request) {
    if (!request.conference) return;
    const int version = getServerApiVersion();
    // Not supported is the answer only after a handshake that gave a real but too low version.
    // With a client version of 2, a server version of 1 gives RES_ERROR_NOT_SUPPORTED, while 0
    // (unknown), or 2 with a failing result code, gives RES_ERROR_SEND_FAILURE.
    const bool unsupported =
        getState() == STATE_INITIALIZATION_FAILED && version != 0 && version < kClientApiVersion;
    const int code = unsupported ? Result::RES_ERROR_NOT_SUPPORTED : Result::RES_ERROR_SEND_FAILURE;
    logger_->info("%s Conference command %s not run in this state; answered %s",
                  toString(false).c_str(), requestKindName(request.kind), Result::resultName(code));
    request.conference->answerUnprocessed(request, code);
}

// ---- timers ------------------------------------------------------------------------------------

void ConferenceManager::startCommandTimer() {
    // A running timer is left alone, so a stream of new commands does not keep pushing the next
    // check back.
    if (!commandTimer_->isRunning()) commandTimer_->start();
}

void ConferenceManager::checkCommandTimeouts() {
    std::vector<UniRef<Conference>> conferences;
    {
        ManagerLock guard(mutex_);
        // The check works on a copy of the list, so expireCommand runs without mutex_ and may lead
        // to changes in the list itself.
        conferences = conferences_;
    }
    const uint32_t now = nowMs();
    bool inFlight = false;
    for (const UniRef<Conference>& conference : conferences) {
        // Expiry comes before the question whether a command is in flight, so one that has just
        // timed out does not keep the timer alive. It is also a separate statement, so it is done
        // for every conference even once inFlight is true.
        conference->expireCommand(now);
        inFlight = inFlight || conference->hasCommandInFlight();
    }
    if (!inFlight) commandTimer_->stop();
}

void ConferenceManager::onEvent(EvEvent* event) {
    if (event == nullptr) return;
    if (initTimer_ && event->getSource() == initTimer_->eventSource()) {
        // Stopping here makes the handshake timer fire once per handshake. Its timeout is handled
        // directly on the thread that delivers the event.
        initTimer_->stop();
        onHandshakeTimeout();
    } else if (commandTimer_ && event->getSource() == commandTimer_->eventSource()) {
        // The command check is only noted here and left to the manager thread, where it runs under
        // workMutex_ like the commands themselves.
        commandCheckDue_.store(true);
        signal_.signal();
    }
}

void ConferenceManager::onHandshakeTimeout() {
    // Only a handshake still waiting fails: an expiry that raced with its
    // answer, or with terminate, changes nothing.
    int expected = STATE_INITIALIZATION_PENDING;
    if (!state_.compare_exchange_strong(expected, STATE_INITIALIZATION_FAILED)) return;
    UniRef<ConferenceManagerListener> listener = listenerRef();
    // The state has already changed to failed by now, so even without a listener a new initialize
    // is possible later.
    if (!listener) {
        logger_->error(
            "%s Initialization timer elapsed, ConferenceManagerListener not set: cannot "
            "invoke onInitialization",
            toString(false).c_str());
        return;
    }
    void* context;
    {
        ManagerLock guard(mutex_);
        context = initContext_;
        initContext_ = nullptr;
    }
    listener->onInitialization(false, getServerApiVersion(), context);
}
