// The statistics window's rows: rebuilt from each record the facade
// publishes, with the call's media and the presentation as they are then.
#include "platform/foundation/KeyPathObserver.h"
#include "ui/state/CallStatisticsText.h"
#include "ui/state/DataManager.h"

namespace state {

void DataManager::setStatisticsFacadeRole(StateStatisticsFacadeRole* role) {
    statisticsFacade_ = role;
    statisticsObserver_.reset();
    fnd::ObservableObject* facade = role != nullptr ? role->observedFacade() : nullptr;
    if (facade == nullptr) return;
    statisticsObserver_ = std::make_unique<fnd::KeyPathObserver>();
    statisticsObserver_->observe(facade, QStringLiteral("callStatistics"),
                                 [this](const QVariant&) { handleCallStatisticsChanged(); });
}

void DataManager::handleCallStatisticsChanged() {
    const bridge::CallStatisticsRecord record =
        statisticsFacade_ != nullptr ? statisticsFacade_->callStatistics() : nullptr;
    // Only a published record has rows; the facade never publishes none.
    if (!record) return;
    CallStatisticsTextContext context;
    context.hasAudio = callMedia().hasAudio();
    context.hasVideo = callMedia().hasVideo();
    context.presentation.rxStarted = rxStarted();
    context.presentation.txStarted = txStarted();
    callStatistics = callStatisticsRows(*record, context);
}

}  // namespace state
