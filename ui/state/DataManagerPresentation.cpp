// Sending and receiving a presentation: the state the in-call views show,
// the start and stop commands with their timeouts and the failure sheet,
// and the main (people) video's size asked of the core, which a received
// presentation in the main window narrows by its share of the width.
#include "platform/appkitqt/Alert.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/state/DataManager.h"

namespace state {

namespace {

// An empty presentationState means no presentation. The "tx-" and "rx-" prefixes carry meaning:
// the stop reports and the wasTxStarted and wasRxStarted tests match on the prefix alone, so a new
// state has to keep to them.
const QString kTxStarting = QStringLiteral("tx-starting");
const QString kTxStarted = QStringLiteral("tx-started");
const QString kTxStopping = QStringLiteral("tx-stopping");
const QString kRxStarted = QStringLiteral("rx-started");
const QString kRxStarting = QStringLiteral("rx-starting");

template <class Role>
Role& presentationRoleOrNone(Role* role) {
    // One fallback object per role type, built at first use and shared by every caller, so the
    // code below calls its roles without a null check.
    static Role none;
    return role != nullptr ? *role : none;
}

}  // namespace

void DataManager::setPresentationFacadeRole(StatePresentationFacadeRole* role) {
    // The pointer is only borrowed: the role has to outlive its use here or be replaced first.
    // Setting null brings the shared fallback back; the same holds for the two setters below.
    presentationFacade_ = role;
}

void DataManager::setCallMediaRole(StateCallMediaRole* role) {
    callMedia_ = role;
}

void DataManager::setVideoViewsRole(StateVideoViewsRole* role) {
    videoViews_ = role;
}

StatePresentationFacadeRole& DataManager::presentationFacade() const {
    return presentationRoleOrNone(presentationFacade_);
}

StateCallMediaRole& DataManager::callMedia() const {
    return presentationRoleOrNone(callMedia_);
}

StateVideoViewsRole& DataManager::videoViews() const {
    return presentationRoleOrNone(videoViews_);
}

bool DataManager::txStarted() const {
    return presentationState.get() == kTxStarted;
}

bool DataManager::txStarting() const {
    return presentationState.get() == kTxStarting;
}

bool DataManager::txStopping() const {
    return presentationState.get() == kTxStopping;
}

bool DataManager::rxStarted() const {
    return presentationState.get() == kRxStarted;
}

bool DataManager::rxStarting() const {
    return presentationState.get() == kRxStarting;
}

bool DataManager::wasTxStarted() const {
    return presentationPrevState.get().startsWith(QLatin1String("tx-"));
}

bool DataManager::wasRxStarted() const {
    return presentationPrevState.get().startsWith(QLatin1String("rx-"));
}

void DataManager::startPresentationTimer(double seconds) {
    // Starting and stopping share this one timer, so the earlier timeout is cancelled first;
    // otherwise it would fire into the state that follows.
    fnd::invalidateTimer(presentationTimer_);
    presentationTimer_ = fnd::RunLoopTimer::scheduled(
        seconds, [this] { handlePresentationTimer(); }, clock_);
}

void DataManager::startPresentation() {
    const QString current = presentationState.get();
    // A start is taken only from idle or while receiving. During "tx-starting", "tx-started" or
    // "tx-stopping" a second request does nothing.
    if (!current.isEmpty() && current != kRxStarted) return;
    // Either empty or "rx-started". The latter lets a failed start bring the received presentation
    // back.
    presentationPrevState = current;
    presentationState = kTxStarting;
    // State and timer are set before the facade is called, so a report that comes back during the
    // call finds both and can cancel the timeout.
    startPresentationTimer(PRESENTATION_START_TIMEOUT);
    presentationFacade().startPresentation();
}

void DataManager::stopPresentation() {
    // The facade is asked to stop only what has started. From any other state, "tx-starting" and
    // "rx-started" included, just the local state and timer are cleared.
    if (!txStarted()) {
        clearPresentationState();
        return;
    }
    presentationState = kTxStopping;
    // If this one runs out, handlePresentationTimer shows no sheet, since the state is
    // "tx-stopping", and clears the state as if the stop had been reported.
    startPresentationTimer(PRESENTATION_STOP_TIMEOUT);
    presentationFacade().stopPresentation();
}

void DataManager::handlePresentationRxStarted(const fnd::Notification&) {
    presentationRxStarted();
}

void DataManager::handlePresentationRxStopped(const fnd::Notification&) {
    presentationRxStopped();
}

void DataManager::handlePresentationTxStarted(const fnd::Notification&) {
    presentationTxStarted();
}

void DataManager::handlePresentationTxStartFailed(const fnd::Notification&) {
    presentationTxStartFailed();
}

void DataManager::handlePresentationTxStopped(const fnd::Notification&) {
    presentationTxStopped();
}

void DataManager::presentationTxStarted() {
    // Without this the start timeout would still fire and clear a running presentation.
    // presentationPrevState keeps what startPresentation put there.
    clearPresentationTimer();
    presentationState = kTxStarted;
}

void DataManager::presentationTxStartFailed() {
    clearPresentationTimer();
    // A reported failure takes the same path as a timeout: the sheet if still starting, then the
    // cleared state, then the received presentation if there was one.
    handlePresentationTimer();
}

void DataManager::presentationTxStopped() {
    // A report that comes after the timeout has cleared the state, or after a reception has taken
    // over, is dropped here, so it neither wipes the newer state nor ends the call.
    if (!presentationState.get().startsWith(QLatin1String("tx-"))) return;
    clearPresentationState();
    // A call placed only to present ends with its presentation.
    if (callMedia().isLastDialedTypePresentTo()) signInCalls().terminateSelf();
}

void DataManager::presentationRxStarted() {
    clearPresentationTimer();
    presentationState = kRxStarted;
    // Has to follow the state change: updateVideoFormats reads rxStarted() to decide whether the
    // people video is narrowed.
    updateVideoFormats();
}

void DataManager::presentationRxStopped() {
    if (!presentationState.get().startsWith(QLatin1String("rx-"))) return;
    clearPresentationState();
    // With the state cleared the narrowing no longer applies, so this asks for the full width
    // again.
    updateVideoFormats();
}

void DataManager::handlePresentationTimer() {
    const QByteArray state = presentationState.get().toUtf8();
    const QByteArray prev = presentationPrevState.get().toUtf8();
    log("-[DataManager handlePresentationTimer]",
        "presentation start/stop timed out: presentationState=%s prev=%s", state.constData(),
        prev.constData());
    // Read now, because clearPresentationState below empties the previous state.
    const bool wasRx = wasRxStarted();
    // Only a start that failed is shown to the user; a stop that timed out is cleared silently.
    if (txStarting()) {
        auto alert = std::make_unique<ak::Alert>();
        alert->setMessageText(
            kit::UIUtils::localizedStringForKey(QStringLiteral("Presentation Failure")));
        alert->setInformativeText(kit::UIUtils::localizedStringForKey(
            QStringLiteral("The system was unable to start the presentation. Try again.")));
        alert->setAlertStyle(ak::Alert::Style::Informational);
        showSheet(std::move(alert), nullptr);
    }
    clearPresentationState();
    // A received presentation that the start interrupted is shown again.
    if (wasRx) presentationRxStarted();
}

void DataManager::clearPresentationState() {
    clearPresentationTimer();
    // Observers of the previous state see the one being left.
    presentationPrevState = presentationState.get();
    presentationState = QString();
    // At rest both states are empty, so a later wasRxStarted() doesn't report a presentation that
    // is long over.
    presentationPrevState = QString();
}

void DataManager::clearPresentationTimer() {
    fnd::invalidateTimer(presentationTimer_);
}

QRectF DataManager::videoHUDPanelFrame() const {
    const StateVideoViewsRole& views = videoViews();
    // Without a panel the origin falls back to (0, 0), while the size is the fixed one in either
    // case.
    const QPointF origin = views.hasVideoHUDPanel() ? views.videoHUDPanelOrigin() : QPointF();
    return QRectF(origin, QSizeF(VIDEO_HUD_PANEL_WIDTH, VIDEO_HUD_PANEL_HEIGHT));
}

void DataManager::updateVideoFormats() {
    // Leaving early keeps primaryVideoSize_ as it was, so the first call with both line and video
    // up still makes its request.
    if (!calls_->lineConnected() || !callMedia().hasVideo()) return;
    const StateVideoViewsRole& views = videoViews();
    const bool area = views.hasVideoArea();
    const bool miniaturized = area && views.videoAreaMiniaturized();
    const bool panelVisible = views.hasVideoHUDPanel() && views.videoHUDPanelVisible();
    const bool onPanel = miniaturized && panelVisible;
    // Miniaturised without the panel, nothing of the video is seen.
    const bool unseen = miniaturized && !panelVisible;
    const QRectF frame =
        onPanel ? videoHUDPanelFrame() : (area ? views.videoAreaFrame() : QRectF());
    QSizeF size = unseen ? QSizeF(0, 0) : frame.size();
    // The presentation takes its share only when shown in the main window. With a frame 1000 wide
    // and a screenSplit of 0.3, the people video gets 700; the height stays.
    if (rxStarted() && !views.presentationWindowOn() && !unseen) {
        size.setWidth(frame.width() * (1.0 - screenSplit.get()));
    }
    // A view that is not there converts every size to nothing.
    const QSizeF backing = onPanel ? views.videoHUDPanelSizeToBacking(size)
                                   : (area ? views.videoAreaSizeToBacking(size) : QSizeF(0, 0));
    // Sides are compared exactly, not with QSizeF's tolerant operator, so the tiny marker from
    // resetPrimaryVideoSize differs even from 0 x 0 and that size is requested too.
    if (backing.width() == primaryVideoSize_.width() &&
        backing.height() == primaryVideoSize_.height()) {
        return;
    }
    presentationFacade().requestPrimaryVideoFormat(backing.width(), backing.height(),
                                                   PRIMARY_VIDEO_FPS);
    primaryVideoSize_ = backing;
}

void DataManager::presentationFollowLine(bool connected) {
    // Forgetting the last size makes the next call send its request even when the view has not
    // changed since the previous call.
    resetPrimaryVideoSize();
    if (connected) {
        presentationFollowVideo();
    } else {
        stopPresentation();
    }
}

void DataManager::presentationFollowVideo() {
    // Line and video may come up in either order; both changes lead here, and the later one gets
    // the request through.
    if (callMedia().hasVideo()) updateVideoFormats();
}

void DataManager::resetPrimaryVideoSize() {
    // The smallest positive normal double: no real size equals it.
    primaryVideoSize_ = QSizeF(2.2250738585072014e-308, 2.2250738585072014e-308);
}

}  // namespace state
