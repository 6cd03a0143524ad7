// The direction attributes of a media section (RFC 3264 section 5.1): a
// section without one is sendrecv, which is therefore never written.
#include "base/object/UniRef.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/detail/SdpText.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/session/SDPDescSession.h"

namespace {

constexpr const char* kDirectionWords[] = {"inactive", "sendonly", "recvonly", "sendrecv"};

}  // namespace

int SDPDescSession::parseDirection(const char* word) {
    if (!word) return DIRECTION_NONE;
    for (int code = DIRECTION_INACTIVE; code <= DIRECTION_SENDRECV; ++code) {
        if (sdp_text::equalsIgnoreCase(word, kDirectionWords[code])) return code;
    }
    return DIRECTION_NONE;
}

const char* SDPDescSession::directionName(int code) {
    return code >= DIRECTION_INACTIVE && code <= DIRECTION_SENDRECV ? kDirectionWords[code] : "";
}

int SDPDescSession::mirrorDirection(int code) {
    switch (code) {
        case DIRECTION_INACTIVE:
            return DIRECTION_INACTIVE;
        case DIRECTION_SENDONLY:
            return DIRECTION_RECVONLY;
        case DIRECTION_RECVONLY:
            return DIRECTION_SENDONLY;
        case DIRECTION_SENDRECV:
            return DIRECTION_SENDRECV;
        default:
            return DIRECTION_NONE;
    }
}

int SDPDescSession::getDirection(int mediaIndex) const {
    if (mediaIndex < 0) return DIRECTION_NONE;
    if (hasAttribute(mediaIndex, "inactive")) return DIRECTION_INACTIVE;
    if (hasAttribute(mediaIndex, "recvonly")) return DIRECTION_RECVONLY;
    if (hasAttribute(mediaIndex, "sendonly")) return DIRECTION_SENDONLY;
    return DIRECTION_SENDRECV;
}

bool SDPDescSession::isInactive(int mediaIndex) const {
    return mediaIndex >= 0 && getDirection(mediaIndex) == DIRECTION_INACTIVE;
}

bool SDPDescSession::isRecvOnly(int mediaIndex) const {
    return mediaIndex >= 0 && getDirection(mediaIndex) == DIRECTION_RECVONLY;
}

bool SDPDescSession::isSendOnly(int mediaIndex) const {
    return mediaIndex >= 0 && getDirection(mediaIndex) == DIRECTION_SENDONLY;
}

bool SDPDescSession::isSendRecv(int mediaIndex) const {
    return mediaIndex >= 0 && getDirection(mediaIndex) == DIRECTION_SENDRECV;
}

bool SDPDescSession::isActive(int mediaIndex) const {
    return mediaIndex < 0 || !hasAttribute(mediaIndex, "inactive");
}

void SDPDescSession::setDirection(int mediaIndex, int code) {
    for (const char* word : kDirectionWords) removeAttribute(mediaIndex, word);
    if (code < DIRECTION_INACTIVE || code > DIRECTION_RECVONLY) return;
    auto attribute = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
    attribute->setName(kDirectionWords[code]);
    addField(attribute.get());
}

void SDPDescSession::mirrorDirections() {
    for (int i = 0; i < getFieldCount(); ++i) {
        const SDPField* line = lineAt(i);
        if (line->getType() != SDPField::TYPE_M) continue;
        const int section = line->getMediaIndex();
        setDirection(section, mirrorDirection(getDirection(section)));
    }
}
