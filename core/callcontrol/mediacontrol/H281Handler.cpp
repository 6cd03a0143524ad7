#include "callcontrol/mediacontrol/H281Handler.h"

#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/H281ExtraCapabilities.h"
#include "callcontrol/mediacontrol/H281Listener.h"
#include "callcontrol/mediacontrol/H281Message.h"

namespace {

constexpr int MIN_MESSAGE_LENGTH = 2;

void deliver(H281Listener* listener, H281Message& message) {
    if (listener != nullptr) listener->onH281Message(&message);
}

}  // namespace

H281Handler::H281Handler(H281Listener* listener)
    : logger_(UniLogger::getLogger("H281")), listener_(listener) {}

void H281Handler::onExtraCapabilities(const uint8_t* data, int length) {
    H281ExtraCapabilities capabilities;
    capabilities.parse(data, length);
    if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
        logger_->info("IN EXCAPS: %s", capabilities.toString().c_str());
    }
}

bool H281Handler::onData(const uint8_t* data, int length) {
    logger_->debug("IN DATA BLOCK size=%d", length);
    if (data == nullptr || length < MIN_MESSAGE_LENGTH) return false;

    const int type = data[0];
    const auto handle = [&](H281Message& message) {
        message.parse(data, length);
        logger_->info("IN MSG = %s", message.toString().c_str());
        deliver(listener_, message);
    };
    switch (type) {
        case H281Message::START_ACTION: {
            H281Message_START_ACTION message;
            handle(message);
            break;
        }
        case H281Message::CONTINUE_ACTION: {
            H281Message_CONTINUE_ACTION message;
            handle(message);
            break;
        }
        case H281Message::STOP_ACTION: {
            H281Message_STOP_ACTION message;
            handle(message);
            break;
        }
        case H281Message::SELECT_VIDEO_SOURCE: {
            H281Message_SELECT_VIDEO_SOURCE message;
            handle(message);
            break;
        }
        case H281Message::VIDEO_SOURCE_SWITCHED: {
            H281Message_VIDEO_SOURCE_SWITCHED message;
            handle(message);
            break;
        }
        case H281Message::STORE_AS_PRESET: {
            H281Message_STORE_AS_PRESET message;
            handle(message);
            break;
        }
        case H281Message::ACTIVATE_PRESET: {
            H281Message_ACTIVATE_PRESET message;
            handle(message);
            break;
        }
        default: {
            logger_->warn("IN MSG = UNKNWON type %d", type);
            H281Message message(type);
            deliver(listener_, message);
            break;
        }
    }
    return true;
}
