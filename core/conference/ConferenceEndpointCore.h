#pragma once

#include <mutex>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceCallerContext.h"
#include "conference/ConferenceCoreEvents.h"
#include "conference/ConferenceManager.h"
#include "conference/TaveshConferenceListeners.h"
#include "log/json/JSON_object.h"

class MillisecondClock;
class SIPTimerSource;
class TlcEndpoint;
class UniBody;

// What the conferencing of one endpoint reports to the application: the
// outcome of the protocol's start, and the JSON events and command responses
// of ConferenceCoreEvents (its table names them). The threads are the
// conference manager's (ConferenceManagerListener.h, ConferenceListener.h);
// initialisation and the end of the conferences may also come on the thread
// that reported the registration.
class ConferenceReportListener {
public:
    virtual ~ConferenceReportListener() = default;

    // The protocol is up (success) or not, with the service's API version
    // (0 when the service never said).
    virtual void onConferencingInitialized(bool success, int serverApiVersion) = 0;
    virtual void onConferenceEvent(const char* event, const JSON_object& details) = 0;
    // The final response to the command the context came with.
    virtual void onConferenceResponse(const ConferenceCallerContext& context, const char* command,
                                      const JSON_object& result) = 0;
};

// The core's conferencing over one call-control endpoint: the conference
// manager, the two listener forwarders and the JSON side, wired the way the
// core object wires them.
//
//   registration REGISTERED   ConferenceManager::initialize(service API version,
//                             kHandshakeTimeoutMs); again only after an unregistration,
//                             so a refresh changes nothing
//   registration UNREGISTERED ConferenceManager::terminate (every conference ends)
//   server message            a body of ConferenceManager::kEventPackage (the name
//                             compared ignoring case) goes to processConferenceMessage
//   the manager's texts       a PUBLISH of that package to the service target through
//                             the endpoint (TlcEndpoint::sendPublish)
//
// The endpoint's listener hands its onChangeRegStatus and onServerMessage
// here; the endpoint and the report listener outlive this object. The
// conference operations (any thread) find the conference, and the participant
// where one is named, by id: false when either is unknown, else the command is
// queued and its outcome comes as the response of the command named in
// ConferenceCoreEvents. Lines and their call handlers are not this object's:
// a new server call leg of the self participant only reaches its event.
class ConferenceEndpointCore : private ConferenceCoreHost {
public:
    // The core publishes to "*", which the endpoint completes with the
    // registrar's domain.
    static constexpr const char* kDefaultServiceTarget = "*";
    static constexpr unsigned int kHandshakeTimeoutMs = 3000;

    // serviceApiVersion: the configuration's conferencing version of the
    // service (0: ask the service; 2 and up: taken at once; anything else
    // fails at once). clock and timers: ConferenceManager's seams (null: the
    // runtime's).
    ConferenceEndpointCore(TlcEndpoint& endpoint, ConferenceReportListener& reports,
                           int serviceApiVersion,
                           const UniStr& serviceTarget = UniStr(kDefaultServiceTarget),
                           MillisecondClock* clock = nullptr, SIPTimerSource* timers = nullptr);
    // stop(), then the manager's thread ends.
    ~ConferenceEndpointCore() override;

    ConferenceEndpointCore(const ConferenceEndpointCore&) = delete;
    ConferenceEndpointCore& operator=(const ConferenceEndpointCore&) = delete;

    // TlcEndpointListener::onChangeRegStatus's state (TlcRegClient::State).
    void onRegistrationChanged(int state);
    // TlcEndpointListener::onServerMessage's package and body; true when it
    // was the conferencing package.
    bool onServerMessage(const UniStr& eventType, const UniBody& body);
    // Ends every conference (reported) and detaches the listeners; nothing is
    // reported afterwards and registration changes are ignored.
    void stop();

    ConferenceManager& getManager() { return manager_; }

    bool mergeWithActive(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool migrateFromActive(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool addParticipant(const UniStrAbstract& conferenceId, const UniStrAbstract& dialString,
                        ConferenceCallerContextPtr context);
    bool removeParticipant(const UniStrAbstract& conferenceId, const UniStrAbstract& participantId,
                           ConferenceCallerContextPtr context);
    bool startRecording(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool stopRecording(const UniStrAbstract& conferenceId, ConferenceCallerContextPtr context);
    bool participantChangeLayout(const UniStrAbstract& conferenceId,
                                 const UniStrAbstract& participantId,
                                 const UniStrAbstract& layoutName,
                                 ConferenceCallerContextPtr context);
    bool muteParticipant(const UniStrAbstract& conferenceId, const UniStrAbstract& participantId,
                         bool muted, ConferenceCallerContextPtr context);
    bool muteAll(const UniStrAbstract& conferenceId, bool muted,
                 ConferenceCallerContextPtr context);

private:
    // The JSON side; the start of the protocol, which the core's own
    // callback leaves unreported, goes to the report listener as well.
    class Events : public ConferenceCoreEvents {
    public:
        Events(ConferenceCoreHost& host, ConferenceReportListener& reports)
            : ConferenceCoreEvents(host), reports_(reports) {}
        void onInitialization(bool success, int serverApiVersion, void* context) override;

    private:
        ConferenceReportListener& reports_;
    };

    // ---- ConferenceCoreHost -----------------------------------------------------------
    void postConferenceEvent(const char* event, const JSON_object& details) override;
    void postConferenceResponse(const ConferenceCallerContext& context, const char* command,
                                const JSON_object& result) override;
    bool publishConferencingMessage(const UniStr& text) override;
    bool setServerCallLegId(int line, const UniStr& serverCallLegId) override;

    TlcEndpoint& endpoint_;
    ConferenceReportListener& reports_;
    const int serviceApiVersion_;
    const UniStr serviceTarget_;
    // Registration changes and stop, one at a time.
    std::mutex registrationMutex_;
    bool registered_ = false;
    bool stopped_ = false;
    Events events_;
    UniRef<TaveshConferenceListener> conferenceListener_;
    UniRef<TaveshConferenceManagerListener> managerListener_;
    // Last: its thread ends before the listeners go.
    ConferenceManager manager_;
};
