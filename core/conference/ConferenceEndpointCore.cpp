#include "conference/ConferenceEndpointCore.h"

#include "base/container/UniBody.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "conference/Conference.h"
#include "conference/Participant.h"

void ConferenceEndpointCore::Events::onInitialization(bool success, int serverApiVersion,
                                                      void* context) {
    ConferenceCoreEvents::onInitialization(success, serverApiVersion, context);
    reports_.onConferencingInitialized(success, serverApiVersion);
}

ConferenceEndpointCore::ConferenceEndpointCore(TlcEndpoint& endpoint,
                                               ConferenceReportListener& reports,
                                               int serviceApiVersion, const UniStr& serviceTarget,
                                               MillisecondClock* clock, SIPTimerSource* timers)
    : endpoint_(endpoint),
      reports_(reports),
      serviceApiVersion_(serviceApiVersion),
      serviceTarget_(serviceTarget),
      events_(*this, reports),
      conferenceListener_(
          UniRef<TaveshConferenceListener>::adopt(new TaveshConferenceListener(&events_))),
      managerListener_(UniRef<TaveshConferenceManagerListener>::adopt(
          new TaveshConferenceManagerListener(&events_))),
      manager_(clock, timers) {
    events_.setConferenceListener(conferenceListener_.get());
    manager_.setListener(managerListener_.get());
}

ConferenceEndpointCore::~ConferenceEndpointCore() {
    stop();
}

void ConferenceEndpointCore::onRegistrationChanged(int state) {
    std::lock_guard<std::mutex> guard(registrationMutex_);
    if (stopped_) return;
    if (state == TlcRegClient::REGISTERED && !registered_) {
        registered_ = true;
        manager_.initialize(serviceApiVersion_, kHandshakeTimeoutMs, nullptr);
    } else if (state == TlcRegClient::UNREGISTERED && registered_) {
        registered_ = false;
        manager_.terminate(nullptr);
    }
}

bool ConferenceEndpointCore::onServerMessage(const UniStr& eventType, const UniBody& body) {
    if (!eventType.equalsIgnoreCase(ConferenceManager::kEventPackage)) return false;
    // Whether the manager took it is its own log's matter: the service has
    // had its 200 already.
    manager_.processConferenceMessage(body.getContent());
    return true;
}

void ConferenceEndpointCore::stop() {
    std::lock_guard<std::mutex> guard(registrationMutex_);
    if (stopped_) return;
    stopped_ = true;
    registered_ = false;
    manager_.terminate(nullptr);
    manager_.setListener(nullptr);
    events_.setConferenceListener(nullptr);
}

// ---- the conference operations ---------------------------------------------------------------

bool ConferenceEndpointCore::mergeWithActive(const UniStrAbstract& conferenceId,
                                             ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    if (!conference) return false;
    conference->mergeWithActive(std::move(context));
    return true;
}

bool ConferenceEndpointCore::migrateFromActive(const UniStrAbstract& conferenceId,
                                               ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    if (!conference) return false;
    conference->migrateFromActive(std::move(context));
    return true;
}

bool ConferenceEndpointCore::addParticipant(const UniStrAbstract& conferenceId,
                                            const UniStrAbstract& dialString,
                                            ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    if (!conference) return false;
    conference->addParticipant(dialString, std::move(context));
    return true;
}

bool ConferenceEndpointCore::removeParticipant(const UniStrAbstract& conferenceId,
                                               const UniStrAbstract& participantId,
                                               ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    UniRef<Participant> participant =
        conference ? conference->findParticipantById(participantId) : UniRef<Participant>();
    if (!participant) return false;
    conference->removeParticipant(participant.get(), std::move(context));
    return true;
}

bool ConferenceEndpointCore::startRecording(const UniStrAbstract& conferenceId,
                                            ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    if (!conference) return false;
    conference->startRecording(std::move(context));
    return true;
}

bool ConferenceEndpointCore::stopRecording(const UniStrAbstract& conferenceId,
                                           ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    if (!conference) return false;
    conference->stopRecording(std::move(context));
    return true;
}

bool ConferenceEndpointCore::participantChangeLayout(const UniStrAbstract& conferenceId,
                                                     const UniStrAbstract& participantId,
                                                     const UniStrAbstract& layoutName,
                                                     ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    UniRef<Participant> participant =
        conference ? conference->findParticipantById(participantId) : UniRef<Participant>();
    if (!participant) return false;
    conference->participantChangeLayout(participant.get(), layoutName, std::move(context));
    return true;
}

bool ConferenceEndpointCore::muteParticipant(const UniStrAbstract& conferenceId,
                                             const UniStrAbstract& participantId, bool muted,
                                             ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    UniRef<Participant> participant =
        conference ? conference->findParticipantById(participantId) : UniRef<Participant>();
    if (!participant) return false;
    conference->muteParticipant(participant.get(), muted, std::move(context));
    return true;
}

bool ConferenceEndpointCore::muteAll(const UniStrAbstract& conferenceId, bool muted,
                                     ConferenceCallerContextPtr context) {
    UniRef<Conference> conference = manager_.findConference(conferenceId);
    if (!conference) return false;
    conference->muteAll(muted, std::move(context));
    return true;
}

// ---- ConferenceCoreHost ------------------------------------------------------------------------

void ConferenceEndpointCore::postConferenceEvent(const char* event, const JSON_object& details) {
    reports_.onConferenceEvent(event, details);
}

void ConferenceEndpointCore::postConferenceResponse(const ConferenceCallerContext& context,
                                                    const char* command,
                                                    const JSON_object& result) {
    reports_.onConferenceResponse(context, command, result);
}

bool ConferenceEndpointCore::publishConferencingMessage(const UniStr& text) {
    return endpoint_.sendPublish(serviceTarget_, UniStr(ConferenceManager::kEventPackage),
                                 UniBody(ConferenceManager::kContentType, text), nullptr);
}

bool ConferenceEndpointCore::setServerCallLegId(int, const UniStr&) {
    return false;
}
