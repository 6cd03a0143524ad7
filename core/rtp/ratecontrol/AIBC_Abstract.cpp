#include "rtp/ratecontrol/AIBC_Abstract.h"

#include "base/logging/UniLogger.h"

AIBC_Abstract::AIBC_Abstract(const UniStrAbstract& name, UniLogger* logger)
    : name_(name), logger_(logger ? logger : UniLogger::getLogger(LOGGER_CATEGORY)) {}

AIBC_Abstract::~AIBC_Abstract() = default;

UniStr AIBC_Abstract::describe() const {
    UniStr text("AIBC_Input[");
    text += name_.c_str();
    text += "]";
    return text;
}

void AIBC_Abstract::setMainVideoShare(int percent) {
    const bool inRange = percent >= MIN_MAIN_VIDEO_SHARE && percent <= MAX_MAIN_VIDEO_SHARE;
    mainVideoShare_.store(inRange ? percent : FALLBACK_MAIN_VIDEO_SHARE, std::memory_order_relaxed);
}

void AIBC_Abstract::onRtpPacket(int, const PacketRtp&, uint32_t) {}

void AIBC_Abstract::onRtcpReport(int, int, int, int) {}

void AIBC_Abstract::setListener(AIBC_Listener* listener) {
    listener_.store(listener, std::memory_order_release);
}

void AIBC_Abstract::onInput(const AIBC_Input& input) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("Received input AIBC_Input[%s]", input.describe().c_str());
    }
    rateControl(input);
}
