#pragma once

#include "app/core/CoreEventQueue.h"

class CoreEndpoints;
class CoreEventsHost;
class UniLogger;
struct CfgParams;

// The core's maintenance actions, one core event at a time on the core's
// event thread: starting, stopping, re-initialising and recovering the SIP
// endpoint handler, handing it the application's credentials, the finished
// notification players and the cluster probe.
//
//   kind  name                                   action
//   1     init_endpoint_sip                      (re)start the SIP handler,
//                                                provisioning first (carrier)
//   2, 5  init_endpoint_emu, uninit_endpoint_emu logged: no emulated handler
//   3, 6  (un)init_realtunnelclient              logged only
//   4     uninit_endpoint_sip                    uninit the SIP handler
//   7     tcs_recover_registration               new carrier token, then a
//                                                new registration
//   8     notification_stopped                   finished players released
//   11    init_endpoint_sip_after_random_delay   uninit, re-init in 50..5000 ms
//   12    set_endpoint_username_and_password     credentials to the handler
//                                                the event names, if current
//   13    reinit_endpoint_sip                    uninit, re-init in 1000 ms
//   14,15 (un)init_clusterprobe_dns              the cluster probe
//
// Once the core is shutting down no kind touches the endpoint handler any
// more: in particular kinds 1 and 2 never make or start a new one then (the
// shut-down stops and releases what exists; a handler it has passed would
// stay registered).
//
// The parameter text of kind 12 is "failed" or empty; the password never
// reaches a log line.
class TaveshCoreEvents : public CoreEventHandler {
public:
    // The fixed delay of kind 13.
    static constexpr int REINIT_DELAY_MS = 1000;

    TaveshCoreEvents(CoreEventsHost& host, CoreEndpoints& endpoints, UniLogger* logger)
        : host_(host), endpoints_(endpoints), logger_(logger) {}

    void onCoreEvent(const TaveshCoreEv& event) override;

private:
    void initEndpointSip(const CfgParams& cfg, const UniStr& params);
    void provision(const UniStr& params);
    void uninitEndpointSip();
    void recoverRegistration();
    void reinitEndpointSip(bool randomDelay);
    void setCredentials(const TaveshCoreEv& event);

    CoreEventsHost& host_;
    CoreEndpoints& endpoints_;
    UniLogger* logger_;
};
