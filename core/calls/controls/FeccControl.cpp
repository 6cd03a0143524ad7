/*
 * Sends camera movement commands to the far end and carries out those that arrive for the local
 * camera. For sending, a held action goes out as a START, is repeated as CONTINUE messages by the
 * TX timer, and ends with a STOP. For receiving, a START moves the camera and arms the RX timer,
 * which stops the movement unless a CONTINUE renews it or a STOP comes first. One mutex guards the
 * current action, the camera source and the last START; it is released before messages are sent or
 * the camera is driven.
 */
#include "calls/controls/FeccControl.h"

#include <cstring>
#include <string>

#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "calls/controls/CallCameraSource.h"
#include "devicemodel/CameraControls.h"

namespace {

// One action: its name, the octet sent in messages, and the mask of the bits that its axis takes
// up in that octet.
struct ActionRow {
    const char* name;
    uint8_t octet;
    uint8_t mask;
};

// Indexed by FeccControl::Action.
constexpr ActionRow kActions[] = {
    {"FECC_ACTION_NONE", 0, 0},
    {"FECC_ACTION_LEFT", H281MessageForAction::ACTION_PAN_LEFT, 0xC0},
    {"FECC_ACTION_RIGHT", H281MessageForAction::ACTION_PAN_RIGHT, 0xC0},
    {"FECC_ACTION_DOWN", H281MessageForAction::ACTION_TILT_DOWN, 0x30},
    {"FECC_ACTION_UP", H281MessageForAction::ACTION_TILT_UP, 0x30},
    {"FECC_ACTION_ZOOMIN", H281MessageForAction::ACTION_ZOOM_IN, 0x0C},
    {"FECC_ACTION_ZOOMOUT", H281MessageForAction::ACTION_ZOOM_OUT, 0x0C},
    {"FECC_ACTION_FOCUSIN", H281MessageForAction::ACTION_FOCUS_IN, 0x03},
    {"FECC_ACTION_FOCUSOUT", H281MessageForAction::ACTION_FOCUS_OUT, 0x03},
};
constexpr int kActionCount = sizeof(kActions) / sizeof(kActions[0]);

UniStr timerName(const char* base, int lineIndex) {
    return UniStr((std::string(base) + "[" + std::to_string(lineIndex) + "]").c_str());
}

}  // namespace

FeccControl::FeccControl(UniLogger* logger, std::function<UniStr()> tag, int lineIndex, Sender send,
                         TlcRetryTimerFactory* timers)
    : logger_(logger), tag_(std::move(tag)), send_(std::move(send)) {
    // A null factory selects the system timers; passing one lets the caller supply its own. Both
    // timer actions capture this object, so the destructor has to stop them.
    TlcRetryTimerFactory* factory = timers ? timers : TlcRetryTimerFactory::system();
    txTimer_ = factory->create(timerName("FECC Timer TX", lineIndex), TX_PERIOD_MS,
                               [this] { onTxTick(); });
    rxTimer_ = factory->create(timerName("FECC Timer RX", lineIndex), RX_INITIAL_PERIOD_MS,
                               [this] { stopPtz(); });
}

FeccControl::~FeccControl() {
    txTimer_->stop();
    rxTimer_->stop();
    // The timers go before the fields their actions use.
    txTimer_.reset();
    rxTimer_.reset();
}

// The source is not owned. Users copy the pointer under the mutex and call it after unlocking, so
// it must stay alive until a message or timer action already under way has finished.
void FeccControl::setCameraSource(CallCameraSource* source) {
    std::lock_guard<std::mutex> guard(mutex_);
    camera_ = source;
}

// The range check keeps the table access in bounds. NONE and any unknown index, such as the -1 of
// actionFromName(), give 0.
uint8_t FeccControl::actionOctet(int index) {
    return index >= LEFT && index <= FOCUS_OUT ? kActions[index].octet : 0;
}

// Packs the mask into the high byte and the octet into the low byte, so a pan action has 0xC0 in
// its high byte.
int FeccControl::actionCode(int index) {
    if (index < LEFT || index > FOCUS_OUT) return 0;
    return (kActions[index].mask << 8) | kActions[index].octet;
}

int FeccControl::actionFromName(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kActionCount; ++i) {
        if (std::strcmp(name, kActions[i].name) == 0) return i;
    }
    return -1;
}

int FeccControl::getCurrentAction() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return current_;
}

// A press of the action already held returns true without sending anything, so key repeat causes
// no new START. On a release the index is ignored: the STOP carries the action that was stored,
// and it is sent even if none was held.
bool FeccControl::sendAction(int index, bool active) {
    if (active) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (index == current_) return true;
            current_ = index;
        }
        txTimer_->stop();
        const bool sent = send_(H281Message_START_ACTION(
            actionOctet(index), H281Message_START_ACTION::DEFAULT_TIMEOUT));
        // Armed even when the START could not be sent, so the CONTINUE messages are still
        // attempted.
        txTimer_->start(TX_PERIOD_MS);
        return sent;
    }
    int released;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        released = current_;
        current_ = NONE;
    }
    txTimer_->stop();
    return send_(H281Message_STOP_ACTION(actionOctet(released)));
}

