#pragma once

struct CfgParams;

// What applying new values to the running core must do, decided from the
// values in force and the new ones (already normalised): which groups
// changed, whether the camera format is to be chosen again, and what the SIP
// endpoint needs.
struct CfgApplyPlan {
    // The frame interval at which a camera format is chosen again (30 per s).
    static constexpr int RESELECT_NS_PER_FRAME = 33333333;

    int mask = 0;  // CfgChanged bits
    // No complete capture format, and the largest send size changed.
    bool reselectCameraFormat = false;
    // SIP was used and is no longer.
    bool sipSwitchedOff = false;
    // The SIP endpoint must be set up again (or taken down).
    bool sipRestart = false;
    // The RTP port range or the diffserv value changed.
    bool portsChanged = false;
    // The current call rates changed.
    bool ratesChanged = false;

    static CfgApplyPlan of(const CfgParams& current, const CfgParams& next);

    // With refuseEndpointRestart, an apply that would restart the endpoint or
    // change its call rates is refused.
    bool refusedWhen(bool refuseEndpointRestart) const {
        return refuseEndpointRestart && (sipRestart || ratesChanged);
    }
};
