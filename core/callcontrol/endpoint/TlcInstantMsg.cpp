#include "callcontrol/endpoint/TlcInstantMsg.h"

#include <cstdio>

TlcInstantMsg::TlcInstantMsg() : body(kDefaultContentType, "") {}

TlcInstantMsg::TlcInstantMsg(const TlcInstantMsg& other)
    : from(other.from), to(other.to), contact(other.contact), body(other.body) {}

TlcInstantMsg& TlcInstantMsg::operator=(const TlcInstantMsg& other) {
    if (this == &other) return *this;
    msgId = other.msgId;
    from = other.from;
    to = other.to;
    contact = other.contact;
    body = other.body;
    return *this;
}

UniStr TlcInstantMsg::toString() const {
    UniStr text;
    if (msgId >= 0) {
        char line[32];
        std::snprintf(line, sizeof line, "MsgID:       %d\n", msgId);
        text += line;
    }
    text += "From:        ";
    text += from;
    text += "\nTo:          ";
    text += to;
    text += "\nContact:     ";
    text += contact;
    text += "\nContentType: ";
    text += body.getContentType();
    text += "\nContentLen:  ";
    text += body.getContentLengthText();
    text += "\nContent:     ";
    text += body.getContent();
    text += "\n";
    return text;
}

const char* TlcInstantMsg::deliveryStatusName(int32_t status) {
    switch (status) {
        case DELIVERY_STATUS_FAILURE_TIMEOUT:
            return "DELIVERY_STATUS_FAILURE_TIMEOUT";
        case DELIVERY_STATUS_FAILURE_UNDELIVERABLE:
            return "DELIVERY_STATUS_FAILURE_UNDELIVERABLE";
        case DELIVERY_STATUS_SUCCESS_TO_FINAL_DST:
            return "DELIVERY_STATUS_SUCCESS_TO_FINAL_DST";
        case DELIVERY_STATUS_SUCCESS_TO_INTERMEDIATE_DST:
            return "DELIVERY_STATUS_SUCCESS_TO_INTERMEDIATE_DST";
        case DELIVERY_STATUS_SUCCESS_BUT_REFUSED:
            return "DELIVERY_STATUS_SUCCESS_BUT_REFUSED";
        default:
            return "";
    }
}

bool TlcInstantMsg::isDeliverySuccess(int32_t status) {
    return status >= DELIVERY_STATUS_SUCCESS_TO_FINAL_DST &&
           status <= DELIVERY_STATUS_SUCCESS_BUT_REFUSED;
}
