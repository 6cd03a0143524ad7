/*
 * Forwards the state's presentation commands and call-statistics reads to the SdkManager held by
 * reference, which must outlive this object. Nothing is cached, so each read fetches the manager's
 * record anew.
 */
#include "ui/state/FacadeMediaRole.h"

#include "ui/bridge/facade/SdkManager.h"

namespace state {

void FacadeMediaRole::startPresentation() {
    sdk_.startPresentation();
}

void FacadeMediaRole::stopPresentation() {
    sdk_.stopPresentation();
}

void FacadeMediaRole::requestPrimaryVideoFormat(double width, double height, double fps) {
    sdk_.requestPrimaryVideoFormat(width, height, fps);
}

fnd::ObservableObject* FacadeMediaRole::observedFacade() {
    return &sdk_;
}

bridge::CallStatisticsRecord FacadeMediaRole::callStatistics() const {
    return sdk_.callStatistics.get();
}

}  // namespace state
