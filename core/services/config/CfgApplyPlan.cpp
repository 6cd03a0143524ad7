#include "services/config/CfgApplyPlan.h"

#include "settings/CfgParams.h"

CfgApplyPlan CfgApplyPlan::of(const CfgParams& current, const CfgParams& next) {
    CfgApplyPlan plan;
    plan.mask = current.getChangeMask(next);
    plan.reselectCameraFormat = !next.hasCompleteCaptureFormat() &&
                                (current.getMaxVideoWidth() != next.getMaxVideoWidth() ||
                                 current.getMaxVideoHeight() != next.getMaxVideoHeight());
    plan.sipSwitchedOff = !next.UseSIP && current.UseSIP;
    plan.sipRestart = plan.sipSwitchedOff ||
                      ((plan.mask & CFG_CHANGED_NET) != 0 && next.enableSIP && next.UseSIP) ||
                      ((plan.mask & CFG_CHANGED_SIP) != 0 && next.enableCfgSIP && next.UseSIP) ||
                      ((plan.mask & CFG_CHANGED_TUNNEL) != 0 && next.transit_enabled);
    plan.portsChanged = current.RTPportLow.view() != next.RTPportLow.view() ||
                        current.RTPportHigh.view() != next.RTPportHigh.view() ||
                        current.Diffserv.view() != next.Diffserv.view();
    plan.ratesChanged = current.RateUL != next.RateUL || current.RateDL != next.RateDL;
    return plan;
}
