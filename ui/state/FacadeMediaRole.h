#pragma once

#include "ui/state/DataManager.h"

namespace bridge {
class SdkManager;
}

namespace state {

// The facade carrying the presentation's commands ("startPresentation",
// "stopPresentation", the people stream's "requestVideoFormat") and
// publishing the call-statistics records the rows are built from.
class FacadeMediaRole : public StatePresentationFacadeRole, public StateStatisticsFacadeRole {
public:
    explicit FacadeMediaRole(bridge::SdkManager& sdk) : sdk_(sdk) {}
    void startPresentation() override;
    void stopPresentation() override;
    void requestPrimaryVideoFormat(double width, double height, double fps) override;
    fnd::ObservableObject* observedFacade() override;
    bridge::CallStatisticsRecord callStatistics() const override;

private:
    bridge::SdkManager& sdk_;
};

}  // namespace state
