#pragma once

#include "base/file/ArcHandler.h"
#include "base/object/UniRef.h"
#include "gui/oncall/OnCallGuiHandler.h"

class JSON_object;
class UniStrAbstract;

// What the facade's JSON side asks of the channel that owns it: the channel
// (core/api) implements it, the facade holds it without owning it, and the
// tests give a fake that records what it is told.
//
// Threads: every operation may be called from any thread (the facade's
// callbacks come from the core's call, media, timer and conference threads);
// the channel queues or locks as it needs.
class ApplicationChannel {
public:
    // Queues the event {"seqN", "event": name, "details": details} for the
    // listeners; false when it was not queued. The details are copied.
    virtual bool postEvent(const UniStrAbstract& name, const JSON_object& details) = 0;
    // Queues the response to an earlier command (its appID, seqN, broadcast
    // and name; appData the command's printed "appData", empty when it had
    // none); false when it was not queued. The result is copied.
    virtual bool postResponse(int appId, int seqN, bool broadcast, const UniStrAbstract& command,
                              const JSON_object& result, const UniStrAbstract& appData) = 0;
    // Submits a command that the core makes itself ("quit" after certain
    // endpoint notifications): the envelope's checks, admission and a worker,
    // as for a command of the interface.
    virtual void processCommandObject(const JSON_object& command) = 0;
    // Posts the channel's "networkNotification" (the network connections the
    // platform reports).
    virtual void postNetworkNotification() = 0;
    // The far end of the line's call as "remotePartyInfo" reads it, set into
    // info; false (info unchanged) when the line has no call.
    virtual bool getRemotePartyInfo(int line, JSON_object& info) = 0;
    // The directions of the line's call's four media ("Audio", "Video",
    // "H239", "H224") set into channels; false (with an error line) when the
    // line has no call.
    virtual bool addLocalMediaChannelsInfoToJSON(int line, JSON_object& channels) = 0;
    // The resource archive (sounds, slides) with a reference for the caller,
    // or null when the channel has none.
    virtual UniRef<ArcHandler> getResourceArchive() = 0;
    // The in-call GUI handler with a reference for the caller, or null.
    virtual UniRef<OnCallGuiHandler> getOnCallGuiHandler() = 0;

protected:
    ~ApplicationChannel() = default;
};
