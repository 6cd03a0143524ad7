#pragma once

class UniStrAbstract;

// What the call handler learns from a call's ZIVOHandler. Every operation has
// an empty default. Calls come from the call's signalling path (and, for the
// every-zone operations, with the handler's zone lock held, so the listener may
// call back into the handler on the same thread).
class ZIVOListener {
public:
    virtual ~ZIVOListener() = default;

    // The far end asks to open a link. Only "http://" and "https://" links
    // reach this (the handler answers other ones with a syntax error). The
    // text comes from the remote party: opening it is the user's choice, so a
    // listener shows it (for example as a clickable offer) and never opens it
    // on its own.
    virtual void onOpenLink(const UniStrAbstract& link) { (void)link; }
    // Zone id was created, changed, shown or hidden: read it with getZone().
    virtual void onZoneChanged(int id) { (void)id; }
    virtual void onZoneDeleted(int id) { (void)id; }
};
