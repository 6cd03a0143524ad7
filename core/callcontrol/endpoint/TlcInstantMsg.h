#pragma once

#include <cstdint>

#include "base/container/UniBody.h"
#include "base/text/UniStr.h"

// One instant message: sender, recipient, the transport address it came from
// and the body, with the delivery-status codes of a sent message.
class TlcInstantMsg {
public:
    static constexpr int32_t DELIVERY_STATUS_FAILURE_TIMEOUT = -2;
    static constexpr int32_t DELIVERY_STATUS_FAILURE_UNDELIVERABLE = -1;
    static constexpr int32_t DELIVERY_STATUS_SUCCESS_TO_FINAL_DST = 0;
    static constexpr int32_t DELIVERY_STATUS_SUCCESS_TO_INTERMEDIATE_DST = 1;
    static constexpr int32_t DELIVERY_STATUS_SUCCESS_BUT_REFUSED = 2;
    static constexpr const char* kDefaultContentType = "text/plain; charset=utf-8";

    // msgId -1, an empty body of type "text/plain; charset=utf-8".
    TlcInstantMsg();
    // Copies from, to, contact and body; the copy's msgId stays -1.
    TlcInstantMsg(const TlcInstantMsg& other);
    // Copies msgId as well.
    TlcInstantMsg& operator=(const TlcInstantMsg& other);
    virtual ~TlcInstantMsg() = default;

    // "MsgID:       %d\n" (when msgId >= 0), then From, To, Contact,
    // ContentType, ContentLen and Content lines.
    UniStr toString() const;

    static const char* deliveryStatusName(int32_t status);
    static bool isDeliverySuccess(int32_t status);

    int32_t msgId = -1;
    UniStr note;  // carried, never read or copied here
    UniStr from;
    UniStr to;
    UniStr contact;
    UniBody body;
};
