// Expiry and refresh time of a registration.

#include "sip/registration/SIPRegistrationExpiry.h"

#include <cstdint>
#include <cstdlib>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/message/SIPMessage.h"

namespace {

// atoi of the text, held at the int range (a registrar's number is outside
// input: no overflow on absurd values).
int secondsOf(const UniStr& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

}  // namespace

int SIPRegistrationExpiry::fromResponse(SIPMessage* response, UniLogger* logger) {
    UniStr text;
    if (auto contact = response->getFieldAs<SIPHeaderField_Contact>(SIPHeaderField::KIND_CONTACT)) {
        text = contact->getParam("expires");
    }
    if (!text.isEmpty() && secondsOf(text) != 0) return secondsOf(text);

    if (!text.isEmpty()) {
        logger->warn(
            "onRegistrationSuccessful(): The registration expires parameter is 0. "
            "Checking if there is an \"Expires\" header field.");
    } else {
        logger->warn(
            "onRegistrationSuccessful(): The registration expires parameter has not been "
            "found. Assuming old RFC-2543 registrar.");
    }
    if (UniHeaderField* expires = response->getFieldByType(SIPHeaderField::KIND_EXPIRES, 0)) {
        text = expires->getValue();
        expires->release();
    }
    if (text.isEmpty()) {
        logger->warn(
            "onRegistrationSuccessful(): The registration expires parameter has not been "
            "found. Assuming 3600 seconds.");
        return kDefaultSeconds;
    }
    return secondsOf(text);
}

int SIPRegistrationExpiry::refreshSeconds(int seconds, int margin) {
    const int64_t candidates[] = {static_cast<int64_t>(seconds) - margin,
                                  static_cast<int64_t>(seconds) - kFallbackMargin,
                                  static_cast<int64_t>(seconds) - 1};
    for (int64_t candidate : candidates) {
        if (candidate > 0 && candidate <= seconds) return static_cast<int>(candidate);
    }
    return seconds;
}
