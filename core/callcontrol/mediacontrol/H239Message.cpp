#include "callcontrol/mediacontrol/H239Message.h"

#include "base/text/UniStrBuf.h"

bool H239Message::setParameter(int32_t id, int32_t value) {
    removeParameter(id);
    if (count_ >= MAX_PARAMETERS) return false;
    parameters_[count_++] = Pair{id, value};
    return true;
}

bool H239Message::removeParameter(int32_t id) {
    const int index = getParameterIndex(id);
    if (index < 0) return false;
    for (int i = index + 1; i < count_; ++i) parameters_[i - 1] = parameters_[i];
    --count_;
    return true;
}

int H239Message::getParameterIndex(int32_t id) const {
    for (int i = 0; i < count_; ++i) {
        if (parameters_[i].id == id) return i;
    }
    return -1;
}

int32_t H239Message::getParameter(int32_t id) const {
    const int index = getParameterIndex(id);
    return index >= 0 ? parameters_[index].value : -1;
}

int32_t H239Message::getParameterIdAt(int index) const {
    return (index >= 0 && index < count_) ? parameters_[index].id : -1;
}

int32_t H239Message::getParameterValueAt(int index) const {
    return (index >= 0 && index < count_) ? parameters_[index].value : -1;
}

UniStr H239Message::toString() const {
    if (subMessageId_ == INVALID) return UniStr("[INVALID]");
    UniStrBuf text;
    text.append(subMessageName(subMessageId_));
    text.append('(');
    text.append(static_cast<int>(subMessageId_));
    text.append(") { ");
    for (int i = 0; i < count_; ++i) {
        text.append(parameterName(parameters_[i].id));
        text.append('(');
        text.append(static_cast<int>(parameters_[i].id));
        text.append(")=");
        text.append(static_cast<int>(parameters_[i].value));
        text.append(' ');
    }
    text.append('}');
    return UniStr(text);
}

const char* H239Message::subMessageName(int32_t id) {
    switch (id) {
        case FLOW_CONTROL_RELEASE_REQUEST:
            return "flowControlReleaseRequest";
        case FLOW_CONTROL_RELEASE_RESPONSE:
            return "flowControlReleaseResponse";
        case PRESENTATION_TOKEN_REQUEST:
            return "presentationTokenRequest";
        case PRESENTATION_TOKEN_RESPONSE:
            return "presentationTokenResponse";
        case PRESENTATION_TOKEN_RELEASE:
            return "presentationTokenRelease";
        case PRESENTATION_TOKEN_INDICATE_OWNER:
            return "presentationTokenIndicateOwner";
        default:
            return "?";
    }
}

int H239Message::subMessageKind(int32_t id) {
    switch (id) {
        case FLOW_CONTROL_RELEASE_REQUEST:
        case PRESENTATION_TOKEN_REQUEST:
            return KIND_REQ;
        case FLOW_CONTROL_RELEASE_RESPONSE:
        case PRESENTATION_TOKEN_RESPONSE:
            return KIND_RES;
        case PRESENTATION_TOKEN_RELEASE:
            return KIND_CMD;
        case PRESENTATION_TOKEN_INDICATE_OWNER:
            return KIND_IND;
        default:
            return -1;
    }
}

const char* H239Message::kindName(int kind) {
    switch (kind) {
        case KIND_REQ:
            return "REQ";
        case KIND_RES:
            return "RES";
        case KIND_CMD:
            return "CMD";
        case KIND_IND:
            return "IND";
        default:
            return "?";
    }
}

const char* H239Message::parameterName(int32_t id) {
    switch (id) {
        case PARAM_RESERVED:
            return "reserved";
        case PARAM_BIT_RATE:
            return "bitRate";
        case PARAM_CHANNEL_ID:
            return "channelId";
        case PARAM_SYMMETRY_BREAKING:
            return "symmetryBreaking";
        case PARAM_TERMINAL_LABEL:
            return "terminalLabel";
        case PARAM_ACKNOWLEDGE:
            return "acknowledge";
        case PARAM_REJECT:
            return "reject";
        default:
            return "?";
    }
}

bool H239Message::operator==(const H239Message& other) const {
    if (subMessageId_ != other.subMessageId_ || count_ != other.count_) return false;
    for (int i = 0; i < count_; ++i) {
        if (parameters_[i].id != other.parameters_[i].id ||
            parameters_[i].value != other.parameters_[i].value) {
            return false;
        }
    }
    return true;
}