void FeccControl::onTxTick() {
    int current;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Copied so that send_ runs without the mutex, which is not recursive; a sender that calls
        // back into this object would otherwise block.
        current = current_;
    }
    if (current >= LEFT && current <= FOCUS_OUT) {
        if (!send_(H281Message_CONTINUE_ACTION(actionOctet(current))))
            logger_->error("Fail to send FECC command");
    }
    // Periodic while a button is held; a release in the meantime set the
    // action to none under the mutex before stopping the timer, so the
    // timer is not armed again after a release.
    std::lock_guard<std::mutex> guard(mutex_);
    if (current_ != NONE) txTimer_->start(TX_PERIOD_MS);
}

void FeccControl::onH281Message(const H281Message* message) {
    if (message == nullptr) return;
    const UniStr tag = tag_();
    const UniStr text = message->toString();
    logger_->info("%s: [H281] Received H281Message %s.", tag.c_str(), text.c_str());

    CallCameraSource* source;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        source = camera_;
    }
    UniStr cameraText;
    UniRef<PTZInterface> ptz;
    // Without a current camera the message is dropped before any state changes, so neither the
    // timer nor the stored START is touched.
    if (source == nullptr || !source->currentCamera(cameraText, ptz)) return;
    if (!ptz) {
        logger_->warn("%s: No PTZ interface available on %s.", tag.c_str(), cameraText.c_str());
        return;
    }
    const UniStr ptzText = ptz->toString();
    logger_->info("%s: Executing H281Message %s on %s.", tag.c_str(), text.c_str(),
                  ptzText.c_str());

    switch (message->getType()) {
        case H281Message::START_ACTION: {
            const auto* start = static_cast<const H281Message_START_ACTION*>(message);
            const int period = start->getTimeoutMs();
            {
                std::lock_guard<std::mutex> guard(mutex_);
                lastStart_ = *start;
                // Kept for CONTINUE, which renews the movement for the period given by the last
                // START.
                rxPeriodMs_ = period;
            }
            // The move lasts the START's time-out unless a CONTINUE renews it.
            rxTimer_->stop();
            rxTimer_->start(period);
            moveCamera(*ptz, start->getAction());
            break;
        }
        case H281Message::CONTINUE_ACTION: {
            int period;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                period = rxPeriodMs_;
            }
            rxTimer_->stop();
            rxTimer_->start(period);
            break;
        }
        // The timer is stopped first, as the camera is halted right here and needs no later stop.
        case H281Message::STOP_ACTION:
            rxTimer_->stop();
            ptz->stopAll();
            break;
        default:
            logger_->warn("%s: Unsupported H281Message %s.", tag.c_str(), text.c_str());
            break;
    }
}

// Each axis has its own bits, so one octet can move several at once: 0x28 tilts by -1 and zooms by
// -1 and leaves the focus alone. A tilt field of 0x10 matches no case and causes no tilt.
void FeccControl::moveCamera(PTZInterface& ptz, uint8_t action) {
    if (action & H281MessageForAction::PAN)
        ptz.movePan(action & H281MessageForAction::PAN_RIGHT ? 1 : -1);
    switch (action & 0x30) {
        case 0x20:
            ptz.moveTilt(-1);
            break;
        case 0x30:
            ptz.moveTilt(1);
            break;
        default:
            break;
    }
    switch (action & 0x0C) {
        case 0x0C:
            ptz.moveZoom(1);
            break;
        case 0x08:
            ptz.moveZoom(-1);
            break;
        default:
            break;
    }
    switch (action & 0x03) {
        case 0x03:
            ptz.moveFocus(1);
            break;
        case 0x02:
            ptz.moveFocus(-1);
            break;
        default:
            break;
    }
}

// Action of the RX timer when no CONTINUE or STOP came in time. The camera is looked up anew, so
// the stop goes to the one that is current now.
void FeccControl::stopPtz() {
    CallCameraSource* source;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        source = camera_;
    }
    UniStr cameraText;
    UniRef<PTZInterface> ptz;
    if (source == nullptr || !source->currentCamera(cameraText, ptz) || !ptz) return;
    const UniStr tag = tag_();
    const UniStr ptzText = ptz->toString();
    logger_->info("%s: Stopping PTZ on %s.", tag.c_str(), ptzText.c_str());
    ptz->stopAll();
}

int FeccControl::getRxPeriodMs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rxPeriodMs_;
}

bool FeccControl::isRxTimerRunning() const {
    return rxTimer_->isRunning();
}

// Returns a copy made under the mutex, so a START arriving later does not alter what the caller
// holds.
H281Message_START_ACTION FeccControl::getLastStart() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastStart_;
}
