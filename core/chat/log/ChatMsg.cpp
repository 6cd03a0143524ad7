#include "chat/log/ChatMsg.h"

namespace {

constexpr const char* kFieldNames[ChatMsg::FIELD_COUNT] = {"date", "author", "msg_direction",
                                                           "msg_body"};

}  // namespace

const char* ChatMsg::directionText(int direction) {
    switch (direction) {
        case DIRECTION_INCOMING:
            return "incoming";
        case DIRECTION_OUTGOING:
            return "outgoing";
        default:
            return "";
    }
}

int ChatMsg::directionOf(const UniStrAbstract& text) {
    if (text.equalsIgnoreCase("incoming")) return DIRECTION_INCOMING;
    if (text.equalsIgnoreCase("outgoing")) return DIRECTION_OUTGOING;
    return DIRECTION_NONE;
}

ChatMsg::ChatMsg() : date_(true, UniDate::LAYOUT_RFC1123) {}

ChatMsg::ChatMsg(const UniDate& date, const UniStr& author, int direction, const UniStr& body)
    : date_(date), author_(author), direction_(direction), body_(body) {}

UniStr ChatMsg::getValue(int index) const {
    switch (index) {
        case FIELD_DATE:
            return date_.toString();
        case FIELD_AUTHOR:
            return author_;
        case FIELD_DIRECTION:
            return UniStr(directionText(direction_));
        case FIELD_BODY:
            return body_;
        default:
            return UniStr();
    }
}

bool ChatMsg::setValue(const UniStrAbstract& /*name*/, const UniStrAbstract& /*value*/) {
    return false;
}

bool ChatMsg::hasField(const UniStrAbstract& name) const {
    for (const char* field : kFieldNames) {
        if (name.view() == field) return true;
    }
    return false;
}

int ChatMsg::getFieldIndex(const UniStrAbstract& name) const {
    for (int index = 0; index < FIELD_COUNT; ++index) {
        if (name.startsWith(kFieldNames[index])) return index;
    }
    return -1;
}

int ChatMsg::compareField(int index, const UniRecord* other) const {
    const ChatMsg* that = dynamic_cast<const ChatMsg*>(other);
    if (that == nullptr) return 0;
    switch (index) {
        case FIELD_DATE:
            return date_.compare(that->date_);
        case FIELD_AUTHOR:
            return author_.compareIgnoreCase(that->author_.c_str());
        case FIELD_DIRECTION:
            return direction_ - that->direction_;
        case FIELD_BODY:
            return body_.compareIgnoreCase(that->body_.c_str());
        default:
            return 0;
    }
}

UniRecord* ChatMsg::clone() const {
    return new ChatMsg(date_, author_, direction_, body_);
}
